// Child processes for the end-to-end tests, the test holding the other end
// of every channel: spawning on pipes or a pty, reading with deadlines,
// wait-then-kill. Every resource here is released by a destructor, so a test
// cut short by a failed assertion leaves no process or descriptor behind.
// The end-to-end tests' platform layer: they call the system through it.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

// A descriptor the test owns; closed when it goes out of scope.
struct ownedfd {
    int fd = -1;

    ownedfd() = default;
    explicit ownedfd(int f) : fd(f) {}
    ownedfd(ownedfd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    ownedfd &operator=(ownedfd &&o) noexcept;
    ownedfd(const ownedfd &) = delete;
    ownedfd &operator=(const ownedfd &) = delete;
    ~ownedfd() { close(); }

    void close();
    operator int() const { return fd; }
};

// How the child's standard descriptors are set up.
enum consolekind {
    PIPES,                // stdin a pipe, stdout and stderr one pipe
    PTY,                  // a fresh pty, the child's controlling terminal
    PTY_NOTCONTROLLING,   // a fresh pty only as the standard descriptors of a new
                          // session without a controlling terminal
    PTY_JOB,              // a fresh pty, the child a job in a process group of its own
                          // that has the terminal, as an interactive shell starts it
};

struct spawnopts {
    consolekind console = PIPES;
    int rows = 25, cols = 80;                               // the pty's size
    std::string cwd;                                        // working directory ("" = the test's)
    std::vector<std::pair<std::string, std::string>> env;   // set in this order
    std::vector<std::string> unset;                         // removed from the environment first
    std::vector<std::pair<int, int>> fds;                   // the test's descriptor -> its number in the child
    int port = -1;           // >= 0: one end of a fresh socketpair as this number in the child
    bool stderrtoo = true;   // PIPES: stderr into the output pipe; else the test's own
};

struct proc {
    pid_t pid = -1;      // the program
    pid_t leader = -1;   // PTY_JOB: the session leader, which waits for the program
    ownedfd out;         // pty master, or the read end of stdout and stderr
    ownedfd keys;        // where the test types: the pty master (a duplicate), or stdin
    ownedfd slave;       // the test's own descriptor of the pty, to look at its modes
    ownedfd port;        // the test's end of the socketpair, if asked for
    bool reaped = false;

    proc() = default;
    proc(proc &&o) noexcept { *this = std::move(o); }
    proc &operator=(proc &&o) noexcept;
    ~proc();
};

// Starts argv[0] (a path) with argv. Throws when a system call fails.
proc spawn(const std::vector<std::string> &argv, const spawnopts &opts = spawnopts());

// Environment entries that let an uninstrumented program load a library built
// with the sanitizers (their runtimes must come first); none in other builds.
std::vector<std::pair<std::string, std::string>> sanitizerenv();
// The LD_PRELOAD value of sanitizerenv() with lib after it.
std::string preloadwith(const std::string &lib);

// Reads into acc until it holds needle at or after from; false on timeout
// or at the end of the output.
bool readuntil(int fd, std::string &acc, const std::string &needle, int ms = 8000, size_t from = 0);
// Reads whatever arrives within ms into acc (stops early at the end).
void readfor(int fd, std::string &acc, int ms);
std::string readfor(int fd, int ms);
// Reads until the end of the output or until nothing came for quietms.
void readquiet(int fd, std::string &acc, int quietms);
// Reads the output (and the port, if the test holds one) until the process
// has ended and its output is drained; kills it after ms. The wait status,
// or -1 after a kill.
int readtoexit(proc &p, std::string &out, std::string *port = nullptr, int ms = 15000);

// Writes all bytes to fd.
void sendbytes(int fd, const std::string &bytes);
void sendsignal(const proc &p, int sig);
// Ends both directions of a socket: the far end sees a hang-up.
void hangup(int fd);
// Ends only the sending: the far end reads the end of its input.
void shutsending(int fd);

// Waits for the end; kills the process after ms. The wait status, or -1
// after a kill on timeout. Leaves the descriptors open.
int waitproc(proc &p, int ms = 10000);
// Whether the process is still running (looks without reaping it).
bool running(const proc &p);
// Runs argv to its end with no input; its output and wait status.
std::string runproc(const std::vector<std::string> &argv, const spawnopts &opts, int *status);

bool exitedwith(int status, int code);
bool killedby(int status, int sig);

// Makes the pipe's buffer size bytes (or what the system rounds it to) and
// fills it, so that the next write blocks until the reader drains it.
// Returns the bytes written.
std::string fillpipe(int writeend, int size);
// Waits for the end without a time limit; the CPU seconds the process used.
double waitcpu(proc &p);

// Descriptor pairs for channels the test passes down itself.
void makepipe(ownedfd &readend, ownedfd &writeend);
void makesocketpair(ownedfd &a, ownedfd &b);
struct ptypair {
    ownedfd master, slave;
};
ptypair makepty();

// Terminal modes of a pty end, and the modes a fresh pty starts with.
struct termios terminalmodes(int fd);
void setterminalmodes(int fd, const struct termios &t);
struct termios freshptymodes();
// Gives the pty (either end) a new window size; its foreground job gets
// SIGWINCH.
void resizepty(int fd, int rows, int cols);
// Canonical mode and echo both on.
bool cooked(int fd);
// Waits (up to 5 s) until the terminal has line editing off.
void waitnoncanonical(int fd);

// Waits until the process sleeps in a system call of a wait (poll, ppoll,
// nanosleep), so that a signal sent now arrives during the wait. Where /proc
// does not say, gives it a moment instead.
void waitinsleep(pid_t pid);
// The process state letter from /proc ('T' while stopped), '?' if unknown.
char processstate(pid_t pid);
bool waitstate(pid_t pid, char state);

void pausems(int ms);
// Checks done every 20 ms until it holds or ms have passed; whether it held.
// The way to wait for what another process does: never a bare pause.
bool waituntil(const std::function<bool()> &done, int ms = 5000);
// Connects to a TCP port on 127.0.0.1.
ownedfd connectloopback(unsigned port);
