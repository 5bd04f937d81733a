// doorlisten as a door server for many doors, end to end: the config file,
// the menu through the Debian telnet client, RLogin by a client of our own,
// PROXY headers through the real haproxy and from peers not trusted with
// them, who/spy/kick against live callers, and the reasons in the log.
#include <gtest/gtest.h>

#include "doorserver.h"
#include "hexbytes.h"
#include "rexx.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(TELNET_PATH) || !defined(HAPROXY_PATH) || !defined(DOORLISTEN_PATH) || !defined(EXAMPLES_DIR)
#error "TELNET_PATH, HAPROXY_PATH, DOORLISTEN_PATH and EXAMPLES_DIR must be given"
#endif

namespace {

#define S(lit) std::string(lit, sizeof(lit) - 1)

// A door that tells its placeholders and the folder it runs in, then
// echoes keys until it reads a "q" (and ends with status 3).
const char *const TELLDOOR =
    R"(["sh", "-c", "printf '[%s|%s|%s|%s|%sx%s|%s]\r\n' \"$(pwd)\" {user} {door} {addr} {cols} {rows} {node} >&$0; while :; do k=$(dd bs=1 count=1 <&$0 2>/dev/null); [ -z \"$k\" ] && exit 0; [ \"$k\" = q ] && exit 3; printf %s \"$k\" >&$0; done", "{fd}"])";

// A config file in a folder of its own, with the state (the control
// socket) kept there too.
struct config {
    tempdir dir;
    std::string path = dir.at("doorlisten.toml");
    explicit config(std::string text)
    {
        size_t server = text.find("[server]\n");
        if (server == std::string::npos)
            text = "[server]\nstate_dir = \"state\"\n" + text;
        else if (text.find("state_dir") == std::string::npos)
            text.insert(server + 9, "state_dir = \"state\"\n");
        writefile(path, text);
    }
};

std::string doors(unsigned echolimit = 0)
{
    std::string t = std::string("[[door]]\ncode = \"echo\"\nname = \"Echo door\"\ncommand = ") + TELLDOOR + "\n";
    if (echolimit > 0)
        t += "nodes = " + std::to_string(echolimit) + "\n";
    t += "[[door]]\ncode = \"broken\"\nname = \"Broken door\"\ncommand = [\"sh\", \"-c\", \"echo 'no such game' >&2; "
         "exit 4\"]\n";
    return t;
}

// The port a listener line names ("Listening for RLogin on 127.0.0.1:N").
unsigned portof(const doorserver &s, const std::string &what)
{
    size_t at = s.out.find("Listening" + what + " on ");
    if (at == std::string::npos)
        return 0;
    size_t colon = s.out.find('\n', at);
    colon = s.out.rfind(':', colon);
    return static_cast<unsigned>(atoi(s.out.c_str() + colon + 1));
}

// The server on the config; then, if given, waits for the listener line
// that names what (" for RLogin").
doorserver withconfig(const config &c, std::vector<std::string> more = {}, const std::string &what = "")
{
    std::vector<std::string> args = {"--config", c.path};
    args.insert(args.end(), more.begin(), more.end());
    doorserver s = startserver(args);
    if (!what.empty())
        readuntil(s.p.out, s.out, "Listening" + what + " on ", 3000);
    readuntil(s.p.out, s.out, "\n", 3000, s.out.rfind("Listening"));
    return s;
}

std::string run(const std::vector<std::string> &argv, int *status)
{
    spawnopts o;
    return runproc(argv, o, status);
}

// A connection from a loopback address of our choice (127.0.0.2: another
// host as far as the server can tell).
ownedfd connectfrom(const char *from, unsigned port)
{
    ownedfd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        return ownedfd();
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
        return ownedfd();
    return fd;
}

// ---- the config file ----

TEST(DoorDoors, CheckConfigSaysGoodOrNamesTheLine)
{
    config good("[telnet]\n" + doors());
    int status = 0;
    EXPECT_EQ(run({DOORLISTEN_PATH, "--check-config", good.path}, &status), good.path + ": good, 2 doors\n");
    EXPECT_TRUE(exitedwith(status, 0));
    config bad("[telnet]\nport = \"x\"\n" + doors());
    std::string out = run({DOORLISTEN_PATH, "--check-config", bad.path}, &status);
    EXPECT_EQ(out, "doorlisten: " + bad.path + ":4: port must be a whole number from 0 to 65535\n");
    EXPECT_TRUE(exitedwith(status, 2));
    out = run({DOORLISTEN_PATH, "--config", bad.path}, &status);   // running checks the same way
    EXPECT_TRUE(exitedwith(status, 2)) << out;
}

