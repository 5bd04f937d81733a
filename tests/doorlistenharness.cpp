/*
 * Starts the door listener as a child process and gives tests the pieces to play its callers: a
 * socket to the loopback address over IPv4 or IPv6, reads bounded by a deadline, and a private
 * tmux server for driving a terminal client. startserver spawns the program and reads its first
 * output line for the port. serverexit then keeps appending the rest of the log to that same out
 * string until the process ends. readsome and hangsup share one deadline loop over poll that
 * recomputes the time left on each round. Every termpane call goes through tmux() and its own
 * socket, so start must come before screen, keys or text, and the destructor kills that server.
 */
#include "doorlistenharness.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DOORLISTEN
#error "DOORLISTEN must name the program"
#endif

doorserver startserver(const std::vector<std::string> &args, const spawnopts &opts)
{
    doorserver s;
    // Any "--fd" or "--help" among the arguments turns listening off: then no "-p 0" is added, no
    // port line is awaited and port stays 0.
    bool listens = true;
    for (const std::string &a : args)
        listens = listens && a != "--fd" && a != "--help";
    std::vector<std::string> argv = {DOORLISTEN};
    if (listens)
        argv.insert(argv.end(), {"-p", "0"});
    argv.insert(argv.end(), args.begin(), args.end());
    s.p = spawn(argv, opts);
    // Waits up to 8000 ms for the first newline; if none comes, port stays 0 and out keeps
    // whatever did arrive.
    if (listens && readuntil(s.p.out, s.out, "\n", 8000)) {
        // The search is bounded by the first newline, so the port is the number after the last
        // colon of the first line. For example, "listening on [::]:4321\n" gives 4321, and atoi
        // stops at the first non-digit.
        size_t colon = s.out.rfind(':', s.out.find('\n'));
        if (colon != std::string::npos)
            s.port = static_cast<unsigned>(atoi(s.out.c_str() + colon + 1));
    }
    return s;
}

int serverexit(doorserver &s, int ms)
{
    int status = readtoexit(s.p, s.out, nullptr, ms);
    if (status == -1)
        return -1;
    // A normal exit gives its code; a signal death gives 128 plus the signal, e.g. SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ownedfd connectto(unsigned port, bool v6)
{
    // IPv4 connections are handed to connectloopback; only IPv6 is built here.
    if (!v6)
        return connectloopback(port);
    ownedfd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    // On a refused or failed connect the socket is closed, so the caller never gets an open but
    // unconnected descriptor.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        fd.close();
    return fd;
}

static long long msnow()
{
    using namespace std::chrono;
    // The steady clock keeps the deadlines in readsome and hangsup unaffected by changes to the
    // wall clock.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string readsome(int fd, size_t n, int ms)
{
    std::string got;
    long long end = msnow() + ms;
    while (got.size() < n) {
        long long left = end - msnow();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        // A timeout or an interrupted poll just loops back, and the deadline check at the top then
        // ends the wait.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[65536];
        // The read is capped at the bytes still wanted, so the result never exceeds n even when
        // more is waiting.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        // End of file or a read error ends early with what has come so far.
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool hangsup(int fd, int ms)
{
    long long end = msnow() + ms;
    for (;;) {
        long long left = end - msnow();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        // A read of 0 (end of file) or an error counts as the hang-up; any data that arrives first
        // is read and dropped.
        if (read(fd, buf, sizeof buf) <= 0)
            return true;
    }
}

std::string shellout(const std::string &line)
{
    std::string out;
    FILE *p = popen(line.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

// "-f /dev/null" keeps any user tmux configuration out, and "-S" puts the server on a socket
// inside the pane's own temporary directory.
std::string termpane::tmux() const { return std::string(TMUX_PATH) + " -u -f /dev/null -S " + sock + " "; }

void termpane::start(const std::string &command)
{
    // The command and after are wrapped in single quotes for the shell, so neither may contain a
    // single quote.
    shellout(tmux() + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) + " '" + command +
             after + "'");
    shellout(tmux() + "set -g status off");
    // remain-on-exit keeps the pane after the command ends, so screen() can still capture its last
    // output.
    shellout(tmux() + "set -g remain-on-exit on");
}

std::string termpane::screen() const { return shellout(tmux() + "capture-pane -p -t 0"); }

void termpane::keys(const std::string &names) const { shellout(tmux() + "send-keys -t 0 " + names); }

void termpane::text(const std::string &literal) const { shellout(tmux() + "send-keys -t 0 -l '" + literal + "'"); }

bool termpane::waitfor(const std::string &what, std::string &seen, int ms) const
{
    // The screen is captured every 100 ms. With the default of 15000 ms that is up to 150
    // captures, and the time spent capturing is not counted.
    for (int waited = 0; waited < ms; waited += 100) {
        seen = screen();
        if (seen.find(what) != std::string::npos)
            return true;
        pausems(100);
    }
    return false;
}

// Errors are discarded so that a pane whose server never started is destroyed quietly.
termpane::~termpane() { shellout(tmux() + "kill-server 2>/dev/null"); }
