// Platform layer: signals. The one signal module of mirovane, for the server
// and the client alike.
//
// The fatal signals are caught one-shot, on an alternate stack (a fault on an
// overflowed stack still gets its report), with all of them held while the
// handler runs. The handler runs the hooks set below in the order of their
// slots, then restores the default action and raises the signal again, so
// that the process ends exactly as it would have without the handler.
//
// The async-signal-safe hooks, the complete list:
//   HOOKLOG       ExceptRoutine (log.cpp): formats the signal's log line
//                 without locale or allocation and appends it with sysappend
//   HOOKKEYBOARD  keyboardrestore (sysconsole.cpp): puts the terminal back
//   HOOKCOUNTOUT  the client's count-out (clientattach.cpp): one atomic add
//                 on the image's numprocs
// A hook calls only async-signal-safe routines and leaves errno as it found
// it (the handler saves and restores it around all of them).
#pragma once

// What ended the process, as the log tells it apart.
enum fatalkind {
    FATALACCESS,   // SIGSEGV, SIGBUS: an access violation
    FATALINTR,     // SIGINT: Ctrl+C
    FATALKILL,     // SIGTERM, SIGHUP: the process was killed, the line hung up
    FATALBREAK,    // SIGQUIT: Ctrl+\ (the break key)
};

enum fatalhookslot { HOOKLOG, HOOKKEYBOARD, HOOKCOUNTOUT, NFATALHOOKS };

typedef void (*fatalhook)(fatalkind kind);

// Set (or with nullptr clear) the hook of a slot.
void setfatalhook(fatalhookslot slot, fatalhook fn);

// Catch the termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and, with
// faults, also SIGSEGV and SIGBUS. 0 or an errno value.
int catchfatalsignals(int faults);

// Hold the termination signals back (1) or let them through again (0), so
// that a change and its record for a hook happen together.
void holdfatalsignals(int hold);

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the process.
void ignorebrokenpipe();
