// The server's log ("Vizere.log"): one line per event, the file opened and
// closed for every line so that each line is on disk once written, and the
// report that a crash or a termination signal leaves before the process
// ends.
#pragma once

#include <ctime>

#include "sysfatal.h"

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

// The message the log keeps for a fatal event.
const char *exceptmessage(fatalkind kind);

// The log's hook of the signal module: writes the message for kind, in the
// local time of the last time text. Async-signal-safe.
void ExceptRoutine(fatalkind kind);

// Report the faults and termination signals through ExceptRoutine. 0 or an
// errno value.
int installexcept();
