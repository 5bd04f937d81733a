// Both menus end to end: real scripts in the interpreter, keys typed by a
// remote caller on a port (a socketpair end at descriptor 5).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menus_expect.h"
#include "rexx.h"

namespace {

using namespace menus;

// Keys as the remote terminal sends them.
const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
const std::string HOME = "\x1b[H", END = "\x1b[K", ENTER = "\r", ESCAPE = "\x1b\x1b";

// The script reports the result, LASTKEY and, when the call failed, the
// condition's return code, between bars on its console.
std::string menuscript(const std::string &call)
{
    return "call RXMODE 'REMOTE', 5\n"
           "signal on syntax name failed\n"
           "r = " +
           call +
           "\n"
           "say '|'r'|'lastkey'|'\n"
           "exit 0\n"
           "failed: say '|failed|'lastkey'|'rc\n"
           "exit 0\n";
}

struct menucase {
    const char *what;
    std::string call, keys, said;
};

struct running {
    rexxproc proc;
    std::string out, port;
    int status = -1;
};

// Remote key reads take 100 ms a byte, so the cases of a table run side by
// side: all are started, then each is collected.
// The console copy in mixed operation is in the console's character set:
// code page 437 unless a test asks for UTF-8.
running start(const menucase &c, const char *charset = "cp437")
{
    rexxopts o;
    o.port = 5;
    o.env = {{"KAVRO_CONSOLE_CHARSET", charset}};
    running r;
    r.proc = startrexx(menuscript(c.call), o);
    sendbytes(r.proc.port, c.keys);
    return r;
}

void collect(running &r)
{
    readuntil(r.proc.out, r.out, "\n|", 15000);   // the console ends at exit
    readfor(r.proc.out, r.out, 15000);
    r.status = waitproc(r.proc, 5000);
    r.port = readfor(r.proc.port, 50);
}

std::string said(const std::string &out)
{
    size_t bar = out.find('|');
    std::string s = bar == std::string::npos ? out : out.substr(bar);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

void runall(const std::vector<menucase> &cases)
{
    std::vector<running> runs;
    for (const menucase &c : cases)
        runs.push_back(start(c));
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        collect(runs[i]);
        EXPECT_TRUE(exitedwith(runs[i].status, 0));
        EXPECT_EQ(said(runs[i].out), cases[i].said);
    }
}

const std::string VMENU = "RXVMENU(5, 10, 'Files', 'Mail', 'Logoff')";
const std::string HMENU = "RXHMENU(3, 1, 'Alfa', 'Beta')";

TEST(MenusRemote, VerticalMenuBytesOnThePort)
{
    running r = start({"", VMENU, DOWN + ENTER, ""});
    collect(r);
    EXPECT_EQ(said(r.out), "|Mail|ENTER|");
    EXPECT_EQ(r.port, vdrawn() + vplain(1) + vhigh(2) + vplain(2) + vhigh(2) + vcleared());
}

TEST(MenusRemote, HorizontalMenuBytesOnThePort)
{
    running r = start({"", HMENU, RIGHT + LEFT + ESCAPE, ""});
    collect(r);
    EXPECT_EQ(said(r.out), "|Alfa|ESCAPE|");
    EXPECT_EQ(r.port, hbar(3, 1, 1) + hbar(3, 1, 2) + hbar(3, 1, 1) + hclosing(3, 1));
}

TEST(MenusRemote, RowAndColumnTextAndMixedOperation)
{
    // Two characters of each are read; a blank before a digit is skipped and
    // text without digits is 0. In mixed operation the console gets a copy
    // of every line after the port, and keys still come from the port only.
    running texts = start({"", "RXVMENU(' 7', 'ab', 'X') RXHMENU('123', 1, 'Y')", ESCAPE + ESCAPE, ""});
    running mixed = start({"", "RXMODE('MIXED', 5) RXVMENU(5, 10, 'Files', 'Mail', 'Logoff')", DOWN + ENTER, ""});
    collect(texts);
    collect(mixed);
    EXPECT_EQ(said(texts.out), "|X Y|ESCAPE|");
    EXPECT_EQ(texts.port.substr(0, 6), ESC + "[7;0f");
    EXPECT_NE(texts.port.find(ESC + "[12;1f"), std::string::npos);
    std::string menu = vdrawn() + vplain(1) + vhigh(2) + vplain(2) + vhigh(2) + vcleared();
    EXPECT_EQ(said(mixed.out), "|OK Mail|ENTER|");
    EXPECT_EQ(mixed.port, menu);
    EXPECT_EQ(mixed.out.substr(0, menu.size()), menu);
}

TEST(MenusRemote, UTF8ConsoleCopyAndUntranslatedPort)
{
    running mixed =
        start({"", "RXMODE('MIXED', 5) RXVMENU(5, 10, 'Files', 'Mail', 'Logoff')", DOWN + ENTER, ""}, "utf8");
    collect(mixed);
    std::string menu = vdrawn() + vplain(1) + vhigh(2) + vplain(2) + vhigh(2) + vcleared();
    EXPECT_EQ(mixed.port, menu);
    std::string utf8;
    for (unsigned char c : menu) {
        if (c < 0x80)
            utf8 += (char)c;
        else if (c == 0xB3)
            utf8 += "\u2502";
        else if (c == 0xC4)
            utf8 += "\u2500";
        else if (c == 0xDA)
            utf8 += "\u250C";
        else if (c == 0xBF)
            utf8 += "\u2510";
        else if (c == 0xC0)
            utf8 += "\u2514";
        else if (c == 0xD9)
            utf8 += "\u2518";
        else
            ADD_FAILURE() << "unexpected byte " << (int)c;
    }
    EXPECT_EQ(mixed.out.substr(0, utf8.size()), utf8);
}

TEST(MenusRemote, KeyLoops)
{
    runall({
        {"vertical: down past the end", VMENU, DOWN + DOWN + DOWN + ENTER, "|Logoff|ENTER|"},
        {"vertical: up at the top", VMENU, UP + ENTER, "|Files|ENTER|"},
        {"vertical: keys that do nothing", VMENU, END + HOME + LEFT + "x" + ESCAPE, "|Logoff|ESCAPE|"},
        {"vertical: one item", "RXVMENU(2, 2, 'Solo')", UP + DOWN + END + ENTER, "|Solo|ENTER|"},
        {"vertical: empty item", "RXVMENU(2, 2, '', 'B')", ENTER, "||ENTER|"},
        {"horizontal: right past the end", HMENU, RIGHT + RIGHT + ENTER, "|Beta|ENTER|"},
        {"horizontal: keys that do nothing", HMENU, RIGHT + UP + DOWN + HOME + END + "q" + ENTER, "|Beta|ENTER|"},
        {"horizontal: one item", "RXHMENU(1, 1, 'Solo')", LEFT + RIGHT + ENTER, "|Solo|ENTER|"},
        {"fewer than three arguments: LASTKEY stays unset", "RXVMENU(1, 1) RXHMENU(1, 1)", "", "|ERROR ERROR|LASTKEY|"},
    });
}

TEST(MenusRemote, CallerGoneLeavesTheMenuAndFailsTheCall)
{
    const char *calls[] = {"RXVMENU(5, 10, 'Files', 'Mail', 'Logoff')", "RXHMENU(3, 1, 'Alfa', 'Beta')"};
    std::vector<running> runs;
    for (const char *call : calls) {
        runs.push_back(start({"", call, DOWN + RIGHT, ""}));
        shutsending(runs.back().proc.port);   // the caller hangs up
    }
    for (running &r : runs) {
        collect(r);
        // The failed call is a syntax condition with error 40 in the script.
        EXPECT_EQ(said(r.out), "|failed|USER GONE|40");
        EXPECT_EQ(r.port.find(BLACK), std::string::npos);   // never cleared
        EXPECT_NE(r.port.find(BLUE), std::string::npos);
    }
}

}   // namespace
