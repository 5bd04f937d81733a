// Shared pieces of the session benchmarks: the synthetic filebase, a real
// server process serving it, a session's attach and walk, a session's own
// load, and the memory figures the kernel keeps per process.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "client.h"

double seconds();

// Smallest, middle and largest of a set of timings (or ratios).
struct spread {
    double min, median, max;
};
spread spreadof(std::vector<double> v);

// One row "what  min  median  max" in milliseconds.
void printms(const char *what, const std::vector<double> &v);
// One row of ratios a[i] / b[i], taken round by round.
void printratio(const char *what, const std::vector<double> &a, const std::vector<double> &b, const char *goal);

// CPUs this process may run on.
int cpusavailable();

// The load average as the kernel shows it: "load 1.23 0.98 0.71".
std::string loadaverage();

// Where the benchmark's servers and sessions keep their shared objects: the
// default /dev/shm, or a tmpfs mounted with huge=within_size over /dev/shm in
// a mount namespace of the benchmark's own, so that the objects get 2 MiB
// pages whatever the machine's /dev/shm gives.
enum shmplace { DEFAULTSHM, HUGESHM };

// Make the huge-page place (once; the calling process must have one thread).
// false, with the reason on standard error, where it cannot be made (no
// CAP_SYS_ADMIN, a kernel without transparent huge pages): the benchmark then
// leaves its figures out.
bool hugeshmready();

// Go to a place: what this process maps and the servers it starts from now
// on use its /dev/shm. The calling process must have one thread.
void useshm(shmplace p);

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
// it serves. Exits on failure. The console text up to that point goes to
// *text if given.
void startserver(const std::string &mirovane, const std::string &base, benchserver *s, std::string *text = nullptr);
// ESC, and wait for its end.
void stopserver(benchserver *s);

// A session that uses the server's image: attach (open, map, count in,
// wait for publication) and walk every node and blob; times in *attach and
// *walk, checksum returned. With keep it stays attached through *keep
// (clientclose() lets go), else it detaches at once. Exits on failure.
uint64_t sessionattach(double *attach, double *walk, imageclient *keep = nullptr);

// The same with the object mapped whole and read-write, without
// populating it: how sessions attached before the header page alone was
// writable. The baseline of bench_attach.
uint64_t sessionattachrw(double *attach, double *walk);

// A floor of any walk: the server's object under the name in force mapped
// (read-write and not populated, as the baseline walk maps it; else
// read-only and populated in one call, as a session attaches), then every
// byte of it read as 8-byte words, nothing checked. Seconds from the open to
// the last byte; the sum of the words into *sum. Exits on failure.
double readeverybyte(bool readwrite, uint64_t *sum);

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
