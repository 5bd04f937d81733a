// Boxes and lines: RXLINETYPE chooses the stroke set, RXBOX draws a frame,
// RXLINE a horizontal or vertical rule. Every piece is positioned with an
// ANSI cursor sequence and sent with its own writeout, so the remote caller
// and the local copy see the same bytes in the same pieces.
#include <cassert>
#include <cstdio>
#include <cstring>

#include "ansiout.h"
#include "kavro.h"

namespace {

static_assert(sizeof cp437strokes[0] == sizeof linechars, "one stroke set fills linechars");

// The edge step sends two runs and two cursor positionings in one piece of
// output; at most 91 columns keep it inside outbuf (2 * 91 + 2 * 8 = 198).
constexpr int BOX_MAXWIDTH = 91;
// A horizontal line is built in a run of 80 bytes: at most 79 cells.
constexpr int LINE_MAXCELLS = 79;
static_assert(2 * BOX_MAXWIDTH + 2 * 8 < (int)sizeof outbuf, "box edge step fits outbuf");

// Number of characters the script passed as argument i (0 when omitted).
size_t arglength(ULONG argc, const RXSTRING *argv, unsigned i)
{
    if (argomitted(argc, argv, i))
        return 0;
    return argv[i - 1].strlength;
}

// Stroke letter of argument i: its first character, or 0 when it is empty.
char argletter(ULONG argc, const RXSTRING *argv, unsigned i)
{
    char field[2];
    argtext(field, sizeof field, argc, argv, i);
    return field[0];
}

bool isstroke(char c) { return c == 'S' || c == 'D'; }

// Sends one character at (row, col), both assumed not negative.
void putcell(int row, int col, unsigned char c)
{
    assert(row >= 0 && col >= 0);
    piecebegin();
    piecegoto((unsigned)row, (unsigned)col);
    piecechar(c);
    writeout();
}

}   // namespace

// RXLINETYPE(vertical, horizontal): "S" or "D" each. Every check that fails
// overwrites the error number, so the answer names the last one that failed.
KAVRO_FUNCTION(RXLINETYPE)
{
    (void)fname;
    (void)qname;
    unsigned error = 0;
    if (argc != 2)
        error = 1;
    if (arglength(argc, argv, 1) != 1)
        error = 2;
    if (arglength(argc, argv, 2) != 1)
        error = 3;
    char vertical = argletter(argc, argv, 1);
    char horizontal = argletter(argc, argv, 2);
    if (!isstroke(vertical))
        error = 4;
    if (!isstroke(horizontal))
        error = 5;
    if (error != 0) {
        char answer[16];
        snprintf(answer, sizeof answer, "ERROR %u", error);
        return setresult(retstr, answer);
    }
    int set = (vertical == 'D') * 2 + (horizontal == 'D');
    memcpy(linechars, cp437strokes[set], sizeof linechars);
    return setresult(retstr, "OK");
}

// RXBOX(top, left, bottom, right [, "FILL"]): sides row by row, then the top
// and bottom edges, the blanked inside, the corners last (so they win where
// pieces overlap), and the cursor left one up and one left of the last corner.
KAVRO_FUNCTION(RXBOX)
{
    (void)fname;
    (void)qname;
    int top = argnumber(argc, argv, 1);
    int left = argnumber(argc, argv, 2);
    int bottom = argnumber(argc, argv, 3);
    int right = argnumber(argc, argv, 4);
    bool fill = argc == 5 && argkeyword(argc, argv, 5, "FILL");
    if (bottom < top || left > right)
        return setresult(retstr, "ERROR");
    if (top < 0 || left < 0 || right - left > BOX_MAXWIDTH)
        return setresult(retstr, "ERROR");

    const unsigned char *lc = linechars;
    int w = right - left;
    for (int r = top; r <= bottom; r++) {
        piecebegin();
        piecegoto((unsigned)r, (unsigned)left);
        piecechar(lc[LC_V]);
        piecegoto((unsigned)r, (unsigned)right);
        piecechar(lc[LC_V]);
        writeout();
    }

    piecebegin();
    piecegoto((unsigned)top, (unsigned)left);
    piecerun(lc[LC_H], (size_t)w);
    piecegoto((unsigned)bottom, (unsigned)left);
    piecerun(lc[LC_H], (size_t)w);
    writeout();

    if (fill) {
        for (int r = top + 1; r <= bottom - 1; r++) {
            piecebegin();
            piecegoto((unsigned)r, (unsigned)(left + 1));
            piecerun(' ', w >= 2 ? (size_t)(w - 1) : 0);
            piecetext(ANSI_LEFT);
            writeout();
        }
    }

    putcell(top, left, lc[LC_TL]);
    putcell(bottom, left, lc[LC_BL]);
    putcell(top, right, lc[LC_TR]);
    putcell(bottom, right, lc[LC_BR]);
    piecebegin();
    piecemove(2, 'D');
    writeout();
    piecebegin();
    piecemove(1, 'A');
    writeout();
    return setresult(retstr, "OK");
}

// RXLINE(row1, col1, row2, col2 [, interval]): a horizontal line stops one
// cell short of col2 and marks crosses from col1 on; a vertical line includes
// row2 and marks crosses on the rows that are multiples of the interval.
KAVRO_FUNCTION(RXLINE)
{
    (void)fname;
    (void)qname;
    int row1 = argnumber(argc, argv, 1);
    int col1 = argnumber(argc, argv, 2);
    int row2 = argnumber(argc, argv, 3);
    int col2 = argnumber(argc, argv, 4);
    int s = argc == 5 ? argnumber(argc, argv, 5) : 0;
    if ((row1 == row2 && col2 <= col1) || (col1 == col2 && row2 <= row1))
        return setresult(retstr, "ERROR");
    if (row1 < 0 || col1 < 0 || row2 < 0 || col2 < 0 || s < 0)
        return setresult(retstr, "ERROR");
    if (row1 == row2 && col2 - col1 > LINE_MAXCELLS)
        return setresult(retstr, "ERROR");

    const unsigned char *lc = linechars;
    if (row1 == row2) {
        int w = col2 - col1;
        piecebegin();
        piecegoto((unsigned)row1, (unsigned)col1);
        for (int k = 0; k < w; k++)
            piecechar(s > 0 && k % s == 0 ? lc[LC_CROSS] : lc[LC_H]);
        writeout();
    } else if (col1 == col2) {
        for (int r = row1; r <= row2; r++) {
            putcell(r, col1, (s > 0 && r % s == 0) ? lc[LC_CROSS] : lc[LC_V]);
        }
    }
    return setresult(retstr, "OK");
}
