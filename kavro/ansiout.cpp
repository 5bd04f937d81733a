// Terminal output (see ansiout.h).
#include "ansiout.h"
#include "kavro.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

size_t piecelen = 0;   // characters in outbuf, at most sizeof outbuf - 1

// Appends n bytes, as many as fit; the buffer stays zero-terminated.
void append(const char *bytes, size_t n)
{
    // One byte is always held back for the terminator; once piecelen reaches that cap, room is 0
    // and further bytes are dropped without notice.
    size_t room = sizeof outbuf - 1 - piecelen;
    if (n > room)
        n = room;
    memcpy(outbuf + piecelen, bytes, n);
    piecelen += n;
    outbuf[piecelen] = '\0';
}

void appendnumber(unsigned v)
{
    char digits[16];
    // The "%u" form of an unsigned fits these 16 bytes, so n is the full digit count and never
    // negative.
    int n = snprintf(digits, sizeof digits, "%u", v);
    append(digits, (size_t)n);
}

}   // namespace

void piecebegin()
{
    piecelen = 0;
    outbuf[0] = '\0';
}

void piecetext(const char *text) { append(text, strlen(text)); }

void piecechar(unsigned char c)
{
    char b = (char)c;
    append(&b, 1);
}

void piecerun(unsigned char c, size_t n)
{
    for (size_t i = 0; i < n; i++)
        piecechar(c);
}

void piecegoto(unsigned row, unsigned col)
{
    piecetext(ANSI_CSI);
    appendnumber(row);
    piecechar(';');
    appendnumber(col);
    piecechar('f');
}

void piecegototext(const char *row, const char *col)
{
    piecetext(ANSI_CSI);
    piecetext(row);
    piecechar(';');
    piecetext(col);
    piecechar('f');
}

void piecemove(unsigned count, char direction)
{
    piecetext(ANSI_CSI);
    appendnumber(count);
    piecechar((unsigned char)direction);
}

void outprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The formatted text replaces the whole piece rather than appending to it.
    int n = vsnprintf(outbuf, sizeof outbuf, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it would have written, which can exceed what fit, so the stored
    // length is measured with strnlen instead.
    piecelen = n < 0 ? 0 : strnlen(outbuf, sizeof outbuf);
}
