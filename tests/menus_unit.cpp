// The menus' drawing, key loops and click rules, driven key by key through a
// recording stand-in of the frame and compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menus_expect.h"
#include "menus_fakes.h"

namespace {

using namespace menus;

// Only the name is set; row and column stay 0 and gone stays false, so a plain key never moves the
// mouse position.
fakekey key(const char *name) { return fakekey{name}; }
// Rows and columns are counted from 0, so click(7, 10) lands on the third item line of the
// vertical menu drawn at row 5, column 10.
fakekey click(int row, int col) { return fakekey{"BUTTON_1", row, col}; }
fakekey rightclick(int row, int col) { return fakekey{"BUTTON_2", row, col}; }
// The fake reads this key's name, then marks the caller gone. The menu therefore sees the caller
// go on this read and never acts on the key.
fakekey gone(const char *name) { return fakekey{name, 0, 0, true}; }

// One menu call's outcome. rc is only set by the call itself.
struct run {
    std::string result;
    APIRET rc;
};

// Each call starts from a freshly loaded state. fakecall's result buffer starts as "untouched", so
// a call that never sets a result returns that text. When the listed keys run out, the fake makes
// the caller go rather than letting the loop wait forever.
run play(kavrofunction fn, const std::vector<const char *> &args, const std::vector<fakekey> &keys)
{
    fakereset();
    fake.keys.assign(keys.begin(), keys.end());
    run r;
    r.result = fakecall(fn, args, &r.rc);
    return r;
}

// ---------------------------------------------------------------- vertical

const std::vector<const char *> VARGS = {"5", "10", "Files", "Mail", "Logoff"};

TEST(VerticalMenu, DrawsRedrawsAndClearsLineByLine)
{
    // Five lines draw the menu. Each later key rewrites the old current line plain and the new one
    // highlighted. ENTER does this too even though nothing moves, and only then clears rows 5 to
    // 9.
    run r = play(RXVMENU, VARGS, {key("DOWN"), key("ENTER")});
    std::vector<std::string> expect = {VTOP,      vhigh(1),  vplain(2), vplain(3), VBOTTOM,   // the menu
                                       vplain(1), vhigh(2),                                   // DOWN
                                       vplain(2), vhigh(2),   // ENTER rewrites, then ends
                                       vclear(5), vclear(6), vclear(7), vclear(8), vclear(9)};
    EXPECT_EQ(fake.writes, expect);
    EXPECT_EQ(r.result, "Mail");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(fake.vars["LASTKEY"], "ENTER");
}

// Unlike ENTER, these two end the loop before any rewrite. That is 5 drawn + 2 for DOWN + 5
// cleared = 12 writes, and index 7 is the first clear. The position 20, 70 lies outside the menu
// and is shown to have no effect.
TEST(VerticalMenu, EscapeAndRightButtonEndWithoutRedraw)
{
    for (const char *k : {"ESCAPE", "BUTTON_2"}) {
        SCOPED_TRACE(k);
        run r = play(RXVMENU, VARGS, {key("DOWN"), fakekey{k, 20, 70}});
        ASSERT_EQ(fake.writes.size(), 5u + 2u + 5u);
        EXPECT_EQ(fake.writes[7], vclear(5));
        EXPECT_EQ(r.result, "Mail");
        EXPECT_EQ(fake.vars["LASTKEY"], k);
    }
}

// One scripted run of the vertical menu with VARGS: the keys to play, the expected result and the
// expected LASTKEY.
struct vcase {
    const char *what;
    std::vector<fakekey> keys;
    const char *result;
    const char *lastkey;
};

// Item rows are 5 to 7 counted from 0; the columns between the frame lines
// are 10 to 17 (the frame lines stand at 9 and 18).
const vcase VCASES[] = {
    {"enter at once", {key("ENTER")}, "Files", "ENTER"},
    {"down twice", {key("DOWN"), key("DOWN"), key("ENTER")}, "Logoff", "ENTER"},
    {"down stops at the last", {key("DOWN"), key("DOWN"), key("DOWN"), key("DOWN"), key("ENTER")}, "Logoff", "ENTER"},
    {"up stops at the first", {key("UP"), key("ENTER")}, "Files", "ENTER"},
    {"end, then up", {key("END"), key("UP"), key("ENTER")}, "Mail", "ENTER"},
    {"keys that do nothing",
     {key("DOWN"), key("HOME"), key("LEFT"), key("RIGHT"), key("PAGEUP"), key("PAGEDOWN"), key("x"), key("ANSI"),
      key("ENTER")},
     "Mail",
     "ENTER"},
    {"a typed E is not ENTER", {key("E"), key("ESCAPE")}, "Files", "ESCAPE"},
    {"escape after moving", {key("END"), key("ESCAPE")}, "Logoff", "ESCAPE"},
    {"click highlights", {click(7, 10), key("ENTER")}, "Logoff", "ENTER"},
    {"same cell twice ends", {click(6, 17), click(6, 17)}, "Mail", "BUTTON_1"},
    {"second click after arrows", {click(7, 12), key("UP"), key("UP"), click(7, 12)}, "Logoff", "BUTTON_1"},
    {"other cell of the item moves the memory", {click(7, 10), click(7, 11), key("UP"), key("ENTER")}, "Mail", "ENTER"},
    {"other cell, then that cell again", {click(7, 10), click(7, 11), click(7, 11)}, "Logoff", "BUTTON_1"},
    {"left frame line", {click(6, 9), click(6, 9), key("ENTER")}, "Files", "ENTER"},
    {"right frame line", {click(6, 18), click(6, 18), key("ENTER")}, "Files", "ENTER"},
    {"top border", {click(4, 12), click(4, 12), key("ENTER")}, "Files", "ENTER"},
    {"bottom border", {click(8, 12), click(8, 12), key("ENTER")}, "Files", "ENTER"},
    {"far outside", {click(20, 60), key("ENTER")}, "Files", "ENTER"},
    {"outside click keeps the memory", {click(7, 10), click(20, 60), click(7, 10)}, "Logoff", "BUTTON_1"},
};

// Every case must end on its own keys, before ranout. Whatever ends it, the last write clears row
// 9, the bottom frame line (5 + 3 items + 1).
TEST(VerticalMenu, KeysAndClicks)
{
    for (const vcase &c : VCASES) {
        SCOPED_TRACE(c.what);
        run r = play(RXVMENU, VARGS, c.keys);
        EXPECT_FALSE(fake.ranout);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(fake.vars["LASTKEY"], c.lastkey);
        ASSERT_GE(fake.writes.size(), 5u);
        EXPECT_EQ(fake.writes.back(), vclear(9));
    }
}

// "x" moves nothing yet still costs two writes (item 1 plain, then item 1 highlighted). END writes
// item 1 plain, then item 3 highlighted. ESCAPE adds none, giving 5 + 4 + 5.
TEST(VerticalMenu, EveryKeyRewritesThePreviousAndTheCurrentLine)
{
    play(RXVMENU, VARGS, {key("x"), key("END"), key("ESCAPE")});
    ASSERT_EQ(fake.writes.size(), 5u + 4u + 5u);
    EXPECT_EQ(fake.writes[5], vplain(1));
    EXPECT_EQ(fake.writes[6], vhigh(1));
    EXPECT_EQ(fake.writes[7], vplain(1));
    EXPECT_EQ(fake.writes[8], vhigh(3));
}

TEST(VerticalMenu, OneItemAndEmptyItems)
{
    // One item gives 3 drawn lines. The four keys give two writes each, ENTER included, and there
    // are 3 cleared rows, making 14.
    run r = play(RXVMENU, {"1", "1", "Only"}, {key("UP"), key("DOWN"), key("END"), key("ENTER")});
    EXPECT_EQ(r.result, "Only");
    EXPECT_EQ(fake.writes.size(), 3u + 8u + 3u);

    // The width comes from the longest item, "ab". The empty first item is therefore padded to
    // four blanks between the frame lines: one margin, two fill and one margin.
    r = play(RXVMENU, {"2", "3", "", "ab"}, {key("ENTER")});
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(fake.vars["LASTKEY"], "ENTER");
    ASSERT_GE(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes[1], at(3, 3) + "\xB3" + INVERSE + "    " + RESET + BLUE + "\xB3");

    // With only empty items the width is 0, and the top line is the corner, two horizontal lines
    // and the other corner.
    r = play(RXVMENU, {"2", "3", "", ""}, {key("DOWN"), key("ENTER")});
    EXPECT_EQ(r.result, "");
    ASSERT_GE(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0], at(2, 3) + BLUE + "\xDA\xC4\xC4\xBF");
}

