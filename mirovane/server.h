// Server lifecycle: start-up, the command-line option, and the cycles of
// measure, create, load, publish and serve; a reload builds the next image
// beside the served one and switches it in, or keeps the served one.
#pragma once

#include <cstdint>

// Waits of the serving loop. The defaults are the product's; the
// environment variable MIROVANE_TEST_PERIODS="serve,retry,count" (two
// millisecond values and a period count) shortens them for tests only.
struct serverperiods {
    int servems;       // one serving period, and one period of the failed-load wait
    int retryms;       // between attempts to create the object
    int failperiods;   // periods to wait after a failed load
};
extern serverperiods periods;

// Longest base path that leaves room for ".DAT"/".DMP" in 128 bytes.
constexpr int MAXBASENAME = 123;

// Parse "serve,retry,count" into *p. 1 if all three are valid, else 0
// (and *p unchanged).
int parseperiods(const char *text, serverperiods *p);

// Evaluate the command line: only the first argument, "FILEBASE=" in any
// case. Returns 1, or 0 when the path is too long (message printed).
int parseoption(int argc, char **argv);

// Shared object size for a filebase of these file lengths:
// 5 x .DAT + .DMP + header. -1 when it does not fit in 32 bits.
int32_t imagesize(long datlen, long dmplen);

// The whole program; returns the exit code.
int servermain(int argc, char **argv);
