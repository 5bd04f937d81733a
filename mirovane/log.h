// The server's log ("Vizere.log"): one line per event, the file opened and
// closed for every line so that each line is on disk once written, and the
// handler that leaves a line when a crash or a termination signal ends the
// process.
#pragma once

#include <csignal>
#include <ctime>

// Path of the log; relative, so in the current directory. Empty: no log.
extern const char *logfilename;

// Room timedatestr needs; callers pass 40-byte buffers.
constexpr int TIMETEXTSIZE = 26;

// Append "<time> Port xx :<text1><text2><text3>\n". Failures are silent.
void writetolog(const char *text1, const char *text2, const char *text3);

// The local time in the 24-character form "Thu Dec 05 14:03:27 1996" (day
// with a leading zero, no line end) into buf; returns buf.
char *timedatestr(char *buf);

// The same form for a given broken-down time; async-signal-safe.
char *formattime(const struct tm *t, char *buf);

// The message the handler writes for a signal, or nullptr for none.
const char *exceptmessage(int sig);

// Called by ExceptRoutine after the line and before the default action ends
// the process, so that the console can put the terminal back first. Must be
// async-signal-safe; nullptr for none.
extern void (*excepthook)();

// Signal handler: writes the message for sig once, then restores the
// default action and raises sig again, so the process ends exactly as it
// would have without the handler. Async-signal-safe.
void ExceptRoutine(int sig, siginfo_t *info, void *context);

// Route SIGSEGV, SIGBUS, SIGINT, SIGTERM, SIGHUP and SIGQUIT to
// ExceptRoutine. Returns 0 or an errno value.
int installexcept();