// Only the cursor position of the first write is compared. These cases pin the parsing: a leading
// blank or tab is skipped, text without digits gives 0, "123" and "456" give 12 and 45, and "-1"
// comes out as 65535.
TEST(VerticalMenu, RowAndColumnText)
{
    struct {
        const char *row, *col;
        std::string top;
    } cases[] = {
        {" 7", "2", at(7, 2)},     {"7", "\t9", at(7, 9)},
        {"ab", "", at(0, 0)},      {"123", "456", at(12, 45)},   // two characters are read
        {"-1", "1", at(65535, 1)},                               // rows are 16-bit
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.row) + "," + c.col);
        play(RXVMENU, {c.row, c.col, "A"}, {key("ESCAPE")});
        ASSERT_FALSE(fake.writes.empty());
        EXPECT_EQ(fake.writes[0].substr(0, c.top.size()), c.top);
    }
}

// The gone read sets LASTKEY to "USER GONE" and makes the call fail with CALLER_GONE without a
// result. Nothing is cleared, so the writes stop after the DOWN rewrite.
TEST(VerticalMenu, CallerGoneLeavesTheMenuDrawn)
{
    run r = play(RXVMENU, VARGS, {key("DOWN"), gone("x")});
    EXPECT_EQ(r.rc, CALLER_GONE);
    EXPECT_EQ(r.result, "untouched");
    EXPECT_EQ(fake.vars["LASTKEY"], "USER GONE");
    EXPECT_EQ(fake.writes.size(), 5u + 2u);
}

