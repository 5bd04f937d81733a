// Shared pieces of the session benchmarks: the synthetic filebase, a real
// server process serving it, a session's attach and walk, a session's own
// load, and the memory figures the kernel keeps per process.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "client.h"

double seconds();

// Base path of the synthetic filebase (generated under /tmp/mirovane-bench
// unless already there). Exits on failure.
std::string benchfilebase(int areas, long long files, int blobavg);

// The same for the size named on a command line (AREAS FILES BLOBAVG),
// 1,000 areas, 1,000,000 files and blobs of about 50 bytes by default.
std::string benchfilebase(int argc, char **argv);

struct benchserver {
    pid_t pid = -1;
    int keys = -1;   // the server's standard input
    int out = -1;    // its standard output
};

// Starts the server on base under the object name in force and waits until
// it serves. Exits on failure.
void startserver(const std::string &mirovane, const std::string &base, benchserver *s);
// ESC, and wait for its end.
void stopserver(benchserver *s);

// A session that uses the server's image: attach (open, map, count in,
// wait for publication) and walk every node and blob; times in *attach and
// *walk, checksum returned. With keep it stays attached through *keep
// (clientclose() lets go), else it detaches at once. Exits on failure.
uint64_t sessionattach(double *attach, double *walk, imageclient *keep = nullptr);

// A session without the server: load the filebase into an object of its
// own (a private name) and walk it the same way. Checksum returned; the
// object stays allocated until freeimage().
uint64_t sessionload(const std::string &base, const std::string &name, double *load, double *walk);

// Drop the filebase files from the page cache (only these two files), so
// that the next load reads them from the disk as a session starting cold
// would. 0, or -1 when the kernel refused.
int evictfilebase(const std::string &base);

// Proportional set size of a process in KiB (0 if unknown).
long psskib(pid_t pid);
