// doorlisten: lets remote callers reach a door over TCP. It listens on a
// loopback port and, for each caller, runs the given command with the
// accepted socket's descriptor number appended as its last argument, the way
// a BBS hands a door its already open port handle.
//
//   doorlisten [-p port] [-1] command [argument ...]
//   doorlisten -p 2323 regina examples/door.rexx      # runs: ... door.rexx 4
//
// Port 0 picks a free port. The chosen port is printed on the first line of
// standard output. With -1 it serves one caller and exits with the door's
// exit status. The door inherits standard input and output, which stay the
// sysop's console.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- the calls into the system, each wrapped once (EINTR retried here) ----

int sysaccept(int listener) {
    int fd;
    do fd = accept(listener, nullptr, nullptr);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fprintf(stderr, "doorlisten: accept: %s\n", strerror(errno));
    return fd;
}

pid_t syswait(pid_t pid, int *status, int options) {
    pid_t r;
    do r = waitpid(pid, status, options);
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

// Starts the door for one caller; returns its process id, or -1.
pid_t startdoor(int listener, int caller, char **command) {
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "doorlisten: fork: %s\n", strerror(errno));
        return -1;
    }
    if (pid > 0) return pid;
    sysclose(listener);
    int n = 0;
    while (command[n] != nullptr) n++;
    char handle[16];
    snprintf(handle, sizeof handle, "%d", caller);
    char **argv = static_cast<char **>(calloc(static_cast<size_t>(n) + 2, sizeof *argv));
    if (argv == nullptr) _exit(127);
    memcpy(argv, command, static_cast<size_t>(n) * sizeof *argv);
    argv[n] = handle;
    execvp(argv[0], argv);
    fprintf(stderr, "doorlisten: %s: %s\n", argv[0], strerror(errno));
    _exit(127);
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
    fprintf(stderr, "usage: doorlisten [-p port] [-1] command [argument ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned port = 2323;
    bool once = false;
    int opt;
    while ((opt = getopt(argc, argv, "+p:1")) != -1) {
        if (opt == 'p') {
            char *end;
            unsigned long p = strtoul(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || p > 65535) return usage();
            port = static_cast<unsigned>(p);
        } else if (opt == '1') {
            once = true;
        } else {
            return usage();
        }
    }
    if (optind >= argc) return usage();

    // A caller who hangs up must not kill the door on its next write: the
    // write fails instead and the key reads notice the drop. The ignored
    // disposition survives the exec.
    signal(SIGPIPE, SIG_IGN);

    unsigned bound;
    int listener = listenloopback(port, &bound);
    if (listener < 0) return 1;
    printf("Listening on 127.0.0.1:%u\n", bound);
    fflush(stdout);

    for (;;) {
        int caller = sysaccept(listener);
        if (caller < 0) return 1;
        pid_t door = startdoor(listener, caller, argv + optind);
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