// A refused call still returns rc 0, but its result is "ERROR". It writes nothing and leaves
// LASTKEY unset. These cases allow an item of 75 characters and refuse one of 76, as well as any
// call with fewer than three arguments.
TEST(VerticalMenu, CallsOutsideTheBuffersAreRefused)
{
    std::string wide(76, 'w'), widest(75, 'w');
    struct {
        std::vector<const char *> args;
        const char *result;
    } cases[] = {
        {{}, "ERROR"},
        {{"1", "1"}, "ERROR"},
        {{"1", "1", wide.c_str()}, "ERROR"},
        {{"1", "1", "a", wide.c_str()}, "ERROR"},
        {{"1", "1", widest.c_str()}, widest.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size());
        run r = play(RXVMENU, c.args, {key("ENTER")});
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.rc, 0u);
        if (std::string(c.result) == "ERROR") {
            EXPECT_TRUE(fake.writes.empty());
            EXPECT_EQ(fake.vars.count("LASTKEY"), 0u);
        }
    }
}

TEST(VerticalMenu, LeftOutItemCountsAsEmpty)
{
    // fakecall passes a left-out argument with length 0, and the menu treats it as an empty item.
    run r = play(RXVMENU, {"1", "1", nullptr, "abc"}, {key("ENTER")});
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(fake.vars["LASTKEY"], "ENTER");
}

// -------------------------------------------------------------- horizontal

// The bar with two items of four characters at row 3, column 1.
const std::vector<const char *> HARGS = {"3", "1", "Alfa", "Beta"};

