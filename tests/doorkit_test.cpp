// The door author's kit end to end: real regina scripts with the screen
// size, keys with a time limit and scripts written in UTF-8, on a pty
// console (local) and on a socketpair port (remote).
#include "hexbytes.h"
#include "rexx.h"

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

}   // namespace
