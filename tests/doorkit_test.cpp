// The door author's kit end to end: real regina scripts with the screen
// size, keys with a time limit and scripts written in UTF-8, on a pty
// console (local) and on a socketpair port (remote).
#include "hexbytes.h"
#include "rexx.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using envlist = std::vector<std::pair<std::string, std::string>>;

// Options for a script whose environment holds exactly the COLUMNS and LINES
// of env (none of the test's own).
rexxopts sizeopts(const envlist &env)
{
    rexxopts o;
    o.unset = {"COLUMNS", "LINES"};
    o.env = env;
    return o;
}

// ---- RXSCREEN ----

// A remote caller's size is the one the door was started with; each of the
// two variables that is missing or no size counts as unset.
TEST(Screen, RemoteSizeFromTheEnvironment)
{
    static const struct {
        const char *what;
        envlist env;
        const char *said;
    } cases[] = {
        {"both set", {{"COLUMNS", "132"}, {"LINES", "50"}}, "132 50\n"},
        {"nothing told", {}, "80 25\n"},
        {"only the columns", {{"COLUMNS", "100"}}, "100 25\n"},
        {"only the lines", {{"LINES", "43"}}, "80 43\n"},
        {"blanks around the digits", {{"COLUMNS", " 90 "}, {"LINES", "\t30"}}, "90 30\n"},
        {"zero, a sign, a word", {{"COLUMNS", "0"}, {"LINES", "-5"}}, "80 25\n"},
        {"not a number", {{"COLUMNS", "wide"}, {"LINES", "24x"}}, "80 25\n"},
        {"past what a terminal reports", {{"COLUMNS", "65536"}, {"LINES", "65535"}}, "80 65535\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o = sizeopts(c.env);
        o.port = 5;
        rexxresult r = runrexx("call RXMODE 'REMOTE', 5\n"
                               "say RXSCREEN()\n"
                               "call RXMODE 'MIXED', 5\n"
                               "say RXSCREEN('ignored')\n",
                               o);
        EXPECT_TRUE(exitedwith(r.status, 0));
        EXPECT_EQ(r.out, std::string(c.said) + c.said);
    }
}

// Locally the terminal's size counts, as it is at the call: a resized
// window is seen at the next call. The environment does not count there.
TEST(Screen, LocalTerminalSizeNow)
{
    rexxopts o = sizeopts({{"COLUMNS", "40"}, {"LINES", "10"}});
    o.console = PTY;
    o.rows = 30;
    o.cols = 100;
    rexxproc p = startrexx("say RXSCREEN()\n"
                           "k = RXGETCHAR()\n"
                           "say RXSCREEN()\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "100 30\r\n")) << out;
    resizepty(p.out, 50, 132);
    sendbytes(p.keys, "x");
    EXPECT_TRUE(readuntil(p.out, out, "132 50\r\n")) << out;
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
    EXPECT_EQ(out, "100 30\r\n132 50\r\n");
}

// A console that is no terminal (pipes) has no size to ask: the
// environment's, as for a remote caller.
TEST(Screen, LocalWithoutTerminalFromTheEnvironment)
{
    rexxresult with = runrexx("say RXSCREEN()\n", sizeopts({{"COLUMNS", "120"}, {"LINES", "40"}}));
    EXPECT_EQ(with.out, "120 40\n");
    rexxresult without = runrexx("say RXSCREEN()\n", sizeopts({}));
    EXPECT_EQ(without.out, "80 25\n");
}

// ---- RXWAITKEY ----

// The script's lines end in CR LF on a pty console, in LF on pipes.
std::string eolof(const rexxopts &o) { return o.console == PIPES ? "\n" : "\r\n"; }

// Waits for keys with the time limit of argument 1 (in milliseconds, or a
// word), each answer in hex with LASTKEY and the milliseconds the call took.
const char *const waitkeys = R"(
parse arg where ms n
if n = '' then n = 1
if where = 'REMOTE' then call RXMODE 'REMOTE', 5
signal on syntax name gone
say 'READY'
do n
  call time 'R'
  k = RXWAITKEY(ms)
  e = trunc(time('E') * 1000)
  say 'K:' || c2x(k) || '.' LASTKEY e
end
exit 0
gone: say 'GONE' rc LASTKEY
exit 0
)";

// Where the script's keys come from: a socketpair port or a pty console.
struct keysource {
    const char *what;
    bool port;
};
const keysource sources[] = {{"remote", true}, {"local", false}};

// The script's first argument says where its keys come from.
rexxopts waitopts(bool port, const std::string &args)
{
    rexxopts o;
    if (port) {
        o.port = 5;
    } else {
        o.console = PTY;
    }
    o.args = {(port ? "REMOTE " : "LOCAL ") + args};
    return o;
}

// A script started with waitopts that has said READY: out holds what it
// has said, its answers begin at from.
struct readyscript {
    rexxproc p;
    std::string eol, out;
    size_t from = 0;
    int keys = -1;   // where the test types: the port or the pty

    readyscript(const std::string &body, const rexxopts &o) : eol(eolof(o))
    {
        p = startrexx(body, o);
        keys = o.port >= 0 ? p.port : p.keys;
        EXPECT_TRUE(readuntil(p.out, out, "READY" + eol)) << out;
        from = out.find("READY" + eol);
        from = from == std::string::npos ? out.size() : from + 5 + eol.size();
    }
};

// One answer line: the key, LASTKEY and the milliseconds the call took.
struct answer {
    std::string key, lastkey;
    long ms = -1;
};

answer parseanswer(const std::string &line)
{
    answer a;
    size_t dot = line.find('.');
    if (line.compare(0, 2, "K:") != 0 || dot == std::string::npos)
        return a;
    for (size_t i = 2; i + 1 < dot; i += 2)
        a.key += (char)std::stoi(line.substr(i, 2), nullptr, 16);
    size_t last = line.find_last_of(' ');
    a.lastkey = line.substr(dot + 2, last - dot - 2);
    a.ms = std::stol(line.substr(last + 1));
    return a;
}

// Reads the script's next answer line.
answer nextanswer(readyscript &s)
{
    answer a;
    if (!readuntil(s.p.out, s.out, s.eol, 30000, s.from))
        return a;
    size_t end = s.out.find(s.eol, s.from);
    a = parseanswer(s.out.substr(s.from, end - s.from));
    s.from = end + s.eol.size();
    return a;
}

// No key: TIMEOUT (also in LASTKEY) after the whole time and not before it.
// Bounds above are loose: the machine may be busy, and only lateness
// beyond seconds would be a fault.
TEST(WaitKey, TimeoutAfterTheWholeTimeNeverEarly)
{
    for (const keysource &src : sources) {
        SCOPED_TRACE(src.what);
        for (long ms : {0L, 1L, 250L, 700L}) {
            SCOPED_TRACE(ms);
            readyscript s(waitkeys, waitopts(src.port, std::to_string(ms)));
            answer a = nextanswer(s);
            EXPECT_EQ(a.key, "TIMEOUT") << s.out;
            EXPECT_EQ(a.lastkey, "TIMEOUT");
            EXPECT_GE(a.ms, ms);
            EXPECT_LT(a.ms, ms + 3000);
            EXPECT_TRUE(exitedwith(waitproc(s.p), 0));
        }
    }
}

// A key typed in the middle of a long wait ends it at once: its answer
// comes long before the time is up.
TEST(WaitKey, KeyInTheMiddleAnsweredAtOnce)
{
    for (const keysource &src : sources) {
        SCOPED_TRACE(src.what);
        readyscript s(waitkeys, waitopts(src.port, "60000"));
        waitinsleep(s.p.pid);
        auto sent = std::chrono::steady_clock::now();
        sendbytes(s.keys, "x");
        answer a = nextanswer(s);
        auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_EQ(a.key, "x") << s.out;
        EXPECT_EQ(a.lastkey, "LASTKEY");   // not set: as RXGETCHAR leaves it
        EXPECT_LT(a.ms, 30000);
        EXPECT_LT(took, std::chrono::seconds(30));
        EXPECT_TRUE(exitedwith(waitproc(s.p), 0));
    }
}

// Keys answer exactly as RXGETCHAR answers them: the same bytes or typed
// keys through both functions give the same names, MOUSE_X and MOUSE_Y.
TEST(WaitKey, KeysAnswerAsRxGetchar)
{
    static const struct {
        const char *what;
        bool port;
        std::string keys;
        int n;
    } cases[] = {
        {"remote names, ESC rules, high and zero bytes", true,
         std::string("\x1b[A\x1b\x1b\x1b[1~\x7f\x08\r\xe9\xff") + '\0' + "x\x1b" + "a", 12},
        {"local keys, an extended key and a click", false, "\x1b[15~\x1b[Ha\x7f\r\x1b[<0;11;5M", 6},
    };
    const char *body = R"(
parse arg where fn n
if where = 'REMOTE' then call RXMODE 'REMOTE', 5
else call RXMOUSE 'ON'
say 'READY'
do n
  if fn = 'GET' then k = RXGETCHAR()
  else k = RXWAITKEY(20000)
  say 'K:' || c2x(k) || '.' MOUSE_X MOUSE_Y
end
)";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string said[2];
        for (int f = 0; f < 2; f++) {
            readyscript s(body, waitopts(c.port, (f == 0 ? "GET " : "WAIT ") + std::to_string(c.n)));
            sendbytes(s.keys, c.keys);
            EXPECT_TRUE(exitedwith(readtoexit(s.p, s.out), 0)) << s.out;
            said[f] = s.out;
        }
        EXPECT_EQ(said[1], said[0]);
        EXPECT_EQ(std::count(said[1].begin(), said[1].end(), ':'), c.n) << said[1];
    }
}