// The door runs in the folder named in the config, by default the config's
// own; without a config, where doorlisten was started (the README's way).
TEST(DoorDoors, WhereTheDoorRuns)
{
    config c("[telnet]\n" + doors());
    doorserver s = withconfig(c, {"-1", "--raw", "--", "sh", "-c", "pwd >&$0", "{fd}"});
    ownedfd fd = connectto(s.port);
    std::string here = readsome(fd, 1000, 3000);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(here, std::string(cwd) + "\n");   // the command line's door: no folder of its own
    EXPECT_EQ(serverexit(s), 0);

    tempdir folder;
    config d("[telnet]\n[[door]]\ncode = \"a\"\ncommand = [\"sh\", \"-c\", \"pwd >&$0\", \"{fd}\"]\n"
             "[[door]]\ncode = \"b\"\ndirectory = \"" +
             folder.path + "\"\ncommand = [\"sh\", \"-c\", \"pwd >&$0; sleep 1\", \"{fd}\"]\n");
    doorserver t = withconfig(d, {"-1", "--raw"});
    ownedfd a = connectto(t.port);
    std::string menu = readsome(a, 100000, 2000);
    sendbytes(a, "2\r");
    std::string got;
    EXPECT_TRUE(readuntil(a, got, folder.path + "\n", 3000)) << hexbytes(got);
    ASSERT_TRUE(readuntil(a, got, "Door: ", 3000, got.find(folder.path))) << hexbytes(got);   // back in the menu
    sendbytes(a, "\x1b[A\r");
    EXPECT_TRUE(readuntil(a, got, d.dir.path + "\n", 3000)) << hexbytes(got);
}

// The README's example as a sysop types it in the examples folder:
// doorlisten -p 2323 -- regina ./door.rexx {fd} (here with a free port and
// one caller). The door finds its script where doorlisten was started.
TEST(DoorDoors, TheReadmesExampleRunsAsWritten)
{
    spawnopts o;
    o.cwd = EXAMPLES_DIR;
    std::string words = rexxenvwords();
    for (size_t at = 0; at < words.size();) {
        size_t sp = words.find(' ', at);
        std::string w = words.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
        size_t eq = w.find('=');
        o.env.push_back({w.substr(0, eq), w.substr(eq + 1)});
        at = sp == std::string::npos ? words.size() : sp + 1;
    }
    doorserver s = startserver({"-1", "-n", "4", "--idle", "10", "--", "regina", "./door.rexx", "{fd}"}, o);
    ASSERT_NE(s.port, 0u) << s.out;
    ownedfd fd = connectto(s.port);
    sendbytes(fd, S("\xff\xfc\x18"));
    std::string got;
    EXPECT_TRUE(readuntil(fd, got, "Hello, Guest.", 5000)) << got << s.out;
    fd.close();
    serverexit(s);
    EXPECT_EQ(s.out.find("not found"), std::string::npos) << s.out;
}

// ---- the menu through the telnet client ----

