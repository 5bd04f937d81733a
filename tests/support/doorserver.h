// Runs doorlisten as a real process and plays its callers over loopback;
// starts REXX scripts as doors behind it on a terminal pane.
#pragma once

#include "files.h"
#include "proc.h"
#include "tmux.h"

#include <string>
#include <vector>

struct doorserver {
    proc p;
    unsigned port = 0;   // 0 with --fd, or when it did not start
    std::string out;     // all it printed: the port line, then the log
};

// Starts doorlisten with args; -p 0 comes first unless args has --fd or
// --help. Reads the port from the first line of its output.
doorserver startserver(const std::vector<std::string> &args, const spawnopts &opts = spawnopts());

// Waits up to ms for the end, reading the log into out; the exit code (128
// + signal when killed), or -1 when it had to be killed.
int serverexit(doorserver &s, int ms = 10000);

// Reads the log into out until it holds needle (from from on); false after ms.
bool waitlog(doorserver &s, const std::string &needle, int ms = 8000, size_t from = 0);

// A caller; -1 when the connection is refused.
ownedfd connectto(unsigned port, bool v6 = false);

// Reads until n bytes have come, the peer has gone or ms have passed.
std::string readsome(int fd, size_t n, int ms);

// Whether the peer hangs up within ms (bytes before that are skipped).
bool hangsup(int fd, int ms);

// The session processes of a listener: its children.
std::vector<int> sessionsof(int listener);
// The one session of a server, once it is there; -1 when there is not one.
int onesession(const doorserver &s);
// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), -1 when gone.
long vmkib(int pid, const std::string &field);

// Writes unit over and over to fd (a socket or a pipe) without reading,
// until it has taken nothing for 1 s (the other side stopped reading) or
// ms have passed; the bytes written.
size_t flood(int fd, const std::string &unit, int ms);

// The floods a session is held against: keys for a door that reads none,
// telnet requests from a caller that reads none.
struct floodkind {
    const char *name;
    std::vector<std::string> options;   // for doorlisten
    std::string unit;                   // what the caller sends over and over
};
extern const floodkind FLOODS[2];

struct floodfigures {
    long startkib = -1, peakkib = -1;   // the session's RSS at the start, its peak
    size_t sent = 0;                    // what the caller got in before it was made to wait
    int exitcode = -1;                  // doorlisten's, after SIGTERM
};
// Starts doorlisten for one call to a door that reads nothing, floods the
// call as k says for up to ms, reads the session's memory from /proc, and
// stops the server.
floodfigures floodsession(const floodkind &k, int ms, const spawnopts &opts = spawnopts());

// A REXX script (body after the registration prologue) on a pane: as a
// remote caller's door behind doorlisten --fd 0 --charset utf8 on the
// pane's terminal (the script finds its port on descriptor 3), or on the
// pane's own UTF-8 console. Behind doorlisten, its log and the door's errors
// go to log.
struct scriptpane : tmuxpane {
    tempfile script, log;
    void startremote(const std::string &body);
    void startlocal(const std::string &body);
};
