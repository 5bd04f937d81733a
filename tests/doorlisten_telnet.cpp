// The demo door for a caller with the real Debian telnet client in a real
// terminal emulator (tmux): a name typed and edited with Backspace, Enter
// choosing exactly one thing, a menu left with one ESC, the door left with
// one more, code page 437 frames shown as Unicode.
#include <gtest/gtest.h>

#include "doorserver.h"
#include "rexx.h"

#include <cstdio>

#if !defined(TELNET_PATH) || !defined(REGINA_PATH) || !defined(DOORSCRIPT)
#error "TELNET_PATH, REGINA_PATH and DOORSCRIPT must be given"
#endif

namespace {

TEST(DoorTelnet, TheDemoDoorWithTheTelnetClient)
{
    std::string env = rexxenvwords();
    doorserver s = startserver(
        {"-1", "--", "sh", "-c", "exec env " + env + " \"$0\" \"$1\" \"$2\"", REGINA_PATH, DOORSCRIPT, "{fd}"});
    ASSERT_NE(s.port, 0u);
    tmuxpane p;
    p.rows = 25;
    p.start(std::string(TELNET_PATH) + " 127.0.0.1 " + std::to_string(s.port));
    std::string seen;
    ASSERT_TRUE(p.waitfor("Hello, Guest.", seen)) << seen;
    EXPECT_NE(seen.find("Welcome to the KAVRO demo door"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\u2554\u2550\u2550"), std::string::npos) << seen;   // the double frame

    // Name: typed, one letter erased with Backspace, Enter takes it (had
    // Enter come as two keys, the field would have closed empty at once).
    p.keys("Right");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("Name:", seen)) << seen;
    p.text("Bobx");
    p.keys("BSpace");
    ASSERT_TRUE(p.waitfor("Name: Bob ", seen)) << seen;
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("Hello, Bob.", seen)) << seen;

    // The file menu: one ESC leaves it.
    p.keys("Left");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("GAMES.ZIP", seen)) << seen;
    p.keys("Escape");
    ASSERT_TRUE(p.waitfor("No file chosen.", seen)) << seen;

    // Enter chooses exactly one item: the second in the menu.
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("GAMES.ZIP", seen)) << seen;
    p.keys("Down");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("You chose GAMES.ZIP (ENTER).", seen)) << seen;

    // One ESC on the menu bar ends the door, which hangs up the caller.
    p.keys("Escape");
    ASSERT_TRUE(p.waitfor("Goodbye, Bob.", seen)) << seen;
    ASSERT_TRUE(p.waitfor("Connection closed by foreign host.", seen)) << seen;
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_NE(s.out.find(" utf8 "), std::string::npos) << s.out;
}

}   // namespace
