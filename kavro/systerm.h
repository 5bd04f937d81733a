// Terminal modes: the only code that reads or changes a terminal's settings.
// A process changes a terminal only while it reads keys from it.
//
// A slot holds one terminal this process has put into key mode: the
// settings it found there (put back by termrestore) and the key-mode
// settings it set. The console's slot keeps signal keys as signals; the
// port's slot turns them off, as on a serial line.
//
// Error rule: a call on a descriptor that is no terminal fails quietly (the
// caller reads bytes as they come); tcsetattr is retried on EINTR and its
// other failures are ignored (nothing better can be done at a restore).
#pragma once

enum termslot { TERM_CONSOLE, TERM_PORT, TERM_SLOTS };

// True when fd is a terminal.
bool termis(int fd);

// True when fd is a terminal this process may change without being stopped
// for it: a background job on its controlling terminal would get SIGTTOU.
// (A terminal that is not the controlling one has no foreground group for
// us, and never stops us.)
bool termisours(int fd);

// Whether two descriptors are the same terminal device.
bool termsame(int a, int b);

// The window size of the terminal fd, in columns and rows. False when fd is
// no terminal or its size was never set (a fresh pty reports 0 by 0).
bool termwinsize(int fd, unsigned *cols, unsigned *rows);

// Puts fd into the slot's key mode. Settings are read from the terminal
// the first time; later calls for the same slot set key mode from those
// same settings again. Returns false (nothing changed) when fd is no
// terminal.
bool termkeymode(termslot s, int fd);

// The descriptor the slot holds in key mode, or -1.
int termheld(termslot s);

// The erase byte (VERASE) of the settings the slot found; 127 when none.
unsigned char termerasebyte(termslot s);

// The character that sends SIGINT on the terminal the slot holds (VINTR),
// or -1 when it has signal keys off or the slot holds none.
int terminterruptchar(termslot s);

// Puts the settings the slot found back, when it holds its terminal in key
// mode and the terminal still has the key mode this process set (so that of
// two scripts on one terminal, in any order of ending, neither undoes the
// other's modes). Async-signal-safe.
void termrestore(termslot s);

// Forgets the settings the slot found (after a restore), so that the next
// termkeymode reads them afresh, for a new descriptor.
void termforget(termslot s);
