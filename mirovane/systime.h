// Platform layer: clocks and sleeping. The only code of mirovane that reads
// a clock or sleeps.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds since the epoch. Async-signal-safe.
int64_t sysepochseconds();

// Local time of t into *tm, and its offset from UTC in seconds into
// *utcoffset. 0, or -1 when the time cannot be converted (*tm untouched).
int syslocaltime(int64_t t, struct tm *tm, long *utcoffset);

// Sleep ms milliseconds. EINTR rule: a signal whose handler returns does not
// cut the sleep short; it goes on for the time that is left. A signal that
// ends the process ends it here too.
void syssleepms(int ms);
