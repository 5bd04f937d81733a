// Platform layer of the log's signal path: the system calls ExceptRoutine
// may make from inside a signal handler, all async-signal-safe.
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>

typedef void (*sighandler3)(int, siginfo_t *, void *);

// Install handler for each of the n signals, on an alternate stack (so a
// stack overflow still gets its line), one-shot, with all of them blocked
// while it runs. Returns 0 or an errno value.
int sysinstallhandler(const int *sigs, int n, sighandler3 handler);

// Restore the default action of sig and raise it.
void sysreraise(int sig);

// Append len bytes to the file at path in one write, creating it if need be.
void sysappend(const char *path, const char *buf, size_t len);

time_t sysnow();

// Save and restore errno around a handler.
int syssaveerrno();
void sysrestoreerrno(int e);
