// Console of the server: status texts on standard output, one key at a
// time from standard input without waiting and without echo, and the sleeps
// of the serving loop. The only code of the server that touches the terminal.
#pragma once

#include <cstddef>

// Key codes returned by consolekey().
constexpr int KEYNONE = -1;    // nothing typed (or end of input)
constexpr int KEYESC = 27;     // the ESC key, the only key with a meaning
constexpr int KEYOTHER = 256;  // a key sequence of the terminal (arrows, F-keys)

// Give each closed standard descriptor (0, 1, 2) /dev/null, so that no
// object or file opened later takes its number: console texts would be
// written into it, or it would be read as keys. Call first thing.
void consolestdfds();

// Prepare standard input: a terminal goes to non-canonical no-echo mode for
// the run (restored at exit and by consolerestore()); anything else (pipe,
// /dev/null) is only polled. A terminal that belongs to another process
// group (started with &) is left alone and gives no keys. Console output
// whose reader is gone fails quietly instead of raising SIGPIPE. Safe to
// call more than once.
void consoleopen();

// Put the terminal back as consoleopen() found it. Async-signal-safe: the
// fatal-signal handler calls it before the default action ends the process.
void consolerestore();

// Take at most one key without waiting: KEYNONE, KEYESC, a byte value, or
// KEYOTHER for a whole escape sequence of a terminal key.
int consolekey();

// For programs without the server's signal reports (the client tool): call
// fn (async-signal-safe) when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives,
// then let the signal end the process as usual. 0 or an errno value.
int onfatalsignal(void (*fn)());
// Hold those signals back (1) or let them through again (0), so that a
// change and the record of it for fn happen together.
void holdfatalsignals(int hold);

// printf to standard output, flushed at once (the texts have no line end).
void consoleprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Sleep ms milliseconds, resuming after signals that do not end the process.
void sleepms(int ms);

// Key decoding of terminal input, apart from the reading so that it can be
// tested without a terminal. Takes one key from the n bytes at buf and sets
// *used to the bytes it consumed. ESC followed by '[' or 'O' starts a terminal
// key sequence that is consumed whole (an arrow key must not end the server);
// an incomplete sequence still counts as one key.
int keydecode(const unsigned char *buf, size_t n, size_t *used);
