// doorlisten end to end: a test client of our own negotiates, reads the
// byte stream and checks telnet, keys and charset byte for byte; nodes,
// placeholders, drop file, hang-ups, signals and the sysop's terminal.
#include <gtest/gtest.h>

#include "doorserver.h"
#include "hexbytes.h"
#include "rexx.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#define S(lit) std::string(lit, sizeof(lit) - 1)

const std::string OFFERS = S("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"
                             "\xff\xfd\x1f\xff\xfd\x18");
const std::string SEND_TTYPE = S("\xff\xfa\x18\x01\xff\xf0");

// Processes whose parent is pid, with their state letter.
std::string children(pid_t pid)
{
    std::string found;
    DIR *d = opendir("/proc");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        size_t paren = line.rfind(')');
        if (paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
            found += state;
    }
    if (d != nullptr)
        closedir(d);
    return found;
}

// printf's octal form of bytes, for a door written in sh.
std::string octal(const std::string &s)
{
    std::string o;
    char b[8];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "\\%03o", c);
        o += b;
    }
    return o;
}

// A door that writes its screen, then keeps every key it gets in a file
// until its caller hangs up.
std::vector<std::string> recordingdoor(const std::string &screen, const std::string &keyfile)
{
    return {"--", "sh", "-c", "printf \"$1\" >&$0; exec cat <&$0 >\"$2\"", "{fd}", octal(screen), keyfile};
}

struct wirecase {
    const char *name;
    std::vector<std::string> options;
    std::string hello;                // the client's negotiation, after our offers
    bool asked;                       // the server then asks for the terminal type
    std::string screen;               // what the door writes
    std::string seen;                 // what the client gets for it
    std::vector<std::string> typed;   // pieces of keys, each its own write
    std::string keys;                 // what the door gets
};

const std::string XTERM = S("\xff\xfb\x18\xff\xfa\x18\x00xterm-256color\xff\xf0");
const std::string ANSIBBS = S("\xff\xfb\x18\xff\xfa\x18\x00"
                              "ANSI-BBS\xff\xf0");

const wirecase WIRECASES[] = {
    {"xterm: UTF-8, keys translated",
     {},
     XTERM,
     true,
     S("\xc9\xcd\xbb \x82 \xff \xfe\r\n"),
     "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\xa9 \xc2\xa0 \xe2\x96\xa0\r\n",
     {"B\xc3\xa9x\x7f\r\n", "\x1bOA\x1b[A\x1b[1~\x1b[4~\x1b[3~", "\x1b[15~\x1b[5~\x1b[1;5C\xe2\x82\xac", "\x1b",
      "q\r\0"},
     S("B\x82x\b\r\x1b[A\x1b[A\x1b[H\x1b[K\x7f\x1b\x1bq\r")},
    {"BBS terminal: code page 437 as is, IAC doubled both ways",
     {},
     ANSIBBS,
     true,
     S("\xda\xc4\xbf\xff\xfb\x01"),
     S("\xda\xc4\xbf\xff\xff\xfb\x01"),
     {S("\x82\xff\xff"
        "a\r\n")},
     S("\x82\xff"
       "a\r")},
    {"a client that never negotiates: code page 437 after 1 s",
     {},
     "",
     false,
     S("\xda\r\n"),
     S("\xda\r\n"),
     {S("x\r\0y\x7f")},
     S("x\ry\b")},
    {"refused terminal type: code page 437",
     {},
     S("\xff\xfc\x18\xff\xfe\x01"),
     false,
     S("\xb0"),
     S("\xb0"),
     {"\x1b[D"},
     "\x1b[D"},
    {"--charset utf8 over a BBS terminal, --keep-del",
     {"--charset", "utf8", "--keep-del"},
     ANSIBBS,
     true,
     S("\xdb"),
     "\xe2\x96\x88",
     {"\x7f\xc3\xa4"},
     S("\x7f\x84")},
    {"--esc-wait 2000: ESC and a late [A are one key",
     {"--esc-wait", "2000"},
     XTERM,
     true,
     "",
     "",
     {"\x1b", "[A"},
     "\x1b[A"},
};

