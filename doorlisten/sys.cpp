/*
 * Wraps the POSIX calls the server needs: TCP listeners and accepted callers, non-blocking byte
 * moves, a poll loop, signals read from a descriptor, starting doors with fork and exec, reaping
 * children, message channels that carry descriptors, the Unix control socket, and guarded file and
 * folder access. Failures of setup calls are reported through complain, which reads errno, so it
 * runs before any other call that could change errno. syssignals blocks SIGCHLD, SIGTERM, SIGINT
 * and SIGHUP for the whole process and reads them from a signalfd. sysstopends changes part of
 * that mask. sysstartdoor clears the mask in the child so the door starts with signals as a fresh
 * program has them.
 */
#include "sys.h"

#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <dirent.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <cstdlib>
#include <sys/mman.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Prints errno's text, so it must run before close or any other call that could overwrite errno,
// as the error paths below do.
void complain(const char *call) { fprintf(stderr, "doorlisten: %s: %s\n", call, strerror(errno)); }

std::string addrtext(const sockaddr_storage &a)
{
    // INET6_ADDRSTRLEN fits the longest text of either family.
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (a.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (a.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    // Any other family, such as a Unix socket peer, gives "unknown".
    return "unknown";
}

}   // namespace

int64_t sysmonotonicms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: tv_sec 5 and tv_nsec 250000000 give 5250.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int sysself() { return static_cast<int>(getpid()); }

int64_t sysclock() { return static_cast<int64_t>(time(nullptr)); }

int syslisten(const std::string &addr, unsigned port, unsigned &bound)
{
    // Zeroed so the fields left unset, such as padding, flow info and scope, are 0 for bind.
    sockaddr_storage a = {};
    socklen_t len;
    auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
    // IPv4 is tried first; "::" fails as IPv4 and is then read as IPv6. Both views share one
    // storage, so only the matched family's fields are used.
    if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        fprintf(stderr, "doorlisten: not an IPv4 or IPv6 address: %s\n", addr.c_str());
        return -1;
    }
    // Non-blocking, so accepting a caller that poll reported but who has since gone returns EAGAIN
    // instead of hanging.
    int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        complain("socket");
        return -1;
    }
    int on = 1;
    const char *failed = nullptr;
    // The chain stops at the first failing step and names it for the message. SO_REUSEADDR lets a
    // restart bind while old connections linger. IPV6_V6ONLY keeps an IPv6 listener off IPv4, so a
    // separate IPv4 listener can share the port.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        failed = "setsockopt";
    else if (a.ss_family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) < 0)
        failed = "setsockopt";
    else if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) < 0)
        failed = "bind";
    else if (listen(fd, 64) < 0)
        failed = "listen";
    else if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        failed = "getsockname";
    // len still holds the family's size from the branch above, so getsockname writes back the same
    // struct. With port 0 the kernel picks a port, and that port is what bound reports.
    if (failed != nullptr) {
        complain(failed);
        close(fd);
        return -1;
    }
    bound = ntohs(a.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

int sysaccept(int listener, std::string &peer)
{
    sockaddr_storage a = {};
    socklen_t len = sizeof a;
    int fd;
    do
        fd = accept4(listener, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A real failure also returns -1, after a message. The caller cannot tell it from an empty
    // queue by the result alone.
    if (fd < 0) {
        // Nothing waiting, or a caller who gave up before being taken.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
            complain("accept");
        return -1;
    }
    int on = 1;
    // The result is ignored; a failure only leaves Nagle's delay in place.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);   // keys must not wait for Nagle
    peer = addrtext(a);
    return fd;
}

std::string syspeer(int fd)
{
    sockaddr_storage a = {};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0)
        return "unknown";
    return addrtext(a);
}

bool syssocketpair(int &ours, int &theirs)
{
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) < 0) {
        complain("socketpair");
        return false;
    }
    // A server started with standard descriptors closed would get them
    // here, and the door's would land on its port.
    for (int &fd : p) {
        if (fd > 2)
            continue;
        // F_DUPFD_CLOEXEC takes the lowest free descriptor of 3 or more and keeps close-on-exec.
        // Example: a pair of 0 and 5 becomes, say, 6 and 5. On failure high is -1, which the check
        // below catches.
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = high;
    }
    // Closes whichever end survived so no descriptor leaks when one move failed.
    if (p[0] < 0 || p[1] < 0) {
        complain("fcntl");
        if (p[0] >= 0)
            close(p[0]);
        if (p[1] >= 0)
            close(p[1]);
        return false;
    }
    ours = p[0];
    theirs = p[1];
    return true;
}

