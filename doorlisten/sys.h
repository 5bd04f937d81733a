// The platform layer of doorlisten: the only code that calls the operating
// system. Each call is wrapped once (EINTR retried here) with one error rule:
// failures that end the server print "doorlisten: CALL: reason" to standard
// error; a caller's connection failing is the caller's hang-up, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Milliseconds of a clock that never jumps (not the time of day).
int64_t sysmonotonicms();

// Seconds since 1970 (for the sysop: when a caller came, how long idle).
int64_t sysclock();

// A listening TCP socket on addr (IPv4 or IPv6) and port; -1 after a
// message. bound gets the port actually taken.
int syslisten(const std::string &addr, unsigned port, unsigned &bound);

// The next waiting caller (close-on-exec), or -1 when none is waiting;
// peer gets "address:port".
int sysaccept(int listener, std::string &peer);

// "address:port" of a connected socket, "unknown" for anything else.
std::string syspeer(int fd);

// A connected pair of stream sockets, both close-on-exec; false after a message.
bool syssocketpair(int &ours, int &theirs);

void sysclose(int fd);
void syscloseonexec(int fd);

// Without blocking, so possibly fewer than n: bytes moved; 0 when nothing
// can move now; -1 when the other side has gone (end of input, reset, any
// error).
long sysreadsome(int fd, uint8_t *buf, size_t n);
long syswritesome(int fd, const uint8_t *buf, size_t n);

// Waits until one of the descriptors is ready or the deadline
// (sysmonotonicms's clock, -1 for none) has passed. At most SYSWAIT_MAX
// descriptors.
struct waitfd {
    int fd;
    bool in, out;              // what to wait for
    bool readable, writable;   // what happened (an error or hang-up counts as both)
};
// The listener's sockets and control socket, the web pool and the channels
// of the connections that have not logged in yet.
constexpr size_t SYSWAIT_MAX = 512;
void syswait(waitfd *w, size_t n, int64_t deadline);

// Signals arrive as reads of a descriptor: SIGCHLD as SYSSIG_CHILD, SIGTERM,
// SIGINT and SIGHUP as SYSSIG_STOP. SIGPIPE is ignored (a write to a gone
// peer fails instead). Returns the descriptor, -1 after a message.
enum syssig { SYSSIG_NONE, SYSSIG_CHILD, SYSSIG_STOP };
int syssignals();
syssig sysreadsignal(int fd);

// While an SSH caller logs in there is no caller to tell: SIGTERM, SIGINT
// and SIGHUP simply end the process (on), or arrive as reads again (off).
void sysstopends(bool on);

// fork(); -1 after a message.
int sysfork();

// This process's pid.
int sysself();

// An ended child without waiting: its pid and exit code (128 + signal when
// killed); 0 when none has ended.
int sysreap(int &code);

// Starts the door in a session of its own with argv in dir (empty: ours),
// its port descriptor inherited; standard input /dev/null, output to our
// standard error and error to a pipe whose reading end (close-on-exec,
// non-blocking) errfd gets, unless console. Returns its pid, or -1 after a
// message. A door that cannot be run says why on its error and exits 127.
int sysstartdoor(const std::vector<std::string> &argv, int port, bool console, const std::string &dir, int &errfd);

// Sets name in this process's environment, which the doors it starts
// inherit: to value, or removed when value is empty. A failure (no memory)
// leaves it as it was.
void syssetenv(const char *name, const std::string &value);

// Memory shared with the processes forked after it (zero-filled, never
// given back: it lives as long as the listener); nullptr after a message.
void *sysshared(size_t size);

// One byte as TCP urgent data (RLogin's control to the client).
bool sysurgent(int fd, uint8_t byte);

// A pair of connected datagram sockets (order kept, message bounds kept),
// both close-on-exec: the listener's channel to a session.
bool syschannel(int &ours, int &theirs);

// A message of at most 1024 bytes, with a descriptor passed along (-1:
// none). Send: false when the other side has gone. Receive without
// blocking: bytes, 0 when none waits, -1 when the other side has gone;
// fd gets a passed descriptor (close-on-exec) or -1.
bool syssendmsg(int fd, const std::string &text, int passfd);
long sysrecvmsg(int fd, std::string &text, int &passfd);

// The control socket: path in dir; dir is made 0700 when missing (its mode
// is set to 0700 when not), the socket 0600, one left over from a
// listener that has gone is replaced. -1 after a message (also when
// another listener answers there).
int syscontrollisten(const std::string &dir, const std::string &path);
void sysunlink(const std::string &path);

// A connection to the control socket at path; -1 after a message.
int syscontrolconnect(const std::string &path);

// Blocking: writes all of text; false when the other side has gone.
bool syswriteall(int fd, const std::string &text);

// Whether the sysop's terminal speaks UTF-8 (LC_ALL, LC_CTYPE or LANG).
bool sysutf8locale();

// SIGHUP (or SIGKILL when hard) for the door's whole process group.
void syssignaldoor(int pid, bool hard);
// Whether the group led by pid (the door's) still has a process.
bool sysgroupalive(int pid);
// Whether the process runs as root.
bool sysisroot();
// Runs as user name from now on, for good: its groups, its group, its uid;
// false after a message.
bool sysbecome(const std::string &name);
// Orphans of this process's descendants become its children (so that it
// hears when the door's background processes end, and reaps them).
void syssubreaper();
void systerminate(int pid);   // SIGTERM for one process (a caller's session)
void syskill(int pid);        // SIGKILL for one process (a connection that had not logged in)

// The drop file: creates the node's folder dir when missing and writes
// dir/file, refusing a folder that is a link, not ours, or writable by
// others, and a file that is a link.
bool syswritedropfile(const std::string &dir, const std::string &file, const std::string &text);
void sysremovedropfile(const std::string &dir, const std::string &path);

// The whole text of a small file (the config, at most 1 MiB); false after a
// message.
bool sysreadtext(const std::string &path, std::string &text);

// path made absolute against the working directory.
std::string sysabsolute(const std::string &path);

// "YYYY-MM-DD HH:MM:SS" local time.
std::string systime();

// Output of the server: a line to standard output (flushed), a line to the log.
// sysout writes bytes to standard output as they are (spy).
void sysprint(const std::string &line);
void syslogline(const std::string &line);
bool sysout(const std::string &bytes);

[[noreturn]] void sysexit(int code);

// The folder of the running program, empty when it cannot be told.
std::string sysprogramdir();

// Whether path is a folder.
bool sysisfolder(const std::string &path);

// The regular files directly in dir (name and content), at most maxtotal
// bytes together; false after a message.
struct sysfile {
    std::string name, content;
};
bool sysreadfolder(const std::string &dir, size_t maxtotal, std::vector<sysfile> &files);