TEST(DoorDoors, TheMenuWithTheTelnetClient)
{
    config c("[server]\nnodes = 4\n[telnet]\n" + doors(1));
    doorserver s = withconfig(c);
    ASSERT_NE(s.port, 0u) << s.out;
    tmuxpane p;
    p.cols = 100;
    p.rows = 30;
    p.start(std::string(TELNET_PATH) + " 127.0.0.1 " + std::to_string(s.port));
    std::string seen;
    ASSERT_TRUE(p.waitfor("A number and Enter", seen)) << seen;
    EXPECT_NE(seen.find("\u2554\u2550\u2550"), std::string::npos) << seen;   // code page 437 frame as Unicode
    EXPECT_NE(seen.find("1  Echo door"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0 of 1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("2  Broken door"), std::string::npos) << seen;

    // The arrows and Enter: the broken door cannot start, and the caller stays.
    p.keys("Down");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("The door could not be started.", seen)) << seen << s.out;
    ASSERT_TRUE(waituntil([&] {
        readfor(s.p.out, s.out, 50);
        return s.out.find("door-failed: no such game") != std::string::npos;
    })) << s.out;

    // A number and Enter: the door, with the window the client told by NAWS.
    p.text("1");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("|guest|echo|127.0.0.1:", seen)) << seen;
    EXPECT_NE(seen.find("|100x30|1]"), std::string::npos) << seen;
    p.text("hi");
    ASSERT_TRUE(p.waitfor("]\nhi", seen) || seen.find("hi") != std::string::npos) << seen;

    // Another caller finds the door full and stays in the menu.
    ownedfd other = connectto(s.port);
    sendbytes(other, S("\xff\xfc\x18"));
    std::string menu = readsome(other, 100000, 2000);
    EXPECT_NE(menu.find("1 of 1"), std::string::npos) << menu;
    sendbytes(other, "1\r");
    EXPECT_NE(readsome(other, 100000, 2000).find("That door is full, please try another."), std::string::npos);
    other.close();

    // The door ends: back in the menu (drawn anew, the door's lines gone); Q leaves.
    p.text("q");
    ASSERT_TRUE(waituntil([&] {
        seen = p.capture();
        return seen.find("A number and Enter") != std::string::npos && seen.find("|guest|") == std::string::npos;
    })) << seen;
    p.text("q");
    ASSERT_TRUE(p.waitfor("Connection closed by foreign host.", seen)) << seen << (readfor(s.p.out, s.out, 100), s.out);
    ASSERT_TRUE(waitlog(s, " telnet guest echo ", 5000)) << s.out;
    EXPECT_NE(s.out.find(" hangup\n"), std::string::npos) << s.out;
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

// ---- RLogin ----

struct rloginpeer {
    ownedfd fd;
    std::string got;
    bool urgent = false;   // the server's window-change ask came

    // Reads for up to ms; notes the urgent byte.
    void read(int ms)
    {
        got += readsome(fd, 100000, ms);
        char b;
        if (recv(fd, &b, 1, MSG_OOB | MSG_DONTWAIT) == 1 && static_cast<uint8_t>(b) == 0x80)
            urgent = true;
    }
};

TEST(DoorDoors, RloginFromATrustedBoard)
{
    config c("[rlogin]\nport = 0\ntrusted = [\"127.0.0.1\"]\n" + doors());
    doorserver s = withconfig(c, {"-n", "4"}, " for RLogin");
    unsigned port = portof(s, " for RLogin");
    ASSERT_NE(port, 0u) << s.out;
    const std::string window = S("\xff\xffss\x00\x19\x00\x84\x00\x00\x00\x00");   // 132 x 25

    // The code in server-user; the window control split over two writes.
    rloginpeer a;
    a.fd = connectto(port);
    sendbytes(a.fd, S("\0alice\0xtrn=echo\0ansi-bbs/38400\0"));
    a.read(300);
    EXPECT_EQ(a.got.substr(0, 1), S("\0"));
    EXPECT_TRUE(a.urgent);
    sendbytes(a.fd, window.substr(0, 7));
    pausems(100);
    sendbytes(a.fd, window.substr(7) + "xy");
    a.read(1500);
    EXPECT_NE(a.got.find("|alice|echo|127.0.0.1:"), std::string::npos) << hexbytes(a.got);
    EXPECT_NE(a.got.find("|132x25|"), std::string::npos) << a.got;
    EXPECT_NE(a.got.find("]\r\nxy"), std::string::npos) << hexbytes(a.got);   // not a byte of the control
    sendbytes(a.fd, "q");
    EXPECT_TRUE(hangsup(a.fd, 3000));   // the door ended: back to the other board
    ASSERT_TRUE(waitlog(s, " rlogin alice echo ansi-bbs cp437 ", 3000)) << s.out;
    EXPECT_NE(s.out.find("s door-exit 3\n"), std::string::npos) << s.out;

    // The code as the terminal type; no window: 0 x 0 after the wait.
    rloginpeer b;
    b.fd = connectto(port);
    sendbytes(b.fd, S("\0bob\0bob\0xtrn=echo/9600\0"));
    b.read(2500);
    EXPECT_NE(b.got.find("|bob|echo|"), std::string::npos) << b.got;
    EXPECT_NE(b.got.find("|0x0|"), std::string::npos) << b.got;

    // An unknown code.
    rloginpeer u;
    u.fd = connectto(port);
    sendbytes(u.fd, S("\0carl\0xtrn=nope\0vt100/9600\0"));
    u.read(1000);
    EXPECT_EQ(u.got, S("\0Unknown door.\r\n"));
    EXPECT_TRUE(hangsup(u.fd, 2000));

    // No code: the menu, in UTF-8 for an xterm.
    rloginpeer m;
    m.fd = connectto(port);
    sendbytes(m.fd, S("\0dora\0dora\0xterm/9600\0") + window);
    m.read(1500);
    EXPECT_NE(m.got.find("Echo door"), std::string::npos);
    EXPECT_NE(m.got.find("\xe2\x95\x94"), std::string::npos);   // the frame as UTF-8
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_NE(s.out.find(" rlogin carl - vt100 cp437 0s refused\n"), std::string::npos) << s.out;
}

