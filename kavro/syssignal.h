// Signals and the restore at exit: the only code that installs handlers or
// touches signal masks for the library's own waits.
//
// The handlers of the signals that end or stop a process put the terminal
// back first and then chain to whatever handler was there before (for
// Regina, the one that raises HALT), or take the default action. What they
// run is this fixed list of async-signal-safe hooks, in this order:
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

// Runs the restore hooks now.
void signalsrestore();

// Marks a key wait: a SIGINT, SIGTERM or SIGHUP that comes while it lasts
// ends it (the interpreter's own handler still runs and, for Regina, raises
// HALT when the function returns). Hooks the handlers first.
void keywaitbegin();
void keywaitend();
// True once a signal has interrupted the current key wait.
bool keywaitinterrupted();
