// Console and port I/O: the only code that reads, writes, polls or asks a
// driver about a descriptor, and the clock and sleep the waits use.
//
// Error rule: EINTR is handled here and nowhere else. The blocking write of
// a fixed text retries it and short writes; reads retry it; a partial write
// that a signal cuts short, a poll or a sleep returns early as "nothing this
// time", so that the caller's loop looks at why.
#pragma once

#include <cstddef>
#include <cstdint>

// The console's descriptors.
constexpr int CONSOLE_IN = 0;
constexpr int CONSOLE_OUT = 1;

// ---- output ----

// The descriptor that a handle stands for: handle 0 is the console, whose
// output is standard output; any other handle N is descriptor N, passed down
// already open by the launching program.
int handlefd(unsigned handle);

// Waits at most ms milliseconds until fd takes output (or has an error that
// a write will report). Returns 1 when a write will not block (or the wait
// itself failed, which the write then reports), 0 on timeout or when a
// signal came first.
int fdwaitwritable(int fd, int ms);

// Whether writes to fd go out as sends, which never raise SIGPIPE and never
// block: a socket, as far as the writes to it have shown (a descriptor counts
// as one until a send to it says otherwise). Any other descriptor is written
// with write, which raises SIGPIPE when a pipe's or socket's reader has gone
// (the caller keeps it blocked: pipeguardon in syssignal.h) and blocks when
// fd is full and in blocking mode (the caller waits with fdwaitwritable).
bool fdwritesbysend(int fd);

// One write of at most n bytes, taking what fd takes now (partial). Returns
// the count taken (n == 0 still makes the call); -1 when fd took nothing this
// time (a signal, full, or a send that found fd is no socket: the next call
// writes); -2 when the write failed; both with *err the errno.
ptrdiff_t fdwritesome(int fd, const char *buf, size_t n, int *err);

// Writes all of a fixed text to the console's output, blocking until it is
// taken or fails. Async-signal-safe.
void consolewriteall(const char *text);

// Switches the console terminal's mouse reports on or off and records it.
void mousereports(bool on);
// Switches them off when they are on; returns whether they were.
// Async-signal-safe.
bool mousereportsoff();
// Whether they are on (a signal's restore switches them off).
bool mousereportsareon();

// ---- input ----

// The descriptor keys of a handle are read from: handle 0 is standard input,
// any other handle N is descriptor N.
int portinputfd(unsigned handle);

// Whether fd is an open descriptor.
bool fdisopen(int fd);

// Waits at most ms milliseconds (0: just looks) until fd has input, an end
// or a hang-up (also the peer's end of writing, with bytes still queued).
// Returns 1 when a read will not block, 0 on timeout or when a signal came
// first, -1 when fd can never be read (not open).
int fdwaitreadable(int fd, int ms);

// What a look at fd finds, after waiting at most ms milliseconds (0: just
// looks) for input, an end or a hang-up; a signal ends the wait early, and
// the look then finds nothing.
struct fdlook {
    bool invalid;    // not open, or the look itself failed
    bool readable;   // a read will not block
    bool hangup;     // hang-up, error or the peer's end of writing
};
fdlook fdwaitlook(int fd, int ms);

// Reads what fd has, up to n bytes, in one read (partial; it blocks only when
// fd is in blocking mode and has nothing, so callers look first). Returns the
// count (> 0), 0 at end of file, -1 when nothing came this time, -2 when fd
// can no longer be read (hang-up, I/O error).
ptrdiff_t fdreadsome(int fd, unsigned char *buf, size_t n);

// A serial line's transition counters of DCD and DSR; false when the
// driver keeps none.
bool fdlinecounters(int fd, uint32_t *dcd, uint32_t *dsr);

// ---- time ----

// Sleeps ms milliseconds; a signal cuts the sleep short.
void sleepms(int ms);

// Milliseconds of a monotonic clock, for deadlines.
int64_t monotonicms();

// ---- the process ----

// True when the character set of the process's locale (LC_CTYPE from the
// environment, as setlocale(LC_CTYPE, "") would take it) is UTF-8. The
// process's own locale is left as it is.
bool localeisutf8();

// True when this code runs inside a library that the program loaded (not
// linked into the program itself, as in unit tests).
bool inloadedlibrary();