TEST(DoorDoors, RloginFromAPeerNotTrustedIsClosedAtOnce)
{
    config c("[rlogin]\nport = 0\ntrusted = [\"127.0.0.1\"]\n" + doors());
    doorserver s = withconfig(c, {}, " for RLogin");
    unsigned port = portof(s, " for RLogin");
    ownedfd fd = connectfrom("127.0.0.2", port);
    ASSERT_GE(fd.fd, 0);
    sendbytes(fd, S("\0mallory\0xtrn=echo\0ansi/9600\0"));
    EXPECT_EQ(readsome(fd, 10, 2000), "");
    EXPECT_TRUE(hangsup(fd, 1000));
    ASSERT_TRUE(waitlog(s, "refused: not a trusted RLogin peer", 3000)) << s.out;
    EXPECT_NE(s.out.find(" 127.0.0.2:"), std::string::npos) << s.out;
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

// ---- PROXY ----

// haproxy in front, in TCP mode: one frontend sending v1, one v2.
struct balancer {
    tempdir dir;
    unsigned v1 = 0, v2 = 0;
    proc p;
    balancer(unsigned backend)
    {
        // Free ports: bound and let go, then given to haproxy.
        auto freeport = [] {
            ownedfd fd(socket(AF_INET, SOCK_STREAM, 0));
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            return static_cast<unsigned>(ntohs(a.sin_port));
        };
        v1 = freeport();
        v2 = freeport();
        std::string b = "127.0.0.1:" + std::to_string(backend);
        writefile(dir.at("haproxy.cfg"), "global\n  log stderr format raw local0 err\ndefaults\n  mode tcp\n"
                                         "  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
                                         "frontend one\n  bind 127.0.0.1:" +
                                             std::to_string(v1) + "\n  default_backend one\nbackend one\n  server d " +
                                             b + " send-proxy\nfrontend two\n  bind 127.0.0.1:" + std::to_string(v2) +
                                             "\n  default_backend two\nbackend two\n  server d " + b +
                                             " send-proxy-v2\n");
        p = spawn({HAPROXY_PATH, "-db", "-f", dir.at("haproxy.cfg")});
        waituntil([&] { return connectfrom("127.0.0.1", v1).fd >= 0 && connectfrom("127.0.0.1", v2).fd >= 0; });
    }
    ~balancer()
    {
        sendsignal(p, SIGTERM);
        waitproc(p, 5000);
    }
};

TEST(DoorDoors, ProxyHeadersThroughHaproxy)
{
    config c("[telnet]\n[proxy]\ntrusted = [\"127.0.0.1\"]\n[[door]]\ncode = \"echo\"\ncommand = " +
             std::string(TELLDOOR) + "\n");
    doorserver s = withconfig(c, {"--raw"});
    ASSERT_NE(s.port, 0u) << s.out;
    balancer h(s.port);
    for (unsigned front : {h.v1, h.v2}) {
        SCOPED_TRACE(front == h.v1 ? "send-proxy" : "send-proxy-v2");
        ownedfd fd = connectfrom("127.0.0.2", front);
        ASSERT_GE(fd.fd, 0);
        sockaddr_in me = {};
        socklen_t len = sizeof me;
        getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);
        std::string caller = "127.0.0.2:" + std::to_string(ntohs(me.sin_port));
        std::string got;
        EXPECT_TRUE(readuntil(fd, got, "|guest|echo|" + caller + "|", 3000)) << got << s.out;
        sendbytes(fd, "q");
        EXPECT_TRUE(hangsup(fd, 3000));
        // The log names the caller, never the balancer.
        EXPECT_TRUE(waitlog(s, " " + caller + " telnet guest echo ", 3000)) << s.out;
    }

    // A trusted peer that sends no header is closed.
    ownedfd direct = connectto(s.port);
    sendbytes(direct, "hello\r\n");
    EXPECT_TRUE(hangsup(direct, 3000));
    ASSERT_TRUE(waitlog(s, "refused: no PROXY header from a trusted peer", 3000)) << s.out;
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

TEST(DoorDoors, AProxyHeaderFromAPeerNotTrustedIsNotBelieved)
{
    config c("[telnet]\n[proxy]\ntrusted = [\"192.0.2.1\"]\n[[door]]\ncode = \"echo\"\ncommand = " +
             std::string(TELLDOOR) + "\n");
    doorserver s = withconfig(c, {"--raw"});
    ownedfd fd = connectto(s.port);
    sendbytes(fd, "PROXY TCP4 203.0.113.9 127.0.0.1 4000 23\r\n");
    EXPECT_TRUE(hangsup(fd, 3000));
    ASSERT_TRUE(waitlog(s, " refused", 3000)) << s.out;
    EXPECT_EQ(s.out.find("203.0.113.9"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(" 127.0.0.1:"), std::string::npos) << s.out;   // the peer's own address
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

// ---- who, spy, kick ----

TEST(DoorDoors, WhoSpyAndKickWithTwoCallers)
{
    config c("[server]\nstate_dir = \"state\"\n[telnet]\n" + doors());
    std::string state = c.dir.at("state");
    doorserver s = withconfig(c, {"--raw"});
    ASSERT_NE(s.port, 0u) << s.out;
    struct stat st;
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((state + "/control").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // One after the other: silent callers get their nodes as they ask.
    std::string menus;
    ownedfd a = connectto(s.port);
    ASSERT_TRUE(readuntil(a, menus, "A number and Enter", 3000)) << menus;
    ownedfd b = connectto(s.port);
    ASSERT_TRUE(readuntil(b, menus, "A number and Enter", 3000, menus.size())) << menus;
    readsome(a, 100000, 200);
    readsome(b, 100000, 200);
    sendbytes(a, "1\r");
    EXPECT_NE(readsome(a, 100000, 2000).find("|guest|echo|"), std::string::npos);

    int status = 0;
    std::string who = run({DOORLISTEN_PATH, "who", "--state-dir", state}, &status);
    EXPECT_TRUE(exitedwith(status, 0));
    std::vector<std::string> lines;
    for (size_t at = 0, eol; (eol = who.find('\n', at)) != std::string::npos; at = eol + 1)
        lines.push_back(who.substr(at, eol - at));
    ASSERT_EQ(lines.size(), 2u) << who;
    EXPECT_EQ(lines[0].substr(0, 24), "   1  echo              ") << who;
    EXPECT_NE(lines[0].find("guest"), std::string::npos);
    EXPECT_NE(lines[0].find("  telnet  "), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 24), "   2  -                 ") << who;
    std::string json = run({DOORLISTEN_PATH, "who", "--json", "--config", c.path}, &status);
    EXPECT_EQ(json.substr(0, 41), "[{\"node\": 1, \"door\": \"echo\", \"user\": \"gue") << json;
    EXPECT_NE(json.find("\n {\"node\": 2, \"door\": null,"), std::string::npos) << json;

    // Spy on node 1: what the door writes from now on, in code page 437
    // (the spy's locale is not UTF-8 here); the caller gets nothing more.
    spawnopts so;
    so.env = {{"LC_ALL", "C"}};
    proc spy = spawn({DOORLISTEN_PATH, "spy", "1", "--state-dir", state}, so);
    std::string spied;
    ASSERT_TRUE(readuntil(spy.out, spied, "|guest|echo|", 3000)) << spied;   // the screen so far
    sendbytes(a, "zz");
    EXPECT_EQ(readsome(a, 2, 2000), "zz");
    ASSERT_TRUE(readuntil(spy.out, spied, "zz", 3000)) << spied;
    sendsignal(spy, SIGINT);   // Ctrl+C ends the spy, not the call
    waitproc(spy, 3000);
    sendbytes(a, "y");
    EXPECT_EQ(readsome(a, 1, 2000), "y");
    // On a UTF-8 terminal the spy sees node 2's menu frame as Unicode,
    // though the caller (a raw line) gets code page 437.
    so.env = {{"LC_ALL", "C.UTF-8"}};
    proc spy2 = spawn({DOORLISTEN_PATH, "spy", "2", "--state-dir", state}, so);
    std::string menu;
    EXPECT_TRUE(readuntil(spy2.out, menu, "\u2554\u2550\u2550", 3000)) << hexbytes(menu);
    EXPECT_EQ(menu.find('\xc9'), std::string::npos) << hexbytes(menu);
    sendsignal(spy2, SIGINT);
    waitproc(spy2, 3000);

    // Kick node 2 with a text of the sysop's; node 1 with the default.
    EXPECT_EQ(run({DOORLISTEN_PATH, "kick", "2", "Closing time.", "--state-dir", state}, &status), "");
    EXPECT_TRUE(exitedwith(status, 0));
    EXPECT_NE(readsome(b, 100000, 2000).find("\r\nClosing time.\r\n"), std::string::npos);
    EXPECT_TRUE(hangsup(b, 2000));
    run({DOORLISTEN_PATH, "kick", "1", "--state-dir", state}, &status);
    EXPECT_EQ(readsome(a, 100000, 2000), "\r\nYou have been disconnected by the sysop.\r\n");
    EXPECT_TRUE(hangsup(a, 2000));
    std::string none = run({DOORLISTEN_PATH, "kick", "3", "--state-dir", state}, &status);
    EXPECT_EQ(none, "doorlisten: no caller on node 3\n");
    EXPECT_TRUE(exitedwith(status, 1));
    ASSERT_TRUE(waitlog(s, "s kicked\n", 3000)) << s.out;
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_NE(access((state + "/control").c_str(), F_OK), 0);   // removed at the end
}

// ---- the reasons the log gives ----

TEST(DoorDoors, TheLogSaysWhyEachCallEnded)
{
    config c("[server]\nnodes = 1\n[telnet]\n[[door]]\ncode = \"echo\"\ncommand = " + std::string(TELLDOOR) + "\n");
    doorserver s = withconfig(c, {"--raw"});
    ownedfd a = connectto(s.port);
    readsome(a, 100000, 1000);
    ownedfd busy = connectto(s.port);
    EXPECT_EQ(readsome(busy, 1000, 2000), "All nodes are busy, please call again later.\r\n");
    sendbytes(a, "q");   // door-exit 3 (after the door's first key: not a failed start)
    EXPECT_TRUE(hangsup(a, 3000));
    ASSERT_TRUE(waitlog(s, " door-exit 3\n", 3000)) << s.out;
    // The node is free once the listener has seen that session end.
    auto caller = [&](ownedfd &fd) {
        return waituntil([&] {
            fd = connectto(s.port);
            return readsome(fd, 100000, 500).find("All nodes are busy") == std::string::npos;
        });
    };
    ownedfd h;
    ASSERT_TRUE(caller(h));
    h.close();
    ASSERT_TRUE(waitlog(s, " hangup\n", 3000)) << s.out;
    ownedfd d;
    ASSERT_TRUE(caller(d));
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(readsome(d, 1000, 2000), "\r\nThe system is going down.\r\n");
    EXPECT_EQ(serverexit(s), 0);
    // Counted, not one by one (a call that came while the node was still
    // being freed counts too).
    EXPECT_NE(s.out.find(" callers refused: busy\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("s shutdown\n"), std::string::npos) << s.out;
}

}   // namespace

namespace {

// A browser's line closes when its door ends, though the browser says
// nothing more: no other process may hold it open.
TEST(DoorDoors, AWebCallersLineClosesWhenItsDoorEnds)
{
    doorserver s = startserver({"--web-port", "0", "--", "sh", "-c", "printf 'bye\\r\\n' >&$0", "{fd}"});
    ASSERT_TRUE(readuntil(s.p.out, s.out, "Listening for web callers on ", 8000)) << s.out;
    readuntil(s.p.out, s.out, "\n", 3000, s.out.rfind("Listening"));
    unsigned port = portof(s, " for web callers");
    ASSERT_NE(port, 0u) << s.out;
    ownedfd fd = connectto(port);
    sendbytes(fd, "GET /?cols=80&rows=25 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
    std::string seen;
    ASSERT_TRUE(readuntil(fd, seen, "bye", 5000)) << seen;
    EXPECT_EQ(seen.compare(0, 12, "HTTP/1.1 101"), 0) << seen;
    EXPECT_TRUE(hangsup(fd, 5000));   // after our close frame, unanswered
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

}   // namespace