TEST(HorizontalMenu, DrawsTheWholeBarEveryPassAndLeavesItPlain)
{
    // The whole bar is written once at the start and once per key. UP does not move, so the second
    // and third writes are identical. ENTER writes the bar once more without a highlight.
    run r = play(RXHMENU, HARGS, {key("RIGHT"), key("UP"), key("ENTER")});
    std::vector<std::string> expect = {hbar(3, 1, 1), hbar(3, 1, 2), hbar(3, 1, 2), hclosing(3, 1)};
    EXPECT_EQ(fake.writes, expect);
    EXPECT_EQ(r.result, "Beta");
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(fake.vars["LASTKEY"], "ENTER");
    // 80 columns while interactive, 79 when closed.
    EXPECT_EQ(hbar(3, 1, 1).size() - at(3, 1).size() - BLUE.size() - 13, 80u);
    EXPECT_EQ(hclosing(3, 1).size() - at(3, 1).size() - BLUE.size(), 79u);
}

// One scripted horizontal run. Unlike vcase it carries its own arguments.
struct hcase {
    const char *what;
    std::vector<const char *> args;
    std::vector<fakekey> keys;
    const char *result;
    const char *lastkey;
};

// Texts at mouse columns 4 to 7 and 12 to 15; zones 0 to 9 and 10 to 17;
// 18 up to the fill position 33 hit the current item; the bar is row 2.
const hcase HCASES[] = {
    {"enter at once", HARGS, {key("ENTER")}, "Alfa", "ENTER"},
    {"right stops at the last", HARGS, {key("RIGHT"), key("RIGHT"), key("ENTER")}, "Beta", "ENTER"},
    {"left stops at the first", HARGS, {key("LEFT"), key("ENTER")}, "Alfa", "ENTER"},
    {"keys that do nothing",
     HARGS,
     {key("RIGHT"), key("UP"), key("DOWN"), key("HOME"), key("END"), key("z"), key("ENTER")},
     "Beta",
     "ENTER"},
    {"escape", HARGS, {key("RIGHT"), key("ESCAPE")}, "Beta", "ESCAPE"},
    {"right button anywhere", HARGS, {key("RIGHT"), rightclick(20, 70)}, "Beta", "BUTTON_2"},
    {"one item", {"1", "1", "Solo"}, {key("LEFT"), key("RIGHT"), key("ENTER")}, "Solo", "ENTER"},
    {"column 0 is item 1", HARGS, {key("RIGHT"), click(2, 0), click(2, 0)}, "Alfa", "BUTTON_1"},
    {"column 9 is item 1", HARGS, {key("RIGHT"), click(2, 9), click(2, 9)}, "Alfa", "BUTTON_1"},
    {"column 10 is item 2", HARGS, {click(2, 10), click(2, 10)}, "Beta", "BUTTON_1"},
    {"column 17 is item 2", HARGS, {click(2, 17), click(2, 17)}, "Beta", "BUTTON_1"},
    {"column 18 is the current item", HARGS, {click(2, 18), click(2, 18)}, "Alfa", "BUTTON_1"},
    {"column 33 is the current item", HARGS, {key("RIGHT"), click(2, 33), click(2, 33)}, "Beta", "BUTTON_1"},
    {"column 34 is ignored", HARGS, {click(2, 34), click(2, 34), key("ENTER")}, "Alfa", "ENTER"},
    {"another row is ignored", HARGS, {click(3, 12), click(3, 12), key("ENTER")}, "Alfa", "ENTER"},
    {"first click only highlights", HARGS, {click(2, 12), key("ENTER")}, "Beta", "ENTER"},
    {"second click after arrows", HARGS, {click(2, 12), key("LEFT"), click(2, 12)}, "Beta", "BUTTON_1"},
    {"ignored click keeps the memory", HARGS, {click(2, 12), click(2, 50), click(2, 12)}, "Beta", "BUTTON_1"},
    {"bar at column 20 keeps the zones", {"3", "20", "Alfa", "Beta"}, {click(2, 12), click(2, 12)}, "Beta", "BUTTON_1"},
    {"bar at column 20, its own text", {"3", "20", "Alfa", "Beta"}, {click(2, 32), click(2, 32)}, "Alfa", "BUTTON_1"},
};

