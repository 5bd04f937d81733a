// The remote port's input: its event word and its one-byte read.
#pragma once

#include <cstdint>

// Bits of the COM event word that end a port read.
constexpr uint16_t COMEVENT_TIMEOUT = 0x02;
constexpr uint16_t COMEVENT_DSR = 0x10;
constexpr uint16_t COMEVENT_DCD = 0x20;
constexpr uint16_t COMEVENT_ENDREAD = COMEVENT_TIMEOUT | COMEVENT_DSR | COMEVENT_DCD;

// The COM event word of the port, cleared by asking (the first request on a
// terminal other than the console's turns its line editing, echo and signal
// keys off, as on a serial line): a DCD or DSR change
// since the last request (a serial line's transition counters), or DCD when
// the peer has gone for good (hang-up, end of file, a read error) or the
// handle names no open descriptor. A port that cannot say gives 0.
uint16_t portevents(unsigned handle);

// True when the port's peer has gone for good (or the handle names no open
// descriptor), as opposed to a serial line's status change.
bool portisgone(unsigned handle);

// Waits at most ms milliseconds for a byte or a hang-up on the port; a
// signal ends the wait early.
void portwait(unsigned handle, int ms);

// True when the handle's input is the console's own terminal.
bool portisconsole(unsigned handle);

// Takes one byte from the port if one is there, without waiting.
// Returns 0..255, or -1 when no byte came.
int portreadbyte(unsigned handle);
