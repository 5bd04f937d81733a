// The library in bad weather, end to end through the interpreter: callers
// who hang up (also on handle 0), ports that do not take output, signals of
// every kind, two scripts on one terminal, floods of ESCs, xterm's extended
// key reports and a UTF-8 console.
#include "rexx.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

namespace {

const std::string MOUSEON = "\x1b[?1000h\x1b[?1006h";
const std::string MOUSEOFF = "\x1b[?1006l\x1b[?1000l";

size_t count(const std::string &text, const std::string &word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        n++;
    return n;
}

// Reads keys from handle 0 and reports on standard error, which stays the
// test's pipe when standard input and output are the caller's line.
const char *const handlezero = R"(
signal on syntax
call RXMODE 'REMOTE', 0
call lineout '<stderr>', 'READY'
do forever
  k = RXGETCHAR()
  call lineout '<stderr>', 'K:' || c2x(k)
end
syntax:
call lineout '<stderr>', 'GONE' rc LASTKEY
exit 0
)";

// Handle 0 on a socket or a pipe: a hang-up ends the door like on any other
// handle.
TEST(KeysWeather, HandleZeroHangUpEndsTheDoor)
{
    for (bool socket : {true, false}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        rexxopts o;
        ownedfd ours, theirs;
        if (socket) {
            makesocketpair(ours, theirs);
            o.fds = {{theirs, 0}, {theirs, 1}};
        }
        rexxproc p = startrexx(handlezero, o);
        theirs.close();
        int line = socket ? (int)ours : (int)p.keys;
        std::string out;
        ASSERT_TRUE(readuntil(p.out, out, "READY\n"));
        sendbytes(line, "a");
        ASSERT_TRUE(readuntil(p.out, out, "K:61\n")) << out;
        if (socket)
            ours.close();
        else
            p.keys.close();
        EXPECT_TRUE(readuntil(p.out, out, "GONE 40 USER GONE\n")) << out;
        EXPECT_EQ(out, "READY\nK:61\nK:FF\nGONE 40 USER GONE\n");
        EXPECT_TRUE(exitedwith(waitproc(p), 0));
    }
}

// A script that ignores "USER GONE" and reads on: every read ends on the
// hang-up, paced like a wait for a byte rather than spinning, and SIGTERM
// and SIGHUP still end it.
TEST(KeysWeather, ReadingOnAfterTheHangUpIsPacedAndEnds)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        rexxopts o;
        ownedfd ours, theirs;
        makesocketpair(ours, theirs);
        o.fds = {{theirs, 0}, {theirs, 1}};
        rexxproc p = startrexx("call RXMODE 'REMOTE', 0\n"
                               "call lineout '<stderr>', 'READY'\n"
                               "signal on syntax name again\n"
                               "again:\n"
                               "signal on syntax name again\n"
                               "do forever\n"
                               "  k = RXGETCHAR()\n"
                               "  call lineout '<stderr>', 'R'\n"
                               "end\n",
                               o);
        theirs.close();
        std::string out;
        ASSERT_TRUE(readuntil(p.out, out, "READY\n"));
        ours.close();
        ASSERT_TRUE(readuntil(p.out, out, "R\n")) << out;
        size_t before = count(out, "R\n");
        readfor(p.out, out, 1000);
        // At most one read per 100 ms wait (a spinning loop makes thousands).
        EXPECT_LE(count(out, "R\n") - before, 15u);
        sendsignal(p, sig);
        int st = waitproc(p, 5000);
        EXPECT_NE(st, -1) << "still running after the signal";
    }
}

// A port in non-blocking mode gets every byte the script writes.
TEST(KeysWeather, NonBlockingPortGetsEveryByte)
{
    rexxopts o;
    ownedfd ours, theirs;
    makesocketpair(ours, theirs);
    fcntl(theirs, F_SETFL, fcntl(theirs, F_GETFL) | O_NONBLOCK);
    o.fds = {{theirs, 5}};
    rexxproc p = startrexx("call RXMODE 'REMOTE', 5\n"
                           "line = copies('x', 199)\n"
                           "do 3000\n"
                           "  call RXPUTCHARS line\n"
                           "end\n"
                           "call lineout '<stderr>', 'DONE'\n",
                           o);
    theirs.close();
    pausems(300);   // the socket fills up first
    std::string port;
    readquiet(ours, port, 2000);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "DONE\n"));
    EXPECT_EQ(port.size(), 3000u * 199u);
    EXPECT_EQ(port.find_first_not_of('x'), std::string::npos);
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

