// Modes, the output channel and cursor output, end to end through the
// interpreter: the test holds the console and the port.
#include "rexx.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string ESC = "\x1b";

// Runs body with a port at descriptor 5; the script ends by saying "|" and
// the results it collected in r, so the console holds output + "|" + results.
struct channels {
    std::string console, results, port;
    int status;
};

// The console is a code page 437 one unless charset says otherwise.
channels run(const std::string &body, const char *charset = "cp437")
{
    rexxopts o;
    o.port = 5;
    o.env = {{"KAVRO_CONSOLE_CHARSET", charset}};
    rexxresult r = runrexx("r = ''\n" + body + "\nsay '|'r", o);
    channels c;
    c.status = r.status;
    size_t bar = r.out.rfind('|');
    c.console = bar == std::string::npos ? r.out : r.out.substr(0, bar);
    c.results = bar == std::string::npos ? "" : r.out.substr(bar + 1);
    while (!c.results.empty() && (c.results.back() == '\n' || c.results.back() == '\r'))
        c.results.pop_back();
    c.port = r.port;
    return c;
}

TEST(Output, ModesRouteOutput)
{
    struct {
        const char *name, *calls, *results, *console, *port;
    } cases[] = {
        {"fresh library is local", "", "", "A", ""},
        {"remote", "r = r RXMODE('REMOTE', 5)", " OK", "", "A"},
        {"mixed", "r = r RXMODE('MIXED', 5)", " OK", "A", "A"},
        {"local ignores the handle", "r = r RXMODE('REMOTE', 5) RXMODE('LOCAL', 5)", " OK OK", "A", ""},
        {"remote needs its handle", "r = r RXMODE('REMOTE')", " ERROR", "A", ""},
        {"remote with three arguments", "r = r RXMODE('REMOTE', 5, 6)", " ERROR", "A", ""},
        {"mixed without handle doubles the console", "r = r RXMODE('MIXED')", " ERROR", "AA", ""},
        {"unknown word while mixed leaves the port only", "r = r RXMODE('MIXED', 5) RXMODE('BOGUS', 5)", " OK ERROR",
         "", "A"},
        {"small letters", "r = r RXMODE('remote', 5)", " ERROR", "A", ""},
        {"longer word is a prefix match", "r = r RXMODE('REMOTELY', 5)", " OK", "", "A"},
        {"omitted word", "r = r RXMODE(, 5)", " ERROR", "A", ""},
        {"blank and digits", "r = r RXMODE('REMOTE', ' 5')", " OK", "", "A"},
        {"only four digits are read", "r = r RXMODE('REMOTE', '000567')", " OK", "", "A"},
        {"a device name is handle 0", "r = r RXMODE('REMOTE', 'COM1')", " OK", "A", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        channels ch = run(std::string(c.calls) + "\ncall RXPUTCHARS 'A'\ncall RXMODE 'LOCAL'");
        EXPECT_TRUE(exitedwith(ch.status, 0));
        EXPECT_EQ(ch.results, c.results);
        EXPECT_EQ(ch.console, c.console);
        EXPECT_EQ(ch.port, c.port);
    }
}

TEST(Output, CursorAndTextBytes)
{
    struct {
        const char *call, *bytes;
    } cases[] = {
        {"RXGOTO(5, 10)", "\x1b[5;10f"},
        {"RXGOTO()", "\x1b[;f"},
        {"RXGOTO(, 5)", "\x1b[;5f"},
        {"RXGOTO(123, 4567)", "\x1b[12;45f"},
        {"RXGOTO(' 5', 'a1')", "\x1b[ 5;a1f"},
        {"RXPUTCHARS()", ""},
        {"RXPUTCHARS('')", ""},
        {"RXPUTCHARS('AB'||'00'x||'CD')", "AB"},
        {"RXPUTCHARS('%d %s')", "%d %s"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.call);
        channels ch = run(std::string("r = ") + c.call);
        EXPECT_TRUE(exitedwith(ch.status, 0));
        EXPECT_EQ(ch.results, "OK");
        EXPECT_EQ(ch.console, c.bytes);
    }
}

TEST(Output, LongTextIsCutAt199)
{
    channels ch = run("r = RXPUTCHARS(copies('x', 250))");
    EXPECT_EQ(ch.results, "OK");
    EXPECT_EQ(ch.console, std::string(199, 'x'));
}

TEST(Output, AnsiAndHighBytesPassUnchanged)
{
    channels ch = run("call RXMODE 'MIXED', 5\n"
                      "r = RXPUTCHARS('1b'x'[31mred'||'b3c4'x)\ncall RXMODE 'LOCAL'");
    std::string bytes = ESC + "[31mred\xb3\xc4";
    EXPECT_EQ(ch.port, bytes);
    EXPECT_EQ(ch.console, bytes);
}

// A UTF-8 console gets every character of code page 437 in UTF-8, controls
// and escape sequences as they are; the port still gets the bytes.
TEST(Output, Utf8ConsoleGetsItsCharacters)
{
    channels ch = run("call RXMODE 'MIXED', 5\n"
                      "r = RXPUTCHARS('1b'x'[31m'||'0107'x||'red'||'b3c482e0ff'x)\n"
                      "call RXMODE 'LOCAL'\nr = r RXPUTCHARS('c9'x)",
                      "utf8");
    EXPECT_EQ(ch.port, ESC + "[31m\x01\x07red\xb3\xc4\x82\xe0\xff");
    EXPECT_EQ(ch.console, ESC + "[31m\x01\x07red\u2502\u2500\u00e9\u03b1\u00a0\u2554");
}

TEST(Output, RegisteredUnderOtherNamesAndModuleSpellings)
{
    rexxresult r = runrexx("call RxFuncAdd 'GO', 'kavro', 'RXGOTO'\n"
                           "call RxFuncAdd 'PUT', 'KAVRO', 'RXPUTCHARS'\n"
                           "call GO 3, 4\ncall PUT 'z'\nsay '|'PUT('q')",
                           rexxopts());
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), ESC + "[3;4fzq|OK");
}

