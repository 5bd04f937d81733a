// What a caller sees of both menus on a real terminal emulator (tmux), before
// and after a selection. The scripts run in remote mode as doors behind
// doorlisten (the caller's line, showing code page 437 to the UTF-8 emulator).
#include "doorserver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The pane runs body for a remote caller, then waits for one more key.
void startmenu(scriptpane &s, const std::string &body)
{
    s.startremote("call RXMODE 'REMOTE', 3\n" + body + "\ncall RXGETCHAR\n");
}

// The text that stands in inverse video on a row of an attribute capture.
std::string inverse(const std::string &line)
{
    size_t on = line.find("\x1b[7m");
    if (on == std::string::npos)
        return "";
    size_t from = on + 4, to = line.find('\x1b', from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const char *const DOWN = "1b 5b 42", *const RIGHT = "1b 5b 43", *const ENTER = "0d";

TEST(MenusScreen, VerticalMenuBeforeAndAfterASelection)
{
    scriptpane s;
    startmenu(s, "r = RXVMENU(3, 5, 'Files', 'Mail', 'Logoff')\n"
                 "call RXGOTO 12, 1\ncall RXPUTCHARS '['r'] 'lastkey");
    const std::string menu = "\n\n"
                             "    ┌────────┐\n"
                             "    │ Files  │\n"
                             "    │ Mail   │\n"
                             "    │ Logoff │\n"
                             "    └────────┘\n";
    std::string seen;
    ASSERT_TRUE(s.waitscreen(menu, "", seen)) << seen;
    EXPECT_EQ(inverse(screenrow(s.attributes(), 4)), " Files  ");

    s.sendhex(DOWN);
    waituntil([&] { return !inverse(screenrow(s.attributes(), 5)).empty(); });
    std::string shown = s.attributes();
    EXPECT_EQ(inverse(screenrow(shown, 4)), "");
    EXPECT_EQ(inverse(screenrow(shown, 5)), " Mail   ");
    EXPECT_TRUE(s.waitscreen(menu, "", seen)) << seen;   // the text did not move

    s.sendhex(ENTER);
    // The menu is gone; the result and the key are shown below it.
    EXPECT_TRUE(s.waitscreen("\n\n\n\n\n\n\n\n\n\n\n[Mail] ENTER", "", seen)) << seen;
    // Its rows are left on a black background.
    std::string after = s.attributes();
    for (int r = 3; r <= 7; r++) {
        SCOPED_TRACE(r);
        EXPECT_NE(screenrow(after, r).find("\x1b[40m"), std::string::npos) << screenrow(after, r);
    }
}

TEST(MenusScreen, HorizontalMenuBeforeAndAfterASelection)
{
    scriptpane s;
    startmenu(s, "r = RXHMENU(2, 1, 'Alfa', 'Beta', 'Gamma')\n"
                 "call RXGOTO 12, 1\ncall RXPUTCHARS '['r'] 'lastkey");
    const std::string bar = "\n    Alfa    Beta    Gamma\n";
    std::string seen;
    ASSERT_TRUE(s.waitscreen(bar, "", seen)) << seen;
    EXPECT_EQ(inverse(screenrow(s.attributes(), 2)), " Alfa ");

    s.sendhex(RIGHT);
    waituntil([&] { return inverse(screenrow(s.attributes(), 2)) == " Beta "; });
    EXPECT_EQ(inverse(screenrow(s.attributes(), 2)), " Beta ");
    EXPECT_TRUE(s.waitscreen(bar, "", seen)) << seen;   // the items did not move

    s.sendhex(ENTER);
    // The bar stays, without a highlight.
    EXPECT_TRUE(s.waitscreen(bar + "\n\n\n\n\n\n\n\n\n[Beta] ENTER", "", seen)) << seen;
    std::string after = s.attributes();
    EXPECT_EQ(inverse(screenrow(after, 2)), "");
    EXPECT_NE(screenrow(after, 2).find("\x1b[44m"), std::string::npos);   // still on blue
}

}   // namespace