// A caller who stays connected but stops reading: the write that cannot go
// on ends on SIGTERM, SIGHUP or SIGINT, and the terminal is back as it was.
TEST(KeysWeather, StuckWriteEndsOnASignal)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        rexxopts o;
        o.console = PTY;
        o.port = 5;
        rexxproc p = startrexx("call RXMODE 'REMOTE', 5\n"
                               "say 'READY'\n"
                               "line = copies('x', 199)\n"
                               "do forever\n"
                               "  call RXPUTCHARS line\n"
                               "end\n",
                               o);
        std::string out;
        ASSERT_TRUE(readuntil(p.out, out, "READY"));
        pausems(300);   // the socket is full, the write waits
        waitinsleep(p.pid);
        sendsignal(p, sig);
        EXPECT_NE(waitproc(p, 5000), -1) << "still writing after the signal";
        EXPECT_TRUE(cooked(p.slave));
    }
}

// Every catchable signal that ends the process puts the terminal back and
// switches the mouse off first; the process then ends as the signal would.
// body says READY and then waits for a key.
void expectendingsrestore(const std::string &body)
{
    static const int signals[] = {SIGPIPE, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGQUIT};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        rexxopts o;
        o.console = PTY;
        rexxproc p = startrexx("call RXMOUSE 'ON'\n" + body, o);
        std::string out;
        ASSERT_TRUE(readuntil(p.out, out, "READY"));
        waitnoncanonical(p.slave);
        waitinsleep(p.pid);
        sendsignal(p, sig);
        int st = waitproc(p, 5000);
        ASSERT_NE(st, -1);
        readfor(p.out, out, 100);
        EXPECT_TRUE(cooked(p.slave));
        EXPECT_NE(out.find(MOUSEOFF, out.find("READY")), std::string::npos);
        // A sanitizer runtime reports the faults itself and exits.
        if (sig != SIGSEGV && sig != SIGBUS && sig != SIGFPE && sig != SIGILL) {
            EXPECT_TRUE(killedby(st, sig)) << st;
        }
    }
}

TEST(KeysWeather, EveryEndingRestoresTerminalAndMouse) { expectendingsrestore("say 'READY'\nk = RXGETCHAR()\n"); }

// The handlers go in once; a command the interpreter runs may put some back
// to the default (Regina does so with SIGPIPE), and the next wait hooks them
// again.
TEST(KeysWeather, EveryEndingRestoresAfterACommand)
{
    expectendingsrestore("address system 'true'\nsay 'READY'\nk = RXGETCHAR()\n");
}

// Line input writes its field first, with SIGPIPE held back from the
// process while it writes; the wait for keys lets it through again.
TEST(KeysWeather, EveryEndingRestoresInLineInputAfterItsOutput)
{
    expectendingsrestore("say 'READY'\nt = RXGETCHARS(5, 1, 3)\n");
}

// Two scripts on one terminal: the second starts while the first holds the
// terminal in key mode and ends after it; the terminal is left as it was
// before the first.
TEST(KeysWeather, SecondScriptEndingLastLeavesTheTerminalAsItWas)
{
    rexxopts o;
    o.console = PTY;
    rexxproc first = startrexx("say 'FIRST'\naddress system 'sleep 0.5'\n", o);
    std::string out;
    ASSERT_TRUE(readuntil(first.out, out, "FIRST"));
    waitnoncanonical(first.slave);
    rexxopts o2;
    o2.fds = {{first.slave, 0}, {first.slave, 1}};
    rexxproc second = startrexx("call lineout '<stderr>', 'SECOND'\n"
                                "address system 'sleep 1.5'\n",
                                o2);
    std::string out2;
    ASSERT_TRUE(readuntil(second.out, out2, "SECOND"));
    EXPECT_TRUE(exitedwith(waitproc(first), 0));
    EXPECT_TRUE(cooked(first.slave));
    EXPECT_TRUE(exitedwith(waitproc(second), 0));
    EXPECT_TRUE(cooked(first.slave));
}

