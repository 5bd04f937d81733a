// Line input end to end: a real script edits a field in remote mode while
// the test types on the port and checks every byte the field sends back,
// the returned text and LASTKEY.
#include "rexx.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string ESC = "\x1b";
// Keys as a remote terminal sends them.
const std::string LEFT = ESC + "[D", RIGHT = ESC + "[C", HOME = ESC + "[H", END = ESC + "[K";
const std::string UP = ESC + "[A", BS = "\x08", ENTER = "\r", ESCAPE = ESC + ESC;

std::string at(int r, int c) { return ESC + "[" + std::to_string(r) + ";" + std::to_string(c) + "f"; }

// What the field draws first: its cells, then the cursor on the first one.
std::string field(int r, int c, const std::string &cells) { return at(r, c) + cells + at(r, c); }

struct editcase {
    const char *name, *call;
    std::string keys, port, said;   // said: "result|LASTKEY"
};

// Runs every case's script at once (a remote key costs at least 100 ms, so
// the cases would add up), typing its keys on its port, then checks each.
void runcases(const editcase *cases, size_t n)
{
    std::vector<rexxproc> procs;
    rexxopts o;
    o.port = 5;
    for (size_t i = 0; i < n; i++) {
        procs.push_back(
            startrexx(std::string("call RXMODE 'REMOTE', 5\nr = ") + cases[i].call + "\nsay r'|'LASTKEY", o));
        sendbytes(procs.back().port, cases[i].keys);
    }
    for (size_t i = 0; i < n; i++) {
        const editcase &c = cases[i];
        SCOPED_TRACE(c.name);
        std::string said;
        EXPECT_TRUE(readuntil(procs[i].out, said, "\n", 15000));
        EXPECT_TRUE(exitedwith(waitproc(procs[i]), 0));
        std::string port = readfor(procs[i].port, 20);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(said, c.said + "\n");
    }
}

TEST(LineInput, TypingAndEnding)
{
    const editcase cases[] = {
        {"abc and ENTER in a field of 10", "RXGETCHARS(5, 20, 10)", "abc" + ENTER, field(5, 20, "          ") + "abc",
         "abc       |ENTER"},
        {"ESCAPE returns the edited text", "RXGETCHARS(2, 3, 5, 'old')", "new" + ESCAPE, field(2, 3, "old  ") + "new",
         "new  |ESCAPE"},
        {"a full field ignores more characters and RIGHT", "RXGETCHARS(1, 1, 3)", "abcd" + RIGHT + BS + ENTER,
         field(1, 1, "   ") + "abc" + ESC + "[D " + ESC + "[D", "ab |ENTER"},
        {"length 0 takes nothing", "RXGETCHARS(1, 1, 0)", "x" + RIGHT + ENTER, field(1, 1, ""), "|ENTER"},
        {"fewer than three arguments give length 0", "RXGETCHARS(3, 4)", "x" + ENTER, field(3, 4, ""), "|ENTER"},
        {"control characters and % are typed like others", "RXGETCHARS(1, 1, 4)", "\t%" + ENTER,
         field(1, 1, "    ") + "\t%", "\t%  |ENTER"},
        {"the initial text needs exactly four arguments", "RXGETCHARS(1, 1, 4, 'ab', 'x')", ENTER, field(1, 1, "    "),
         "    |ENTER"},
        // The drawn field stops at the zero byte; the cells, the count and the
        // result keep it.
        {"a zero byte in the initial text is one of its characters", "RXGETCHARS(1, 1, 4, 'a'||'00'x||'b')",
         END + ENTER, field(1, 1, "a") + at(1, 4), std::string("a\0b |ENTER", 10)},
    };
    runcases(cases, sizeof cases / sizeof cases[0]);
}

TEST(LineInput, CursorKeysAndBackspace)
{
    const editcase cases[] = {
        {"END after the initial text", "RXGETCHARS(5, 20, 6, 'xyz')", END + "Q" + ENTER,
         field(5, 20, "xyz   ") + at(5, 23) + "Q", "xyzQ  |ENTER"},
        {"Q at once overwrites x and counts 4", "RXGETCHARS(5, 20, 6, 'xyz')", "Q" + END + ENTER,
         field(5, 20, "xyz   ") + "Q" + at(5, 24), "Qyz   |ENTER"},
        {"BACKSPACE in the middle leaves the rest in place", "RXGETCHARS(4, 8, 4, 'abcd')", RIGHT + RIGHT + BS + ENTER,
         field(4, 8, "abcd") + ESC + "[C" + ESC + "[C" + ESC + "[D " + ESC + "[D", "a cd|ENTER"},
        {"LEFT and BACKSPACE do nothing on the first cell", "RXGETCHARS(1, 1, 3, 'ab')",
         LEFT + BS + "z" + LEFT + "y" + ENTER, field(1, 1, "ab ") + "z" + ESC + "[D" + "y", "yb |ENTER"},
        {"RIGHT stops one past the last cell and keeps cells blank", "RXGETCHARS(1, 1, 2)",
         RIGHT + RIGHT + RIGHT + BS + "q" + ENTER,
         field(1, 1, "  ") + ESC + "[C" + ESC + "[C" + ESC + "[D " + ESC + "[D" + "q", " q|ENTER"},
        {"HOME returns to the first cell", "RXGETCHARS(7, 9, 4)", "ab" + HOME + "X" + ENTER,
         field(7, 9, "    ") + "ab" + at(7, 9) + "X", "Xb  |ENTER"},
        {"other keys are ignored", "RXGETCHARS(1, 1, 3)", UP + "\x7f" + "k" + ENTER, field(1, 1, "   ") + "k",
         "k  |ENTER"},
    };
    runcases(cases, sizeof cases / sizeof cases[0]);
}

