// Door server figures, each against a baseline measured in the same run:
// the time a key takes from the caller to an echoing door and back through
// doorlisten (plain key, arrow, lone ESC) against the same door on a bare
// socket pair; the relay's UTF-8 conversion alone, its 16-byte path against
// the byte-at-a-time one; door output throughput through the relay against
// a bare socket pair; and 100 callers whose doors wait for a key: the
// servers' memory (PSS) per caller and their CPU while all wait. Then SSH against
// telnet in one run: key round trips and throughput, and 50 SSH callers
// waiting (the SSH callers are libssh clients in this process). Last, web
// (WebSocket) callers against telnet the same way; the browser is played by
// a small WebSocket client here, so the figures are doorlisten's own. And
// the key round trip through the door menu and by RLogin against plain
// telnet. Under attack: the memory a session holds under each flood (its
// peak RSS over its start), the time to drop callers that read nothing at a
// stop, and an honest caller's welcome time while three attackers flood,
// against the same welcome on a quiet server.
//
//   doorbench [rounds, default 200] [megabytes, default 32] [callers, default 100]
//             [throughput rounds, default 5; 0: only the conversion and the throughput, 15 rounds]
#include "charset.h"
#include "doorserver.h"
#include "hexbytes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double nowms()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

const std::string OFFERS("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"
                         "\xff\xfd\x1f\xff\xfd\x18",
                         21);
const std::string XTERM("\xff\xfb\x18\xff\xfa\x18\x00xterm\xff\xf0", 14);

// A caller through doorlisten: negotiated as an xterm (UTF-8).
int telnetcaller(unsigned port)
{
    ownedfd fd = connectto(port);
    if (readsome(fd, OFFERS.size(), 3000) != OFFERS) {
        fprintf(stderr, "doorbench: no telnet offers\n");
        exit(1);
    }
    sendbytes(fd, XTERM);
    readsome(fd, 6, 3000);   // SEND TTYPE
    int own = fd.fd;
    fd.fd = -1;
    return own;
}

