// Input descriptors for key reading: the remote port's event word and its
// one-byte read, and the waiting and reading primitives the console uses.
// This is the only code that asks the operating system about input; errno
// is looked at here and nowhere else on the input side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Bits of the COM event word that end a port read.
constexpr uint16_t COMEVENT_TIMEOUT = 0x02;
constexpr uint16_t COMEVENT_DSR = 0x10;
constexpr uint16_t COMEVENT_DCD = 0x20;
constexpr uint16_t COMEVENT_ENDREAD = COMEVENT_TIMEOUT | COMEVENT_DSR | COMEVENT_DCD;

// The descriptor keys of a handle are read from: handle 0 is standard input,
// any other handle N is descriptor N.
int portinputfd(unsigned handle);

// The COM event word of the port, cleared by asking (the first request on a
// terminal other than the console's turns its line editing, echo and signal
// keys off, as on a serial line): a DCD or DSR change
// since the last request (a serial line's transition counters), or DCD when
// the peer has gone for good (hang-up, end of file, a read error) or the
// handle names no open descriptor. A port that cannot say gives 0.
uint16_t portevents(unsigned handle);

// Puts a terminal port back as it was before the first event request set
// it to give bytes one by one. Async-signal-safe.
void portrestore();

// Takes one byte from the port if one is there, without waiting.
// Returns 0..255, or -1 when no byte came.
int portreadbyte(unsigned handle);

// Sleeps ms milliseconds; a signal cuts the sleep short.
void sleepms(int ms);

// Waits at most ms milliseconds (0: just looks) until fd has input or an end.
// Returns 1 when a read will not block, 0 on timeout or when a signal came
// first, -1 when fd can never be read (not open).
int waitreadable(int fd, int ms);

// Reads what fd has, up to n bytes, after waitreadable said it will not block.
// Returns the count (> 0), 0 at end of file, -1 when nothing came this time,
// -2 when fd can no longer be read (hang-up, I/O error).
ssize_t readavailable(int fd, unsigned char *buf, size_t n);

// Milliseconds of a monotonic clock, for deadlines.
int64_t monotonicms();
