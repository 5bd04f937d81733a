// doorlisten: lets remote callers reach a door over TCP. It listens on a
// loopback port and, for each caller, runs the given command with the
// accepted socket's descriptor number appended as its last argument, the way
// a BBS hands a door its already open port handle.
//
//   doorlisten [-p port] [-1] [-u] command [argument ...]
//   doorlisten -p 2323 regina examples/door.rexx      # runs: ... door.rexx 4
//
// Port 0 picks a free port. The chosen port is printed on the first line of
// standard output. With -1 it serves one caller and exits with the door's
// exit status. The door inherits standard input and output, which stay the
// sysop's console.
//
// With -u the caller's terminal speaks UTF-8 rather than code page 437: the
// door then gets one end of a socket pair instead of the socket, and a relay
// passes the caller's keys through unchanged and translates what the door
// sends. A caller who hangs up is passed on as the end of the door's input.
#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <iconv.h>
#include <poll.h>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- the calls into the system, each wrapped once (EINTR retried here) ----

// A connection that the caller aborted before it was taken is not an error
// of the listener: the next one is taken instead.
int sysaccept(int listener) {
    int fd;
    do fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
    if (fd < 0) fprintf(stderr, "doorlisten: accept: %s\n", strerror(errno));
    return fd;
}

pid_t syswait(pid_t pid, int *status, int options) {
    pid_t r;
    do r = waitpid(pid, status, options);
    while (r < 0 && errno == EINTR);
    return r;
}

ssize_t sysread(int fd, char *buf, size_t n) {
    ssize_t r;
    do r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

// Writes all n bytes; false when the descriptor fails (the peer has gone).
bool syswriteall(int fd, const char *buf, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        buf += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int syspoll(pollfd *fds, nfds_t n) {
    int r;
    do r = poll(fds, n, -1);
    while (r < 0 && errno == EINTR);
    return r;
}

void sysclose(int fd) {
    // Retrying close after EINTR could close a descriptor reused meanwhile.
    if (close(fd) < 0 && errno != EINTR)
        fprintf(stderr, "doorlisten: close: %s\n", strerror(errno));
}

// A socket on 127.0.0.1:port, listening; -1 after a message on failure.
int listenloopback(unsigned port, unsigned *bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "doorlisten: socket: %s\n", strerror(errno));
        return -1;
    }
    int on = 1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const char *failed = nullptr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) failed = "setsockopt";
    else if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) failed = "bind";
    else if (listen(fd, 4) < 0) failed = "listen";
    else if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) failed = "getsockname";
    if (failed != nullptr) {
        fprintf(stderr, "doorlisten: %s: %s\n", failed, strerror(errno));
        sysclose(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

// Replaces this process with the door, handle appended to its command.
[[noreturn]] void execdoor(int handle, char **command) {
    int n = 0;
    while (command[n] != nullptr) n++;
    char number[16];
    snprintf(number, sizeof number, "%d", handle);
    char **argv = static_cast<char **>(calloc(static_cast<size_t>(n) + 2, sizeof *argv));
    if (argv == nullptr) _exit(127);
    memcpy(argv, command, static_cast<size_t>(n) * sizeof *argv);
    argv[n] = number;
    execvp(argv[0], argv);
    fprintf(stderr, "doorlisten: %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

// ---- translating relay (-u) ----

// UTF-8 for each code page 437 byte from 0x80 up; lower bytes are ASCII and
// the terminal's control codes, passed as they are.
std::string cp437utf8[128];

bool loadcp437() {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        fprintf(stderr, "doorlisten: iconv_open CP437: %s\n", strerror(errno));
        return false;
    }
    for (int b = 0x80; b <= 0xFF; b++) {
        char in = static_cast<char>(b), out[8];
        char *ip = &in, *op = out;
        size_t il = 1, ol = sizeof out;
        if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
            cp437utf8[b - 0x80] = "?";
            continue;
        }
        cp437utf8[b - 0x80].assign(out, static_cast<size_t>(op - out));
    }
    iconv_close(cd);
    return true;
}

std::string toutf8(const char *buf, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(buf[i]);
        if (b < 0x80) s += static_cast<char>(b);
        else s += cp437utf8[b - 0x80];
    }
    return s;
}

// Relays until the door closes its end. The end of the caller's input (a
// hang-up) ends the door's input, which its key reads notice; door output
// that the caller can no longer take is dropped.
void relay(int caller, int door) {
    bool keysopen = true, screenopen = true;
    char buf[4096];
    for (;;) {
        pollfd fds[2] = {{door, POLLIN, 0}, {caller, POLLIN, 0}};
        if (syspoll(fds, keysopen ? 2 : 1) < 0) return;
        if (fds[0].revents != 0) {
            ssize_t n = sysread(door, buf, sizeof buf);
            if (n <= 0) return;
            std::string out = toutf8(buf, static_cast<size_t>(n));
            if (screenopen && !syswriteall(caller, out.data(), out.size()))
                screenopen = false;
        }
        if (keysopen && fds[1].revents != 0) {
            ssize_t n = sysread(caller, buf, sizeof buf);
            if (n <= 0 || !syswriteall(door, buf, static_cast<size_t>(n))) {
                keysopen = false;
                shutdown(door, SHUT_WR);
            }
        }
    }
}

// One caller's session with -u: the door on a socket pair, this process the
// relay; ends with the door's status.
[[noreturn]] void translatedsession(int caller, char **command) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
        fprintf(stderr, "doorlisten: socketpair: %s\n", strerror(errno));
        _exit(1);
    }
    pid_t door = fork();
    if (door < 0) {
        fprintf(stderr, "doorlisten: fork: %s\n", strerror(errno));
        _exit(1);
    }
    if (door == 0) {
        sysclose(caller);
        sysclose(pair[0]);
        fcntl(pair[1], F_SETFD, 0);  // the door inherits its end
        execdoor(pair[1], command);
    }
    sysclose(pair[1]);
    relay(caller, pair[0]);
    sysclose(pair[0]);
    sysclose(caller);
    int status = 0;
    if (syswait(door, &status, 0) < 0) _exit(1);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Starts the session of one caller; returns its process id, or -1.