void sysclose(int fd)
{
    // Retrying close after EINTR could close a descriptor reused meanwhile.
    if (close(fd) < 0 && errno != EINTR)
        complain("close");
}

void syscloseonexec(int fd)
{
    // Read, modify, write keeps any other descriptor flags. If F_GETFD fails, the descriptor is
    // left as it was.
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0)
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The caller's socket may be shared with a BBS (--fd): O_NONBLOCK would
// change it for the BBS too, so sockets are asked not to block per call.
long sysreadsome(int fd, uint8_t *buf, size_t n)
{
    ssize_t r;
    do {
        // Pipes and terminals fail with ENOTSOCK and fall back to read. That read blocks unless
        // the descriptor itself is non-blocking.
        r = recv(fd, buf, n, MSG_DONTWAIT);
        if (r < 0 && errno == ENOTSOCK)
            r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    // r == 0 is end of input and becomes -1, so 0 keeps meaning only that nothing can move now.
    if (r > 0)
        return static_cast<long>(r);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

long syswritesome(int fd, const uint8_t *buf, size_t n)
{
    ssize_t r;
    do {
        // MSG_NOSIGNAL turns a write to a gone peer into EPIPE, and so -1, instead of a SIGPIPE.
        r = send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (r < 0 && errno == ENOTSOCK)
            r = write(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    // A request of n == 0 returns 0, the same as a full buffer.
    if (r >= 0)
        return static_cast<long>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return -1;
}

void syswait(waitfd *w, size_t n, int64_t deadline)
{
    assert(n <= SYSWAIT_MAX);
    pollfd fds[SYSWAIT_MAX];
    for (size_t i = 0; i < n; i++) {
        short ev = static_cast<short>((w[i].in ? POLLIN : 0) | (w[i].out ? POLLOUT : 0));
        // Entries asking for nothing get fd -1, which poll skips, so each pollfd keeps the index
        // of its waitfd.
        fds[i] = {w[i].in || w[i].out ? w[i].fd : -1, ev, 0};
    }
    int timeout = -1;
    if (deadline >= 0) {
        int64_t left = deadline - sysmonotonicms();
        // Example: deadline 10000 at now 9400 waits 600 ms. A deadline already passed polls
        // without waiting. More than an hour is capped at 3600000 so the int cannot overflow, and
        // the caller loops again.
        timeout = left <= 0 ? 0 : left > 3600000 ? 3600000 : static_cast<int>(left);
    }
    int r = poll(fds, n, timeout);
    // An interrupted poll is treated as nothing ready.
    if (r < 0 && errno != EINTR)
        complain("poll");
    for (size_t i = 0; i < n; i++) {
        // On a timeout or error r <= 0, so every flag is cleared rather than left from a previous
        // wait.
        short re = r > 0 ? fds[i].revents : 0;
        // An error or hang-up marks the asked directions ready, so the caller's next read or write
        // meets the failure and sees -1.
        bool bad = (re & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        w[i].readable = w[i].in && ((re & POLLIN) != 0 || bad);
        w[i].writable = w[i].out && ((re & POLLOUT) != 0 || bad);
    }
}

int syssignals()
{
    // SIGPIPE ignored here is also inherited by fork children until sysstartdoor restores it.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, s);
    // Blocking must come first, or these signals would take their default action, such as ending
    // the process, instead of queueing for the descriptor.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) < 0) {
        complain("sigprocmask");
        return -1;
    }
    // Non-blocking, so sysreadsignal returns SYSSIG_NONE when nothing is pending.
    int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        complain("signalfd");
    return fd;
}

syssig sysreadsignal(int fd)
{
    signalfd_siginfo si;
    ssize_t r;
    do
        r = read(fd, &si, sizeof si);
    while (r < 0 && errno == EINTR);
    // A short read, or EAGAIN when none is pending, gives SYSSIG_NONE.
    if (r != static_cast<ssize_t>(sizeof si))
        return SYSSIG_NONE;
    // Each signal in the set other than SIGCHLD is a stop.
    return si.ssi_signo == SIGCHLD ? SYSSIG_CHILD : SYSSIG_STOP;
}

void sysstopends(bool on)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, s);
    // SIGCHLD stays blocked either way. Unblocking delivers any stop signal already pending at
    // once, with its default action.
    if (sigprocmask(on ? SIG_UNBLOCK : SIG_BLOCK, &set, nullptr) < 0)
        complain("sigprocmask");
}

int sysfork()
{
    pid_t pid = fork();
    if (pid < 0)
        complain("fork");
    return pid;
}

int sysreap(int &code)
{
    int status;
    pid_t pid;
    do
        pid = waitpid(-1, &status, WNOHANG);
    while (pid < 0 && errno == EINTR);
    // Both "children alive but none ended" and "no children at all" give 0. One SIGCHLD can stand
    // for several children, so callers loop until 0.
    if (pid <= 0)
        return 0;
    // Example: exit(3) gives 3; killed by SIGKILL (9) gives 137.
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return pid;
}

void syssetenv(const char *name, const std::string &value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

int sysstartdoor(const std::vector<std::string> &argv, int port, bool console, const std::string &dir, int &errfd)
{
    // The pointers borrow argv's strings; the child has its own copy of them after fork, so they
    // stay valid until execvp.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int err[2] = {-1, -1};
    errfd = -1;
    // O_CLOEXEC keeps the pipe out of other children. dup2 onto descriptor 2 in the door gives a
    // copy without the flag, so the door keeps its error end.
    if (!console && pipe2(err, O_CLOEXEC) < 0) {
        complain("pipe2");
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        complain("fork");
        if (!console) {
            close(err[0]);
            close(err[1]);
        }
        return -1;
    }
    if (pid > 0) {
        if (!console) {
            // The parent drops the write end, so reading errfd sees end of input once the door and
            // all that inherited its error end have closed it.
            close(err[1]);
            fcntl(err[0], F_SETFL, O_NONBLOCK);
            errfd = err[0];
        }
        return pid;
    }
    // The door: its own session, so the sysop's terminal and its signals
    // stay out of its reach; the signals as a fresh program has them.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // The child inherited the mask blocked by syssignals; emptied, the door receives those signals
    // normally.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored disposition would survive exec, so the default is restored.
    signal(SIGPIPE, SIG_DFL);
    if (!console) {
        int null = open("/dev/null", O_RDONLY);
        // Order matters: output is pointed at the listener's standard error before error is moved
        // onto the pipe. Reversed, output would go to the pipe too. Exit code 127 marks any
        // failure before exec.
        if (null < 0 || dup2(null, 0) < 0 || dup2(2, 1) < 0 || dup2(err[1], 2) < 0)
            _exit(127);
        // If /dev/null landed on 0, 1 or 2 because those were closed, it is already in place and
        // must stay open.
        if (null > 2)
            close(null);
    }
    // The port was made close-on-exec; clearing the flag only in the child lets it cross exec at
    // the same number while the parent's copy keeps its flag.
    int flags = fcntl(port, F_GETFD);
    if (flags < 0 || fcntl(port, F_SETFD, flags & ~FD_CLOEXEC) < 0)
        _exit(127);
    // This message goes to the already redirected standard error, so in non-console mode the
    // parent reads it from errfd.
    if (!dir.empty() && chdir(dir.c_str()) < 0) {
        fprintf(stderr, "doorlisten: %s: %s\n", dir.c_str(), strerror(errno));
        _exit(127);
    }
    // execvp searches PATH when args[0] has no slash.
    execvp(args[0], args.data());
    fprintf(stderr, "doorlisten: %s: %s\n", args[0], strerror(errno));
    // _exit skips atexit handlers and does not flush stdio buffers copied from the parent, which
    // would otherwise be written twice.
    _exit(127);
}

void *sysshared(size_t size)
{
    // Anonymous shared pages start zeroed. Only processes forked after this call see them.
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        complain("mmap");
        return nullptr;
    }
    return p;
}

bool sysurgent(int fd, uint8_t byte)
{
    ssize_t r;
    do
        r = send(fd, &byte, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r == 1;
}

bool syschannel(int &ours, int &theirs)
{
    int p[2];
    // SOCK_SEQPACKET keeps each send as one message. The socket blocks on send when full;
    // receiving is made non-blocking per call.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p) < 0) {
        complain("socketpair");
        return false;
    }
    ours = p[0];
    theirs = p[1];
    return true;
}

bool syssendmsg(int fd, const std::string &text, int passfd)
{
    iovec iov = {const_cast<char *>(text.data()), text.size()};
    msghdr m = {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Aligned so the cmsghdr placed at its start is properly aligned; zeroed so unused control
    // bytes are 0.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passfd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        // memcpy because CMSG_DATA need not be int-aligned.
        memcpy(CMSG_DATA(c), &passfd, sizeof(int));
    }
    ssize_t r;
    do
        r = sendmsg(fd, &m, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    // A partial or failed send gives false.
    return r == static_cast<ssize_t>(text.size());
}

long sysrecvmsg(int fd, std::string &text, int &passfd)
{
    char buf[1024];
    iovec iov = {buf, sizeof buf};
    msghdr m = {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    passfd = -1;
    ssize_t r;
    do
        r = recvmsg(fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Zero bytes are read as the peer having closed.
    if (r == 0)
        return -1;
    // Only an SCM_RIGHTS header carrying exactly one int is taken.
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&passfd, CMSG_DATA(c), sizeof(int));
    text.assign(buf, static_cast<size_t>(r));
    return static_cast<long>(r);
}

namespace {

bool unixaddr(const std::string &path, sockaddr_un &a)
{
    a = {};
    a.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=.
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "doorlisten: %s: the path is too long for a socket\n", path.c_str());
        return false;
    }
    // size + 1 copies the NUL as well.
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}   // namespace

int syscontrolconnect(const std::string &path)
{
    sockaddr_un a;
    if (!unixaddr(path, a))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        complain("socket");
        return -1;
    }
    int r;
    do
        r = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        complain(("connect " + path).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int syscontrollisten(const std::string &dir, const std::string &path)
{
    sockaddr_un a;
    if (!unixaddr(path, a))
        return -1;
    // mkdir's mode is reduced by the umask, so chmod sets 0700 in every case, also on a folder
    // that already existed.
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        complain(("mkdir " + dir).c_str());
        return -1;
    }
    if (chmod(dir.c_str(), 0700) < 0) {
        complain(("chmod " + dir).c_str());
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        complain("socket");
        return -1;
    }
    // A socket file nobody answers on is a listener's that has gone.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        fprintf(stderr, "doorlisten: another doorlisten answers on %s\n", path.c_str());
        close(probe);
        close(fd);
        return -1;
    }
    if (probe >= 0)
        close(probe);
    // Removing the old file is needed, since bind fails when the path exists.
    unlink(path.c_str());
    // umask 0177 makes bind create the file as 0600 (0777 & ~0177), so it is never wider, even
    // before the chmod. The umask is process-wide and is restored right after.
    mode_t old = umask(0177);
    int r = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    const char *failed = nullptr;
    if (r < 0)
        failed = "bind";
    else if (chmod(path.c_str(), 0600) < 0)
        failed = "chmod";
    else if (listen(fd, 16) < 0)
        failed = "listen";
    if (failed != nullptr) {
        complain((std::string(failed) + " " + path).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void sysunlink(const std::string &path) { unlink(path.c_str()); }

bool syswriteall(int fd, const std::string &text)
{
    size_t at = 0;
    while (at < text.size()) {
        // Blocking from the caller's view even on a non-blocking descriptor. On EAGAIN it waits up
        // to a second for room, then tries again whether or not room came.
        ssize_t w = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (w < 0 && errno == ENOTSOCK)
            w = write(fd, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        // A zero-byte write counts as the other side gone, which also ends the loop.
        if (w <= 0)
            return false;
        at += static_cast<size_t>(w);
    }
    return true;
}

bool sysutf8locale()
{
    const char *v = nullptr;
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if ((v = getenv(name)) != nullptr && *v != '\0')
            break;
    if (v == nullptr)
        return false;
    std::string t = v;
    for (char &c : t)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t.find("utf-8") != std::string::npos || t.find("utf8") != std::string::npos;
}
bool sysisroot() { return geteuid() == 0; }

bool sysbecome(const std::string &name)
{
    passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) {
        fprintf(stderr, "doorlisten: --user %s: no such user\n", name.c_str());
        return false;
    }
    // Groups must be set while still root: initgroups and setgid come before setuid, which gives
    // root up.
    if (initgroups(pw.pw_name, pw.pw_gid) < 0) {
        complain("initgroups");
        return false;
    }
    if (setgid(pw.pw_gid) < 0) {
        complain("setgid");
        return false;
    }
    if (setuid(pw.pw_uid) < 0) {
        complain("setuid");
        return false;
    }
    // If setuid(0) now succeeds, or the effective uid is still 0, root could be regained, so it is
    // refused.
    if (pw.pw_uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
        fprintf(stderr, "doorlisten: --user %s: root could be taken back\n", name.c_str());
        return false;
    }
    return true;
}

void syssubreaper()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) < 0)
        complain("prctl");
}

// Signal 0 only tests for existence; EPERM means the group exists but is not ours to signal. The
// minus sign addresses the process group.
bool sysgroupalive(int pid) { return pid > 0 && (kill(-pid, 0) == 0 || errno == EPERM); }

void syssignaldoor(int pid, bool hard)
{
    if (pid <= 0)
        return;
    int s = hard ? SIGKILL : SIGHUP;
    // The door called setsid, so its group id equals its pid.
    if (kill(-pid, s) < 0)
        kill(pid, s);   // the group, or the door alone if it left it
}

void systerminate(int pid)
{
    if (pid > 0)
        kill(pid, SIGTERM);
}

void syskill(int pid)
{
    if (pid > 0)
        kill(pid, SIGKILL);
}

bool sysreadtext(const std::string &path, std::string &text)
{
    // The size is checked after each append: a file of exactly 1 MiB passes, one byte more fails.
    const size_t MAX = 1 << 20;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain(("open " + path).c_str());
        return false;
    }
    text.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            complain(("read " + path).c_str());
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > MAX) {
            fprintf(stderr, "doorlisten: %s: larger than 1 MiB\n", path.c_str());
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

std::string sysabsolute(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    // If the working directory cannot be read, the path is returned still relative. Example:
    // "conf" in /srv gives "/srv/conf".
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

bool syswritedropfile(const std::string &dir, const std::string &file, const std::string &text)
{
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        complain(("mkdir " + dir).c_str());
        return false;
    }
    // The folder may have been planted (the drop folder may be one others
    // can write): it must be a real folder of ours that no one else can
    // write, and the file no link.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        complain(("open " + dir).c_str());
        return false;
    }
    struct stat st;
    // 022 tests the group and other write bits; the folder's owner must be our effective uid.
    if (fstat(dfd, &st) < 0 || st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
        fprintf(stderr, "doorlisten: %s: not a folder of ours that only we can write\n", dir.c_str());
        close(dfd);
        return false;
    }
    // openat works through the checked folder's descriptor, so the folder cannot be swapped
    // between the check and the open. O_NOFOLLOW refuses a link, and 0600 applies when the file is
    // created.
    int fd = openat(dfd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(dfd);
    std::string path = dir + "/" + file;
    if (fd < 0) {
        complain(("open " + path).c_str());
        return false;
    }
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            complain(("write " + path).c_str());
            close(fd);
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // close is checked because a delayed write error can appear only there.
    if (close(fd) < 0) {
        complain(("close " + path).c_str());
        return false;
    }
    return true;
}

void sysremovedropfile(const std::string &dir, const std::string &path)
{
    // A file already gone is not an error.
    if (unlink(path.c_str()) < 0 && errno != ENOENT)
        complain(("unlink " + path).c_str());
    rmdir(dir.c_str());   // left when the sysop keeps other files there
}

std::string systime()
{
    time_t t = time(nullptr);
    tm local;
    // "?" stays when localtime_r fails. Thirty-two bytes fit the 19 characters written.
    char text[32] = "?";
    if (localtime_r(&t, &local) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

void sysprint(const std::string &line)
{
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void syslogline(const std::string &line) { fprintf(stderr, "%s\n", line.c_str()); }

bool sysout(const std::string &bytes)
{
    // A short write or a failed flush gives false.
    return fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
}

void sysexit(int code)
{
    fflush(stdout);
    // _exit runs no atexit handlers and flushes no streams, so standard output is flushed first.
    _exit(code);
}

std::string sysprogramdir()
{
    char path[4096];
    // readlink writes no terminating NUL; the string is built from the length n.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string p(path, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    // Example: "/usr/local/bin/doorlisten" gives "/usr/local/bin".
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

bool sysisfolder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool sysreadfolder(const std::string &dir, size_t maxtotal, std::vector<sysfile> &files)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        fprintf(stderr, "doorlisten: %s: %s\n", dir.c_str(), strerror(errno));
        return false;
    }
    size_t total = 0;
    bool ok = true;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Skips ".", ".." and every name starting with a dot.
        if (name[0] == '.')
            continue;
        std::string path = dir + "/" + name;
        // fstat on the opened descriptor checks the very file that will be read. O_NOFOLLOW makes
        // a link fail to open, so links are skipped.
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0)
                close(fd);
            continue;   // folders and links are not part of the page
        }
        // The buffer is sized from st_size, and total is counted before reading, so a file that
        // would pass maxtotal is not read.
        sysfile f = {name, std::string(static_cast<size_t>(st.st_size), '\0')};
        total += f.content.size();
        size_t got = 0;
        // Bytes a file gained after fstat are not read. A file that shrank meets end of input and
        // is reported as shorter.
        while (ok && got < f.content.size() && total <= maxtotal) {
            ssize_t r = read(fd, &f.content[got], f.content.size() - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                fprintf(stderr, "doorlisten: %s: %s\n", path.c_str(), r < 0 ? strerror(errno) : "shorter than it was");
                ok = false;
            } else {
                got += static_cast<size_t>(r);
            }
        }
        close(fd);
        // Example: with maxtotal 1000 and files of 600 and 500, the second brings total to 1100.
        // The result is false, with only the first file in files.
        if (total > maxtotal) {
            fprintf(stderr, "doorlisten: %s: more than %zu bytes\n", dir.c_str(), maxtotal);
            ok = false;
        }
        if (!ok)
            break;
        files.push_back(std::move(f));
    }
    closedir(d);
    return ok;
}
