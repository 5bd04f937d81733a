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

// Installs the restore at exit (once) and the handlers (again whenever the
// interpreter has put a handler of its own in the meantime, which then
// becomes the one chained to). Error rule: a sigaction that fails leaves
// that signal as it was.
void signalshook();

// Waits that a signal ends. A SIGINT, SIGTERM or SIGHUP during a call ends
// every wait of that call from then on, key waits and waits for a port to
// take output alike (the interpreter's own handler still runs and, for
// Regina, raises HALT when the function returns).
// The start of a call from the interpreter: no signal has ended it yet.
void signalscallbegin();
// Raises SIGINT in this process, as the terminal does for its interrupt
// key: the handlers run before this returns.
void signalinterrupt();

// The start of a key wait: hooks the handlers first.
void keywaitbegin();
// True once a signal has ended the waits of the current call.
bool keywaitinterrupted();
