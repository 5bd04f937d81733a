/*
 * Spawns the programs under test and watches them end. spawn forks the child onto pipes, onto a
 * pty it controls, onto a pty without a controlling terminal, or as a job in its own foreground
 * process group, and can pass it one end of a socketpair on a chosen descriptor. The proc it
 * returns owns its descriptors through ownedfd and kills and reaps its process when destroyed,
 * unless waitproc, readtoexit or waitcpu reaped it first; for a job the session leader is what
 * gets waited on, and the program's pid is what gets signals. The reading helpers poll and append
 * to strings the caller owns, and the /proc helpers wait on a process's state or system call.
 */
#include "proc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utmp.h>

#ifndef SANITIZER_PRELOAD
// When empty, sanitizerenv returns nothing and preloadwith returns lib alone.
#define SANITIZER_PRELOAD ""
#endif

[[noreturn]] static void fail(const char *call)
{
    throw std::runtime_error(std::string(call) + ": " + strerror(errno));
}

static long long nowms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void pausems(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool waituntil(const std::function<bool()> &done, int ms)
{
    long long end = nowms() + ms;
    for (;;) {
        // done is tried every 20 ms and once more after the deadline passes, so even ms 0 checks
        // it once.
        if (done())
            return true;
        if (nowms() >= end)
            return false;
        pausems(20);
    }
}

ownedfd &ownedfd::operator=(ownedfd &&o) noexcept
{
    if (this != &o) {
        // Closes whatever this held before taking o's descriptor; o gives up ownership.
        close();
        fd = o.fd;
        o.fd = -1;
    }
    return *this;
}

void ownedfd::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

static void setcloexec(int fd)
{
    // openpty's descriptors lack close-on-exec; without it, every later child would inherit the
    // test's pty ends.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        fail("fcntl");
}

// ---- spawning ----

// Makes descriptor from appear as number to in the child (one that already
// has that number only loses its close-on-exec flag).
static void passfd(int from, int to)
{
    if (from == to)
        fcntl(from, F_SETFD, 0);
    else
        dup2(from, to);
}

// In the child, its standard descriptors in place: the passed descriptors,
// working directory, environment, exec. Never returns.
[[noreturn]] static void execchild(const std::vector<std::string> &argv, const spawnopts &opts, int portend)
{
    // The socketpair end goes in first, then the opts.fds pairs in order, after stdioto has
    // already placed 0 to 2.
    if (portend >= 0)
        passfd(portend, opts.port);
    for (const auto &fd : opts.fds)
        passfd(fd.first, fd.second);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
        _exit(126);
    // Unsetting comes before setting, so a name in both lists ends up with its env value.
    for (const std::string &name : opts.unset)
        unsetenv(name.c_str());
    for (const auto &kv : opts.env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path. The exit codes 125 (descriptors), 126
    // (chdir) and 127 (exec) show in the wait status which step failed.
    execv(args[0], args.data());
    _exit(127);
}

static void stdioto(int in, int out, bool stderrtoo = true)
{
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || (stderrtoo && dup2(out, 2) < 0))
        _exit(125);
}

// In the child: the session leader of a fresh session whose controlling
// terminal is slave starts the program in a process group of its own that
// has the terminal, tells the test its pid on report, and waits for it.
// Only such a job stops on Ctrl+Z (a group without such a parent ignores it).
[[noreturn]] static void runjob(const std::vector<std::string> &argv, const spawnopts &opts, int slave, int portend,
                                int report)
{
    // setsid comes first, because TIOCSCTTY gives a controlling terminal only to a session leader.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // A process outside the foreground group that calls tcsetpgrp would get SIGTTOU, so the
        // signal is ignored just for that call.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave, getpid());
        signal(SIGTTOU, SIG_DFL);
        stdioto(slave, slave);
        execchild(argv, opts, portend);
    }
    // The parent sets the group too, so it exists whichever side runs first, and does so before
    // reporting the pid.
    setpgid(pid, pid);
    // report is close-on-exec, so the program never holds the pipe; the test's read ends as soon
    // as the pid arrives.
    ssize_t w = write(report, &pid, sizeof pid);
    (void)w;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The leader exits 0 once the program ends, so a wait on a job reports the leader's status and
    // not the program's.
    _exit(0);
}

