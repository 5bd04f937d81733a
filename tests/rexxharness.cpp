/*
 * Runs the interpreter on a temporary script, with the library's functions registered, either on a
 * pseudo-terminal or on pipes, and optionally with a socket as the port. It then reads the console
 * and the port against deadlines and reaps the process. writescript makes the file, startrexx
 * forks and hands the child to childexec, and readsome, readfor and readuntil poll one descriptor
 * at a time. waitrexx and runrexx collect the exit status; when a deadline passes they kill the
 * child with SIGKILL and report -1. runrexx also closes every descriptor through closerexx and
 * removes the script.
 */
#include "rexxharness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#ifndef REGINA_PATH
#error "REGINA_PATH must name the interpreter"
#endif
#ifndef KAVRO_LIBDIR
#error "KAVRO_LIBDIR must name the folder of the built library"
#endif
#ifndef KAVRO_PRELOAD
// An empty value is tested by its first character in childexec and means no LD_PRELOAD is set.
#define KAVRO_PRELOAD ""
#endif

static const char *const exportsnames[] = {
    "RXLINE", "RXVMENU", "RXGOTO", "KAVROINIT", "RXGETCHARS", "RXBOX",
    "RXGETCHAR", "RXMOUSE", "RXPUTCHARS", "RXLINETYPE", "RXHMENU", "RXMODE",
};

// Builds one RxFuncAdd line per name, so each function is registered under its own name from
// module KAVRO.
std::string kavroprologue()
{
    std::string s;
    for (const char *n : exportsnames)
        s += std::string("call RxFuncAdd '") + n + "', 'KAVRO', '" + n + "'\n";
    return s;
}

std::string writescript(const std::string &body, bool prologue)
{
    char path[] = "/tmp/kavrotest-XXXXXX.rexx";
    // The 5 is the length of ".rexx": mkstemps replaces only the six X before that suffix.
    int fd = mkstemps(path, 5);
    if (fd < 0)
        throw std::runtime_error(std::string("mkstemps: ") + strerror(errno));
    std::string text = (prologue ? kavroprologue() : std::string()) + body + "\n";
    sendbytes(fd, text);
    close(fd);
    return path;
}

// Makes descriptor from appear as number to in the script (a descriptor that
// already has that number only loses its close-on-exec flag).
static void passfd(int from, int to)
{
    // dup2 onto the same number does nothing, so the close-on-exec flag has to be cleared by hand,
    // or the descriptor would vanish at execv.
    if (from == to)
        fcntl(from, F_SETFD, 0);
    else
        dup2(from, to);
}

static void childexec(const std::string &script, const rexxopts &opts)
{
    for (auto &fd : opts.fds)
        passfd(fd.first, fd.second);
    // Lets the interpreter find the built library when it loads module KAVRO.
    setenv("LD_LIBRARY_PATH", KAVRO_LIBDIR, 1);
    if (KAVRO_PRELOAD[0]) {
        setenv("LD_PRELOAD", KAVRO_PRELOAD, 1);
        // Leak reports are off so that a preloaded sanitizer does not change the script's output
        // or exit status.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    // The last argument 0 keeps a TERM the environment already has; opts.env can still override it
    // below.
    setenv("TERM", "xterm", 0);
    for (auto &kv : opts.env)
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv;
    argv.push_back((char *)REGINA_PATH);
    argv.push_back((char *)script.c_str());
    for (auto &a : opts.args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    execv(REGINA_PATH, argv.data());
    // Reached only when execv fails; _exit keeps the child from running the test's code.
    _exit(127);
}

rexxproc startrexx(const std::string &scriptpath, const rexxopts &opts)
{
    rexxproc p;
    int portpair[2] = {-1, -1};
    // Both ends are close-on-exec; only the child's end survives exec, through passfd.
    if (opts.port && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, portpair) < 0)
        throw std::runtime_error(std::string("socketpair: ") + strerror(errno));

    if (opts.pty) {
        struct winsize ws = {};
        ws.ws_row = (unsigned short)opts.rows;
        ws.ws_col = (unsigned short)opts.cols;
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0)
            throw std::runtime_error(std::string("forkpty: ") + strerror(errno));
        if (pid == 0) {
            if (opts.port)
                passfd(portpair[1], opts.portfd);
            childexec(scriptpath, opts);
        }
        // Keeps the master out of any other child the test starts later.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        p.pid = pid;
        p.console = master;
        // On a pty, keys and console are one descriptor, which closerexx closes once.
        p.keys = master;
    } else {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) < 0 || pipe2(in, O_CLOEXEC) < 0)
            throw std::runtime_error(std::string("pipe: ") + strerror(errno));
        pid_t pid = fork();
        if (pid < 0)
            throw std::runtime_error(std::string("fork: ") + strerror(errno));
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Error messages go down the same pipe as the output, so they appear in the console
            // text.
            dup2(out[1], 2);
            if (opts.port)
                passfd(portpair[1], opts.portfd);
            childexec(scriptpath, opts);
        }
        // With the child's ends closed here, end of file on console arrives when the child exits.
        close(out[1]);
        close(in[0]);
        p.pid = pid;
        p.console = out[0];
        p.keys = in[1];
    }
    if (opts.port) {
        // Closing the child's end lets the script see a hang-up once p.port is closed.
        close(portpair[1]);
        p.port = portpair[0];
    }
    return p;
}

