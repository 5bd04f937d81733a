// The local mouse end to end: real scripts on a pty console, clicks sent as
// the terminal's SGR mouse reports, and the reports switched off again on
// every way out of the process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "rexx.h"

namespace {

const std::string REPORTSON = "\x1b[?1000h\x1b[?1006h";
const std::string REPORTSOFF = "\x1b[?1006l\x1b[?1000l";

// A press and its release at a screen cell counted from 0, as the terminal
// reports them (counted from 1). button: 0 left, 2 right.
std::string press(int row, int col, int button = 0)
{
    std::string cell = std::to_string(col + 1) + ";" + std::to_string(row + 1);
    std::string b = std::to_string(button);
    return "\x1b[<" + b + ";" + cell + "M" + "\x1b[<" + b + ";" + cell + "m";
}

// Wheel and motion reports, which are ignored.
const std::string WHEEL = "\x1b[<64;5;5M", MOTION = "\x1b[<35;6;6M";

// Runs body on a pty console after the mouse is on and the console is in
// key mode (a first key read has taken the byte "s"), then sends input and
// returns what the console showed after "GO".
struct localrun {
    std::string out;
    int status;
};

localrun runlocal(const std::string &body, const std::string &input)
{
    rexxopts o;
    o.console = PTY;
    rexxproc p = startrexx("call RXMOUSE 'ON'\nsay 'READY'\ncall RXGETCHAR\nsay 'GO'\n" + body, o);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "READY"));
    sendbytes(p.keys, "s");
    EXPECT_TRUE(readuntil(p.out, out, "GO"));
    out.clear();
    sendbytes(p.keys, input);
    readuntil(p.out, out, "|END", 8000);
    localrun r;
    r.status = waitproc(p, 5000);
    readfor(p.out, out, 50);
    r.out = out;
    return r;
}

// The text between the first "|" and "|END".
std::string said(const std::string &out)
{
    size_t a = out.find('|'), b = out.find("|END");
    if (a == std::string::npos || b == std::string::npos || b < a)
        return out;
    return out.substr(a, b - a);
}

struct clickcase {
    const char *what;
    const char *call;
    std::string input;
    const char *said;
};

TEST(MouseLocal, MenusTakeClicks)
{
    // Vertical menu at row 5, column 10: items on rows 5 to 7 counted from 0,
    // columns 10 to 17 between the frame lines. The bar at row 3 is row 2.
    const char *vmenu = "RXVMENU(5, 10, 'Files', 'Mail', 'Logoff')";
    const char *hmenu = "RXHMENU(3, 1, 'Alfa', 'Beta')";
    const clickcase cases[] = {
        {"vertical: second click on the same cell", vmenu, press(7, 11) + press(7, 11), "|Logoff|BUTTON_1|8|12"},
        {"vertical: click, then enter", vmenu, press(6, 17) + "\r", "|Mail|ENTER|7|18"},
        {"vertical: frame line and border are not items", vmenu,
         press(6, 9) + press(6, 9) + press(4, 12) + press(4, 12) + "\r", "|Files|ENTER|5|13"},
        {"vertical: outside", vmenu, press(20, 60) + press(20, 60) + "\r", "|Files|ENTER|21|61"},
        {"vertical: other cell moves the memory", vmenu, press(7, 10) + press(7, 11) + press(7, 11),
         "|Logoff|BUTTON_1|8|12"},
        {"vertical: right button cancels", vmenu, "\x1b[B" + press(20, 70, 2), "|Mail|BUTTON_2|21|71"},
        {"vertical: wheel and motion are ignored", vmenu, WHEEL + MOTION + "\r", "|Files|ENTER|"},
        {"horizontal: zone of item 2", hmenu, press(2, 10) + press(2, 10), "|Beta|BUTTON_1|3|11"},
        {"horizontal: left edge is item 1", hmenu, "\x1b[C" + press(2, 0) + press(2, 0), "|Alfa|BUTTON_1|3|1"},
        {"horizontal: right of the zones, the current item", hmenu, "\x1b[C" + press(2, 33) + press(2, 33),
         "|Beta|BUTTON_1|3|34"},
        {"horizontal: past the fill position", hmenu, press(2, 34) + press(2, 34) + "\r", "|Alfa|ENTER|3|35"},
        {"horizontal: bar at column 20 keeps the zones", "RXHMENU(3, 20, 'Alfa', 'Beta')", press(2, 12) + press(2, 12),
         "|Beta|BUTTON_1|3|13"},
    };
    for (const clickcase &c : cases) {
        SCOPED_TRACE(c.what);
        localrun r = runlocal(std::string("r = ") + c.call + "\nsay '|'r'|'lastkey'|'mouse_x'|'mouse_y'|END'", c.input);
        EXPECT_TRUE(exitedwith(r.status, 0));
        std::string s = said(r.out);
        EXPECT_EQ(s.substr(0, strlen(c.said)), c.said) << s;
    }
}

