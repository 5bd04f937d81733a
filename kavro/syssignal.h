// Signals and the restore at exit: the only code that installs handlers or
// touches signal masks for the library's own waits.
//
// The handlers of every catchable signal that ends or stops a process put
// the terminal back first and then chain to whatever handler was there
// before (for Regina, the one that raises HALT), or take the default action.
// Only the process that hooked restores: a child the interpreter forks does
// not. What they run is this fixed list of async-signal-safe hooks, in this
// order:
//   mousereportsoff()          (sysio.h: one write of a fixed sequence)
//   termrestore(TERM_PORT)     (systerm.h: tcsetattr)
//   termrestore(TERM_CONSOLE)  (systerm.h: tcsetattr)
// and, when a stopped process goes on, termkeymode and mousereports for
// what was in force before. The same hooks run at the normal exit.
#pragma once

// Installs the restore at exit and the handlers, once. After the interpreter
// has forked (to run a command, after which Regina puts SIGPIPE back to the
// default) the next call looks again and hooks what is no longer ours; a
// handler the interpreter put meanwhile becomes the one chained to. Cheap
// when nothing has changed: no system call. Error rule: a sigaction that
// fails leaves that signal as it was.
void signalshook();

// Waits that a signal ends. A SIGINT, SIGTERM or SIGHUP during a call ends
// every wait of that call from then on, key waits and waits for a port to
// take output alike (the interpreter's own handler still runs and, for
// Regina, raises HALT when the function returns).
// The start of a call from the interpreter: no signal has ended it yet.
void signalscallbegin();
// The end of a call: SIGPIPE goes through again (pipeguardoff).
void signalscallend();
// Raises SIGINT in this process, as the terminal does for its interrupt
// key: the handlers run before this returns.
void signalinterrupt();

// The start of a key wait: hooks the handlers first, and lets SIGPIPE
// through again (pipeguardoff) while the call waits.
void keywaitbegin();
// True once a signal has ended the waits of the current call.
bool keywaitinterrupted();

// SIGPIPE kept blocked from the first write of a call that can raise it (a
// write to a pipe, socket or terminal, not a send that raises none) until
// the call ends or waits for a key: a write whose reader has gone fails with
// EPIPE instead of ending the script, for one system call per call rather
// than per write. Error rule: a mask that cannot be changed leaves SIGPIPE
// as it was.
void pipeguardon();
// A write under the guard failed with EPIPE: the SIGPIPE it raised is taken
// back out of the pending set when the guard ends (unless one was pending
// already before), so it is never delivered.
void pipeguardraised();
// Ends the guard, if on: SIGPIPE as it was before.
void pipeguardoff();