static void spawnpty(proc &p, const std::vector<std::string> &argv, const spawnopts &opts, int portend)
{
    struct winsize ws = {};
    // The window size is set before the fork, so the program can read it as soon as it starts.
    ws.ws_row = (unsigned short)opts.rows;
    ws.ws_col = (unsigned short)opts.cols;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        fail("openpty");
    p.out = ownedfd(master);
    p.slave = ownedfd(slave);
    setcloexec(master);
    setcloexec(slave);
    int report[2] = {-1, -1};
    // Only a job needs the report pipe, because there the program's pid differs from the forked
    // child's.
    if (opts.console == PTY_JOB && pipe2(report, O_CLOEXEC) != 0)
        fail("pipe2");
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        if (opts.console == PTY_JOB)
            runjob(argv, opts, slave, portend, report[1]);
        if (opts.console == PTY_NOTCONTROLLING) {
            // A new session without a controlling terminal; the slave serves only as descriptors 0
            // to 2.
            if (setsid() < 0)
                _exit(125);
            stdioto(slave, slave);
        } else if (login_tty(slave) != 0) {
            _exit(125);
        }
        execchild(argv, opts, portend);
    }
    p.pid = pid;
    if (opts.console == PTY_JOB) {
        close(report[1]);
        p.leader = pid;
        p.pid = -1;
        // A short read means the leader ended without reporting; pid stays -1 and the call throws.
        if (read(report[0], &p.pid, sizeof p.pid) != (ssize_t)sizeof p.pid)
            p.pid = -1;
        close(report[0]);
        if (p.pid <= 0)
            throw std::runtime_error("the job did not start");
    }
    // keys is a separate duplicate of the master, so closing it leaves out open for reading.
    int keys = fcntl(master, F_DUPFD_CLOEXEC, 0);
    if (keys < 0)
        fail("fcntl");
    p.keys = ownedfd(keys);
}

static void spawnpipes(proc &p, const std::vector<std::string> &argv, const spawnopts &opts, int portend)
{
    ownedfd inr, inw, outr, outw;
    makepipe(inr, inw);
    makepipe(outr, outw);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        stdioto(inr, outw, opts.stderrtoo);
        execchild(argv, opts, portend);
    }
    p.pid = pid;
    p.keys = std::move(inw);
    // inr and outw, the child's ends, close when the locals leave scope, so end of file on out
    // comes once the child's copies are gone.
    p.out = std::move(outr);
}

proc spawn(const std::vector<std::string> &argv, const spawnopts &opts)
{
    proc p;
    ownedfd portend;
    if (opts.port >= 0)
        makesocketpair(p.port, portend);
    if (opts.console == PIPES)
        spawnpipes(p, argv, opts, portend);
    else
        spawnpty(p, argv, opts, portend);
    return p;
}

std::vector<std::pair<std::string, std::string>> sanitizerenv()
{
    if (!SANITIZER_PRELOAD[0])
        return {};
    // Children load the sanitizer library first, with leak detection turned off.
    return {{"LD_PRELOAD", SANITIZER_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}};
}

std::string preloadwith(const std::string &lib)
{
    return SANITIZER_PRELOAD[0] ? std::string(SANITIZER_PRELOAD) + ":" + lib : lib;
}

// ---- the end of a process ----

// The process that waitpid can reap: the session leader of a job.
static pid_t waited(const proc &p) { return p.leader > 0 ? p.leader : p.pid; }

static void killandreap(proc &p)
{
    // Does nothing when pid is not positive or the process is already reaped. For a job both the
    // program and the leader get SIGKILL, and the leader is the one reaped.
    if (p.pid > 0 && !p.reaped) {
        kill(p.pid, SIGKILL);
        if (p.leader > 0)
            kill(p.leader, SIGKILL);
        waitpid(waited(p), nullptr, 0);
        p.reaped = true;
    }
}

proc::~proc() { killandreap(*this); }

proc &proc::operator=(proc &&o) noexcept
{
    if (this != &o) {
        // The process held before is killed and reaped first; o keeps its descriptors moved out
        // and pid -1, so its destructor does nothing.
        killandreap(*this);
        pid = o.pid;
        leader = o.leader;
        reaped = o.reaped;
        out = std::move(o.out);
        keys = std::move(o.keys);
        slave = std::move(o.slave);
        port = std::move(o.port);
        o.pid = o.leader = -1;
    }
    return *this;
}

