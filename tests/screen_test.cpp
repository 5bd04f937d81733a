// What a caller sees: a script draws a box, two lines and an input field on
// a real terminal emulator (tmux), the test types into the field and
// compares the captured screen with the expected picture.
//
// The script runs in remote mode as a door behind doorlisten, which plays
// the caller's line: the terminal is the caller's, and doorlisten shows the
// library's code page 437 bytes to the UTF-8 emulator.
#include "doorserver.h"
#include "proc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const SCRIPT = R"(
call RXMODE 'REMOTE', 3
call RXBOX 2, 3, 8, 30, 'FILL'
call RXLINETYPE 'D', 'D'
call RXLINE 10, 3, 10, 31, 7
call RXLINE 2, 40, 8, 40, 3
r = RXGETCHARS(5, 6, 12, 'hello')
k = LASTKEY
call RXGETCHAR
call RXGOTO 12, 3
call RXPUTCHARS '['r'] 'k
call RXGETCHAR
)";

const std::string FRAME_TOP = "\n"
                              "  ┌──────────────────────────┐         ║\n"
                              "  │                          │         ╬\n"
                              "  │                          │         ║\n";
const std::string FRAME_BOTTOM = "  │                          │         ╬\n"
                                 "  │                          │         ║\n"
                                 "  └──────────────────────────┘         ║\n"
                                 "\n"
                                 "  ╬══════╬══════╬══════╬══════\n"
                                 "\n";

TEST(Screen, BoxLinesAndFieldAsSeen)
{
    scriptpane t;
    t.startremote(SCRIPT);

    std::string seen;
    std::string drawn = FRAME_TOP + "  │  hello                   │         ║\n" + FRAME_BOTTOM;
    // The field is drawn with the cursor back on its first cell (row 5,
    // column 6).
    ASSERT_TRUE(t.waitscreen(drawn, "5,4\n", seen)) << seen << readfile(t.log.path);

    // END, " you", LEFT, LEFT, BACKSPACE, ENTER as the caller's terminal
    // sends them.
    t.sendhex("1b 5b 4b 20 79 6f 75 1b 5b 44 1b 5b 44 08 0d");
    std::string edited = FRAME_TOP + "  │  hello  ou               │         ║\n" + FRAME_BOTTOM;
    EXPECT_TRUE(t.waitscreen(edited, "11,4\n", seen)) << seen << t.cursor();

    t.sendhex("78");
    EXPECT_TRUE(t.waitscreen(edited + "  [hello  ou   ] ENTER\n", "", seen)) << seen;
}

}   // namespace

// On a UTF-8 terminal the library's own output is UTF-8: a box, a rule and a
// menu drawn on the local console come out as their Unicode frame
// characters with no relay in between, and the menu works as before.
TEST(ScreenTest, BoxAndMenuOnAUtf8ConsoleWithoutARelay)
{
    scriptpane s;
    s.startlocal("call RXBOX 2, 3, 8, 30, 'FILL'\n"
                 "call RXLINETYPE 'D', 'D'\n"
                 "call RXLINE 10, 3, 10, 31, 7\n"
                 "call RXLINETYPE 'S', 'S'\n"
                 "r = RXVMENU(12, 5, 'Files', 'Mail', 'Logoff')\n"
                 "call RXGOTO 20, 1\n"
                 "call RXPUTCHARS '['r'] 'lastkey\n"
                 "call RXGETCHAR\n");
    const std::string picture = "\n"
                                "  ┌──────────────────────────┐\n"
                                "  │                          │\n"
                                "  │                          │\n"
                                "  │                          │\n"
                                "  │                          │\n"
                                "  │                          │\n"
                                "  └──────────────────────────┘\n"
                                "\n"
                                "  ╬══════╬══════╬══════╬══════\n"
                                "\n"
                                "    ┌────────┐\n"
                                "    │ Files  │\n"
                                "    │ Mail   │\n"
                                "    │ Logoff │\n"
                                "    └────────┘\n";
    std::string seen;
    ASSERT_TRUE(s.waitscreen(picture, "", seen)) << seen;

    s.sendhex("1b 5b 42");   // down
    s.sendhex("0d");
    EXPECT_TRUE(s.waitscreen(picture.substr(0, picture.find("    ┌")), "", seen)) << seen;
    std::string shown;
    waituntil([&] { return !screenrow(shown = s.capture(), 20).empty(); });
    EXPECT_EQ(screenrow(shown, 20), "[Mail] ENTER") << shown;
}
