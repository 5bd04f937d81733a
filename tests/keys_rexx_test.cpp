// Key input end to end: real regina scripts read keys from a socketpair
// port (remote mode) and from a pty console (local mode).
#include "hexbytes.h"
#include "rexx.h"

#include <gtest/gtest.h>
#include <csignal>
#include <string>
#include <vector>

namespace {

// Reads n keys from the port given as argument 1 and shows each name in hex,
// so that empty names and control characters are visible.
const char *const readportkeys = R"(
parse arg n
call RXMODE 'REMOTE', 5
do i = 1 to n
  k = RXGETCHAR()
  say 'K:' || c2x(k) || '.'
end
say 'DONE'
)";

// Waits until the script sleeps in a key wait (poll, or the pause between
// port reads), so that a signal sent now comes during the wait.
void waitinkeywait(const proc &p) { waitinsleep(p.pid); }

std::string keylines(const std::vector<std::string> &names)
{
    std::string s;
    for (auto &n : names)
        s += "K:" + c2x(n) + ".\n";
    return s + "DONE\n";
}

struct portcase {
    const char *what;
    std::string bytes;
    std::vector<std::string> names;
};

TEST(KeysRemote, BytesGiveKeyNames)
{
    static const portcase cases[] = {
        {"cursor up", "\x1b[A", {"UP"}},
        {"cursor keys and home, end", "\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K", {"DOWN", "RIGHT", "LEFT", "HOME", "END"}},
        {"a parameter sequence is ANSI, its tail a key", "\x1b[1~", {"ANSI", "~"}},
        {"double escape", "\x1b\x1b", {"ESCAPE"}},
        {"delete, backspace, enter", std::string("\x7f\x08\r\n", 4), {"DEL", "BACKSPACE", "ENTER", "ENTER"}},
        {"byte 0 is the empty name", std::string("\0", 1), {""}},
        {"high bytes and percent as themselves", "\xc8%\xff", {"\xc8", "%", "\xff"}},
        {"ESC and a letter repeat the previous name",
         "x\x1b"
         "ay",
         {"x", "x", "y"}},
    };
    for (const portcase &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.port = 5;
        o.args = {std::to_string(c.names.size())};
        rexxresult r = runrexx(readportkeys, o, "", c.bytes);
        EXPECT_TRUE(exitedwith(r.status, 0));
        EXPECT_EQ(r.out, keylines(c.names));
    }
}

TEST(KeysRemote, EscAndLetterBeforeAnyKeyIsEmpty)
{
    rexxopts o;
    o.port = 5;
    o.args = {"1"};
    rexxresult r = runrexx(readportkeys, o, "", "\x1bq");
    EXPECT_EQ(r.out, keylines({""}));
}

// The caller hangs up: the first read that ends on the event answers the
// character 255, the second "USER GONE" with return code 65535, which the
// script sees as a failed call. KAVROINIT starts the count again.
const char *const hangup = R"(
parse arg handle
signal on syntax
call RXMODE 'REMOTE', handle
round = 0
do forever
  k = RXGETCHAR()
  say 'K:' || c2x(k) || '.'
end
syntax:
  say 'SYNTAX' rc LASTKEY
  round = round + 1
  if round = 2 then exit 0
  call KAVROINIT
  signal on syntax
  do forever
    k = RXGETCHAR()
    say 'K:' || c2x(k) || '.'
  end
)";

// The port as BBS front ends pass it: a socket, a pty or a pipe. The test
// keeps the far end, types one key and then hangs up.
enum portkind { SOCKETPORT, PTYPORT, PIPEPORT };

struct portends {
    ownedfd script;   // passed down as descriptor 5
    ownedfd far;      // the test's end
};

portends makeport(portkind kind)
{
    portends e;
    if (kind == SOCKETPORT) {
        makesocketpair(e.far, e.script);
    } else if (kind == PIPEPORT) {
        makepipe(e.script, e.far);
    } else {
        ptypair t = makepty();
        struct termios raw = terminalmodes(t.slave);
        cfmakeraw(&raw);   // the front end's settings, not the library's
        setterminalmodes(t.slave, raw);
        e.far = std::move(t.master);
        e.script = std::move(t.slave);
    }
    return e;
}

