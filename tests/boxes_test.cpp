// Boxes, lines and line styles end to end: real scripts draw on a port that
// the test holds, and the test checks the exact bytes and what a terminal
// would show.
#include "rexx.h"
#include "screenmodel.h"

#include <gtest/gtest.h>
#include <string>

namespace {

const std::string ESC = "\x1b";
// Single-stroke set: vertical, horizontal, cross, corners TL BL TR BR.
const std::string V = "\xb3", H = "\xc4", X = "\xc5";
const std::string TL = "\xda", BL = "\xc0", TR = "\xbf", BR = "\xd9";
// These are the moves that end every box: two columns left and one row up from where the last
// corner left the cursor, so after a corner at (5, 20) it rests at row 4, column 19.
const std::string ENDMOVES = ESC + "[2D" + ESC + "[1A";

// Cursor position as ESC [ row ; col f, 1-based; at(2, 10) gives ESC[2;10f.
std::string at(int r, int c) { return ESC + "[" + std::to_string(r) + ";" + std::to_string(c) + "f"; }

std::string rep(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

struct drawn {
    int status;
    std::string results;   // what the script said, one answer per line
    std::string port;      // every byte drawn
};

// Runs the calls in remote mode on a port; calls say their answers.
drawn draw(const std::string &calls)
{
    rexxopts o;
    o.port = 5;
    // Every script first enters remote mode on port 5, so what it draws is what r.port holds.
    rexxresult r = runrexx("call RXMODE 'REMOTE', 5\n" + calls, o);
    drawn d{r.status, r.out, r.port};
    // Dropping the final newlines lets one answer compare as OK and several as answers joined by
    // newlines with none after the last.
    while (!d.results.empty() && d.results.back() == '\n')
        d.results.pop_back();
    return d;
}

// Feeds the bytes to a 25-row terminal model cols wide and gives rows first to last as text; the
// widest box needs cols of 100.
std::string picture(const std::string &bytes, int first, int last, int cols = 80)
{
    screenmodel s(25, cols);
    s.feed(bytes);
    return s.picture(first, last);
}

// Each row from top to bottom gets a vertical at the left and the right column. Then runs of right
// minus left (10) horizontals start at the left column of the top and bottom rows; the corners
// cover the ends later.
const std::string BOX_2_10_5_20 = at(2, 10) + V + at(2, 20) + V + at(3, 10) + V + at(3, 20) + V + at(4, 10) + V +
                                  at(4, 20) + V + at(5, 10) + V + at(5, 20) + V + at(2, 10) + rep(H, 10) + at(5, 10) +
                                  rep(H, 10);
// Corners come last, in the order top left, bottom left, top right, bottom right, which is why the
// bottom ones win on a one-row box.
const std::string CORNERS_2_10_5_20 = at(2, 10) + TL + at(5, 10) + BL + at(2, 20) + TR + at(5, 20) + BR + ENDMOVES;
// Only the inside rows 3 and 4 are blanked: 9 = 20 - 10 - 1 spaces from column 11, each run
// followed by one step back.
const std::string FILL_2_10_5_20 = at(3, 11) + rep(" ", 9) + ESC + "[D" + at(4, 11) + rep(" ", 9) + ESC + "[D";

TEST(Boxes, ExactBytes)
{
    // The flags are exact: 'FILL' and 'FILLED' fill, while 'fill', 'FIL' or a sixth argument draw
    // the plain box. A horizontal line stops one column before its end (3, 1 to 3, 11 is 10
    // cells), while a vertical one includes its end row.
    struct {
        const char *call, *result;
        std::string bytes;
    } cases[] = {
        {"RXBOX(2, 10, 5, 20)", "OK", BOX_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(2, 10, 5, 20, 'FILL')", "OK", BOX_2_10_5_20 + FILL_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(2, 10, 5, 20, 'FILLED')", "OK", BOX_2_10_5_20 + FILL_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(2, 10, 5, 20, 'fill')", "OK", BOX_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(2, 10, 5, 20, 'FIL')", "OK", BOX_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(2, 10, 5, 20, 'FILL', 'x')", "OK", BOX_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX('2', '10', 5, '205')", "OK", BOX_2_10_5_20 + CORNERS_2_10_5_20},
        {"RXBOX(3, 5, 3, 8)", "OK",
         at(3, 5) + V + at(3, 8) + V + at(3, 5) + rep(H, 3) + at(3, 5) + rep(H, 3) + at(3, 5) + TL + at(3, 5) + BL +
             at(3, 8) + TR + at(3, 8) + BR + ENDMOVES},
        {"RXBOX(2, 7, 4, 7, 'FILL')", "OK",
         at(2, 7) + V + at(2, 7) + V + at(3, 7) + V + at(3, 7) + V + at(4, 7) + V + at(4, 7) + V + at(2, 7) + at(4, 7) +
             at(3, 8) + ESC + "[D" + at(2, 7) + TL + at(4, 7) + BL + at(2, 7) + TR + at(4, 7) + BR + ENDMOVES},
        {"RXBOX(2, 7, 4, 8, 'FILL')", "OK",
         at(2, 7) + V + at(2, 8) + V + at(3, 7) + V + at(3, 8) + V + at(4, 7) + V + at(4, 8) + V + at(2, 7) + H +
             at(4, 7) + H + at(3, 8) + ESC + "[D" + at(2, 7) + TL + at(4, 7) + BL + at(2, 8) + TR + at(4, 8) + BR +
             ENDMOVES},
        {"RXLINE(3, 1, 3, 11, 5)", "OK", at(3, 1) + X + rep(H, 4) + X + rep(H, 4)},
        {"RXLINE(3, 1, 3, 11)", "OK", at(3, 1) + rep(H, 10)},
        {"RXLINE(3, 1, 3, 11, 5, 'x')", "OK", at(3, 1) + rep(H, 10)},
        {"RXLINE(3, 1, 3, 11, 0)", "OK", at(3, 1) + rep(H, 10)},
        {"RXLINE(3, 1, 12, 1, 5)", "OK",
         at(3, 1) + V + at(4, 1) + V + at(5, 1) + X + at(6, 1) + V + at(7, 1) + V + at(8, 1) + V + at(9, 1) + V +
             at(10, 1) + X + at(11, 1) + V + at(12, 1) + V},
        {"RXLINE(4, 2, 5, 2)", "OK", at(4, 2) + V + at(5, 2) + V},
        {"RXLINE(3, 1, 4, 2)", "OK", ""},   // shares neither row nor column
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.call);
        // Prefixing say makes the function's answer the script's output, which is compared with
        // result.
        drawn d = draw(std::string("say ") + c.call);
        EXPECT_TRUE(exitedwith(d.status, 0));
        EXPECT_EQ(d.results, c.result);
        EXPECT_EQ(d.port, c.bytes);
    }
}

TEST(Boxes, RefusedCallsDrawNothing)
{
    // Each refused call must still let the script exit with status 0, answer ERROR and leave the
    // port empty.
    const char *calls[] = {
        "RXBOX(5, 10, 2, 20)",    // bottom above top
        "RXBOX(2, 20, 5, 10)",    // left right of right
        "RXBOX(-1, 10, 5, 20)",   // negative coordinates
        "RXBOX(2, -5, 5, 20)",
        "RXBOX(1, 1, 2, 93)",   // 92 columns wide
        "RXBOX(1, 1, 2, 99)",
        "RXLINE(5, 10, 5, 10)",   // equal points
        "RXLINE(5, 10, 5, 4)",    // end left of start
        "RXLINE(9, 4, 3, 4)",     // end above start
        "RXLINE(5, 1, 5, 81)",    // 80 cells
        "RXLINE(-2, 1, -2, 8)",    "RXLINE(2, -1, 9, -1)",
        "RXLINE(3, 1, 3, 11, -5)",   // negative interval
        "RXLINE(3, 1, 9, 1, -5)",
    };
    for (const char *call : calls) {
        SCOPED_TRACE(call);
        drawn d = draw(std::string("say ") + call);
        EXPECT_TRUE(exitedwith(d.status, 0));
        EXPECT_EQ(d.results, "ERROR");
        EXPECT_EQ(d.port, "");
    }
}

TEST(Boxes, WidestBoxAndLongestLineAreWhole)
{
    // 91 columns is the widest box whose edge step fits the output buffer,
    // and 79 cells the longest line: both must arrive uncut.
    drawn d = draw("say RXBOX(1, 1, 2, 92)");
    EXPECT_EQ(d.results, "OK");
    // Corners at columns 1 and 92 leave 90 horizontals between them; the model is 100 columns
    // wide, so column 92 is not cut at the edge.
    EXPECT_EQ(picture(d.port, 1, 2, 100), "┌" + rep("─", 90) + "┐\n└" + rep("─", 90) + "┘\n");

    d = draw("say RXLINE(1, 1, 1, 80, 10)");
    EXPECT_EQ(d.results, "OK");
    // Column 1 to 80 is 79 cells: seven runs of a cross and nine horizontals (70 cells), then a
    // cross and eight more.
    std::string run = rep(X + rep(H, 9), 7) + X + rep(H, 8);
    EXPECT_EQ(d.port, at(1, 1) + run);
}

TEST(Boxes, PicturesOfTheDocumentedShapes)
{
    struct {
        const char *call, *picture;
        int first, last;
    } cases[] = {
        {"RXBOX(2, 10, 5, 20)",
         "         ┌─────────┐\n"
         "         │         │\n"
         "         │         │\n"
         "         └─────────┘\n",
         2, 5},
        // A one-row box shows the bottom corners, drawn after the top ones.
        {"RXBOX(3, 5, 3, 8)", "    └──┘\n", 3, 3},
        // left = right: the right-hand corners win that column.
        {"RXBOX(2, 7, 4, 7, 'FILL')", "      ┐\n      │\n      ┘\n", 2, 4},
        {"RXLINE(3, 1, 3, 11, 5)", "┼────┼────\n", 3, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.call);
        drawn d = draw(std::string("say ") + c.call);
        EXPECT_EQ(picture(d.port, c.first, c.last), c.picture);
    }
}

TEST(Boxes, FillBlanksTheInside)
{
    // Six rows of 30 x come first, so the picture shows which cells the box overwrote and that the
    // fill blanks only the inside.
    drawn d = draw("do r = 1 to 6; call RXGOTO r, 1; call RXPUTCHARS copies('x', 30); end\n"
                   "say RXBOX(2, 10, 5, 20, 'FILL')");
    EXPECT_EQ(d.results, "OK");
    screenmodel s;
    s.feed(d.port);
    EXPECT_EQ(s.picture(1, 6), std::string(30, 'x') + "\n" +
                                   "xxxxxxxxx┌─────────┐xxxxxxxxxx\n"
                                   "xxxxxxxxx│         │xxxxxxxxxx\n"
                                   "xxxxxxxxx│         │xxxxxxxxxx\n"
                                   "xxxxxxxxx└─────────┘xxxxxxxxxx\n" +
                                   std::string(30, 'x') + "\n");
    // The cursor ends one row above and one column left of the last corner.
    EXPECT_EQ(s.row, 4);
    EXPECT_EQ(s.col, 19);
}

TEST(Boxes, LineTypes)
{
    struct {
        const char *v, *h, *picture;
    } cases[] = {
        {"S", "S", "┌─┐\n│ │\n└─┘\n┼─┼\n"},
        {"S", "D", "╒═╕\n│ │\n╘═╛\n╪═╪\n"},
        {"D", "S", "╓─╖\n║ ║\n╙─╜\n╫─╫\n"},
        {"D", "D", "╔═╗\n║ ║\n╚═╝\n╬═╬\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.v) + c.h);
        // Each vertical and horizontal choice draws a 3 by 3 box and a 3-cell line with a cross
        // every 2 columns, as rows 1 to 4 of one picture.
        drawn d = draw(std::string("say RXLINETYPE('") + c.v + "', '" + c.h + "')\n" +
                       "say RXBOX(1, 1, 3, 3)\nsay RXLINE(4, 1, 4, 4, 2)");
        EXPECT_EQ(d.results, "OK\nOK\nOK");
        EXPECT_EQ(picture(d.port, 1, 4), c.picture);
    }
}

TEST(Boxes, LineTypeChecksAnswerTheLastFailure)
{
    struct {
        // When several checks fail, the later one answers: 'SX', 'DD' fails on both arguments and
        // answers ERROR 3, not 2.
        const char *args, *result;
    } cases[] = {
        {"'D', 'S'", "OK"},       {"'s', 'S'", "ERROR 4"},  {"'S', 'd'", "ERROR 5"},   {"'S', 'S', 'S'", "ERROR 1"},
        {"'X', 'Y'", "ERROR 5"},  {"'S'", "ERROR 5"},       {"", "ERROR 5"},           {", 'S'", "ERROR 4"},
        {"'SS', 'S'", "ERROR 2"}, {"'S', 'DD'", "ERROR 3"}, {"'SX', 'DD'", "ERROR 3"}, {"'', 'S'", "ERROR 4"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args);
        // A refused choice keeps the double set chosen first.
        drawn d = draw(std::string("call RXLINETYPE 'D', 'D'\nsay RXLINETYPE(") + c.args + ")\ncall RXBOX 1, 1, 2, 2");
        EXPECT_EQ(d.results, c.result);
        // A refused call leaves the double set in place, while the one accepted case ('D', 'S')
        // shows double verticals with single horizontals.
        std::string expect = std::string(c.result) == "OK" ? "╓╖\n╙╜\n" : "╔╗\n╚╝\n";
        EXPECT_EQ(picture(d.port, 1, 2), expect);
    }
}

TEST(Boxes, EachProcessStartsWithSingleStrokes)
{
    // Each draw is a separate process: the double set chosen in the first must not carry into the
    // second, which draws single strokes.
    drawn d = draw("call RXLINETYPE 'D', 'D'");
    EXPECT_TRUE(exitedwith(d.status, 0));
    d = draw("call RXBOX 1, 1, 2, 2");
    EXPECT_EQ(picture(d.port, 1, 2), "┌┐\n└┘\n");
}

}   // namespace
