// Keys of the local console: key mode from the loading of the library (or,
// for a background job, the first key read) until the process ends or keys
// come from a port, the
// bytes the terminal sent turned into PC key codes through the decoder, with
// the wait that tells a lone ESC from a sequence, and mouse presses handed
// to the mouse queue.
#pragma once

// Whether the console is where keys come from: key mode while it is (from
// now, for the foreground job; at the first key read for a background one),
// the terminal handed back as it was while the port is.
void consolekeysource(bool console);

// Whether the console speaks UTF-8: KAVRO_CONSOLE_CHARSET=cp437 or utf8
// says so, else the locale's character set. Output to the console is then
// translated from CP437 and typed characters back to it.
bool consoleisutf8();

// The next key code of the console when one is waiting: 0..255, an extended
// key as 0 or 224 on one call and its scan code on the next. Takes what the
// terminal has sent, waiting only to tell a lone ESC from a sequence.
// Returns -1 when no key is waiting (a mouse press may be, see mousequeue.h).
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
