// Platform layer: shared memory objects, their locks and the threads and
// futexes of commit ahead. The only code of mirovane that calls shm_open,
// mmap, flock, fcntl, futex and pthread; each call is wrapped once here with
// its error rule (0 or an errno value, EINTR retried where the call can be
// interrupted). What is done with them (the name and trust policy, the
// lifetime protocol, commit ahead, the lock table) is in the shm*.cpp files
// named for each job.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// What the kernel says about one object (or the object of a name).
struct sysshmstat {
    unsigned devmajor, devminor;   // the file system that holds it
    unsigned long ino;
    long nlink;   // 0: no name refers to it any more
    long long size;
    long uid;
    bool othercanwrite;   // writable by users outside its owner and group
    long long mtimens;    // last change, in ns since the epoch
};

// Access of a mapped range.
enum sysshmaccess { SHMNOACCESS, SHMREADONLY, SHMREADWRITE };

// Open the object of name for reading and writing (readonly: for reading).
int sysshmopen(const char *name, bool readonly, int *fd);

// Create the object of name, failing with EEXIST when the name is taken.
int sysshmcreate(const char *name, int *fd);

// An object without a name, in the directory of the named ones (O_TMPFILE);
// ENOTSUP where the system cannot make one.
int sysshmunnamed(int *fd);

// Give the unnamed object at fd the name name; EEXIST if it is taken,
// ENOTSUP where an unnamed object cannot be named.
int sysshmlink(int fd, const char *name);

int sysshmunlink(const char *name);

// Put the object of from under the name to in one step, replacing what the
// name referred to.
int sysshmrename(const char *from, const char *to);

// Set the object's time of last change to now.
int sysshmstamp(int fd);
void sysshmclose(int fd);   // not retried: on Linux the descriptor is gone either way

int sysshmstatfd(int fd, sysshmstat *st);
// The object of the name itself (not followed through a link).
int sysshmstatname(const char *name, sysshmstat *st);

// The hold (flock): shared; exclusive, waited for; or exclusive now,
// EBUSY while another descriptor holds it.
int sysshmholdshared(int fd);
int sysshmholdexclusive(int fd);
int sysshmtryexclusive(int fd);

// A record lock (fcntl, apart from the hold) on the byte at: taken (true) or
// dropped (false), never waited for. The pid of another process holding one
// there, or 0.
int sysshmmark(int fd, long long at, bool take);
long sysshmmarkholder(int fd, long long at);
// The first byte from at on, of len, on which another process holds one:
// its offset into *found and that process's pid; 0 when there is none.
long sysshmmarkfind(int fd, long long at, long long len, long long *found);

int sysshmsize(int fd, long long len);

// Map len bytes of fd at exactly base, never over an existing mapping;
// EEXIST when the range is taken.
int sysshmmap(int fd, uintptr_t base, size_t len, sysshmaccess access, char **out);
void sysshmunmap(char *p, size_t len);
int sysshmprotect(char *p, size_t len, sysshmaccess access);

// Backing store for the range (a full /dev/shm fails here, not as SIGBUS
// later), and its release.
int sysshmallocate(int fd, long long off, long long len);
int sysshmpunch(int fd, long long off, long long len);

// Map the pages now: for writing (zeroed here, not at first touch; 0 where
// the kernel cannot, as faults then do it) or for reading (failure only
// leaves them to page faults).
int sysshmpopulatewrite(char *p, size_t len);
void sysshmpopulateread(const char *p, size_t len);

// Ask for huge pages in the mapped range (where the file system gives them
// on request only); 0 or an errno value.
int sysshmadvisehuge(char *p, size_t len);

// Each line of the kernel's table of the mounts this process sees, in order;
// -1 when it cannot be read.
int sysmounttable(void (*line)(const char *text, void *arg), void *arg);

// The system-wide rule for huge pages in shared memory (the word the kernel
// has selected in its setting, e.g. "never", "deny" or "force") into rule,
// and the size of a huge page; -1 where the kernel has no huge pages.
int syshugepages(char *rule, size_t n, long *pagesize);

// Where the first hole of the object lies (its end when it has none).
int sysshmfirsthole(int fd, long long *off);

// The CPUs this process may run on.
int syscpus();

// Sleep while *word still holds seen (or until a wake); wake one sleeper.
void sysfutexwait(std::atomic<int32_t> *word, int32_t seen);
void sysfutexwake(std::atomic<int32_t> *word);

// A thread that takes no signal sent to the process: those stay with the
// main thread, whose handlers report them (faults of its own still reach it).
struct systhread;
int systhreadstart(systhread **t, void *(*run)(void *), void *arg);
void systhreadjoin(systhread *t);

// Each line of the kernel's table of file locks, in order; -1 when it cannot
// be read.
int syslocktable(void (*line)(const char *text, void *arg), void *arg);

long sysownpid();
long syseuid();
// The uid of a user name, or -1; the name of a uid into out, 0 or -1.
long sysuserid(const char *name);
int sysusername(long uid, char *out, size_t n);

// The directory that holds the named objects, as sysops see it.
extern const char SHMDIR[];