// The time limit holds for a key's first byte only: an escape sequence
// whose first byte came in time is read whole, however late the rest.
TEST(WaitKey, SequenceBegunInTimeIsReadWhole)
{
    readyscript s(waitkeys, waitopts(true, "200 2"));
    sendbytes(s.keys, "\x1b");
    pausems(600);   // well past the time limit
    sendbytes(s.keys, "[A");
    answer a = nextanswer(s);
    EXPECT_EQ(a.key, "UP") << s.out;
    EXPECT_GE(a.ms, 600);
    a = nextanswer(s);
    EXPECT_EQ(a.key, "TIMEOUT") << s.out;
    EXPECT_TRUE(exitedwith(waitproc(s.p), 0));
}

// RXWAITKEY(0) only looks: a key already there is answered, else TIMEOUT
// at once.
TEST(WaitKey, ZeroOnlyLooks)
{
    const char *body = R"(
parse arg where
if where = 'REMOTE' then call RXMODE 'REMOTE', 5
say 'READY'
go = RXGETCHAR()
say c2x(RXWAITKEY(0)) RXWAITKEY(0) LASTKEY
)";
    for (const keysource &src : sources) {
        SCOPED_TRACE(src.what);
        readyscript s(body, waitopts(src.port, ""));
        sendbytes(s.keys, "ga");   // a is there when g is read
        EXPECT_TRUE(exitedwith(readtoexit(s.p, s.out), 0));
        EXPECT_EQ(s.out.substr(s.from), "61 TIMEOUT TIMEOUT" + s.eol);
    }
}

