// Process, pty and file helpers of the server's end-to-end tests.
#include "serverharness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

// What a test left running or lying around, for the cleanup after it.
static std::vector<pid_t> liveprocs;
static std::vector<std::string> tempdirs;

// Drops the first entry equal to pid, so cleanupprocs does not kill or wait on a process waitproc
// already reaped; an unknown pid changes nothing.
static void forget(pid_t pid) {
    for (size_t i = 0; i < liveprocs.size(); i++)
        if (liveprocs[i] == pid) {
            liveprocs.erase(liveprocs.begin() + (long)i);
            return;
        }
}

// Reads errno, so it must be called right after the failing call.
static void fail(const char *what) { throw std::runtime_error(std::string(what) + ": " + strerror(errno)); }

// In the child: working directory, environment, exec. Never returns.
[[noreturn]] static void execchild(const std::vector<std::string> &argv, const procopts &opts) {
    // _exit codes tell the parent's wait status which child step failed: 125 terminal setup, 126
    // chdir, 127 exec.
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0)
        _exit(126);
    for (const std::string &e : opts.env)
        putenv(strdup(e.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
}

proc startproc(const std::vector<std::string> &argv, const procopts &opts) {
    proc p;
    if (opts.pty) {
        int master, slave;
        struct winsize ws = {25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
            fail("openpty");
        p.pid = fork();
        if (p.pid < 0)
            fail("fork");
        if (p.pid == 0) {
            close(master);
            // A new session without a controlling terminal, with the slave only as descriptors 0
            // to 2.
            if (opts.notcontrolling) {
                if (setsid() < 0 || dup2(slave, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0)
                    _exit(125);
                if (slave > 2)
                    close(slave);
            } else if (login_tty(slave) != 0) {
                _exit(125);
            }
            execchild(argv, opts);
        }
        // Recorded at once, so cleanupprocs still reaps the child if the test fails later.
        liveprocs.push_back(p.pid);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        // The test keeps its own slave descriptor, so the process's modes can still be read after
        // it exits.
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // Typing and reading share the master, which closekeys therefore leaves open.
        p.out = p.keys = master;
        p.slave = slave;
        return p;
    }
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        fail("pipe2");
    p.pid = fork();
    if (p.pid < 0)
        fail("fork");
    if (p.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // stderr shares the stdout pipe, so both arrive interleaved in the order they were
        // written.
        dup2(out[1], 2);
        execchild(argv, opts);
    }
    liveprocs.push_back(p.pid);
    // With its copies of the child's ends closed, the parent sees end of file on out once every
    // holder of the write end is gone.
    close(in[0]);
    close(out[1]);
    p.keys = in[1];
    p.out = out[0];
    return p;
}

// One read of what is there within ms; false at end of output.
static bool readsome(proc &p, std::string &acc, int ms) {
    struct pollfd pfd = {p.out, POLLIN, 0};
    // A negative budget polls without waiting; a timeout or a poll error counts as not ended.
    int rc = poll(&pfd, 1, ms < 0 ? 0 : ms);
    if (rc <= 0)
        return true;
    char buf[4096];
    ssize_t n = read(p.out, buf, sizeof buf);
    if (n <= 0)
        return false;   // EOF, or EIO on a pty whose slave side is gone
    acc.append(buf, (size_t)n);
    return true;
}

static long long nowms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool readuntil(proc &p, std::string &acc, const std::string &needle, int timeoutms, size_t from) {
    long long end = nowms() + timeoutms;
    while (acc.find(needle, from) == std::string::npos) {
        long long left = end - nowms();
        if (left <= 0 || !readsome(p, acc, (int)left))
            return acc.find(needle, from) != std::string::npos;
    }
    return true;
}

void readfor(proc &p, std::string &acc, int ms) {
    long long end = nowms() + ms;
    for (long long left; (left = end - nowms()) > 0;)
        if (!readsome(p, acc, (int)left))
            return;
}

void sendbytes(proc &p, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(p.keys, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("write");
        done += (size_t)n;
    }
}

void closekeys(proc &p) {
    // On a pty keys equals out and is left open; either way keys is -1 afterwards.
    if (p.keys >= 0 && p.keys != p.out)
        close(p.keys);
    p.keys = -1;
}

void sendsignal(const proc &p, int sig) { kill(p.pid, sig); }

bool running(const proc &p) {
    siginfo_t info = {};
    // WNOWAIT: look only, so that waitproc still gets the status.
    return p.pid > 0 && waitid(P_PID, (id_t)p.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

int waitproc(proc &p, int timeoutms) {
    long long end = nowms() + timeoutms;
    int status = -1;
    for (;;) {
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid)
            break;
        if (nowms() > end) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            // After the kill on timeout the status becomes -1, which exited and killedby never
            // match.
            status = -1;
            break;
        }
        usleep(10000);
    }
    forget(p.pid);
    if (p.slave >= 0) {   // modes as the process left them; gone with the master
        // Taken before the close, since slavecooked falls back to cookedatend once slave is -1.
        p.cookedatend = slavecooked(p);
        close(p.slave);
        p.slave = -1;
    }
    closekeys(p);
    if (p.out >= 0)
        close(p.out);
    p.out = -1;
    p.pid = -1;
    return status;
}

std::string runproc(const std::vector<std::string> &argv, const procopts &opts, int *status) {
    proc p = startproc(argv, opts);
    // Closing stdin gives end of input. Output is read until it ends or 30 s pass, then the
    // process gets 1 s to exit.
    closekeys(p);
    std::string acc;
    long long end = nowms() + 30000;
    while (nowms() < end && readsome(p, acc, 1000)) {
    }
    *status = waitproc(p, 1000);
    return acc;
}

bool slavecooked(const proc &p) {
    if (p.slave < 0)
        return p.cookedatend;
    struct termios t;
    if (tcgetattr(p.slave, &t) != 0)
        fail("tcgetattr");
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
}

std::string tempdir() {
    char tmpl[] = "/tmp/mirovane-e2e-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        fail("mkdtemp");
    tempdirs.push_back(tmpl);
    return tmpl;
}

std::string readfile(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    // A missing or unreadable file reads as "", the same as an empty one.
    if (f == nullptr)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void writefile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail("fopen");
    fwrite(bytes.data(), 1, bytes.size(), f);
    // fclose flushes the buffer, so a failure there throws.
    if (fclose(f) != 0)
        fail("fclose");
}

void removeshm(const std::string &posixname) { shm_unlink(posixname.c_str()); }

bool exited(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }
bool killedby(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }

void cleanupprocs() {
    // SIGKILL, then a blocking waitpid, so no listed process is left unreaped.
    for (pid_t pid : liveprocs) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    liveprocs.clear();
}

static int removeentry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

void cleanuptempdirs() {
    for (const std::string &d : tempdirs)
        nftw(d.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS);
    tempdirs.clear();
}