int waitproc(proc &p, int ms)
{
    long long end = nowms() + ms;
    int status = -1;
    for (;;) {
        pid_t r = waitpid(waited(p), &status, WNOHANG);
        // A waitpid error other than EINTR, such as ECHILD, also ends the wait; status then stays
        // -1 and reaped is still set.
        if (r == waited(p) || (r < 0 && errno != EINTR))
            break;
        // Polls every 5 ms; at the deadline the process is killed and -1 is returned.
        if (nowms() >= end) {
            killandreap(p);
            return -1;
        }
        pausems(5);
    }
    p.reaped = true;
    return status;
}

bool running(const proc &p)
{
    siginfo_t info = {};
    // WNOWAIT: look only, so that waitproc still gets the status.
    return waited(p) > 0 && !p.reaped && waitid(P_PID, (id_t)waited(p), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void sendsignal(const proc &p, int sig)
{
    // The signal goes to the program, never to a job's leader; a failed kill throws.
    if (kill(p.pid, sig) != 0)
        fail("kill");
}

bool exitedwith(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

bool killedby(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }

// ---- reading and writing ----

// One read of what arrives within ms, appended to acc; false at the end of
// the output (EOF, or EIO on a pty whose other side is gone).
static bool readsome(int fd, std::string &acc, int ms)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    // A negative budget polls without waiting.
    int rc = poll(&pfd, 1, ms < 0 ? 0 : ms);
    if (rc <= 0)
        return true;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // EINTR and EAGAIN do not end the output; EIO, which a pty master returns once its slave is
    // closed everywhere, does.
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    acc.append(buf, (size_t)n);
    return true;
}

bool readuntil(int fd, std::string &acc, const std::string &needle, int ms, size_t from)
{
    long long end = nowms() + ms;
    // Searching from "from" skips matches in output already seen, for example acc.size() taken
    // before keys are sent.
    while (acc.find(needle, from) == std::string::npos) {
        long long left = end - nowms();
        if (left <= 0 || !readsome(fd, acc, (int)left))
            return acc.find(needle, from) != std::string::npos;
    }
    return true;
}

void readfor(int fd, std::string &acc, int ms)
{
    long long end = nowms() + ms;
    for (long long left; (left = end - nowms()) > 0;)
        if (!readsome(fd, acc, (int)left))
            return;
}

std::string readfor(int fd, int ms)
{
    std::string acc;
    readfor(fd, acc, ms);
    return acc;
}

void readquiet(int fd, std::string &acc, int quietms)
{
    // had starts at an impossible size so that the first read happens. The loop stops after a
    // quietms window that added nothing, so quietms 100 returns about 100 ms after the last bytes.
    for (size_t had = (size_t)-1; had != acc.size();) {
        had = acc.size();
        if (!readsome(fd, acc, quietms))
            return;
    }
}

int readtoexit(proc &p, std::string &out, std::string *port, int ms)
{
    long long end = nowms() + ms;
    bool open = p.out >= 0, exited = false;
    int status = -1;
    while (nowms() < end) {
        // The 10 ms poll limits how late an exit is noticed while output is still open.
        if (open && !readsome(p.out, out, 10))
            open = false;
        if (port && p.port >= 0)
            readsome(p.port, *port, 0);
        if (!exited && waitpid(waited(p), &status, WNOHANG) == waited(p))
            exited = p.reaped = true;
        if (exited && open && p.slave >= 0) {
            // The test's own descriptor keeps the pty open: no end of file.
            readfor(p.out, out, 50);
            // 50 ms collects what was written just before the exit.
            break;
        }
        if (exited && !open)
            break;
        // Output ended but the process has not: wait in 5 ms steps instead of spinning.
        if (!open && !exited)
            pausems(5);
    }
    // At the deadline a process still alive is killed and -1 is returned.
    if (!exited) {
        killandreap(p);
        status = -1;
    }
    if (port && p.port >= 0)
        readfor(p.port, *port, 20);
    return status;
}

std::string runproc(const std::vector<std::string> &argv, const spawnopts &opts, int *status)
{
    proc p = spawn(argv, opts);
    // Closing stdin at once gives the program end of input; it then has 30 s to finish.
    p.keys.close();
    std::string out;
    *status = readtoexit(p, out, nullptr, 30000);
    return out;
}

void sendbytes(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write");
        done += (size_t)n;
    }
}

void hangup(int fd)
{
    // Shuts both directions: the peer reads end of file and its writes fail.
    if (shutdown(fd, SHUT_RDWR) != 0)
        fail("shutdown");
}

void shutsending(int fd)
{
    // Half-close: the peer reads end of file while this side can still read.
    if (shutdown(fd, SHUT_WR) != 0)
        fail("shutdown");
}

std::string fillpipe(int writeend, int size)
{
    // The kernel may round size up; the capacity it returns is what gets written, so the pipe ends
    // up exactly full.
    int actual = fcntl(writeend, F_SETPIPE_SZ, size);
    if (actual <= 0)
        fail("fcntl F_SETPIPE_SZ");
    std::string fill((size_t)actual, 'f');
    // A non-blocking write of exactly the capacity throws on a short write instead of hanging;
    // setting flags to 0 afterwards makes writes block again.
    if (fcntl(writeend, F_SETFL, O_NONBLOCK) != 0)
        fail("fcntl");
    if (write(writeend, fill.data(), fill.size()) != (ssize_t)fill.size())
        fail("write");
    if (fcntl(writeend, F_SETFL, 0) != 0)
        fail("fcntl");
    return fill;
}

double waitcpu(proc &p)
{
    int status;
    struct rusage ru;
    while (wait4(waited(p), &status, 0, &ru) < 0)
        if (errno != EINTR)
            fail("wait4");
    p.reaped = true;
    // User plus system CPU seconds; 1.2 s user and 0.3 s system give 1.5.
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

// ---- descriptor pairs and terminals ----

void makepipe(ownedfd &readend, ownedfd &writeend)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        fail("pipe2");
    readend = ownedfd(fds[0]);
    writeend = ownedfd(fds[1]);
}

void makesocketpair(ownedfd &a, ownedfd &b)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        fail("socketpair");
    a = ownedfd(fds[0]);
    b = ownedfd(fds[1]);
}