// Starts the hang-up script with a port of this kind as its descriptor 5;
// far is the test's end of it. queued is sent before the script starts.
rexxproc starthangup(portkind kind, ownedfd &far, const char *queued = "")
{
    portends e = makeport(kind);
    sendbytes(e.far, queued);
    rexxopts o;
    o.args = {"5"};
    o.fds = {{e.script, 5}};
    rexxproc p = startrexx(hangup, o);
    far = std::move(e.far);
    return p;
}

TEST(KeysRemote, HangUpEndsWithUserGone)
{
    static const struct {
        const char *what;
        portkind kind;
    } kinds[] = {{"socket", SOCKETPORT}, {"pty", PTYPORT}, {"pipe", PIPEPORT}};
    for (auto &k : kinds) {
        SCOPED_TRACE(k.what);
        ownedfd far;
        rexxproc p = starthangup(k.kind, far);
        sendbytes(far, "a");
        std::string out;
        EXPECT_TRUE(readuntil(p.out, out, "K:61.\n"));
        far.close();   // the caller hangs up
        readuntil(p.out, out, "SYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
        EXPECT_EQ(out, "K:61.\nK:FF.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
        EXPECT_TRUE(exitedwith(waitproc(p), 0));
    }
}

// A hang-up is an event at once, even with bytes still queued: they stay
// unread, and the caller is gone after two reads.
TEST(KeysRemote, HangUpWithBytesQueuedIsAnEventAtOnce)
{
    ownedfd far;
    rexxproc p = starthangup(SOCKETPORT, far, "xy");
    far.close();
    std::string out;
    readuntil(p.out, out, "SYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_EQ(out, "K:FF.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

// Bytes that come together are read together, but a hang-up after the first
// of them was taken is still an event at once: the rest stay unread, as they
// would in the port's queue.
TEST(KeysRemote, HangUpAfterPartOfABurstIsAnEventAtOnce)
{
    ownedfd far, script;
    makesocketpair(far, script);
    rexxopts o;
    o.fds = {{script, 5}};
    rexxproc p = startrexx("signal on syntax\n"
                           "call RXMODE 'REMOTE', 5\n"
                           "k = RXGETCHAR()\n"
                           "say 'K:' || c2x(k) || '.'\n"
                           "call linein\n"   // until the test has hung up
                           "do forever\n"
                           "  k = RXGETCHAR()\n"
                           "  say 'K:' || c2x(k) || '.'\n"
                           "end\n"
                           "syntax: say 'SYNTAX' rc LASTKEY\n",
                           o);
    script.close();
    sendbytes(far, "abc");
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "K:61.\n"));
    far.close();
    sendbytes(p.keys, "\n");
    readuntil(p.out, out, "SYNTAX 40 USER GONE\n");
    EXPECT_EQ(out, "K:61.\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

// An event inside an escape sequence: after ESC it leaves the previous name,
// after ESC [ it is a third byte that names no key, "ANSI". Either way it
// counts, so the next event means the caller has gone.
TEST(KeysRemote, EventInsideAnEscapeSequence)
{
    static const struct {
        const char *what;
        const char *bytes;
        const char *out;
    } cases[] = {
        {"after ESC", "\x1b", "K:78.\nK:78.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n"},
        {"after ESC [", "\x1b[", "K:78.\nK:414E5349.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        ownedfd far;
        rexxproc p = starthangup(SOCKETPORT, far);
        sendbytes(far, "x");
        std::string out;
        EXPECT_TRUE(readuntil(p.out, out, "K:78.\n"));
        sendbytes(far, c.bytes);
        pausems(50);   // the bytes taken, the read waits for the rest
        waitinkeywait(p);
        far.close();
        readuntil(p.out, out, "SYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(exitedwith(waitproc(p), 0));
    }
}

// Ctrl+C (SIGINT) during a port wait ends it as on the console.
TEST(KeysRemote, InterruptEndsThePortWaitWithEscape)
{
    rexxopts o;
    o.port = 5;
    rexxproc p = startrexx("call on halt name stopped\n"
                           "call RXMODE 'REMOTE', 5\n"
                           "say 'READY'\n"
                           "k = RXGETCHAR()\n"
                           "say 'K:' || c2x(k) || '.'\n"
                           "exit 0\n"
                           "stopped: say 'HALT'; return\n",
                           o);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "READY\n"));
    waitinkeywait(p);
    sendsignal(p, SIGINT);
    EXPECT_TRUE(exitedwith(waitproc(p, 5000), 0));
    out += readfor(p.out, 50);
    EXPECT_EQ(out, "READY\nK:455343415045.\nHALT\n");
}

// A terminal passed down as the port in its usual settings (line editing,
// echo, signal keys) still gives its bytes one by one, as a serial line
// does: nothing is held back until a line ends, nothing is echoed to the
// caller, the erase byte and Ctrl+C are keys. Its settings come back at
// the end.
TEST(KeysRemote, TerminalPortGivesBytesAsTheyCome)
{
    ptypair port = makepty();
    struct termios before = terminalmodes(port.slave);
    ASSERT_TRUE(before.c_lflag & ICANON);
    rexxopts o;
    o.args = {"5"};
    o.fds = {{port.slave, 5}};
    rexxproc p = startrexx("parse arg n\n"
                           "call RXMODE 'REMOTE', 5\n"
                           "say 'READY'\n"
                           "do n\n"
                           "  k = RXGETCHAR()\n"
                           "  say 'K:' || c2x(k) || '.'\n"
                           "end\n",
                           o);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "READY\n"));
    waitinkeywait(p);
    sendbytes(port.master, "\x1b[Ax\x7f\x03\xe9");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
    out += readfor(p.out, 50);
    EXPECT_EQ(out, "READY\nK:5550.\nK:78.\nK:44454C.\nK:03.\nK:E9.\n");
    EXPECT_EQ(c2x(readfor(port.master, 100)), "");   // nothing echoed to the caller
    struct termios after = terminalmodes(port.slave);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

TEST(KeysRemote, HandleWithoutDescriptorCountsAsGone)
{
    rexxopts o;
    o.args = {"77"};
    rexxresult r = runrexx(hangup, o);
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, "K:FF.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
}

}   // namespace

namespace {

TEST(KeysInit, SetsTheTwentyFourVariablesByteForByte)
{
    static const struct {
        const char *name;
        const char *hexvalue;
    } vars[] = {
        {"HOME", "1B5B313B3148"},
        {"CLS", "1B5B324A"},
        {"BLACK", "1B5B33306D"},
        {"RED", "1B5B33316D"},
        {"GREEN", "1B5B33326D"},
        {"YELLOW", "1B5B33336D"},
        {"BLUE", "1B5B33346D"},
        {"MAGENTA", "1B5B33356D"},
        {"CYAN", "1B5B33366D"},
        {"WHITE", "1B5B33376D"},
        {"ON_BLACK", "1B5B34306D1B5B3144"},
        {"ON_RED", "1B5B34316D1B5B3144"},
        {"ON_GREEN", "1B5B34326D1B5B3144"},
        {"ON_YELLOW", "1B5B34336D1B5B3144"},
        {"ON_BLUE", "1B5B34346D1B5B3144"},
        {"ON_MAGENTA", "1B5B34356D1B5B3144"},
        {"ON_CYAN", "1B5B34366D1B5B3144"},
        {"ON_WHITE", "1B5B34376D1B5B3144"},
        {"SAVECUR", "1B5B73"},
        {"RESTCUR", "1B5B75"},
        {"BLINK", "1B5B356D"},
        {"INTENSE", "1B5B316D"},
        {"RESET", "1B5B306D"},
        {"INVERSE", "1B5B376D"},
    };
    // Set beforehand to something longer, so a leftover tail would show;
    // called with arguments, which are ignored; and from a procedure, whose
    // own variables receive the values.
    std::string body = "RED = 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'\n"
                       "say KAVROINIT('a', 'b')\n"
                       "call show\n"
                       "say 'OUTER' c2x(RED)\n"
                       "exit 0\n"
                       "show: procedure\n"
                       "call KAVROINIT\n";
    std::string expected = "OK\n";
    for (auto &v : vars) {
        body += std::string("say '") + v.name + "' c2x(" + v.name + ")\n";
        expected += std::string(v.name) + " " + v.hexvalue + "\n";
    }
    body += "return\n";
    expected += "OUTER 1B5B33316D\n";
    rexxresult r = runrexx(body);
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, expected);
}

}   // namespace

// ---- local mode: the test plays an xterm on a pty ----

namespace {

// A script on a pty, with the test keeping a descriptor of the terminal
// itself, so that its settings can be read after the script has ended.
struct ptyscript {
    rexxproc p;
    struct termios before;
    std::string out;

    void start(const std::string &body, bool port = false,
               const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        rexxopts o;
        o.console = PTY;
        if (port)
            o.port = 5;
        o.env = env;
        // The settings the script's pty starts with, read from another
        // fresh pty: the script takes its own as soon as it loads the
        // library, before the test could look.
        before = freshptymodes();
        p = startrexx(body, o);
    }
    // Waits until the script has printed needle.
    void waitfor(const std::string &needle) { ASSERT_TRUE(readuntil(p.out, out, needle)) << out; }
    // Waits until the script's key read has the terminal in key mode and
    // sleeps in its wait.
    void waitkeymode()
    {
        for (int i = 0; i < 500 && !inkeymode(); i++)
            pausems(10);
        waitinkeywait(p);
    }
    bool inkeymode() { return !(terminalmodes(p.slave).c_lflag & (ICANON | ECHO)); }
    void expectrestored()
    {
        struct termios t = terminalmodes(p.slave);
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        EXPECT_EQ(t.c_oflag, before.c_oflag);
        EXPECT_EQ(t.c_lflag, before.c_lflag);
        EXPECT_EQ(t.c_cflag, before.c_cflag);
        EXPECT_EQ(t.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(t.c_cc[VTIME], before.c_cc[VTIME]);
    }
    int finish()
    {
        int status = waitproc(p, 5000);
        readfor(p.out, out, 50);
        return status;
    }
};

struct localcase {
    const char *what;
    std::string bytes;
    std::string name;
};

TEST(KeysLocal, TerminalSequencesGiveKeyNames)
{
    static const localcase cases[] = {
        {"cursor up", "\x1b[A", "UP"},
        {"application cursor down", "\x1bOB", "DOWN"},
        {"home", "\x1b[H", "HOME"},
        {"end, VT220 form", "\x1b[4~", "END"},
        {"page down", "\x1b[6~", "PAGEDOWN"},
        {"insert", "\x1b[2~", "INSERT"},
        {"delete", "\x1b[3~", "DELETE"},
        {"F1", "\x1bOP", "F1"},
        {"F5", "\x1b[15~", "F5"},
        {"F10", "\x1b[21~", "F10"},
        {"F11", "\x1b[23~", "F11"},
        {"F12", "\x1b[24~", "F12"},
        {"linux console F3", "\x1b[[C", "F3"},
        {"shift+F1 has no name", "\x1b[1;2P", "ERROR"},
        {"ctrl+home has no name", "\x1b[1;5H", "ERROR"},
        {"erase key", "\x7f", "BACKSPACE"},
        {"ctrl+backspace", "\x08", "\x7f"},
        {"enter", "\r", "ENTER"},
        {"ctrl+enter", "\x1b[27;5;13~", "\n"},
        {"percent", "%", "%"},
        {"lone escape", "\x1b", "ESCAPE"},
        {"a letter after the escape", "z", "z"},
        {"broken sequence, then a key", "\x1b[1\x01", "\x01"},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    ptyscript s;
    s.start("say 'READY'\n"
            "do " +
            std::to_string(n) +
            "\n"
            "  k = RXGETCHAR()\n"
            "  say 'K:' || c2x(k) || '.' MOUSE_X MOUSE_Y\n"
            "end\n");
    s.waitfor("READY\r\n");
    s.waitkeymode();
    EXPECT_TRUE(s.inkeymode());
    for (const localcase &c : cases) {
        SCOPED_TRACE(c.what);
        s.out.clear();
        sendbytes(s.p.keys, c.bytes);
        std::string line = "K:" + c2x(c.name) + ". 1 1\r\n";
        s.waitfor(line);
        EXPECT_EQ(s.out, line);   // nothing echoed around it
    }
    EXPECT_TRUE(exitedwith(s.finish(), 0));
    s.expectrestored();
}

TEST(KeysLocal, KeysTypedAheadComeInOrderWithoutEcho)
{
    ptyscript s;
    s.start("say 'READY'\n"
            "k = RXGETCHAR()\n"
            "say 'GOT' c2x(k)\n"
            "address system 'sleep 0.5'\n"
            "do 5\n"
            "  k = RXGETCHAR()\n"
            "  say 'K:' || c2x(k) || '.'\n"
            "end\n");
    s.waitfor("READY\r\n");
    s.waitkeymode();
    sendbytes(s.p.keys, "a");
    s.waitfor("GOT 61\r\n");
    s.out.clear();
    sendbytes(s.p.keys, "b\x1b[Ac\r\x1b[15~");   // while the script sleeps
    EXPECT_TRUE(exitedwith(s.finish(), 0));
    EXPECT_EQ(s.out, "K:62.\r\nK:5550.\r\nK:63.\r\nK:454E544552.\r\nK:4635.\r\n");
    s.expectrestored();
}

// Keys typed before the script's first key read, while it is still busy
// after loading the library: not echoed, Enter is not turned into a line
// feed and the erase key is not taken by the terminal's line editing.
TEST(KeysLocal, KeysTypedBeforeTheFirstReadAreKeys)
{
    ptyscript s;
    s.start("say 'READY'\n"
            "address system 'sleep 0.5'\n"
            "do 6\n"
            "  k = RXGETCHAR()\n"
            "  say 'K:' || c2x(k) || '.'\n"
            "end\n");
    s.waitfor("READY\r\n");
    s.out.clear();
    sendbytes(s.p.keys, "a\x1b[Ab\r\x7f"
                        "c");
    EXPECT_TRUE(exitedwith(s.finish(), 0));
    EXPECT_EQ(s.out, "K:61.\r\nK:5550.\r\nK:62.\r\nK:454E544552.\r\n"
                     "K:4241434B5350414345.\r\nK:63.\r\n");
    s.expectrestored();
}

// MOUSE_X and MOUSE_Y are the 16-bit position plus 1 as signed numbers.
TEST(KeysLocal, MousePositionIsSignedSixteenBit)
{
    static const struct {
        const char *what;
        const char *report;
        const char *line;
    } cases[] = {
        {"row 4, column 10", "\x1b[<0;11;5M", "K:BUTTON_1 5 11\r\n"},
        {"row past 32767", "\x1b[<2;1;40000M", "K:BUTTON_2 -25536 1\r\n"},
        {"row 65535", "\x1b[<2;70000;99999M", "K:BUTTON_2 0 0\r\n"},
    };
    ptyscript s;
    s.start("call RXMOUSE 'ON'\n"
            "say 'READY'\n"
            "do 3\n"
            "  k = RXGETCHAR()\n"
            "  say 'K:' || k MOUSE_X MOUSE_Y\n"
            "end\n");
    s.waitfor("READY\r\n");
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        s.out.clear();
        sendbytes(s.p.keys, c.report);
        s.waitfor(c.line);
    }
    EXPECT_TRUE(exitedwith(s.finish(), 0));
}

// Standard input that is not a terminal is read and decoded just the same.
TEST(KeysLocal, ConsoleOnPipes)
{
    rexxresult r = runrexx("do 3\n"
                           "  k = RXGETCHAR()\n"
                           "  say 'K:' || c2x(k) || '.'\n"
                           "end\n",
                           rexxopts(), "a\x1b[B\x7f");
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, "K:61.\nK:444F574E.\nK:4241434B5350414345.\n");
}

// ESCDELAY sets the wait that tells a lone ESC from Alt and a key.
TEST(KeysLocal, EscDelayFromTheEnvironment)
{
    ptyscript s;
    s.start("say 'READY'\n"
            "do 2\n"
            "  k = RXGETCHAR()\n"
            "  say 'K:' || c2x(k) || '.'\n"
            "end\n",
            false, {{"ESCDELAY", "400"}});
    s.waitfor("READY\r\n");
    s.waitkeymode();
    sendbytes(s.p.keys, "\x1b");
    pausems(150);   // past the usual 50 ms, within the 400 set
    sendbytes(s.p.keys, "x");
    s.waitfor("K:4552524F52.\r\n");   // Alt+X: a scan code without a name
    s.out.clear();
    sendbytes(s.p.keys, "\x1b");
    s.waitfor("K:455343415045.\r\n");   // alone, after the 400 ms
    EXPECT_TRUE(exitedwith(s.finish(), 0));
}

// Every way the script can end puts the terminal back as it found it.
TEST(KeysLocal, TerminalRestoredOnEveryEnd)
{
    enum endhow { NORMAL, REXXERROR, USERGONE, CTRLC, SIGTERMED, SIGHUPPED };
    static const struct {
        const char *what;
        endhow how;
    } ends[] = {{"normal end", NORMAL},
                {"REXX error", REXXERROR},
                {"USER GONE", USERGONE},
                {"Ctrl+C while waiting", CTRLC},
                {"SIGTERM while waiting", SIGTERMED},
                {"SIGHUP while waiting", SIGHUPPED}};
    for (auto &e : ends) {
        SCOPED_TRACE(e.what);
        ptyscript s;
        s.start("say 'READY'\n"
                "k = RXGETCHAR()\n"
                "say 'ONE'\n"
                "k = RXGETCHAR()\n"
                "if k = 'e' then x = 1 / 0\n"
                "if k = 'r' then do\n"
                "  call RXMODE 'REMOTE', 5\n"
                "  do forever; k = RXGETCHAR(); end\n"
                "end\n"
                "say 'END'\n",
                true);
        s.waitfor("READY\r\n");
        s.waitkeymode();
        sendbytes(s.p.keys, "a");
        s.waitfor("ONE\r\n");
        s.waitkeymode();
        EXPECT_TRUE(s.inkeymode());
        if (e.how == NORMAL)
            sendbytes(s.p.keys, "q");
        else if (e.how == REXXERROR)
            sendbytes(s.p.keys, "e");
        else if (e.how == USERGONE) {
            sendbytes(s.p.keys, "r");
            s.p.port.close();   // the caller hangs up
        } else if (e.how == CTRLC)
            sendbytes(s.p.keys, "\x03");
        else
            sendsignal(s.p, e.how == SIGTERMED ? SIGTERM : SIGHUP);
        int status = s.finish();
        EXPECT_NE(status, -1) << "the script did not end: " << s.out;
        if (e.how == NORMAL)
            EXPECT_TRUE(exitedwith(status, 0));
        else
            EXPECT_FALSE(exitedwith(status, 0));
        s.expectrestored();
    }
}

// Ctrl+C during a key wait ends the wait at once: the call answers ESCAPE
// and the interpreter then raises HALT (Regina: after the next clause), here
// trapped by the script.
TEST(KeysLocal, CtrlCEndsTheWaitWithEscape)
{
    ptyscript s;
    s.start("call on halt name stopped\n"
            "say 'READY'\n"
            "k = RXGETCHAR()\n"
            "say 'K:' || c2x(k) || '.'\n"
            "exit 0\n"
            "stopped: say 'HALT'; return\n");
    s.waitfor("READY\r\n");
    s.waitkeymode();
    sendbytes(s.p.keys, "\x03");
    EXPECT_TRUE(exitedwith(s.finish(), 0));
    EXPECT_NE(s.out.find("K:455343415045.\r\nHALT\r\n"), std::string::npos) << s.out;
    s.expectrestored();
}

}   // namespace

// ---- Ctrl+Z: needs a job in a process group of its own ----

namespace {

// regina runs as an interactive shell starts a job: in a process group of
// its own that has the terminal, while the session leader waits in another
// group. Only then does Ctrl+Z stop it.
TEST(KeysLocal, CtrlZGivesTheTerminalBackUntilTheScriptContinues)
{
    struct termios before = freshptymodes();   // before the script touches them
    rexxopts o;
    o.console = PTY_JOB;
    rexxproc p = startrexx("say 'READY'\n"
                           "do 2\n"
                           "  k = RXGETCHAR()\n"
                           "  say 'K:' || c2x(k) || '.'\n"
                           "end\n",
                           o);
    ASSERT_GT(p.pid, 0);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "READY\r\n"));
    waitnoncanonical(p.slave);
    struct termios t = terminalmodes(p.slave);
    EXPECT_FALSE(t.c_lflag & ICANON);
    waitinkeywait(p);

    sendbytes(p.keys, "\x1a");
    EXPECT_TRUE(waitstate(p.pid, 'T'));
    t = terminalmodes(p.slave);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);

    sendsignal(p, SIGCONT);
    waitnoncanonical(p.slave);
    t = terminalmodes(p.slave);
    EXPECT_FALSE(t.c_lflag & ICANON);
    out.clear();
    sendbytes(p.keys, "\x1b[Ax");
    EXPECT_TRUE(readuntil(p.out, out, "K:78.\r\n")) << out;
    EXPECT_EQ(out, "K:5550.\r\nK:78.\r\n");

    waitproc(p);
    t = terminalmodes(p.slave);
    EXPECT_EQ(t.c_lflag, before.c_lflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
}

}   // namespace

