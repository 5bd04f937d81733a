// The local console on a Linux terminal: key mode from the loading of the
// library (or, for a background job, the first key read) until the process
// ends, its restoring on every way out (normal end, REXX
// error, signals), decoded key codes, the mouse-press queue, and the
// interruption of a key wait by a signal.
#pragma once

#include <cstdint>

// ---- key codes ----

// The next key code of the console when one is waiting: 0..255, an extended
// key as 0 or 224 on one call and its scan code on the next. Takes what the
// terminal has sent, waiting only to tell a lone ESC from a sequence.
// Returns -1 when no key is waiting (a mouse press may be, see below).
int consolekeycode();

// Waits at most ms milliseconds for console input; returns at once when
// input is already there or a signal came.
void consolewait(int ms);

// The wait that tells a lone ESC from the start of a sequence, 0..1000 ms
// (50 unless the environment's ESCDELAY says otherwise).
void consolesetescdelay(int ms);

// Teaches the decoder the key sequences of terminal type term from the
// terminfo library, where one is installed. Returns how many it learnt.
int consoleterminfo(const char *term);

// ---- mouse presses (the decoder pushes, waitinput pops) ----

struct mousepress {
    uint8_t button;    // 1 or 2
    uint16_t row;      // counted from 0
    uint16_t col;
};

// Queues a press; false (and the press dropped) when the queue is full.
bool mousequeuepush(const mousepress &press);
// Takes the oldest press without waiting; false when there is none.
bool mousequeuepop(mousepress *press);
void mousequeueclear();

// Switches the terminal's mouse reports on (ESC[?1000h ESC[?1006h) or off
// (ESC[?1006l ESC[?1000l) on the console and records it, so that every way
// out of the process switches them off again.
void consolemousereporting(bool on);

// ---- waits that a signal ends ----

// Marks a key wait: a SIGINT, SIGTERM or SIGHUP that comes while it lasts
// ends it (the interpreter's own handler still runs and, for Regina, raises
// HALT when the function returns). Installs the restoring hooks first.
void keywaitbegin();
void keywaitend();
// True once a signal has interrupted the current key wait.
bool keywaitinterrupted();

// Puts the terminal back as it was before key mode and switches mouse
// reports off; key mode comes back at the next console read.
void consolerestore();