// Calls outside the documented limits, and an END whose count has drifted
// outside the field: every write stays in the field, the cursor stays
// between its first column and one past its last cell.
TEST(LineInput, OpenCasesStayInsideTheField)
{
    const editcase cases[] = {
        {"a negative length is an empty field", "RXGETCHARS(1, 1, -5)", "x" + ENTER, field(1, 1, ""), "|ENTER"},
        {"a length over 78 is 78", "RXGETCHARS(1, 1, 99, copies('w', 90))", END + "x" + BS + ENTER,
         field(1, 1, std::string(78, 'w')) + at(1, 79) + ESC + "[D " + ESC + "[D", std::string(77, 'w') + " |ENTER"},
        {"a long initial text is cut to the field and counted so", "RXGETCHARS(1, 1, 3, 'abcdef')", END + ENTER,
         field(1, 1, "abc") + at(1, 4), "abc|ENTER"},
        {"END with the count above the field goes one past the last cell", "RXGETCHARS(2, 5, 4, 'abcd')",
         HOME + "xy" + END + BS + ENTER, field(2, 5, "abcd") + at(2, 5) + "xy" + at(2, 9) + ESC + "[D " + ESC + "[D",
         "xyc |ENTER"},
        {"END with the count below 0 goes to the first cell", "RXGETCHARS(2, 5, 4)",
         RIGHT + RIGHT + BS + BS + END + "z" + ENTER,
         field(2, 5, "    ") + ESC + "[C" + ESC + "[C" + ESC + "[D " + ESC + "[D" + ESC + "[D " + ESC + "[D" +
             at(2, 5) + "z",
         "z   |ENTER"},
    };
    runcases(cases, sizeof cases / sizeof cases[0]);
}

TEST(LineInput, HangUpEndsWithUserGone)
{
    rexxopts o;
    o.port = 5;
    rexxproc p = startrexx("call RXMODE 'REMOTE', 5\nsignal on syntax\n"
                           "r = 'untouched'\nr = RXGETCHARS(3, 3, 8, 'abc')\n"
                           "say '|returned'\nexit\n"
                           "syntax: say '|'LASTKEY'|'rc'|'r",
                           o);
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, field(3, 3, "abc     ")));
    sendbytes(p.port, "d");
    EXPECT_TRUE(readuntil(p.port, port, "d"));
    p.port.close();   // the caller hangs up
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "\n"));
    // The call fails in the script (incorrect call to routine) and leaves
    // the variable it was to set alone.
    EXPECT_EQ(out, "|USER GONE|40|untouched\n");
    EXPECT_TRUE(exitedwith(waitproc(p), 0));
}

// The same field on the local console (a pty): keys as a terminal sends
// them, typed once the console is in key mode (no line editing by the tty).
// The click shows in the mouse position (row 4, column 3) but not in the
// field.
TEST(LineInput, LocalConsole)
{
    struct {
        const char *name, *setup;
        std::string keys, echo, said;
    } cases[] = {
        {"editing keys", "", "ab" + ESC + "[D" + "\x7f" + ESC + "[F" + "\r",
         "ab" + ESC + "[D" + ESC + "[D " + ESC + "[D" + at(5, 24), "| bz   |ENTER|1 1"},
        {"a mouse click is ignored", "call RXMOUSE 'ON'\n", ESC + "[<0;3;4M" + ESC + "[<0;3;4m" + "q" + ESC, "q",
         "|qyz   |ESCAPE|4 3"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        rexxopts o;
        o.console = PTY;
        rexxproc p = startrexx(std::string(c.setup) + "r = RXGETCHARS(5, 20, 6, 'xyz')\n"
                                                      "say '|'r'|'LASTKEY'|'MOUSE_X MOUSE_Y",
                               o);
        std::string out;
        std::string drawn = field(5, 20, "xyz   ");
        EXPECT_TRUE(readuntil(p.out, out, drawn));
        waitnoncanonical(p.slave);
        sendbytes(p.keys, c.keys);
        EXPECT_TRUE(readuntil(p.out, out, c.said));
        size_t start = out.find(drawn);
        ASSERT_NE(start, std::string::npos) << out;
        std::string after = out.substr(start + drawn.size());
        EXPECT_EQ(after.substr(0, after.find('|')), c.echo);
        EXPECT_NE(after.find(c.said), std::string::npos) << after;
        EXPECT_TRUE(exitedwith(waitproc(p), 0));
    }
}

}   // namespace