TEST(MouseLocal, GetcharNamesButtonsWithTheirPosition)
{
    localrun r = runlocal("a = RXGETCHAR()\nb = RXGETCHAR()\nx = mouse_x mouse_y\n"
                          "call RXMOUSE 'OFF'\nc = RXGETCHAR()\ny = mouse_x mouse_y\n"
                          "call RXMOUSE 'ON'\nz = mouse_x mouse_y\nd = RXGETCHAR()\n"
                          "say '|'a b x c y z d mouse_x mouse_y'|END'",
                          press(4, 10) + press(9, 3, 2) + press(1, 1) + "q" + "w");
    EXPECT_TRUE(exitedwith(r.status, 0));
    // With the mouse off the press is dropped and the position stays.
    // Switching on again starts the stored position at 0, 0 but leaves the
    // variables alone until the next key read.
    EXPECT_EQ(said(r.out), "|BUTTON_1 BUTTON_2 10 4 q 10 4 10 4 w 1 1");
}

TEST(MouseLocal, SwitchingSendsTheReportSequences)
{
    struct {
        const char *what, *calls;
        bool off;
    } cases[] = {
        {"OFF", "call RXMOUSE 'OFF'", true},
        {"no argument", "call RXMOUSE", true},
        {"lower case is off", "call RXMOUSE 'on'", true},
        {"ONE is on", "call RXMOUSE 'ONE'", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.console = PTY;
        // SIGKILL leaves no chance to switch the reports off: what the console
        // shows before it is what the calls sent.
        rexxproc p = startrexx(std::string("r = RXMOUSE('ON')\n") + c.calls + "\nsay '|'r'|END'\ncall RXGETCHAR", o);
        std::string out;
        EXPECT_TRUE(readuntil(p.out, out, "|END"));
        sendsignal(p, SIGKILL);
        waitproc(p, 2000);
        EXPECT_EQ(out.find(REPORTSON), 0u);
        EXPECT_NE(out.find("|OK|END"), std::string::npos);
        EXPECT_EQ(out.find(REPORTSOFF) != std::string::npos, c.off);
    }
}

// After the last switch-on, the console must see the switch-off, however the
// process ends.
void expectoffafteron(const std::string &out)
{
    size_t on = out.rfind(REPORTSON);
    ASSERT_NE(on, std::string::npos) << out;
    EXPECT_NE(out.find(REPORTSOFF, on), std::string::npos) << out;
}

TEST(MouseLocal, ReportsGoOffOnEveryWayOut)
{
    struct {
        const char *what, *body;
        int signal;   // sent once the script waits for a key, or 0
    } cases[] = {
        {"normal end", "exit 3", 0},
        {"REXX error", "x = 'a' + 1", 0},
        {"SIGTERM in a key wait", "call RXGETCHAR", SIGTERM},
        {"SIGINT in a key wait", "call RXGETCHAR", SIGINT},
        {"SIGHUP in a key wait", "call RXGETCHAR", SIGHUP},
        {"SIGINT in a menu", "call RXVMENU 5, 5, 'a', 'b'", SIGINT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.console = PTY;
        rexxproc p = startrexx(std::string("call RXMOUSE 'ON'\nsay 'WAITING'\n") + c.body, o);
        std::string out;
        EXPECT_TRUE(readuntil(p.out, out, "WAITING"));
        if (c.signal != 0) {
            pausems(200);   // into the key wait
            sendsignal(p, c.signal);
        }
        int status = waitproc(p, 5000);
        readfor(p.out, out, 100);
        EXPECT_NE(status, -1);   // ended by itself, not killed by the test
        expectoffafteron(out);
    }
}

TEST(MouseLocal, ReportsGoOffWhenTheCallerIsGone)
{
    // The mouse belongs to the console while a caller is served: the caller
    // hangs up, the second key read fails the script with USER GONE, and the process
    // ends with the reports switched off.
    rexxopts o;
    o.console = PTY;
    o.port = 5;
    rexxproc p = startrexx("call RXMOUSE 'ON'\ncall RXMODE 'REMOTE', 5\n"
                           "say 'WAITING'\ndo 3; k = RXGETCHAR(); end\nsay 'NOT REACHED'",
                           o);
    std::string out;
    EXPECT_TRUE(readuntil(p.out, out, "WAITING"));
    hangup(p.port);
    int status = waitproc(p, 5000);
    readfor(p.out, out, 100);
    EXPECT_NE(status, -1);
    EXPECT_FALSE(exitedwith(status, 0));
    EXPECT_EQ(out.find("NOT REACHED"), std::string::npos);
    expectoffafteron(out);
}

TEST(MouseNoTerminal, EndsTheProcessWithTheMessage)
{
    // Console on pipes: no terminal, no mouse.
    rexxresult r = runrexx("say 'before'\ncall RXMOUSE 'ON'\nsay 'after'");
    EXPECT_TRUE(exitedwith(r.status, 1));
    EXPECT_EQ(r.out, "before\n\nMouse not available\n");
}

TEST(MouseNoTerminal, SwitchingOffNeedsNoTerminal)
{
    rexxresult r = runrexx("say RXMOUSE('OFF') RXMOUSE() RXMOUSE('on') RXMOUSE(, 'ON')");
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, "OK OK OK OK\n");   // and nothing sent to the console
}

}   // namespace
