// Platform layer: the server's console. Status texts on standard output and
// messages on standard error, flushed at once; the keyboard on standard
// input, polled without waiting and without echo. The only code of mirovane
// that touches the terminal or the standard descriptors.
#pragma once

#include <cstddef>

// Give each closed standard descriptor (0, 1, 2) /dev/null, so that no
// object or file opened later takes its number: console texts would be
// written into it, or it would be read as keys. Call first thing.
void stdfdsopen();

// Prepare the keyboard: a terminal goes to non-canonical no-echo mode for
// the run (put back at exit and by keyboardrestore()); anything else (pipe,
// /dev/null) is only polled. A terminal that belongs to another process
// group (started with &) is left alone and gives no keys. Console output
// whose reader is gone fails quietly instead of ending the process. Safe to
// call more than once.
void keyboardopen();

// Put the terminal back as keyboardopen() found it. Async-signal-safe: a
// hook of the signal module (which also ends the console's line there).
void keyboardrestore();

// Whether the keyboard is a terminal (its keys arrive as sequences) rather
// than a pipe or file (plain bytes).
int keyboardisterminal();

// Move up to n bytes that the keyboard has ready into buf, without waiting.
// The count, 0 when none are ready, -1 when none will ever come (end of
// input, a read error, a terminal of another process group).
long keyboardread(unsigned char *buf, size_t n);

// Whether the console is written as lines: standard output is the journal
// of a service manager (JOURNAL_STREAM names it) or MIROVANE_CONSOLE=lines
// is set (for a file). Then every text ends its line, without "\r", and a
// line equal to the one before is not printed again. Elsewhere (a terminal,
// a pipe) the texts go out as they are.
int consolelines();

// printf to standard output, flushed at once (the texts have no line end;
// in lines mode each becomes a line of its own).
void consoleprint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// End the console output's last line if it has no line end yet (the status
// texts have none). Run at exit, and on the fatal-signal path (there only if
// standard output takes the byte without waiting).
void consoleendline();

// printf to standard error.
void consoleerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Write text to standard error as it is. Async-signal-safe.
void consoleerrorsafe(const char *text, size_t n);
