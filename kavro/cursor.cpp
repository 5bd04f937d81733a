// Cursor and character output: RXGOTO and RXPUTCHARS.
#include "ansiout.h"
#include "kavro.h"

#include <cstring>

KAVRO_FUNCTION(RXGOTO)
{
    (void)fname;
    (void)qname;
    // The texts go out as written, not as numbers: at most two characters each.
    char row[3], col[3];
    argtext(row, sizeof row, argc, argv, 1);
    argtext(col, sizeof col, argc, argv, 2);
    piecebegin();
    piecegototext(row, col);
    writeout();
    return setresult(retstr, "OK");
}

KAVRO_FUNCTION(RXPUTCHARS)
{
    (void)fname;
    (void)qname;
    if (argc >= 1) {
        argtext(outbuf, sizeof outbuf, argc, argv, 1);
        writeout();
    }
    return setresult(retstr, "OK");
}
