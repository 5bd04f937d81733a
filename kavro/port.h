// The remote port's input: its event word and its bytes, one at a time as
// the script reads them, out of what one read took from the port.
#pragma once

#include <cstdint>

// Bits of the COM event word that end a port read.
constexpr uint16_t COMEVENT_TIMEOUT = 0x02;
constexpr uint16_t COMEVENT_DSR = 0x10;
constexpr uint16_t COMEVENT_DCD = 0x20;
constexpr uint16_t COMEVENT_ENDREAD = COMEVENT_TIMEOUT | COMEVENT_DSR | COMEVENT_DCD;

// What portnext gives when it gives no byte.
constexpr int PORTNEXT_NONE = -1;    // no byte came within the wait
constexpr int PORTNEXT_EVENT = -2;   // the event word ended the attempt

// One attempt at the port's next byte, waiting at most ms for one.
//
// The COM event word is asked first, cleared by asking: a DCD or DSR change
// since the last attempt (a serial line's transition counters), or DCD when
// the peer has gone for good (hang-up, end of file, a read error, also the
// peer's end of writing) or the handle names no open descriptor; a port that
// cannot say gives 0. A word with a bit of COMEVENT_ENDREAD ends the attempt
// with PORTNEXT_EVENT, at once, even with bytes waiting: they stay for later
// attempts. The first attempt on a terminal other than the console's turns
// its line editing, echo and signal keys off, as on a serial line.
//
// Otherwise a byte already taken from the port comes at once. Else the
// attempt waits for bytes or a hang-up (one poll, which also looks for the
// hang-up) and takes what the port has in one read into a small buffer (a
// port that is the console's own input is read a byte at a time, so that the
// console's reader finds the rest). Returns the byte (0..255), PORTNEXT_NONE
// when none came (the wait ran out, or a signal ended it), or PORTNEXT_EVENT.
// Bytes taken from one descriptor are dropped when another becomes the port.
int portnext(unsigned handle, int ms);

// True when the port's peer has gone for good (or the handle names no open
// descriptor), as opposed to a serial line's status change.
bool portisgone(unsigned handle);

// True when the handle's input is the console's own terminal.
bool portisconsole(unsigned handle);