TEST(Output, MixedWritesThePortFirst)
{
    // The port is a pipe that the test has filled: the script's write to it
    // blocks until the test drains it, and the console copy must not come
    // before that.
    ownedfd portr, portw;
    makepipe(portr, portw);
    std::string fill = fillpipe(portw, 4096);

    rexxopts o;
    o.fds.push_back({portw, 7});
    rexxproc p = startrexx("call RXMODE 'MIXED', 7\ncall RXPUTCHARS 'M'\nsay '|done'", o);
    portw.close();

    std::string early = readfor(p.out, 400);
    EXPECT_EQ(early, "");   // blocked on the port, nothing on the console yet
    std::string port;
    EXPECT_TRUE(readuntil(portr, port, fill + "M"));
    std::string console;
    EXPECT_TRUE(readuntil(p.out, console, "|done"));
    EXPECT_EQ(console.substr(0, 6), "M|done");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

TEST(Output, WritingToAGonePeerDoesNotKillTheScript)
{
    rexxopts o;
    o.port = 5;
    rexxproc p = startrexx("call RXMODE 'REMOTE', 5\n"
                           "do i = 1 to 50; call RXPUTCHARS copies('x', 199); end\n"
                           "call RXMODE 'LOCAL'\nsay '|survived'",
                           o);
    p.port.close();   // the caller hangs up before anything is sent
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "|survived"));
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

TEST(Output, PortPipeWithGoneReaderDoesNotKillTheScript)
{
    ownedfd portr, portw;
    makepipe(portr, portw);
    rexxopts o;
    o.fds.push_back({portw, 6});
    portr.close();   // no reader: a plain write would raise SIGPIPE
    rexxproc p = startrexx("call RXMODE 'MIXED', 6\ncall RXPUTCHARS 'x'\n"
                           "call RXMODE 'LOCAL'\nsay '|survived'",
                           o);
    portw.close();
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "|survived"));
    EXPECT_EQ(out.substr(0, 1), "x");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

}   // namespace
