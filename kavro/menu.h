// Pieces shared by the vertical and the horizontal menu: key tests, the
// remembered click, clamping and the measuring of items.
#pragma once

#include <cstring>

#include "kavro.h"

// Key names are compared over the word's own length, case-sensitively.
inline bool keyis(const char *word) { return strncmp(keyname, word, strlen(word)) == 0; }

// The last click that a menu accepted; none at the start of every call.
struct menuclick {
    bool set;
    long row, col;
};

inline bool menusameclick(const menuclick *c, long row, long col) { return c->set && c->row == row && c->col == col; }

inline void menuremember(menuclick *c, long row, long col)
{
    c->set = true;
    c->row = row;
    c->col = col;
}

// The highlight stops at both ends of the list: no wrap-around.
inline long menuclamp(long item, unsigned items)
{
    if (item < 1)
        return 1;
    if (item > static_cast<long>(items))
        return items;
    return item;
}

// Length of the longest of n items.
inline size_t menuwidest(unsigned n, const RXSTRING *item)
{
    size_t w = 0;
    for (unsigned i = 0; i < n; i++)
        if (item[i].strlength > w)
            w = item[i].strlength;
    return w;
}

// LASTKEY gets the name of the key that ended the menu.
inline void menulastkey() { setvariable("LASTKEY", keyname); }
