// Runs doorlisten as a real process (on the tests' support library) and
// plays its callers over loopback.
#pragma once

#include "files.h"
#include "proc.h"

#include <string>
#include <vector>

struct doorserver {
    proc p;
    unsigned port = 0;   // 0 with --fd, or when it did not start
    std::string out;     // all it printed: the port line, then the log
};

// Starts DOORLISTEN with args; -p 0 comes first unless args has --fd or
// --help. Reads the port from the first line of its output.
doorserver startserver(const std::vector<std::string> &args, const spawnopts &opts = spawnopts());

// Waits up to ms for the end, reading the log into out; the exit code (128
// + signal when killed), or -1 when it had to be killed.
int serverexit(doorserver &s, int ms = 10000);

// A caller; -1 when the connection is refused.
ownedfd connectto(unsigned port, bool v6 = false);

// Reads until n bytes have come, the peer has gone or ms have passed.
std::string readsome(int fd, size_t n, int ms);

// Whether the peer hangs up within ms (bytes before that are skipped).
bool hangsup(int fd, int ms);

// Runs a shell command line; its standard output.
std::string shellout(const std::string &line);

// A tmux server of its own (its own socket) with one pane of cols x rows and
// no status line, for driving a real client (telnet, ssh) as a caller types.
struct termpane {
    int cols = 80, rows = 25;
    std::string after;   // appended to the command, e.g. to show its exit status
    tempdir dir;
    std::string sock = dir.at("tmux");
    std::string tmux() const;
    void start(const std::string &command);
    std::string screen() const;
    void keys(const std::string &names) const;     // tmux key names
    void text(const std::string &literal) const;   // typed as it is
    // Waits up to ms until the screen shows what; seen is the last capture.
    bool waitfor(const std::string &what, std::string &seen, int ms = 15000) const;
    ~termpane();
};
