// Line input: RXGETCHARS edits a fixed-width field in overwrite mode and
// returns its cells when ENTER or ESCAPE ends the input. Keys come from
// readkey and every screen change is one writeout, so the field behaves the
// same on the console, on the remote line, or on both.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "ansiout.h"
#include "kavro.h"
#include "lineinput.h"

namespace {

bool iskey(const char *key, const char *name) { return strcmp(key, name) == 0; }

// The cursor sequence to (row, col). Positions are not validated: a negative
// one goes out as its 16-bit unsigned value, as a 16-bit %u prints it.
void sendgoto(int16_t row, int16_t col)
{
    piecebegin();
    piecegoto((uint16_t)row, (uint16_t)col);
    writeout();
}

void sendtext(const char *text)
{
    piecebegin();
    piecetext(text);
    writeout();
}

// One step of the count; it can drift without bound (type, LEFT, type, ...)
// and must not wrap around.
int16_t saturatedstep(int16_t v, int step)
{
    int next = v + step;
    if (next > INT16_MAX || next < INT16_MIN)
        return v;
    return (int16_t)next;
}

}   // namespace

// Builds the field of a call: a negative length counts as 0 and a length
// above LINE_MAXLEN as LINE_MAXLEN; an initial text fills the first cells
// and is cut at the field's end. Its characters are taken by its length, a
// zero byte included: the drawn field then stops there, but the cells, the
// count and the returned text keep every character.
void linesetup(lineinput *f, int16_t row, int16_t column, int16_t length, const char *initial, size_t initiallen)
{
    memset(f, 0, sizeof *f);
    if (length < 0)
        length = 0;
    if (length > LINE_MAXLEN)
        length = LINE_MAXLEN;
    f->row = row;
    f->column = column;
    f->length = length;
    f->cursor = column;
    memset(f->text, ' ', (size_t)length);
    size_t n = 0;
    while (initial != nullptr && n < initiallen && n < (size_t)length) {
        f->text[n] = initial[n];
        n++;
    }
    f->count = (int16_t)n;
}

// Shows the field's cells and puts the cursor back on its first cell.
void linedraw(const lineinput *f)
{
    unsigned row = (uint16_t)f->row;
    unsigned col = (uint16_t)f->column;
    piecebegin();
    piecegoto(row, col);
    piecetext(f->text);
    piecegoto(row, col);
    writeout();
}

// Acts on one key name; returns true when the key ends the input. Keeps the
// cursor between the first column and one past the last cell and writes only
// cells 0 to length - 1, whatever the count has become.
bool linekey(lineinput *f, const char *key)
{
    assert(f->length >= 0 && f->length <= LINE_MAXLEN);
    assert(f->cursor >= f->column && f->cursor <= f->column + f->length);
    int16_t end = (int16_t)(f->column + f->length);   // one past the last cell
    if (iskey(key, "ENTER") || iskey(key, "ESCAPE"))
        return true;
    if (iskey(key, "LEFT")) {
        if (f->cursor > f->column) {
            f->cursor--;
            sendtext(ANSI_LEFT);
        }
    } else if (iskey(key, "RIGHT")) {
        if (f->cursor < end) {
            f->cursor++;
            sendtext(ANSI_RIGHT);
        }
    } else if (iskey(key, "BACKSPACE")) {
        if (f->cursor > f->column) {
            f->cursor--;
            f->text[f->cursor - f->column] = ' ';
            f->count = saturatedstep(f->count, -1);
            piecebegin();
            piecetext(ANSI_LEFT);
            piecechar(' ');
            piecetext(ANSI_LEFT);
            writeout();
        }
    } else if (iskey(key, "HOME")) {
        f->cursor = f->column;
        sendgoto(f->row, f->cursor);
    } else if (iskey(key, "END")) {
        // The count drifts from the text (typing over cells raises it,
        // BACKSPACE over blanks lowers it): END stays inside the field.
        int16_t count = f->count;
        if (count < 0)
            count = 0;
        if (count > f->length)
            count = f->length;
        f->cursor = (int16_t)(f->column + count);
        sendgoto(f->row, f->cursor);
    } else if (key[0] != 0 && key[1] == 0) {
        if (f->cursor < end) {
            f->text[f->cursor - f->column] = key[0];
            f->cursor++;
            f->count = saturatedstep(f->count, 1);
            char echo[2] = {key[0], 0};
            sendtext(echo);
        }
    }
    return false;
}

// RXGETCHARS(row, column, length [, initial text]): returns the field's
// length cells and sets LASTKEY to the key that ended the input.
KAVRO_FUNCTION(RXGETCHARS)
{
    (void)fname;
    (void)qname;
    lineinput f;
    const char *initial = nullptr;
    size_t initiallen = 0;
    if (argc == 4 && !argomitted(argc, argv, 4)) {
        initial = argv[3].strptr;
        initiallen = argv[3].strlength;
    }
    linesetup(&f, argnumber(argc, argv, 1), argnumber(argc, argv, 2), argnumber(argc, argv, 3), initial, initiallen);
    linedraw(&f);
    for (;;) {
        readkey();
        if (iscallergone())
            return callergone();
        char key[sizeof keyname + 1];
        memcpy(key, keyname, sizeof keyname);
        key[sizeof keyname] = 0;
        if (linekey(&f, key)) {
            setvariable("LASTKEY", key);
            return setresult(retstr, f.text, (size_t)f.length);
        }
    }
}