// The caller hangs up during the wait: the wait ends on the event, which
// answers the character 255 and then "USER GONE", as RXGETCHAR does.
TEST(WaitKey, HangUpDuringTheWait)
{
    readyscript s(waitkeys, waitopts(true, "30000 3"));
    waitinsleep(s.p.pid);
    hangup(s.keys);
    answer a = nextanswer(s);
    EXPECT_EQ(a.key, "\xff") << s.out;
    EXPECT_LT(a.ms, 15000);
    EXPECT_TRUE(exitedwith(readtoexit(s.p, s.out), 0));
    EXPECT_EQ(s.out.substr(s.from), "GONE 40 USER GONE\n");
}

// A missing, negative, non-numeric or too large time answers ERROR and
// reads nothing: the key sent first is still there for RXGETCHAR.
TEST(WaitKey, BadTimesAnswerError)
{
    static const char *const calls[] = {
        "RXWAITKEY()",      "RXWAITKEY('')",          "RXWAITKEY(-1)",   "RXWAITKEY('abc')",  "RXWAITKEY(1.5)",
        "RXWAITKEY(65536)", "RXWAITKEY(99999999999)", "RXWAITKEY('+5')", "RXWAITKEY('10 x')", "RXWAITKEY(,10)",
    };
    std::string body = "call RXMODE 'REMOTE', 5\nLASTKEY = 'before'\n";
    std::string said;
    for (const char *c : calls) {
        body += std::string("say \"") + c + "\" " + c + " LASTKEY\n";
        said += std::string(c) + " ERROR before\n";
    }
    body += "say RXGETCHAR() RXWAITKEY(' 10 ')\n";
    said += "q TIMEOUT\n";
    rexxopts o;
    o.port = 5;
    rexxresult r = runrexx(body, o, "", "q");
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, said);
}

