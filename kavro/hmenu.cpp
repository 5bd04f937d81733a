// RXHMENU: a one-line menu bar on blue with a highlight moved by the left and
// right keys or the mouse; the bar stays on the screen, plain, when it ends.
#include <cassert>
#include <cstring>

#include "ansiout.h"
#include "kavro.h"
#include "menu.h"

namespace {

// The bar's colour; the current item is shown inverse, then the colours are
// reset and the bar's colour set again.
const char (&BARCOLOUR)[sizeof ANSI_ONBLUE] = ANSI_ONBLUE;
const size_t HIGHLIGHTBYTES = ansilen(ANSI_INVERSE) + ansilen(ANSI_RESET) + ansilen(BARCOLOUR);

// The interactive bar is 80 screen columns plus the 13 bytes of the three
// sequences around the current item; the closing bar is 79 columns. Items
// with their four blanks each (U) must stay within 79 columns for both.
const size_t BARSIZE = 100;
const size_t INTERACTIVEEND = 80 + HIGHLIGHTBYTES;
const size_t CLOSINGEND = 79;
const size_t MAXUSED = 79;
const size_t LEADIN = 4;
const size_t GAP = 4;

struct hmenu {
    int row, left;          // T and L, as read (16-bit signed)
    unsigned items;         // N
    const RXSTRING *item;   // item i is item[i - 1]
};

unsigned coord(int v) { return static_cast<uint16_t>(v); }

size_t itemlength(const hmenu *m, unsigned i) { return m->item[i - 1].strlength; }

void putitem(const hmenu *m, unsigned i, char *bar, size_t at)
{
    const RXSTRING *s = &m->item[i - 1];
    if (s->strptr != nullptr)
        memcpy(bar + at, s->strptr, s->strlength);
}

// U: every item with its four blanks.
size_t used(const hmenu *m)
{
    size_t u = 0;
    for (unsigned i = 1; i <= m->items; i++)
        u += itemlength(m, i) + GAP;
    return u;
}

// Copies sequence seq into bar at at; returns the position after it.
template <size_t N> size_t putsequence(char *bar, size_t at, const char (&seq)[N])
{
    memcpy(bar + at, seq, ansilen(seq));
    return at + ansilen(seq);
}

// Builds the interactive bar with the highlight around item current and
// returns the fill position (U + 17: the 13 sequence bytes and the item's
// own blanks). The highlight replaces the blank before the item, so the
// items keep their columns whichever is current.
size_t buildinteractive(const hmenu *m, unsigned current, char *bar)
{
    assert(used(m) <= MAXUSED);
    memset(bar, ' ', BARSIZE);
    bar[INTERACTIVEEND] = '\0';
    size_t p = LEADIN;
    for (unsigned i = 1; i <= m->items; i++) {
        size_t len = itemlength(m, i);
        if (i != current) {
            putitem(m, i, bar, p);
            p += len + GAP;
            continue;
        }
        size_t at = putsequence(bar, p - 1, ANSI_INVERSE) + 1;   // then a blank
        putitem(m, i, bar, at);
        at = putsequence(bar, at + len + 1, ANSI_RESET);   // after a blank
        at = putsequence(bar, at, BARCOLOUR);
        p = at + GAP - 1;
    }
    assert(bar[INTERACTIVEEND] == '\0');
    return p;
}

void buildclosing(const hmenu *m, char *bar)
{
    assert(used(m) <= MAXUSED);
    memset(bar, ' ', CLOSINGEND);
    bar[CLOSINGEND] = '\0';
    size_t p = LEADIN;
    for (unsigned i = 1; i <= m->items; i++) {
        putitem(m, i, bar, p);
        p += itemlength(m, i) + GAP;
    }
}

void sendbar(const hmenu *m, const char *bar)
{
    piecebegin();
    piecegoto(coord(m->row), coord(m->left));
    piecetext(BARCOLOUR);
    piecetext(bar);
    writeout();
}

// The item whose click zone holds mouse column col, counted from the
// leftmost screen column whatever L is; right of the last zone, current.
unsigned hititem(const hmenu *m, long col, unsigned current)
{
    long bound = LEADIN;
    for (unsigned i = 1; i <= m->items; i++) {
        bound += static_cast<long>(itemlength(m, i)) + 2;
        if (bound > col)
            return i;
        bound += 2;
    }
    return current;
}

// Leaves the ending key in LASTKEY, redraws the bar plain and returns item i.
APIRET finish(const hmenu *m, unsigned i, PRXSTRING retstr)
{
    menulastkey();
    char bar[BARSIZE];
    buildclosing(m, bar);
    sendbar(m, bar);
    return setresultarg(retstr, &m->item[i - 1]);
}

}   // namespace

KAVRO_FUNCTION(RXHMENU)
{
    (void)fname;
    (void)qname;
    // A bar needs a row, a column and one item, and must fit its buffers;
    // other calls are refused before anything is drawn.
    if (argc < 3)
        return setresult(retstr, "ERROR");
    hmenu m;
    m.row = argnumber(argc, argv, 1);
    m.left = argnumber(argc, argv, 2);
    m.items = static_cast<unsigned>(argc - 2);
    m.item = argv + 2;
    if (used(&m) > MAXUSED)
        return setresult(retstr, "ERROR");

    unsigned current = 1;
    menuclick last = {};
    for (;;) {
        char bar[BARSIZE];
        size_t fill = buildinteractive(&m, current, bar);
        sendbar(&m, bar);
        readkey();
        if (iscallergone())
            return callergone();
        if (keyis("ESCAPE") || keyis("BUTTON_2"))
            return finish(&m, current, retstr);
        long next = current;
        if (keyis("BUTTON_1") && mouserow == m.row - 1 && static_cast<long>(mousecol) <= static_cast<long>(fill)) {
            long r = mouserow, c = mousecol;
            unsigned hit = hititem(&m, c, current);
            if (menusameclick(&last, r, c))
                return finish(&m, hit, retstr);
            menuremember(&last, r, c);
            next = hit;
        }
        if (keyis("LEFT"))
            next--;
        if (keyis("RIGHT"))
            next++;
        current = static_cast<unsigned>(menuclamp(next, m.items));
        if (keyis("ENTER"))
            return finish(&m, current, retstr);
    }
}