static long long nowms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads once from fd, waiting at most ms; appends to acc. -1 on end of file.
static int readsome(int fd, std::string &acc, int ms)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    // A deadline already passed becomes a zero wait, so the call polls once without blocking.
    int rc = poll(&pfd, 1, ms < 0 ? 0 : ms);
    if (rc <= 0)
        return 0;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // Returns -1 on end of file or EIO, which a pty master gives once the child's side is gone;
    // other errors count as no data.
    if (n <= 0)
        return n == 0 || errno == EIO ? -1 : 0;
    acc.append(buf, (size_t)n);
    return (int)n;
}

std::string readfor(int fd, int timeout_ms)
{
    std::string acc;
    long long end = nowms() + timeout_ms;
    while (nowms() < end)
        if (readsome(fd, acc, (int)(end - nowms())) < 0)
            break;
    return acc;
}

bool readuntil(int fd, std::string &acc, const std::string &needle, int timeout_ms)
{
    long long end = nowms() + timeout_ms;
    // Text already in acc counts, so a needle read earlier returns true without reading; at end of
    // file the result is whether the needle arrived.
    while (acc.find(needle) == std::string::npos) {
        if (nowms() >= end)
            return false;
        if (readsome(fd, acc, (int)(end - nowms())) < 0)
            return acc.find(needle) != std::string::npos;
    }
    return true;
}

void sendbytes(int fd, const std::string &bytes)
{
    size_t done = 0;
    // Loops over short writes and retries after EINTR; any other error throws.
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("write: ") + strerror(errno));
        }
        done += (size_t)n;
    }
}

int waitrexx(rexxproc &p, int timeout_ms)
{
    long long end = nowms() + timeout_ms;
    int status = 0;
    for (;;) {
        // Polls every 5 ms; at the deadline the child is killed and -1 returned, which exitedwith
        // never takes as an exit.
        pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid)
            return status;
        if (nowms() >= end) {
            kill(p.pid, SIGKILL);
            waitpid(p.pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
}

void closerexx(rexxproc &p)
{
    // Skips keys when it is the pty master, so that descriptor is not closed twice.
    if (p.keys >= 0 && p.keys != p.console)
        close(p.keys);
    if (p.console >= 0)
        close(p.console);
    if (p.port >= 0)
        close(p.port);
    p.keys = p.console = p.port = -1;
}

rexxresult runrexx(const std::string &body, const rexxopts &opts, const std::string &keys,
                   const std::string &portinput)
{
    std::string path = writescript(body);
    rexxproc p = startrexx(path, opts);
    if (!keys.empty())
        sendbytes(p.keys, keys);
    if (!portinput.empty())
        sendbytes(p.port, portinput);

    rexxresult r;
    // Fifteen seconds in all; each turn waits up to 10 ms on the console and does not wait on the
    // port.
    long long end = nowms() + 15000;
    bool consoleopen = true;
    int status = 0;
    bool exited = false;
    while (nowms() < end) {
        if (consoleopen && readsome(p.console, r.out, 10) < 0)
            consoleopen = false;
        if (p.port >= 0)
            readsome(p.port, r.port, 0);
        if (!exited && waitpid(p.pid, &status, WNOHANG) == p.pid)
            exited = true;
        if (exited && !consoleopen)
            break;
        // After exit a pty master may still hold output, so it is read for 50 ms more instead of
        // waiting for end of file.
        if (exited && opts.pty) {
            // The pty master reports EIO once drained; read what is left.
            std::string rest = readfor(p.console, 50);
            r.out += rest;
            break;
        }
        // Avoids a busy loop while the console is closed but the process still runs.
        if (!consoleopen && !exited)
            usleep(5000);
    }
    if (!exited) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        status = -1;
    }
    // The port is drained for 20 ms more, since the loop may end before its last bytes are read.
    if (p.port >= 0) {
        std::string rest = readfor(p.port, 20);
        r.port += rest;
    }
    r.status = status;
    closerexx(p);
    unlink(path.c_str());
    return r;
}

bool exitedwith(int status, int code)
{
    // -1 is checked first because it is the harness's mark for a killed child and is no wait
    // status.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}