pid_t startdoor(int listener, int caller, char **command, bool translate) {
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "doorlisten: fork: %s\n", strerror(errno));
        return -1;
    }
    if (pid > 0) return pid;
    sysclose(listener);
    if (translate) translatedsession(caller, command);
    execdoor(caller, command);
}

// Collects doors that have ended, without waiting for the others.
void reapdoors() {
    int status;
    while (syswait(-1, &status, WNOHANG) > 0) {
    }
}

int exitstatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int usage() {
    fprintf(stderr, "usage: doorlisten [-p port] [-1] [-u] command [argument ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned port = 2323;
    bool once = false, translate = false;
    int opt;
    while ((opt = getopt(argc, argv, "+p:1u")) != -1) {
        if (opt == 'p') {
            char *end;
            unsigned long p = strtoul(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || p > 65535) return usage();
            port = static_cast<unsigned>(p);
        } else if (opt == '1') {
            once = true;
        } else if (opt == 'u') {
            translate = true;
        } else {
            return usage();
        }
    }
    if (optind >= argc) return usage();
    if (translate && !loadcp437()) return 1;

    // A caller who hangs up must not kill the relay or a door that writes
    // to its socket itself: the write fails instead. The ignored disposition
    // survives the exec.
    signal(SIGPIPE, SIG_IGN);

    unsigned bound;
    int listener = listenloopback(port, &bound);
    if (listener < 0) return 1;
    printf("Listening on 127.0.0.1:%u\n", bound);
    fflush(stdout);

    for (;;) {
        int caller = sysaccept(listener);
        if (caller < 0) return 1;
        pid_t door = startdoor(listener, caller, argv + optind, translate);
        sysclose(caller);
        if (door < 0) continue;
        if (once) {
            int status = 0;
            if (syswait(door, &status, 0) < 0) return 1;
            return exitstatus(status);
        }
        reapdoors();
    }
}