// The door on a bare socket pair: returns our end; *pid the door.
int baredoor(const std::string &script, pid_t *pid)
{
    int p[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) != 0)
        exit(1);
    *pid = fork();
    if (*pid == 0) {
        fcntl(p[1], F_SETFD, 0);
        std::string fd = std::to_string(p[1]);
        execl("/bin/sh", "sh", "-c", script.c_str(), fd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    return p[0];
}

// Median and 90th percentile of the round trips of key, answered by want.
struct trip {
    double median, p90;
};
trip roundtrips(int fd, const std::string &key, const std::string &want, int rounds)
{
    std::vector<double> t;
    for (int i = 0; i < rounds; i++) {
        double start = nowms();
        sendbytes(fd, key);
        std::string got = readsome(fd, want.size(), 2000);
        t.push_back(nowms() - start);
        if (got != want) {
            fprintf(stderr, "doorbench: key answered wrongly (%zu bytes)\n", got.size());
            exit(1);
        }
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t[t.size() * 9 / 10]};
}

void latency(int rounds)
{
    const char *echo = "exec tee <&$0 >&$0";   // cat refuses its output as input
    pid_t bare;
    int b = baredoor(echo, &bare);
    doorserver s = startserver({"-1", "--", "sh", "-c", echo, "{fd}"});
    int c = telnetcaller(s.port);
    struct row {
        const char *name;
        std::string key, door, wire;
    } rows[] = {
        {"plain key", "a", "a", "a"},
        {"arrow (ESC O A)", "\x1b[A", "\x1b[A", "\x1bOA"},
        {"lone ESC", "\x1b\x1b", "\x1b\x1b", "\x1b"},
    };
    printf("Key round trip, caller -> echoing door -> caller (%d rounds, median / 90%%):\n", rounds);
    for (const row &r : rows) {
        trip base = roundtrips(b, r.key, r.door, rounds);
        trip via = roundtrips(c, r.wire, r.door, rounds);
        printf("  %-16s bare pair %6.3f / %6.3f ms   doorlisten %7.3f / %7.3f ms   added %7.3f ms\n", r.name,
               base.median, base.p90, via.median, via.p90, via.median - base.median);
    }
    printf("  (the lone ESC includes the ESC wait of 50 ms; goal: added below 2 ms plus that)\n");
    close(b);
    close(c);
    waitpid(bare, nullptr, 0);
    serverexit(s, 5000);
}

// The same echoing door reached three ways in one run: telnet with the door
// on the command line (the baseline), telnet through the menu of a config
// with two doors, and RLogin with a door code. The rounds take turns in
// blocks, so that a busy moment of the machine does not fall on one way only.
void menuandrlogin(int rounds)
{
    tempdir dir;
    const char *echo = "printf R >&$0; exec tee <&$0 >&$0";
    std::string door =
        std::string("[[door]]\ncode = \"echo\"\ncommand = [\"sh\", \"-c\", \"") + echo + "\", \"{fd}\"]\n";
    writefile(dir.at("doors.toml"), "[server]\nstate_dir = \"state\"\n[telnet]\n[rlogin]\nport = 0\n"
                                    "trusted = [\"127.0.0.1\"]\n" +
                                        door + "[[door]]\ncode = \"other\"\ncommand = [\"true\"]\n");
    doorserver one = startserver({"--", "sh", "-c", echo, "{fd}"});
    doorserver many = startserver({"--config", dir.at("doors.toml")});
    readuntil(many.p.out, many.out, "Listening for RLogin on ", 5000);
    readuntil(many.p.out, many.out, "\n", 2000, many.out.find("for RLogin"));
    size_t at = many.out.find("for RLogin on ");
    unsigned rport =
        at == std::string::npos ? 0 : static_cast<unsigned>(atoi(many.out.c_str() + many.out.find(':', at + 14) + 1));
    int direct = telnetcaller(one.port);
    std::string got;
    readuntil(direct, got, "R", 3000);
    int menu = telnetcaller(many.port);
    got.clear();
    readuntil(menu, got, "Door: ", 3000);
    sendbytes(menu, "1\r");
    readuntil(menu, got, "R", 3000, got.size());
    ownedfd rl = connectto(rport);
    sendbytes(rl, std::string("\0bob\0xtrn=echo\0xterm/38400\0", 27) +
                      std::string("\xff\xffss\x00\x18\x00\x50\x00\x00\x00\x00", 12));
    got.clear();
    if (!readuntil(rl, got, "R", 3000)) {
        fprintf(stderr, "doorbench: the RLogin door did not start\n%s\n", many.out.c_str());
        exit(1);
    }
    struct way {
        const char *name;
        int fd;
        std::vector<double> t;
    } ways[] = {{"telnet, one door", direct, {}}, {"telnet, via the menu", menu, {}}, {"RLogin, door code", rl.fd, {}}};
    for (int block = 0; block < rounds / 20; block++) {
        for (way &w : ways) {
            for (int i = 0; i < 20; i++) {
                double start = nowms();
                sendbytes(w.fd, "\x1bOA");
                std::string back = readsome(w.fd, 3, 2000);
                w.t.push_back(nowms() - start);
                if (back != "\x1b[A") {
                    fprintf(stderr, "doorbench: %s: key answered wrongly: %s\n", w.name, hexbytes(back).c_str());
                    exit(1);
                }
            }
        }
    }
    printf("Key round trip by the way the caller came (arrow key, %d rounds each, median / 90%%):\n", rounds);
    std::sort(ways[0].t.begin(), ways[0].t.end());
    double base = ways[0].t[ways[0].t.size() / 2];
    for (way &w : ways) {
        std::sort(w.t.begin(), w.t.end());
        double median = w.t[w.t.size() / 2], p90 = w.t[w.t.size() * 9 / 10];
        printf("  %-22s %7.3f / %7.3f ms   %+7.3f ms against telnet with one door\n", w.name, median, p90,
               median - base);
    }
    close(direct);
    close(menu);
    rl.close();
    sendsignal(one.p, SIGTERM);
    sendsignal(many.p, SIGTERM);
    serverexit(one, 5000);
    serverexit(many, 5000);
}

// Reads until the line ends, or until wirebytes have come when that is not
// 0 (doorlisten keeps a line up a moment after the last byte, which is no
// part of the throughput); bytes per second of door output.
double drain(int fd, size_t doorbytes, size_t wirebytes = 0)
{
    double start = nowms();
    char buf[65536];
    size_t got = 0;
    for (ssize_t n; (wirebytes == 0 || got < wirebytes) && (n = read(fd, buf, sizeof buf)) > 0;)
        got += static_cast<size_t>(n);
    return static_cast<double>(doorbytes) / ((nowms() - start) / 1000.0);
}

// The door output of the throughput runs: text with a frame character in
// every 7 bytes, megabytes of it in path; its size. *utf8 gets its size in
// UTF-8 (the frame character 0xC4 is U+2500, three bytes; the rest ASCII).
size_t writebench(const std::string &path, int megabytes, size_t *utf8 = nullptr)
{
    std::ofstream out(path, std::ios::binary);
    std::string block;
    size_t frames = 0;
    for (int i = 0; i < 65536; i++) {
        block += static_cast<char>(i % 7 == 0 ? 0xc4 : 32 + i % 90);
        frames += i % 7 == 0;
    }
    size_t blocks = static_cast<size_t>(megabytes) * 16;
    for (size_t i = 0; i < blocks; i++)
        out << block;
    if (utf8 != nullptr)
        *utf8 = blocks * (block.size() + 2 * frames);
    return blocks * block.size();
}

// Median, lowest and highest of a set of figures.
struct spread {
    double median, low, high;
};
spread spreadof(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

void throughput(int megabytes, int rounds)
{
    tempfile bench("");
    size_t utf8bytes;
    size_t bytes = writebench(bench.path, megabytes, &utf8bytes);
    std::string writer = "exec cat '" + bench.path + "' >&$0";
    printf("Door output throughput, %d MB of text with frame characters (%d rounds,\n"
           "in door bytes per second; median, lowest to highest):\n",
           megabytes, rounds);
    // The rounds take turns, so that a busy moment of the machine does not
    // fall on one side only; each round's share is against its own bare
    // pair, measured just before.
    std::vector<double> base, via[2], share[2];
    const char *charsets[2] = {"cp437", "utf8"};
    const double goal[2] = {80, 60};
    for (int round = 0; round < rounds; round++) {
        pid_t bare;
        int b = baredoor(writer, &bare);
        base.push_back(drain(b, bytes));
        close(b);
        waitpid(bare, nullptr, 0);
        for (int i = 0; i < 2; i++) {
            doorserver s = startserver({"-1", "--charset", charsets[i], "--", "sh", "-c", writer, "{fd}"});
            ownedfd c = connectto(s.port);
            readsome(c, OFFERS.size(), 3000);
            // An answer, as a client gives: a caller who has said nothing
            // waits a moment for a node.
            sendbytes(c, std::string("\xff\xfc\x18", 3));
            // No 255 in the text: code page 437 goes on the wire as it is.
            via[i].push_back(drain(c, bytes, i == 0 ? bytes : utf8bytes));
            share[i].push_back(100.0 * via[i].back() / base.back());
            c.close();
            serverexit(s, 10000);
        }
    }
    spread b = spreadof(base);
    printf("  bare socket pair     %8.1f MB/s (%.1f to %.1f)\n", b.median / 1e6, b.low / 1e6, b.high / 1e6);
    for (int i = 0; i < 2; i++) {
        spread v = spreadof(via[i]), r = spreadof(share[i]);
        printf("  doorlisten, %-5s    %8.1f MB/s (%.1f to %.1f)   %5.1f %% of the bare pair (%.1f to %.1f; goal: %.0f "
               "%%)\n",
               charsets[i], v.median / 1e6, v.low / 1e6, v.high / 1e6, r.median, r.low, r.high, goal[i]);
    }
}

// The relay's conversion of door output for a UTF-8 caller on its own:
// nanoseconds a door byte for the 16-byte path and the byte-at-a-time one,
// the best of rounds that take turns, over 64 KiB (one read) of each kind.
void conversion()
{
    struct kind {
        const char *name;
        std::string door;
    } kinds[] = {{"text, a frame character in 7", ""},
                 {"ASCII", ""},
                 {"ANSI art", ""},
                 {"frames and shades", ""},
                 {"random bytes", ""}};
    const char shades[] = "\xb0\xb1\xb2\xdb\xc4\xcd\xba\xb3\xc9\xbb";
    uint32_t seed = 1;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
    for (int i = 0; i < 65536; i++) {
        kinds[0].door += static_cast<char>(i % 7 == 0 ? 0xc4 : 32 + i % 90);
        kinds[1].door += static_cast<char>(32 + i % 90);
        kinds[3].door += shades[next() % 10];
        kinds[4].door += static_cast<char>(next());
    }
    while (kinds[2].door.size() < 65536) {
        kinds[2].door += "\x1b[1;3" + std::to_string(next() % 8) + "m";
        for (unsigned k = next() % 12; k > 0; k--)
            kinds[2].door += shades[next() % 10];
        kinds[2].door += " text ";
    }
    printf("UTF-8 for a caller, ns a door byte (best of 200 rounds; the 16-byte path, byte by byte):\n");
    for (const kind &k : kinds) {
        const uint8_t *in = reinterpret_cast<const uint8_t *>(k.door.data());
        double best[2] = {1e9, 1e9};
        std::string out;
        for (int round = 0; round < 200; round++) {
            for (int way = 0; way < 2; way++) {
                out.clear();
                double start = nowms();
                (way == 0 ? cp437toutf8 : cp437toutf8bytes)(in, k.door.size(), out);
                best[way] = std::min(best[way], nowms() - start);
            }
        }
        printf("  %-30s %6.3f  %6.3f   (%.2fx)\n", k.name, best[0] * 1e6 / static_cast<double>(k.door.size()),
               best[1] * 1e6 / static_cast<double>(k.door.size()), best[0] / best[1]);
    }
}

// The listener and its children (the sessions; not the doors below them).
std::vector<pid_t> serverprocesses(pid_t listener)
{
    std::vector<pid_t> pids = sessionsof(listener);
    pids.insert(pids.begin(), listener);
    return pids;
}

long psskib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 4, "Pss:") == 0)
            return atol(line.c_str() + 4);
    return 0;
}

double cpuseconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream f(line.substr(paren + 2));
    std::string field;
    unsigned long ut = 0, st = 0;
    for (int i = 3; f >> field; i++) {
        if (i == 14)
            ut = std::stoul(field);
        if (i == 15) {
            st = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct sshclient {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
};

// An SSH caller with a pty (xterm, so UTF-8) and a shell, logged in openly.
sshclient sshcaller(unsigned port)
{
    sshclient c;
    c.session = ssh_new();
    int no = 0;
    ssh_options_set(c.session, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(c.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(c.session, SSH_OPTIONS_USER, "bench");
    ssh_options_set(c.session, SSH_OPTIONS_STRICTHOSTKEYCHECK, &no);
    ssh_options_set(c.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    c.channel = nullptr;
    if (ssh_connect(c.session) != SSH_OK || ssh_userauth_none(c.session, nullptr) != SSH_AUTH_SUCCESS ||
        (c.channel = ssh_channel_new(c.session)) == nullptr || ssh_channel_open_session(c.channel) != SSH_OK ||
        ssh_channel_request_pty_size(c.channel, "xterm", 80, 25) != SSH_OK ||
        ssh_channel_request_shell(c.channel) != SSH_OK) {
        fprintf(stderr, "doorbench: ssh: %s\n", ssh_get_error(c.session));
        exit(1);
    }
    return c;
}

void sshhangup(sshclient &c)
{
    ssh_channel_close(c.channel);
    ssh_channel_free(c.channel);
    ssh_disconnect(c.session);
    ssh_free(c.session);
}

trip sshtrips(sshclient &c, const std::string &key, const std::string &want, int rounds)
{
    std::vector<double> t;
    char buf[64];
    for (int i = 0; i < rounds; i++) {
        double start = nowms();
        ssh_channel_write(c.channel, key.data(), static_cast<uint32_t>(key.size()));
        size_t got = 0;
        while (got < want.size()) {
            int n = ssh_channel_read_timeout(c.channel, buf, static_cast<uint32_t>(want.size() - got), 0, 2000);
            if (n <= 0) {
                fprintf(stderr, "doorbench: no echo over ssh\n");
                exit(1);
            }
            got += static_cast<size_t>(n);
        }
        t.push_back(nowms() - start);
    }
    std::sort(t.begin(), t.end());
    return {t[t.size() / 2], t[t.size() * 9 / 10]};
}

// Starts doorlisten with both ports; sshport gets the SSH one.
doorserver bothports(const std::vector<std::string> &door, const std::string &state, unsigned &sshport)
{
    std::vector<std::string> args = {"--ssh-port", "0", "--state-dir", state};
    args.insert(args.end(), door.begin(), door.end());
    doorserver s = startserver(args);
    readuntil(s.p.out, s.out, "SSH host key", 8000);
    size_t at = s.out.find("Listening for SSH on ");
    sshport = at == std::string::npos ? 0 : static_cast<unsigned>(atoi(s.out.c_str() + s.out.find(':', at) + 1));
    return s;
}

void sshagainsttelnet(int rounds, int megabytes, const std::string &state)
{
    const char *echo = "exec tee <&$0 >&$0";
    unsigned sshport;
    doorserver s = bothports({"-p", "0", "--", "sh", "-c", echo, "{fd}"}, state, sshport);
    int t = telnetcaller(s.port);
    sshclient c = sshcaller(sshport);
    printf("SSH against telnet, the same server and echoing door (%d rounds, median / 90%%):\n", rounds);
    const std::pair<const char *, std::string> keys[] = {{"plain key", "a"}, {"arrow", "\x1b[A"}};
    for (const auto &k : keys) {
        trip tel = roundtrips(t, k.second, k.second, rounds);
        trip ssh = sshtrips(c, k.second, k.second, rounds);
        printf("  %-10s telnet %6.3f / %6.3f ms   ssh %6.3f / %6.3f ms\n", k.first, tel.median, tel.p90, ssh.median,
               ssh.p90);
    }
    close(t);
    sshhangup(c);
    sendsignal(s.p, SIGTERM);
    serverexit(s, 10000);

    tempfile bench("");
    size_t utf8bytes;
    size_t bytes = writebench(bench.path, megabytes, &utf8bytes);
    std::string writer = "exec cat '" + bench.path + "' >&$0";
    double tel = 0, ssh = 0;
    for (int round = 0; round < 3; round++) {
        doorserver w = bothports({"-p", "0", "-n", "2", "--", "sh", "-c", writer, "{fd}"}, state, sshport);
        int tc = telnetcaller(w.port);
        tel = std::max(tel, drain(tc, bytes, utf8bytes));
        close(tc);
        sshclient sc = sshcaller(sshport);
        double start = nowms();
        char buf[65536];
        size_t got = 0;
        for (int n; got < utf8bytes && (n = ssh_channel_read(sc.channel, buf, sizeof buf, 0)) > 0;)
            got += static_cast<size_t>(n);
        ssh = std::max(ssh, static_cast<double>(bytes) / ((nowms() - start) / 1000.0));
        sshhangup(sc);
        sendsignal(w.p, SIGTERM);
        serverexit(w, 10000);
    }
    printf("  throughput, %d MB to a UTF-8 caller (best of 3): telnet %.1f MB/s, ssh %.1f MB/s"
           " (%.1f %% of telnet)\n",
           megabytes, tel / 1e6, ssh / 1e6, 100.0 * ssh / tel);
}

// ---- web callers ----

// A client frame as a browser sends it: text, masked.
std::string clientframe(const std::string &payload)
{
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string f = "\x81";
    f += static_cast<char>(0x80 | payload.size());   // keys are short
    f.append(reinterpret_cast<const char *>(mask), 4);
    for (size_t i = 0; i < payload.size(); i++)
        f += static_cast<char>(payload[i] ^ mask[i & 3]);
    return f;
}

// A server's unmasked text frame of a short payload.
std::string serverframe(const std::string &payload)
{
    return "\x81" + std::string(1, static_cast<char>(payload.size())) + payload;
}

// A web caller through doorlisten's WebSocket: the handshake done.
int webcaller(unsigned port)
{
    ownedfd fd = connectto(port);
    sendbytes(fd, "GET /?cols=80&rows=25 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string b = readsome(fd, 1, 3000);
        if (b.empty()) {
            fprintf(stderr, "doorbench: no WebSocket handshake\n");
            exit(1);
        }
        head += b;
    }
    if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
        fprintf(stderr, "doorbench: the handshake was refused: %s\n", head.substr(0, head.find('\r')).c_str());
        exit(1);
    }
    int own = fd.fd;
    fd.fd = -1;
    return own;
}

// drain for a web caller: reads the server's frames (unmasked) until their
// payloads hold textbytes, timed to that last byte.
double drainframes(int fd, size_t doorbytes, size_t textbytes)
{
    double start = nowms();
    std::string wire;
    size_t at = 0, text = 0;
    char buf[65536];
    while (text < textbytes) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        wire.append(buf, static_cast<size_t>(n));
        for (;;) {
            size_t left = wire.size() - at, head = 2, len = left >= 2 ? static_cast<uint8_t>(wire[at + 1]) & 0x7f : 0;
            if (left < 2 || (len == 126 && left < 4) || (len == 127 && left < 10))
                break;
            if (len >= 126) {
                head = len == 126 ? 4 : 10;
                len = 0;
                for (size_t i = 2; i < head; i++)
                    len = len << 8 | static_cast<uint8_t>(wire[at + i]);
            }
            if (left < head + len)
                break;
            text += len;
            at += head + len;
        }
        wire.erase(0, at);
        at = 0;
    }
    return static_cast<double>(doorbytes) / ((nowms() - start) / 1000.0);
}

// Starts doorlisten with telnet and web ports; webport gets the web one.
doorserver withweb(const std::vector<std::string> &door, unsigned &webport)
{
    std::vector<std::string> args = {"--web-port", "0", "-p", "0"};
    args.insert(args.end(), door.begin(), door.end());
    doorserver s = startserver(args);
    readuntil(s.p.out, s.out, "Listening for web callers on ", 8000);
    size_t at = s.out.find("Listening for web callers on ");
    if (at != std::string::npos)
        readuntil(s.p.out, s.out, "\n", 2000, at);
    webport = at == std::string::npos ? 0 : static_cast<unsigned>(atoi(s.out.c_str() + s.out.find(':', at) + 1));
    return s;
}

void webagainsttelnet(int rounds, int megabytes)
{
    const char *echo = "exec tee <&$0 >&$0";
    unsigned webport;
    doorserver s = withweb({"--", "sh", "-c", echo, "{fd}"}, webport);
    int t = telnetcaller(s.port);
    int w = webcaller(webport);
    printf("Web (WebSocket) against telnet, the same server and echoing door (%d rounds, median / 90%%):\n", rounds);
    struct row {
        const char *name;
        std::string key, door;
    } keys[] = {{"plain key", "a", "a"}, {"arrow", "\x1bOA", "\x1b[A"}};
    for (const row &k : keys) {
        trip tel = roundtrips(t, k.key, k.door, rounds);
        trip web = roundtrips(w, clientframe(k.key), serverframe(k.door), rounds);
        printf("  %-10s telnet %6.3f / %6.3f ms   web %6.3f / %6.3f ms\n", k.name, tel.median, tel.p90, web.median,
               web.p90);
    }
    close(t);
    close(w);
    sendsignal(s.p, SIGTERM);
    serverexit(s, 10000);

    tempfile bench("");
    size_t utf8bytes;
    size_t bytes = writebench(bench.path, megabytes, &utf8bytes);
    std::string writer = "exec cat '" + bench.path + "' >&$0";
    double tel = 0, web = 0;
    for (int round = 0; round < 3; round++) {
        doorserver x = withweb({"-n", "2", "--", "sh", "-c", writer, "{fd}"}, webport);
        int tc = telnetcaller(x.port);
        tel = std::max(tel, drain(tc, bytes, utf8bytes));
        close(tc);
        int wc = webcaller(webport);
        web = std::max(web, drainframes(wc, bytes, utf8bytes));
        close(wc);
        sendsignal(x.p, SIGTERM);
        serverexit(x, 10000);
    }
    printf("  throughput, %d MB to a UTF-8 caller (best of 3): telnet %.1f MB/s, web %.1f MB/s"
           " (%.1f %% of telnet)\n",
           megabytes, tel / 1e6, web / 1e6, 100.0 * web / tel);
}

void waiting(int callers, bool ssh, const std::string &state)
{
    std::vector<std::string> door = {
        "-n", std::to_string(callers),    "--per-address", std::to_string(callers), "--", "sh",
        "-c", "exec cat <&$0 >/dev/null", "{fd}"};
    unsigned sshport = 0;
    doorserver s = ssh ? bothports(door, state, sshport) : startserver(door);
    std::vector<int> fds;
    std::vector<sshclient> sshs;
    for (int i = 0; i < callers; i++) {
        if (ssh)
            sshs.push_back(sshcaller(sshport));
        else
            fds.push_back(telnetcaller(s.port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<pid_t> pids = serverprocesses(s.p.pid);
    long pss = 0;
    for (pid_t p : pids)
        pss += psskib(p);
    double cpu0 = 0, cpu1 = 0;
    for (pid_t p : pids)
        cpu0 += cpuseconds(p);
    double t0 = nowms();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (pid_t p : pids)
        cpu1 += cpuseconds(p);
    double secs = (nowms() - t0) / 1000.0;
    printf("%d %s callers, each a door waiting for a key (%zu server processes):\n", callers, ssh ? "SSH" : "telnet",
           pids.size());
    printf("  PSS of the server processes %ld KiB in all, %.1f KiB per caller\n", pss,
           static_cast<double>(pss) / callers);
    printf("  CPU while all wait          %.3f %% of a core (goal: under 1 %%)\n", 100.0 * (cpu1 - cpu0) / secs);
    for (int fd : fds)
        close(fd);
    for (sshclient &c : sshs)
        sshhangup(c);
    sendsignal(s.p, SIGTERM);
    serverexit(s, 20000);
}

}   // namespace

// The median of an honest caller's welcome: from connect to the door's
// first words, over rounds calls one after the other.
double welcome(unsigned port, int rounds)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds; i++) {
        double t0 = nowms();
        ownedfd fd = connectto(port);
        if (readsome(fd, 9, 5000) != "welcome\r\n") {
            fprintf(stderr, "doorbench: no welcome\n");
            exit(1);
        }
        ms.push_back(nowms() - t0);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void underattack()
{
    printf("under attack:\n");
    for (const floodkind &k : FLOODS) {
        floodfigures f = floodsession(k, 10000);
        printf("  flooded session, %s: %ld KiB over its %ld KiB at the start (%.1f MB taken before it was made "
               "to wait)\n",
               k.name, f.peakkib - f.startkib, f.startkib, static_cast<double>(f.sent) / 1e6);
    }
    {
        // Two deaf callers, their doors flooding: gone after a stop.
        doorserver s = startserver({"-n", "2", "--", "sh", "-c", "exec cat /dev/zero >&$0", "{fd}"});
        ownedfd a = connectto(s.port), b = connectto(s.port);
        waituntil([&] { return sessionsof(s.p.pid).size() == 2; });
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));   // their buffers fill
        double t0 = nowms();
        sendsignal(s.p, SIGTERM);
        serverexit(s, 20000);
        printf("  callers that read nothing while their doors flood, at a stop: all gone after %.2f s (bound "
               "5 s)\n",
               (nowms() - t0) / 1000);
    }
    std::vector<std::string> door = {"-n",  "16",    "--per-address",
                                     "16",  "--raw", "--",
                                     "sh",  "-c",    "printf 'welcome\\r\\n' >&$0; exec cat <&$0 >/dev/null",
                                     "{fd}"};
    doorserver s = startserver(door);
    double quiet = welcome(s.port, 20);
    printf("  honest caller's welcome, quiet: %.2f ms (median of 20)\n", quiet);
    {
        std::vector<ownedfd> attackers;
        std::vector<std::thread> floods;
        for (int i = 0; i < 3; i++)
            attackers.push_back(connectto(s.port));
        for (ownedfd &a : attackers)
            floods.emplace_back([&a] { flood(a, "k", 4000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // the floods are under way
        double busy = welcome(s.port, 20);
        for (std::thread &t : floods)
            t.join();
        printf("  honest caller's welcome while 3 callers flood keys: %.2f ms (%.1fx quiet)\n", busy, busy / quiet);
    }
    sendsignal(s.p, SIGTERM);
    serverexit(s, 20000);
    {
        // Every node held by a connection that has sent nothing: a caller
        // who sends a key takes one of their nodes.
        std::vector<std::string> roomy = door;
        roomy[3] = "100";   // --per-address: all of them come from loopback
        doorserver h = startserver(roomy);
        std::vector<ownedfd> silent;
        for (int i = 0; i < 16; i++)
            silent.push_back(connectto(h.port));
        waituntil([&] { return sessionsof(h.p.pid).size() == 16; });
        std::vector<double> ms;
        std::vector<ownedfd> honest;   // each keeps its node: every round takes a silent one's
        for (int i = 0; i < 10; i++) {
            double t0 = nowms();
            honest.push_back(connectto(h.port));
            int fd = honest.back();
            sendbytes(fd, "\r");
            if (readsome(fd, 9, 5000) != "welcome\r\n") {
                fprintf(stderr, "doorbench: no welcome past the silent connections\n");
                exit(1);
            }
            ms.push_back(nowms() - t0);
        }
        std::sort(ms.begin(), ms.end());
        printf("  honest caller's welcome while 16 silent connections hold every node: %.2f ms (median of 10, "
               "%.1fx quiet)\n",
               ms[ms.size() / 2], ms[ms.size() / 2] / quiet);
        sendsignal(h.p, SIGTERM);
        serverexit(h, 20000);
    }
}

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);   // each figure as it comes, also into a pipe
    if (argc == 2 && strcmp(argv[1], "attack") == 0) {
        underattack();
        return 0;
    }
    int rounds = argc > 1 ? atoi(argv[1]) : 200;
    int megabytes = argc > 2 ? atoi(argv[2]) : 32;
    int callers = argc > 3 ? atoi(argv[3]) : 100;
    int throughputrounds = argc > 4 ? atoi(argv[4]) : 5;
    signal(SIGPIPE, SIG_IGN);
    if (rounds < 1 || megabytes < 1 || callers < 1 || throughputrounds < 0) {
        fprintf(stderr, "usage: doorbench [rounds] [megabytes] [callers] [throughput rounds; 0: only those]\n"
                        "       doorbench attack   (only the figures under attack)\n");
        return 2;
    }
    if (throughputrounds == 0) {
        conversion();
        throughput(megabytes, 15);
        return 0;
    }
    tempdir state;
    latency(rounds);
    menuandrlogin(rounds);
    conversion();
    throughput(megabytes, throughputrounds);
    waiting(callers, false, "");
    sshagainsttelnet(rounds, megabytes, state.at("state"));
    waiting(callers / 2, true, state.at("state"));
    webagainsttelnet(rounds, megabytes);
    underattack();
    return 0;
}