// A child script's end leaves the parent's key mode and mouse alone; after
// a trapped HALT the mouse is on again for the next read.
TEST(KeysWeather, ChildScriptAndTrappedHaltKeepTheMouse)
{
    tempfile child = writescript("say 'CHILD'\n");
    rexxopts o;
    o.console = PTY;
    rexxproc p = startrexx("call on halt name stopped\n"
                           "call RXMOUSE 'ON'\n"
                           "address system '" +
                               std::string(REGINA_PATH) + " " + child.path +
                               "'\n"
                               "say 'BACK'\n"
                               "k = RXGETCHAR()\n"
                               "say 'AGAIN'\n"
                               "k = RXGETCHAR()\n"
                               "say 'K:'k\n"
                               "exit 0\n"
                               "stopped: say 'HALTED'; return\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "BACK")) << out;
    EXPECT_EQ(out.find(MOUSEOFF), std::string::npos) << "the child switched the mouse off";
    waitnoncanonical(p.slave);
    waitinsleep(p.pid);
    sendbytes(p.keys, "\x03");   // Ctrl+C
    ASSERT_TRUE(readuntil(p.out, out, "AGAIN")) << out;
    size_t again = out.find("AGAIN");
    // Switched off by the Ctrl+C, then on again for the read after it.
    size_t off = out.find(MOUSEOFF);
    ASSERT_NE(off, std::string::npos) << out;
    EXPECT_TRUE(readuntil(p.out, out, MOUSEON, 5000, off)) << out;
    waitinsleep(p.pid);
    waitnoncanonical(p.slave);
    sendbytes(p.keys, "q");
    EXPECT_TRUE(readuntil(p.out, out, "K:q", 5000, again)) << out;
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
    EXPECT_TRUE(cooked(p.slave));
}

// Keys from the port: the console is handed back while they do, and taken
// again for local keys.
TEST(KeysWeather, KeyModeOnlyWhileTheConsoleIsTheKeySource)
{
    rexxopts o;
    o.console = PTY;
    o.port = 5;
    rexxproc p = startrexx("say 'LOCAL1'\n"
                           "k = RXGETCHAR()\n"
                           "call RXMODE 'REMOTE', 5\n"
                           "say 'REMOTE'\n"
                           "k = RXGETCHAR()\n"
                           "call RXMODE 'LOCAL'\n"
                           "say 'LOCAL2'\n"
                           "k = RXGETCHAR()\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "LOCAL1"));
    waitnoncanonical(p.slave);
    sendbytes(p.keys, "a");
    ASSERT_TRUE(readuntil(p.out, out, "REMOTE"));
    waitinsleep(p.pid);
    EXPECT_TRUE(cooked(p.slave));
    sendbytes(p.port, "b");
    ASSERT_TRUE(readuntil(p.out, out, "LOCAL2"));
    waitnoncanonical(p.slave);
    sendbytes(p.keys, "c");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
    EXPECT_TRUE(cooked(p.slave));
}

// A thousand ESCs typed ahead drain as ESCAPEs without a wait for each.
TEST(KeysWeather, EscFloodDrains)
{
    rexxopts o;
    o.console = PTY;
    rexxproc p = startrexx("say 'READY'\n"
                           "n = 0\n"
                           "do until k = '!'\n"
                           "  k = RXGETCHAR()\n"
                           "  if k = 'ESCAPE' then n = n + 1\n"
                           "end\n"
                           "say 'N' n\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "READY"));
    waitnoncanonical(p.slave);
    sendbytes(p.keys, std::string(1000, '\x1b') + "!");
    EXPECT_TRUE(readuntil(p.out, out, "N 1000")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

// xterm's extended key reports on the console: Ctrl+C among them interrupts
// as the plain key does, and modified cursor keys read as ERROR.
TEST(KeysWeather, ExtendedKeyReports)
{
    static const struct {
        const char *what, *bytes, *key;
        bool halted;
    } cases[] = {
        {"ctrl+c, modifyOtherKeys", "\x1b[27;5;99~", "K:ESCAPE\r\n", true},
        {"ctrl+c, CSI u", "\x1b[99;5u", "K:ESCAPE\r\n", true},
        {"ctrl+up, modifyCursorKeys 3", "\x1b[>1;5A", "K:ERROR\r\n", false},
        {"shift+right, modifyCursorKeys 1", "\x1b[2C", "K:ERROR\r\n", false},
        {"e acute, CSI u", "\x1b[233u", "K:\x82\r\n", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.console = PTY;
        o.env = {{"KAVRO_CONSOLE_CHARSET", "cp437"}};
        rexxproc p = startrexx("call on halt name stopped\n"
                               "say 'READY'\n"
                               "k = RXGETCHAR()\n"
                               "say 'K:'k\n"
                               "exit 0\n"
                               "stopped: say 'HALTED'; return\n",
                               o);
        std::string out;
        ASSERT_TRUE(readuntil(p.out, out, "READY"));
        waitnoncanonical(p.slave);
        sendbytes(p.keys, c.bytes);
        EXPECT_TRUE(readuntil(p.out, out, c.key)) << out;
        EXPECT_TRUE(exitedwith(waitproc(p), 0));
        readfor(p.out, out, 50);
        EXPECT_EQ(out.find("HALTED") != std::string::npos, c.halted) << out;
    }
}

// On a UTF-8 terminal (by its locale) the frames arrive as Unicode and a
// typed é is the CP437 character 130, one cell of the field.
TEST(KeysWeather, Utf8TerminalByLocale)
{
    rexxopts o;
    o.console = PTY;
    o.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_CTYPE", ""}};
    rexxproc p = startrexx("call RXBOX 1, 1, 3, 4\n"
                           "say 'READY'\n"
                           "t = RXGETCHARS(5, 1, 3)\n"
                           "say 'T:' || c2x(t) || '.'\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "READY"));
    EXPECT_NE(out.find("\u250c"), std::string::npos);
    EXPECT_NE(out.find("\u2518"), std::string::npos);
    EXPECT_EQ(out.find("\xda"), std::string::npos);
    waitnoncanonical(p.slave);
    sendbytes(p.keys, "\xc3\xa9\r");
    EXPECT_TRUE(readuntil(p.out, out, "T:822020.")) << out;
    EXPECT_NE(out.find("\u00e9"), std::string::npos);   // the echo, in UTF-8
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

}   // namespace