// Ctrl+C (SIGINT) during the wait ends it as RXGETCHAR's: ESCAPE, then HALT.
TEST(WaitKey, InterruptEndsTheWaitWithEscape)
{
    const char *body = R"(
parse arg where
call on halt name stopped
if where = 'REMOTE' then call RXMODE 'REMOTE', 5
say 'READY'
k = RXWAITKEY(60000)
say c2x(k)
exit 0
stopped: say 'HALT'; return
)";
    for (const keysource &src : sources) {
        SCOPED_TRACE(src.what);
        readyscript s(body, waitopts(src.port, ""));
        waitinsleep(s.p.pid);
        sendsignal(s.p, SIGINT);
        EXPECT_TRUE(exitedwith(readtoexit(s.p, s.out, nullptr, 20000), 0));
        EXPECT_EQ(s.out.substr(s.from), "455343415045" + s.eol + "HALT" + s.eol);
    }
}

// ---- RXCHARSET ----

// A script's texts through the port with each setting, the port's bytes
// compared exactly: in UTF-8 each character is its code page 437 byte
// (é 130, ☺ 1, ─ 196, ü 129) or '?' (the dash, the check mark, a broken
// byte, and ← whose byte would be ESC); in CP437 the bytes go out as written.
TEST(Charset, PortBytesForEachSetting)
{
    const std::string text = "Caf\xc3\xa9 \xe2\x98\xba\xe2\x94\x80\xc3\xbc \xe2\x80\x93\xe2\x9c\x97\xff\xe2\x86\x90!";
    static const struct {
        const char *what;
        envlist env;
        const char *call;
        std::string port;
    } cases[] = {
        {"RXCHARSET UTF8",
         {},
         "RXCHARSET('UTF8')",
         "Caf\x82 \x01\xc4\x81 ???"
         "?!"},
        {"a prefix of UTF8",
         {},
         "RXCHARSET('UTF8 please')",
         "Caf\x82 \x01\xc4\x81 ???"
         "?!"},
        {"from the environment",
         {{"KAVRO_SCRIPT_CHARSET", "Utf8"}},
         "RXCHARSET",
         "Caf\x82 \x01\xc4\x81 ???"
         "?!"},
        {"the default", {}, "RXCHARSET", ""},
        {"CP437 over the environment", {{"KAVRO_SCRIPT_CHARSET", "utf8"}}, "RXCHARSET('CP437')", ""},
        {"an unknown environment value", {{"KAVRO_SCRIPT_CHARSET", "latin1"}}, "RXCHARSET", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.port = 5;
        o.unset = {"KAVRO_SCRIPT_CHARSET"};
        o.env = c.env;
        rexxresult r = runrexx("call RXMODE 'REMOTE', 5\n"
                               "call " +
                                   std::string(c.call) +
                                   "\n"
                                   "call RXPUTCHARS '" +
                                   text + "'\n",
                               o);
        EXPECT_TRUE(exitedwith(r.status, 0)) << r.out;
        EXPECT_EQ(hexbytes(r.port), hexbytes(c.port.empty() ? text : c.port));
    }
}

// Each call answers the setting before it; a name not in capitals, or
// another name, answers ERROR and changes nothing; an empty name asks.
TEST(Charset, AnswersTheSettingBefore)
{
    rexxopts o;
    o.unset = {"KAVRO_SCRIPT_CHARSET"};
    rexxresult r = runrexx("say RXCHARSET() RXCHARSET('UTF8') RXCHARSET() RXCHARSET('utf8') RXCHARSET('LATIN1')", o);
    EXPECT_EQ(r.out, "CP437 CP437 UTF8 ERROR ERROR\n");
    r = runrexx("say RXCHARSET('') RXCHARSET('CP437x') RXCHARSET(,'UTF8') RXCHARSET('UTF')", o);
    EXPECT_EQ(r.out, "CP437 CP437 CP437 ERROR\n");
}

// With UTF-8 a field counts characters: the initial text né is two cells
// (END goes to the third), a typed ü from the caller (byte 129) fills one,
// and the field comes back in UTF-8. Typed characters from RXGETCHAR and
// RXWAITKEY come back in UTF-8; key names stay as they are.
TEST(Charset, FieldAndKeysInUtf8)
{
    rexxopts o;
    o.port = 5;
    o.env = {{"KAVRO_SCRIPT_CHARSET", "utf8"}};
    rexxresult r = runrexx("call RXMODE 'REMOTE', 5\n"
                           "f = RXGETCHARS(5, 10, 6, 'n\xc3\xa9')\n"
                           "say c2x(f) LASTKEY\n"
                           "say c2x(RXGETCHAR()) c2x(RXWAITKEY(5000)) RXGETCHAR()\n",
                           o, "", "\x1b[K\x81\r\x82\xe9\x1b[A");
    EXPECT_TRUE(exitedwith(r.status, 0)) << r.out;
    EXPECT_EQ(r.out, "6EC3A9C3BC202020 ENTER\n"
                     "C3A9 CE98 UP\n");
    EXPECT_EQ(hexbytes(r.port), hexbytes("\x1b[5;10fn\x82    \x1b[5;10f"
                                         "\x1b[5;12f\x81"));
}

// Menus measure items in characters and answer the chosen item exactly as
// the script wrote it, also when code page 437 has no byte for some of it.
TEST(Charset, MenusMeasureCharactersAndAnswerTheItemAsWritten)
{
    const std::string play = "\xe2\x98\xba Play \xe2\x9c\x93";   // ☺ Play ✓: 8 characters, 12 bytes
    rexxopts o;
    o.port = 5;
    o.env = {{"KAVRO_SCRIPT_CHARSET", "UTF8"}};
    rexxresult r = runrexx("call RXMODE 'REMOTE', 5\n"
                           "v = RXVMENU(2, 2, 'Caf\xc3\xa9', '" +
                               play +
                               "')\n"
                               "h = RXHMENU(1, 1, '\xc3\x87"
                               "a', 'Fin')\n"
                               "say c2x(v) c2x(h)\n",
                           o, "", "\x1b[B\r\r");
    EXPECT_TRUE(exitedwith(r.status, 0)) << r.out;
    auto c2x = [](const std::string &s) {
        std::string h = hexbytes(s), x;
        for (char ch : h)
            if (ch != ' ')
                x += (char)toupper((unsigned char)ch);
        return x;
    };
    EXPECT_EQ(r.out, c2x(play) + " " +
                         c2x("\xc3\x87"
                             "a") +
                         "\n");
    // The frame is as wide as 8 characters plus the blanks: 10 strokes.
    EXPECT_NE(r.port.find("\xda" + std::string(10, '\xc4') + "\xbf"), std::string::npos) << hexbytes(r.port);
    EXPECT_NE(r.port.find("\x01 Play ?"), std::string::npos);
    EXPECT_NE(r.port.find("Caf\x82    "), std::string::npos);
    EXPECT_NE(r.port.find("\x80"
                          "a    Fin"),
              std::string::npos);
}

// On a UTF-8 console the script's UTF-8 comes out as it went in (through
// code page 437), and a character typed there comes back to it in UTF-8.
TEST(Charset, LocalUtf8ConsoleBothWays)
{
    rexxopts o;
    o.console = PTY;
    o.env = {{"KAVRO_CONSOLE_CHARSET", "utf8"}, {"KAVRO_SCRIPT_CHARSET", "utf8"}};
    rexxproc p = startrexx("call RXPUTCHARS '[caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x90]'\n"
                           "say\n"
                           "say c2x(RXGETCHAR()) c2x(RXWAITKEY(5000))\n",
                           o);
    std::string out;
    ASSERT_TRUE(readuntil(p.out, out, "]\r\n")) << out;
    sendbytes(p.keys, "\xc3\xa9\xe2\x95\x90");   // é and ═ typed
    EXPECT_TRUE(exitedwith(readtoexit(p, out), 0));
    EXPECT_EQ(out, "[caf\xc3\xa9 \xe2\x94\x80\xe2\x94\x90]\r\nC3A9 E29590\r\n");
}

// ---- the example door ----

// examples/welcome.rexx for a remote caller: its box is centred on the
// screen the door was started with, its UTF-8 texts reach the port as code
// page 437, a key cuts the countdown short, and the name typed comes back.
TEST(WelcomeDoor, BoxSizedByTheScreenAndCountdownCutShort)
{
    static const struct {
        const char *what;
        envlist env;
        std::string topleft, bottomright;
    } cases[] = {
        {"100 by 30", {{"COLUMNS", "100"}, {"LINES", "30"}}, "\x1b[11;25f\xda", "\x1b[19;74f\xd9"},
        {"nothing told: 80 by 25", {}, "\x1b[9;16f\xda", "\x1b[17;65f\xd9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o = sizeopts(c.env);
        o.port = 5;
        o.args = {"5"};
        o.unset.push_back("KAVRO_SCRIPT_CHARSET");
        proc p = startrexxfile(WELCOMESCRIPT, o);
        std::string port;
        ASSERT_TRUE(readuntil(p.port, port,
                              "Entr\x82"
                              "e dans 10 s"))
            << hexbytes(port);
        sendbytes(p.port, "x");
        ASSERT_TRUE(readuntil(p.port, port, "Zo\x89")) << hexbytes(port);
        sendbytes(p.port, "Bob\r");
        std::string out;
        EXPECT_TRUE(exitedwith(readtoexit(p, out, &port), 0)) << out;
        EXPECT_NE(port.find(c.topleft), std::string::npos) << hexbytes(port);
        EXPECT_NE(port.find(c.bottomright), std::string::npos);
        EXPECT_NE(port.find("\x01 Bienvenue au Caf\x82 \x01"), std::string::npos);
        EXPECT_EQ(port.find("dans  1 s"), std::string::npos);   // the key ended the countdown
        EXPECT_NE(port.find("Bonjour, Bob \x03\r\n"), std::string::npos);
    }
}

}   // namespace
