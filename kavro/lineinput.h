// Line input internals: the working state of one RXGETCHARS call and the
// steps it is made of, so that the editing rules can be driven without a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// Cells a field can hold; its buffer keeps two zero bytes behind them.
constexpr int16_t LINE_MAXLEN = 78;

struct lineinput {
    int16_t row;                  // screen row of the field
    int16_t column;               // screen column of its first cell
    int16_t length;               // cells, 0 to LINE_MAXLEN
    int16_t cursor;               // column of the next typed character
    int16_t count;                // characters counted for END; drifts from the text
    char text[LINE_MAXLEN + 2];   // the cells, zero-terminated
};

void linesetup(lineinput *f, int16_t row, int16_t column, int16_t length, const char *initial, size_t initiallen);
void linedraw(const lineinput *f);
bool linekey(lineinput *f, const char *key);