TEST(DoorServer, TelnetKeysAndCharsetByteForByte)
{
    for (const wirecase &c : WIRECASES) {
        SCOPED_TRACE(c.name);
        tempfile keyfile("");
        std::vector<std::string> args = {"-1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (const std::string &a : recordingdoor(c.screen, keyfile.path))
            args.push_back(a);
        doorserver s = startserver(args);
        ASSERT_NE(s.port, 0u);
        ownedfd fd = connectto(s.port);
        EXPECT_EQ(hexbytes(readsome(fd, OFFERS.size(), 3000)), hexbytes(OFFERS));
        sendbytes(fd, c.hello);
        // Our question for the terminal type, then the screen, which waits
        // for the answer unless the charset was chosen on the command line:
        // then the two may come in either order.
        std::string got = readsome(fd, (c.asked ? SEND_TTYPE.size() : 0) + c.seen.size(), 3000);
        if (c.asked) {
            bool charsetgiven = std::find(c.options.begin(), c.options.end(), "--charset") != c.options.end();
            size_t at = got.find(SEND_TTYPE);
            EXPECT_EQ(at == 0 || (at != std::string::npos && charsetgiven), true) << hexbytes(got);
            if (at != std::string::npos)
                got.erase(at, SEND_TTYPE.size());
        }
        EXPECT_EQ(hexbytes(got), hexbytes(c.seen));
        // A lone ESC is the one piece that waits: until the ESC wait has made
        // it ESC ESC for the door (the end-to-end case of that wait). The
        // other pieces go at once; under --esc-wait 2000 a split sequence
        // is still one key.
        for (const std::string &piece : c.typed) {
            sendbytes(fd, piece);
            if (piece == "\x1b" && c.options.empty()) {
                EXPECT_TRUE(waituntil([&] {
                    std::string got = readfile(keyfile.path);
                    return got.size() >= 2 && got.compare(got.size() - 2, 2, "\x1b\x1b") == 0;
                })) << hexbytes(readfile(keyfile.path));
            }
        }
        EXPECT_TRUE(waituntil([&] { return readfile(keyfile.path) == c.keys; })) << hexbytes(readfile(keyfile.path));
        // The refusals of the client's options, and nothing else.
        std::string rest = readsome(fd, 1000, 200);
        EXPECT_EQ(rest.find_first_not_of(S("\xff\xfe\xfc\x01")), std::string::npos) << hexbytes(rest);
        fd.close();
        EXPECT_EQ(serverexit(s), 0);
        EXPECT_EQ(hexbytes(readfile(keyfile.path)), hexbytes(c.keys));
    }
}

TEST(DoorServer, RawCallersGetBytesAsTheyAre)
{
    tempfile keyfile("");
    std::vector<std::string> args = {"-1", "--raw"};
    for (const std::string &a : recordingdoor(S("\xff\xda"), keyfile.path))
        args.push_back(a);
    doorserver s = startserver(args);
    ownedfd fd = connectto(s.port);
    EXPECT_EQ(hexbytes(readsome(fd, 2, 3000)), hexbytes(S("\xff\xda")));
    sendbytes(fd, S("\xff\xfd\x01\r\n\x1b[B"));
    EXPECT_TRUE(waituntil([&] { return readfile(keyfile.path).size() == 8; }));
    fd.close();
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_EQ(hexbytes(readfile(keyfile.path)), hexbytes(S("\xff\xfd\x01\r\n\x1b[B")));
}

TEST(DoorServer, ACallerBeyondTheNodesHearsBusy)
{
    doorserver s =
        startserver({"-n", "1", "--raw", "--", "sh", "-c", "printf 'in\\r\\n' >&$0; cat <&$0 >/dev/null", "{fd}"});
    ownedfd first = connectto(s.port);
    EXPECT_EQ(readsome(first, 4, 3000), "in\r\n");   // the node is taken
    ownedfd second = connectto(s.port);
    EXPECT_EQ(readsome(second, 1000, 3000), "All nodes are busy, please call again later.\r\n");
    EXPECT_TRUE(hangsup(second, 1000));
    // The node is free again once its door has ended (its line in the log).
    first.close();
    EXPECT_TRUE(waituntil([&] { return children(s.p.pid).empty(); }));
    ownedfd third = connectto(s.port);
    EXPECT_EQ(readsome(third, 4, 3000), "in\r\n");
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

// The door learns the caller's window from COLUMNS and LINES, as NAWS told
// it; a caller that told none gives a door without either, whatever the
// environment doorlisten was started with holds.
TEST(DoorServer, TheDoorsEnvironmentHasTheCallersWindow)
{
    static const struct {
        const char *what;
        std::string telnet;
        const char *seen;
    } cases[] = {
        {"NAWS 132 x 50", S("\xff\xfb\x1f\xff\xfa\x1f\x00\x84\x00\x32\xff\xf0\xff\xfc\x18"), "[132 50]\n"},
        {"no NAWS", S("\xff\xfc\x1f\xff\xfc\x18"), "[unset unset]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tempfile seen("");
        spawnopts env;
        env.env = {{"COLUMNS", "999"}, {"LINES", "99"}};
        doorserver s = startserver(
            {"-1", "--", "sh", "-c", "echo \"[${COLUMNS-unset} ${LINES-unset}]\" >\"$1\"", "{fd}", seen.path}, env);
        ownedfd fd = connectto(s.port);
        sendbytes(fd, c.telnet);
        EXPECT_TRUE(hangsup(fd, 5000));   // the door's end hangs up the caller
        EXPECT_EQ(serverexit(s), 0);
        EXPECT_EQ(readfile(seen.path), c.seen);
    }
}

TEST(DoorServer, PlaceholdersAndTheDropFile)
{
    tempdir drop;
    const std::string dir = drop.path;
    tempfile copyfile("");
    const std::string copy = copyfile.path;
    doorserver s =
        startserver({"-1", "--raw", "--time-limit", "30", "--dropdir", dir, "--", "sh", "-c",
                     "echo \"$0 $1 $2\" >\"$3\"; cat \"$2\" >>\"$3\"; exit 9", "{fd}", "{node}", "{dropfile}", copy});
    ownedfd fd = connectto(s.port);
    EXPECT_TRUE(hangsup(fd, 5000));   // the door's end hangs up the caller
    EXPECT_EQ(serverexit(s), 9);
    std::string got = readfile(copy);
    size_t eol = got.find('\n');
    ASSERT_NE(eol, std::string::npos) << got;
    int port = -1;
    char node[16] = "", path[512] = "";
    ASSERT_EQ(sscanf(got.substr(0, eol).c_str(), "%d %15s %511s", &port, node, path), 3) << got;
    EXPECT_GE(port, 3);
    EXPECT_STREQ(node, "1");
    EXPECT_EQ(std::string(path), dir + "/node1/DOOR32.SYS");
    std::string peer = got.substr(eol + 1);
    std::string want = "2\r\n" + std::to_string(port) + "\r\n0\r\ndoorlisten\r\n0\r\n";
    EXPECT_EQ(peer.substr(0, want.size()), want);
    EXPECT_NE(peer.find("\r\n0\r\n30\r\n1\r\n1\r\n"), std::string::npos) << peer;
    EXPECT_NE(peer.find("\r\nguest\r\nguest\r\n"), std::string::npos) << peer;   // a telnet caller's name
    EXPECT_NE(access(path, F_OK), 0);                                            // removed when the door ended
    EXPECT_NE(s.out.find(" node 1 127.0.0.1:"), std::string::npos) << s.out;
    // Ending at once, unhappy, without a key counts as a failed start.
    EXPECT_NE(s.out.find(" telnet guest door - cp437 0s door-failed\n"), std::string::npos) << s.out;
}

TEST(DoorServer, WithoutPlaceholdersTheDescriptorIsAppended)
{
    tempfile copy("");
    doorserver s = startserver({"-1", "--raw", "sh", "-c", "echo \"$1\" >\"$0\"", copy.path});
    ownedfd fd = connectto(s.port);
    EXPECT_TRUE(hangsup(fd, 5000));
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_GE(atoi(readfile(copy.path).c_str()), 3) << readfile(copy.path);
}

TEST(DoorServer, ACallersHangUpReachesTheDoorAtOnce)
{
    doorserver s = startserver({"-1", "--", "sh", "-c", "printf x >&$0; cat <&$0 >/dev/null; exit 5", "{fd}"});
    ownedfd fd = connectto(s.port);
    sendbytes(fd, S("\xff\xfc\x18"));   // no terminal type: the door starts at once
    std::string got = readsome(fd, OFFERS.size() + 1, 3000);
    EXPECT_EQ(got.back(), 'x') << hexbytes(got);
    sendbytes(fd, "abc");
    fd.close();
    EXPECT_EQ(serverexit(s, 3000), 5);
}

TEST(DoorServer, TheDoorsStatusWhenKilled)
{
    doorserver s = startserver({"-1", "--raw", "--", "sh", "-c", "kill -TERM $$", "{fd}"});
    ownedfd fd = connectto(s.port);
    EXPECT_TRUE(hangsup(fd, 5000));
    EXPECT_EQ(serverexit(s, 3000), 128 + SIGTERM);
}

TEST(DoorServer, EndedSessionsAreReapedAtOnce)
{
    doorserver s = startserver({"--raw", "--", "true"});
    ownedfd fd = connectto(s.port);
    EXPECT_TRUE(hangsup(fd, 5000));
    std::string left;
    EXPECT_TRUE(waituntil([&] { return (left = children(s.p.pid)).empty(); }, 2000)) << left;
}

TEST(DoorServer, TermTellsCallersAndEndsTheDoors)
{
    // One door ends on SIGHUP, the other ignores it and is killed 5 s later.
    doorserver s = startserver({"--charset", "cp437", "--", "sh", "-c",
                                "if [ {node} = 2 ]; then trap '' HUP; fi; "
                                "printf 'up\\r\\n' >&$0; while :; do sleep 0.1; done",
                                "{fd}"});
    // Each caller has its node, and its door its trap, once "up" comes.
    ownedfd a = connectto(s.port);
    EXPECT_EQ(readsome(a, OFFERS.size() + 4, 3000), OFFERS + "up\r\n");
    ownedfd b = connectto(s.port);
    EXPECT_EQ(readsome(b, OFFERS.size() + 4, 3000), OFFERS + "up\r\n");
    sendsignal(s.p, SIGTERM);
    for (int fd : {a.fd, b.fd}) {
        EXPECT_EQ(readsome(fd, 100, 2000), "\r\nThe system is going down.\r\n");
        EXPECT_TRUE(hangsup(fd, 2000));
    }
    // The first door ended on SIGHUP; the stubborn one still runs.
    EXPECT_TRUE(waitlog(s, " node 1 ")) << s.out;
    EXPECT_TRUE(running(s.p));
    EXPECT_EQ(serverexit(s, 10000), 0);
    EXPECT_NE(s.out.find(" node 1 "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("s shutdown\n"), std::string::npos) << s.out;
}

TEST(DoorServer, ListensOnIpv6WhenAsked)
{
    doorserver s = startserver({"-1", "-b", "::1", "--raw", "--", "sh", "-c", "printf v6 >&$0", "{fd}"});
    if (s.port == 0)
        GTEST_SKIP() << "no IPv6 loopback here: " << s.out;
    ownedfd fd = connectto(s.port, true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readsome(fd, 2, 3000), "v6");
    EXPECT_EQ(serverexit(s), 0);
}

TEST(DoorServer, BehindABbsTheSocketComesAsADescriptor)
{
    // The BBS's side: a connected pair, one end passed as descriptor 5.
    tempfile keyfile("");
    std::vector<std::string> args = {"--fd", "5", "--no-negotiate", "--charset", "utf8"};
    for (const std::string &a : recordingdoor(S("\xc4"), keyfile.path))
        args.push_back(a);
    spawnopts opts;
    opts.port = 5;
    doorserver s = startserver(args, opts);
    EXPECT_EQ(hexbytes(readsome(s.p.port, 3, 3000)), hexbytes("\xe2\x94\x80"));   // no offers first
    sendbytes(s.p.port, "\x1bOB\xc3\xa9");
    EXPECT_TRUE(waituntil([&] { return readfile(keyfile.path).size() == 4; }));
    s.p.port.close();
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_EQ(hexbytes(readfile(keyfile.path)), hexbytes("\x1b[B\x82"));
}

// A door that ends right after its last output, to a caller slower than the
// door: its last bytes still wait in the socket pair while the output for
// the caller is full, and they are the caller's all the same. The caller
// (a BBS's descriptor) reads nothing until the door has ended; the sizes
// hold a little more than what the caller's line and the relay take.
TEST(DoorServer, ADoorsLastOutputReachesACallerBehindIt)
{
    std::string text;
    while (text.size() < 560000)
        text += "line " + std::to_string(text.size()) + " of the door's last screen\r\n";
    tempfile door(text);
    tempdir dir;
    std::string done = dir.path + "/done";
    spawnopts opts;
    opts.port = 5;
    doorserver s = startserver({"--fd", "5", "--no-negotiate", "--charset", "cp437", "--", "sh", "-c",
                                "cat \"$1\" >&$0 && : >\"$2\"", "{fd}", door.path, done},
                               opts);
    ASSERT_TRUE(waituntil([&] { return access(done.c_str(), F_OK) == 0; })) << "the door did not write it all";
    EXPECT_TRUE(waituntil([&] { return sessionsof(s.p.pid).empty(); }));   // ended and reaped
    std::string got = readsome(s.p.port, text.size() + 1, 10000);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
    EXPECT_EQ(serverexit(s), 0);
}

TEST(DoorServer, OverlappingCallersLeaveTheSysopsTerminalAsItWas)
{
    // The server runs on a terminal of its own, as a sysop starts it; two
    // demo doors overlap, the first to start ends first.
    std::string env = rexxenvwords();
    spawnopts opts;
    opts.console = PTY;
    doorserver s = startserver({"--charset", "cp437", "--", "sh", "-c", "exec env " + env + " \"$0\" \"$1\" \"$2\"",
                                REGINA_PATH, DOORSCRIPT, "{fd}"},
                               opts);
    ASSERT_NE(s.port, 0u);
    struct termios before = terminalmodes(s.p.slave);
    ownedfd a = connectto(s.port);
    EXPECT_NE(readsome(a, 100000, 3000).find("Hello, Guest."), std::string::npos);
    ownedfd b = connectto(s.port);
    EXPECT_NE(readsome(b, 100000, 3000).find("Hello, Guest."), std::string::npos);
    a.close();
    EXPECT_TRUE(waitlog(s, " node 1 ")) << s.out;
    b.close();
    EXPECT_TRUE(waitlog(s, " node 2 ")) << s.out;
    struct termios after = terminalmodes(s.p.slave);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_TRUE(cooked(s.p.slave));
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
    // Nothing of the doors reached the sysop's terminal: only the log's
    // line for each caller.
    EXPECT_EQ(s.out.find('\x1b'), std::string::npos) << s.out;
    size_t lines = 0;
    for (size_t at = 0; (at = s.out.find(" node ", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 2u) << s.out;
}

TEST(DoorServer, HelpAndBadUsage)
{
    doorserver help = startserver({"--help"});
    EXPECT_EQ(serverexit(help), 0);
    EXPECT_EQ(help.out.substr(0, 5), "NAME\n");
    doorserver bad = startserver({"--fd", "0", "--charset", "koi8"});
    EXPECT_EQ(serverexit(bad), 2);
    EXPECT_NE(bad.out.find("--charset"), std::string::npos);
}

}   // namespace