// There is exactly one write per key plus the first bar. An ending key's write is the closing bar,
// so {ENTER} alone gives 2.
TEST(HorizontalMenu, KeysAndClicks)
{
    for (const hcase &c : HCASES) {
        SCOPED_TRACE(c.what);
        run r = play(RXHMENU, c.args, c.keys);
        // Zones are counted from column 0 whatever the bar's column. With the bar at column 20,
        // Beta's text covers mouse columns 31 to 34. Column 32 still falls in the current-item
        // range, so it picks Alfa.
        EXPECT_FALSE(fake.ranout);
        EXPECT_EQ(r.rc, 0u);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(fake.vars["LASTKEY"], c.lastkey);
        EXPECT_EQ(fake.writes.size(), c.keys.size() + 1);
    }
}

TEST(HorizontalMenu, HighlightDoesNotShiftItems)
{
    play(RXHMENU, {"1", "1", "a", "bb", "ccc"}, {key("RIGHT"), key("RIGHT"), key("ESCAPE")});
    ASSERT_EQ(fake.writes.size(), 4u);
    std::string lead = at(1, 1) + BLUE;
    std::string hl = INVERSE, rs = RESET + BLUE;
    EXPECT_EQ(fake.writes[0], lead + "   " + hl + " a " + rs + "   bb    ccc" + std::string(62, ' '));
    EXPECT_EQ(fake.writes[1], lead + "    a   " + hl + " bb " + rs + "   ccc" + std::string(62, ' '));
    EXPECT_EQ(fake.writes[2], lead + "    a    bb   " + hl + " ccc " + rs + std::string(61, ' '));
    EXPECT_EQ(fake.writes[3], lead + "    a    bb    ccc" + std::string(61, ' '));
}

TEST(HorizontalMenu, CallerGoneLeavesTheHighlightedBar)
{
    // The gone read follows RIGHT. No closing bar is written, so the last write still shows Beta
    // highlighted and the result stays "untouched".
    run r = play(RXHMENU, HARGS, {key("RIGHT"), gone("q")});
    EXPECT_EQ(r.rc, CALLER_GONE);
    EXPECT_EQ(r.result, "untouched");
    EXPECT_EQ(fake.vars["LASTKEY"], "USER GONE");
    ASSERT_EQ(fake.writes.size(), 2u);
    EXPECT_EQ(fake.writes.back(), hbar(3, 1, 2));
}

TEST(HorizontalMenu, CallsOutsideTheBuffersAreRefused)
{
    // 4 x N + total length: 19 items of one character use 95; 15 of one use 75.
    std::vector<const char *> nineteen = {"1", "1"}, fifteen = {"1", "1"};
    for (int i = 0; i < 19; i++)
        nineteen.push_back("x");
    for (int i = 0; i < 15; i++)
        fifteen.push_back("y");
    // A single item costs 4 + its length: 75 characters make 79 and are accepted, while 76 make 80
    // and are refused.
    std::string fits(75, 'f'), over(76, 'o');
    struct {
        std::vector<const char *> args;
        const char *result;
    } cases[] = {
        {{}, "ERROR"},
        {{"1", "1"}, "ERROR"},
        {nineteen, "ERROR"},
        {{"1", "1", over.c_str()}, "ERROR"},
        {{"1", "1", fits.c_str()}, fits.c_str()},
        {fifteen, "y"},
    };
    // Only the written output is checked for refused calls here; LASTKEY is not checked. With
    // fifteen items ENTER returns the first, "y".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.size());
        run r = play(RXHMENU, c.args, {key("ENTER")});
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.rc, 0u);
        if (std::string(c.result) == "ERROR") {
            EXPECT_TRUE(fake.writes.empty());
        }
    }
}

}   // namespace
