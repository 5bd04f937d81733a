// Runs doorlisten as a real process (on the tests' support library) and
// plays its callers over loopback.
#pragma once

#include "files.h"
#include "proc.h"

#include <string>
#include <vector>

struct doorserver {
    proc p;
    unsigned port = 0;   // 0 with --fd, or when it did not start
    std::string out;     // all it printed: the port line, then the log
};

// Starts DOORLISTEN with args; -p 0 comes first unless args has --fd or
// --help. Reads the port from the first line of its output.
doorserver startserver(const std::vector<std::string> &args, const spawnopts &opts = spawnopts());

// Waits up to ms for the end, reading the log into out; the exit code (128
// + signal when killed), or -1 when it had to be killed.
int serverexit(doorserver &s, int ms = 10000);

// A caller; -1 when the connection is refused.
ownedfd connectto(unsigned port, bool v6 = false);

// Reads until n bytes have come, the peer has gone or ms have passed.
std::string readsome(int fd, size_t n, int ms);

// Whether the peer hangs up within ms (bytes before that are skipped).
bool hangsup(int fd, int ms);
