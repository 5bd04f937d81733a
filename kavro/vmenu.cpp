// RXVMENU: a framed vertical menu with a highlight bar moved by the cursor
// keys or the mouse; it removes itself and returns the chosen item's text.
#include <cassert>
#include <cstring>

#include "ansiout.h"
#include "kavro.h"
#include "menu.h"

namespace {

const char (&FRAMECOLOUR)[sizeof ANSI_ONBLUE] = ANSI_ONBLUE;
const char (&CLEARCOLOUR)[sizeof ANSI_ONBLACK] = ANSI_ONBLACK;

// The vertical menu always uses the single-line set, whatever RXLINETYPE chose.
const unsigned char TOPLEFT = cp437single[LC_TL], HORIZONTAL = cp437single[LC_H];
const unsigned char TOPRIGHT = cp437single[LC_TR], VERTICAL = cp437single[LC_V];
const unsigned char BOTTOMLEFT = cp437single[LC_BL], BOTTOMRIGHT = cp437single[LC_BR];

// A frame line is W + 4 bytes and a terminator in an 80-byte line buffer.
const size_t LINESIZE = 80;
const size_t MAXWIDTH = LINESIZE - 5;

struct vmenu {
    int top, left;          // T and L, as read (16-bit signed)
    unsigned items;         // N
    const RXSTRING *item;   // item i is item[i - 1]
    size_t width;           // W
};

// Screen coordinates wrap at 16 bits, as the row and column fields do.
unsigned coord(int v) { return static_cast<uint16_t>(v); }

// Starts a piece at the menu's left column of row.
void startrow(const vmenu *m, int row)
{
    piecebegin();
    piecegoto(coord(row), coord(m->left));
}

// Fills line with the text of item i padded with spaces to W characters.
void padded(const vmenu *m, unsigned i, char *line)
{
    assert(i >= 1 && i <= m->items && m->width <= MAXWIDTH);
    const RXSTRING *s = &m->item[i - 1];
    memset(line, ' ', m->width);
    if (s->strptr != nullptr)
        memcpy(line, s->strptr, s->strlength);
    line[m->width] = '\0';
}

// Top or bottom border: a corner, W + 2 horizontals, a corner.
void border(const vmenu *m, int row, unsigned char first, unsigned char last, const char *colour)
{
    char line[LINESIZE];
    line[0] = static_cast<char>(first);
    memset(line + 1, HORIZONTAL, m->width + 2);
    line[m->width + 3] = static_cast<char>(last);
    line[m->width + 4] = '\0';
    startrow(m, row);
    piecetext(colour);
    piecetext(line);
    writeout();
}

void drawplain(const vmenu *m, unsigned i)
{
    char text[LINESIZE];
    padded(m, i, text);
    startrow(m, m->top + static_cast<int>(i));
    piecechar(VERTICAL);
    piecechar(' ');
    piecetext(text);
    piecechar(' ');
    piecechar(VERTICAL);
    writeout();
}

void drawhighlighted(const vmenu *m, unsigned i)
{
    char text[LINESIZE];
    padded(m, i, text);
    startrow(m, m->top + static_cast<int>(i));
    piecechar(VERTICAL);
    piecetext(ANSI_INVERSE);
    piecechar(' ');
    piecetext(text);
    piecechar(' ');
    piecetext(ANSI_RESET);
    piecetext(FRAMECOLOUR);
    piecechar(VERTICAL);
    writeout();
}

void draw(const vmenu *m)
{
    border(m, m->top, TOPLEFT, TOPRIGHT, FRAMECOLOUR);
    drawhighlighted(m, 1);
    for (unsigned i = 2; i <= m->items; i++) {
        // Unlike the first item line, these carry no colour of their own: the
        // frame colour set by the first line is still in force.
        char text[LINESIZE];
        padded(m, i, text);
        char line[LINESIZE];
        line[0] = static_cast<char>(VERTICAL);
        line[1] = ' ';
        memcpy(line + 2, text, m->width);
        line[m->width + 2] = ' ';
        line[m->width + 3] = static_cast<char>(VERTICAL);
        line[m->width + 4] = '\0';
        startrow(m, m->top + static_cast<int>(i));
        piecetext(line);
        writeout();
    }
    border(m, m->top + static_cast<int>(m->items) + 1, BOTTOMLEFT, BOTTOMRIGHT, "");
}

// Blanks the N + 2 rows of the menu on a black background.
void clear(const vmenu *m)
{
    char blanks[LINESIZE];
    memset(blanks, ' ', m->width + 4);
    blanks[m->width + 4] = '\0';
    for (unsigned r = 0; r < m->items + 2; r++) {
        startrow(m, m->top + static_cast<int>(r));
        piecetext(CLEARCOLOUR);
        piecetext(blanks);
        writeout();
    }
}

// Removes the menu, leaves the ending key in LASTKEY and returns item i.
APIRET finish(const vmenu *m, unsigned i, PRXSTRING retstr)
{
    clear(m);
    menulastkey();
    return setresultarg(retstr, &m->item[i - 1]);
}

}   // namespace

KAVRO_FUNCTION(RXVMENU)
{
    (void)fname;
    (void)qname;
    // A menu needs a row, a column and one item; wider items than the line
    // buffer holds are refused rather than cut, so the script learns of it.
    if (argc < 3)
        return setresult(retstr, "ERROR");
    vmenu m;
    m.top = argnumber(argc, argv, 1);
    m.left = argnumber(argc, argv, 2);
    m.items = static_cast<unsigned>(argc - 2);
    m.item = argv + 2;
    m.width = menuwidest(m.items, m.item);
    if (m.width > MAXWIDTH)
        return setresult(retstr, "ERROR");

    draw(&m);
    unsigned current = 1;
    menuclick last = {};
    for (;;) {
        readkey();
        if (iscallergone())
            return callergone();
        if (keyis("ESCAPE") || keyis("BUTTON_2"))
            return finish(&m, current, retstr);
        unsigned previous = current;
        long next = current;
        if (keyis("BUTTON_1")) {
            long r = mouserow, c = mousecol;
            long first = m.top, lastrow = m.top + static_cast<long>(m.items) - 1;
            if (r >= first && r <= lastrow && c >= m.left && c <= m.left + static_cast<long>(m.width) + 1) {
                unsigned hit = static_cast<unsigned>(r - m.top + 1);
                if (menusameclick(&last, r, c))
                    return finish(&m, hit, retstr);
                menuremember(&last, r, c);
                next = hit;
            }
        }
        if (keyis("UP"))
            next--;
        if (keyis("DOWN"))
            next++;
        if (keyis("END"))
            next = m.items;
        current = static_cast<unsigned>(menuclamp(next, m.items));
        drawplain(&m, previous);
        drawhighlighted(&m, current);
        if (keyis("ENTER"))
            return finish(&m, current, retstr);
    }
}