ptypair makepty()
{
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        fail("openpty");
    ptypair t;
    t.master = ownedfd(master);
    t.slave = ownedfd(slave);
    setcloexec(master);
    setcloexec(slave);
    return t;
}

struct termios terminalmodes(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0)
        fail("tcgetattr");
    return t;
}

void setterminalmodes(int fd, const struct termios &t)
{
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        fail("tcsetattr");
}

struct termios freshptymodes()
{
    ptypair t = makepty();
    // The pair closes when t leaves scope; only the copied modes are kept.
    return terminalmodes(t.slave);
}

void resizepty(int fd, int rows, int cols)
{
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    if (ioctl(fd, TIOCSWINSZ, &ws) != 0)
        fail("TIOCSWINSZ");
}

bool cooked(int fd)
{
    struct termios t = terminalmodes(fd);
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

void waitnoncanonical(int fd)
{
    struct termios t;
    // Up to 500 checks 10 ms apart, about 5 s; returns without a word on timeout or when tcgetattr
    // fails.
    for (int i = 0; i < 500 && tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON); i++)
        pausems(10);
}

// ---- /proc ----

static bool insleepcall(long nr)
{
    // System calls that count as asleep; SYS_poll and SYS_nanosleep are guarded because some
    // architectures lack them.
    static const long calls[] = {
#ifdef SYS_poll
        SYS_poll,
#endif
        SYS_ppoll,
#ifdef SYS_nanosleep
        SYS_nanosleep,
#endif
        SYS_clock_nanosleep,
    };
    for (long c : calls)
        if (nr == c)
            return true;
    return false;
}

void waitinsleep(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/syscall", (int)pid);
    // Up to 500 checks 10 ms apart; returns without a word when they run out.
    for (int i = 0; i < 500; i++) {
        FILE *f = fopen(path, "r");
        long nr = -1;
        // When no call number can be read, a fixed 300 ms pause takes the place of the wait.
        if (!f || fscanf(f, "%ld", &nr) != 1) {
            if (f)
                fclose(f);
            pausems(300);
            return;
        }
        fclose(f);
        if (insleepcall(nr))
            return;
        pausems(10);
    }
}

char processstate(pid_t pid)
{
    char path[64], buf[256];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return '?';
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return '?';
    buf[n] = '\0';
    const char *p = strrchr(buf, ')');
    // The state letter follows the ") " that closes the command name, which is searched from the
    // end; '?' means the process is gone or the line could not be parsed.
    return p && p[1] == ' ' ? p[2] : '?';
}

bool waitstate(pid_t pid, char state)
{
    // Up to 200 checks 10 ms apart, about 2 s.
    for (int i = 0; i < 200; i++) {
        if (processstate(pid) == state)
            return true;
        pausems(10);
    }
    return false;
}

// ---- network ----

ownedfd connectloopback(unsigned port)
{
    ownedfd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd < 0)
        fail("socket");
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused or failed connect throws here.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        fail("connect");
    return fd;
}
