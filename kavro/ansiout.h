// Terminal output: the ANSI sequences the library sends, the code page 437
// stroke sets, and the building of one piece of output in outbuf.
//
// A piece is built by appending to outbuf and sent with writeout. Appending
// stops at outbuf's 199th character, as formatting into it does, so a piece
// never writes outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Control sequence introducer; the sequences below are literals so that
// tables can join them.
#define ANSI_CSI "\x1b["

constexpr char ANSI_ESC = 27;

constexpr char ANSI_RESET[] = ANSI_CSI "0m";
constexpr char ANSI_INVERSE[] = ANSI_CSI "7m";
constexpr char ANSI_ONBLACK[] = ANSI_CSI "40m";
constexpr char ANSI_ONBLUE[] = ANSI_CSI "44m";
constexpr char ANSI_LEFT[] = ANSI_CSI "D";
constexpr char ANSI_RIGHT[] = ANSI_CSI "C";

// The terminal's button-press reports with extended coordinates, on and off.
constexpr char ANSI_MOUSEON[] = ANSI_CSI "?1000h" ANSI_CSI "?1006h";
constexpr char ANSI_MOUSEOFF[] = ANSI_CSI "?1006l" ANSI_CSI "?1000l";

// Length of a sequence literal, without its terminator.
template <size_t N> constexpr size_t ansilen(const char (&)[N]) { return N - 1; }

// ---- code page 437 strokes ----

// Slots of a stroke set (and of linechars).
enum { LC_V, LC_H, LC_CROSS, LC_TL, LC_BL, LC_TR, LC_BR, LC_COUNT };

// Stroke sets by (vertical is double) * 2 + (horizontal is double).
constexpr unsigned char cp437strokes[4][LC_COUNT] = {
    {0xB3, 0xC4, 0xC5, 0xDA, 0xC0, 0xBF, 0xD9},   // single, single
    {0xB3, 0xCD, 0xD8, 0xD5, 0xD4, 0xB8, 0xBE},   // single, double
    {0xBA, 0xC4, 0xD7, 0xD6, 0xD3, 0xB7, 0xBD},   // double, single
    {0xBA, 0xCD, 0xCE, 0xC9, 0xC8, 0xBB, 0xBC},   // double, double
};
static constexpr const unsigned char (&cp437single)[LC_COUNT] = cp437strokes[0];

// ---- one piece of output in outbuf ----

// Empties outbuf.
void piecebegin();

// Appends text up to its zero byte.
void piecetext(const char *text);

// Appends one character; a zero byte ends what writeout sends there.
void piecechar(unsigned char c);

// Appends n copies of c.
void piecerun(unsigned char c, size_t n);

// Appends the cursor positioning ESC [ row ; col f with both numbers
// unsigned decimal.
void piecegoto(unsigned row, unsigned col);

// The same with the row and column texts as the script wrote them.
void piecegototext(const char *row, const char *col);

// Appends a cursor move of count cells in direction 'A', 'B', 'C' or 'D'
// (ESC [ count dir).
void piecemove(unsigned count, char direction);
