/*
 * Drives doorlisten as a child process for the tests. startserver spawns it on an ephemeral port
 * and takes that port from its first output line, after which callers connect over IPv4 or IPv6
 * loopback, and the rest of its log collects in doorserver::out through waitlog and serverexit.
 * The /proc helpers find a listener's session children and read their memory figures, which
 * floodsession combines with flood to measure a session fed input it never drains. scriptpane
 * starts REXX scripts on a terminal pane, either behind doorlisten on the pane's line or straight
 * on the pane's console.
 */
#include "doorserver.h"

#include "rexx.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(DOORLISTEN) || !defined(REGINA_PATH)
#error "DOORLISTEN and REGINA_PATH must name the programs"
#endif

doorserver startserver(const std::vector<std::string> &args, const spawnopts &opts)
{
    doorserver s;
    // Any --fd or --help argument means there is no listening port, so -p 0 is not added and no
    // port line is read.
    bool listens = true;
    for (const std::string &a : args)
        listens = listens && a != "--fd" && a != "--help";
    std::vector<std::string> argv = {DOORLISTEN};
    if (listens)
        argv.insert(argv.end(), {"-p", "0"});
    argv.insert(argv.end(), args.begin(), args.end());
    s.p = spawn(argv, opts);
    // The port is the number after the last colon before the first newline; a first line ending in
    // ":40123" gives 40123, and a line without a colon leaves port 0.
    if (listens && readuntil(s.p.out, s.out, "\n", 8000)) {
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
    // A signal death maps to 128 plus its number, so SIGTERM (15) gives 143; -1 stays reserved for
    // a kill on timeout.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool waitlog(doorserver &s, const std::string &needle, int ms, size_t from)
{
    return readuntil(s.p.out, s.out, needle, ms, from);
}

ownedfd connectto(unsigned port, bool v6)
{
    if (!v6)
        return connectloopback(port);
    ownedfd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    // On the IPv6 path a failed connect returns a closed ownedfd instead of throwing.
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        fd.close();
    return fd;
}

static long long msnow()
{
    using namespace std::chrono;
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
        // Timeouts and poll errors go back to the deadline check.
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[65536];
        // Never asks for more than the n still wanted, so later bytes stay in the descriptor for
        // the next reader.
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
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
        // Only end of file or a read error counts as a hangup; data that arrives first is read and
        // dropped.
        if (read(fd, buf, sizeof buf) <= 0)
            return true;
    }
}

std::vector<int> sessionsof(int listener)
{
    std::vector<int> found;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        // Every /proc entry is tried; names that are not processes fail to open or to parse and
        // are skipped.
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        // State and parent pid are parsed after the last ')', because the command name in
        // parentheses may itself hold spaces or parentheses.
        if (sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 && ppid == listener)
            found.push_back(atoi(e->d_name));
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

int onesession(const doorserver &s)
{
    std::vector<int> found;
    // Rescans until exactly one child is seen or waituntil's deadline passes; none or several give
    // -1.
    waituntil([&] { return (found = sessionsof(s.p.pid)).size() == 1; });
    return found.size() == 1 ? found[0] : -1;
}

long vmkib(int pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return atol(line.c_str() + field.size() + 1);
    return -1;
}

size_t flood(int fd, const std::string &unit, int ms)
{
    // SIGPIPE stays ignored for the rest of the test process.
    signal(SIGPIPE, SIG_IGN);   // a peer gone ends the flood, not the test
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking, so a full buffer gives EAGAIN instead of stopping the test; the old flags are
    // restored before returning.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string block;
    // At least 64 KiB of whole units: 65536 one-byte units, or 21846 three-byte units (65538
    // bytes).
    while (block.size() < 65536)
        block += unit;
    size_t sent = 0;
    long long end = msnow() + ms;
    while (msnow() < end) {
        ssize_t w = write(fd, block.data(), block.size());
        if (w > 0) {
            sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        pollfd p = {fd, POLLOUT, 0};
        // A second without room to write ends the flood; so does a poll error, since only a return
        // of 0 breaks here and other results loop back.
        if (poll(&p, 1, 1000) == 0)
            break;
    }
    fcntl(fd, F_SETFL, flags);
    return sent;
}

const floodkind FLOODS[2] = {
    {"keys for a door that reads none", {"--raw"}, "k"},
    {"telnet requests from a caller that reads none", {}, std::string("\xff\xfd\x63", 3)},
};

floodfigures floodsession(const floodkind &k, int ms, const spawnopts &opts)
{
    floodfigures f;
    std::vector<std::string> args = {"-1", "--charset", "cp437"};
    args.insert(args.end(), k.options.begin(), k.options.end());
    // The door is a shell that execs a long sleep and never reads, so whatever the caller sends
    // builds up inside the session.
    args.insert(args.end(), {"--", "sh", "-c", "exec sleep 600", "{fd}"});
    doorserver s = startserver(args, opts);
    // Without a port the server did not come up, and the figures keep their -1 and 0 defaults.
    if (s.port == 0)
        return f;
    ownedfd fd = connectto(s.port);
    int pid = onesession(s);
    if (pid > 0) {
        // RSS before the flood and the high-water mark after it; peakkib minus startkib is what
        // the flood cost the session.
        f.startkib = vmkib(pid, "VmRSS");
        f.sent = flood(fd, k.unit, ms);
        f.peakkib = vmkib(pid, "VmHWM");
    }
    // The caller's socket is still open while the server is stopped; it closes when fd leaves
    // scope.
    sendsignal(s.p, SIGTERM);
    f.exitcode = serverexit(s);
    return f;
}

void scriptpane::startremote(const std::string &body)
{
    // script and log are members, so the files live as long as the pane object.
    script = writescript(body);
    log = tempfile("");
    // The pane's terminal is the caller's line: raw, as a caller's is.
    start("stty raw -echo; exec env " + rexxenvwords() + " " + DOORLISTEN + " --fd 0 --charset utf8 --raw -- sh -c " +
          "'exec \"$1\" \"$2\" 3<&\"$0\"' {fd} " + REGINA_PATH + " " + script.path + " 2>" + log.path);
}

void scriptpane::startlocal(const std::string &body)
{
    script = writescript(body);
    log = tempfile("");
    // Removing the console charset variable and forcing a UTF-8 locale gives the script a UTF-8
    // console whatever the test's own environment holds.
    start("env -u KAVRO_CONSOLE_CHARSET LANG=C.UTF-8 LC_ALL=C.UTF-8 " + rexxenvwords() + " " + REGINA_PATH + " " +
          script.path);
}