// ---- a terminal that is not the script's controlling terminal ----

namespace {

// Standard input and output on a pty that the script's session does not
// control (a program that hands a terminal to a child without making it
// its controlling terminal): key mode still starts when the library loads.
TEST(KeysLocal, KeysTypedEarlyOnATerminalThatIsNotTheControllingOne)
{
    rexxopts o;
    o.console = PTY_NOTCONTROLLING;
    rexxproc p = startrexx("say 'READY'\n"
                           "address system 'sleep 0.5'\n"
                           "do 3\n"
                           "  k = RXGETCHAR()\n"
                           "  say 'K:' || c2x(k) || '.'\n"
                           "end\n",
                           o);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "READY\r\n"));
    out.clear();
    sendbytes(p.keys, "\x7f\ra");
    EXPECT_TRUE(readuntil(p.out, out, "K:61.\r\n")) << out;
    EXPECT_EQ(out, "K:4241434B5350414345.\r\nK:454E544552.\r\nK:61.\r\n");
    int status = waitproc(p, 3000);
    EXPECT_NE(status, -1) << "the script did not end";
    EXPECT_TRUE(exitedwith(status, 0));
}

}   // namespace

// ---- a serial line: the driver's counters of DCD and DSR transitions ----

namespace {

void setcounters(const std::string &file, int dcd, int dsr)
{
    // The reader never sees half a file.
    replacefile(file, std::to_string(dcd) + " " + std::to_string(dsr) + "\n");
}

// A carrier that drops and comes back between two requests is still an
// event: the counters, not the line's state, are compared.
TEST(KeysRemote, SerialLineTransitionsAreEvents)
{
    tempdir dir;
    std::string counts = dir.at("icount");
    setcounters(counts, 3, 7);

    rexxopts o;
    o.port = 5;
    o.env = {{"LD_PRELOAD", preloadwith(KEYS_SERIALSHIM)}, {"KEYS_ICOUNT_FILE", counts}, {"KEYS_ICOUNT_FD", "5"}};
    o.args = {"5"};
    rexxproc p = startrexx(hangup, o);

    std::string out;
    sendbytes(p.port, "a");
    EXPECT_TRUE(readuntil(p.out, out, "K:61.\n"));
    setcounters(counts, 5, 7);   // DCD down and up again
    EXPECT_TRUE(readuntil(p.out, out, "K:FF.\n"));
    sendbytes(p.port, "b");   // no change: an ordinary key
    EXPECT_TRUE(readuntil(p.out, out, "K:62.\n"));
    setcounters(counts, 5, 8);   // DSR
    EXPECT_TRUE(readuntil(p.out, out, "SYNTAX 40 USER GONE\n"));
    // After KAVROINIT the count starts again; the line is quiet now.
    sendbytes(p.port, "c");
    EXPECT_TRUE(readuntil(p.out, out, "K:63.\n"));
    setcounters(counts, 6, 9);   // both at once: one event
    EXPECT_TRUE(readuntil(p.out, out, "K:63.\nK:FF.\n"));
    setcounters(counts, 7, 9);
    readuntil(p.out, out, "SYNTAX 40 USER GONE\nK:63.\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_EQ(out, "K:61.\nK:FF.\nK:62.\nSYNTAX 40 USER GONE\nK:63.\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

}   // namespace
