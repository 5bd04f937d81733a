// Platform layer: shared memory objects, locks, futexes and threads; see
// sysshm.h. Wrappers only: each returns 0 or an errno value unless it says
// otherwise, and retries EINTR where the call can be interrupted.
#include "sysshm.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A name made by shmposixname begins with '/', so objectpath joins this directory and such a name
// with no separator of its own, and shmdistrust prints the two side by side.
const char SHMDIR[] = "/dev/shm";   // where shm_open keeps its objects on Linux

namespace {

// Sessions of the server's group may write (numprocs, reloadreq); nobody else.
const mode_t OBJECTMODE = 0664;

// The path of an object name in SHMDIR into path; ENAMETOOLONG if it does not fit.
int objectpath(const char *name, char *path, size_t n)
{
    // snprintf returns the length it would have written, so a result of n or more means the path
    // was cut short: with n = 10, "/dev/shm" plus "/abc" needs 12 characters, and 12 >= 10 gives
    // ENAMETOOLONG.
    return snprintf(path, n, "%s%s", SHMDIR, name) >= static_cast<int>(n) ? ENAMETOOLONG : 0;
}

// Copies the kernel's stat into the fields that the trust and page-size checks read; othercanwrite
// is the S_IWOTH bit that shmtrusted refuses.
void fromstat(const struct stat &s, sysshmstat *st)
{
    st->devmajor = major(s.st_dev);
    st->devminor = minor(s.st_dev);
    st->ino = s.st_ino;
    st->nlink = static_cast<long>(s.st_nlink);
    st->size = static_cast<long long>(s.st_size);
    st->uid = static_cast<long>(s.st_uid);
    st->othercanwrite = (s.st_mode & S_IWOTH) != 0;
    // Seconds and nanoseconds become one count: tv_sec 2 and tv_nsec 5 give 2000000005.
    st->mtimens = static_cast<long long>(s.st_mtim.tv_sec) * 1000000000LL + s.st_mtim.tv_nsec;
}

int protection(sysshmaccess access)
{
    // Any access value other than the two named ones maps to PROT_NONE.
    return access == SHMREADWRITE ? PROT_READ | PROT_WRITE : access == SHMREADONLY ? PROT_READ : PROT_NONE;
}

}   // namespace

// Without O_CREAT the mode is not used; a missing object gives ENOENT.
int sysshmopen(const char *name, bool readonly, int *fd)
{
    int rc;
    do
        rc = shm_open(name, readonly ? O_RDONLY : O_RDWR, OBJECTMODE);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    *fd = rc;
    return 0;
}

// O_EXCL makes this fail with EEXIST when the name already exists, so a creator never opens
// someone else's object as its own.
int sysshmcreate(const char *name, int *fd)
{
    int rc;
    do
        rc = shm_open(name, O_RDWR | O_CREAT | O_EXCL, OBJECTMODE);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    *fd = rc;
    return 0;
}

// The file has no name in SHMDIR until sysshmlink gives it one; any failure to open it is reported
// as ENOTSUP, not as the system's errno.
int sysshmunnamed(int *fd)
{
    int rc;
    do
        rc = open(SHMDIR, O_TMPFILE | O_RDWR | O_CLOEXEC, OBJECTMODE);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return ENOTSUP;
    *fd = rc;
    return 0;
}

int sysshmlink(int fd, const char *name)
{
    char self[64], path[NAME_MAX + sizeof SHMDIR + 1];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int rc = objectpath(name, path, sizeof path);
    if (rc)
        return rc;
    // AT_SYMLINK_FOLLOW makes linkat resolve the /proc/self/fd link to the open file itself, so
    // the unnamed file gets a name; only EEXIST is passed on, every other failure becomes ENOTSUP.
    if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno == EEXIST ? EEXIST : ENOTSUP;
}

int sysshmunlink(const char *name) { return shm_unlink(name) < 0 ? errno : 0; }

void sysshmclose(int fd) { close(fd); }

// rename within SHMDIR replaces an existing object of the target name in one step.
int sysshmrename(const char *from, const char *to)
{
    char a[NAME_MAX + sizeof SHMDIR + 1], b[NAME_MAX + sizeof SHMDIR + 1];
    int rc = objectpath(from, a, sizeof a);
    if (!rc)
        rc = objectpath(to, b, sizeof b);
    if (!rc && rename(a, b) < 0)
        rc = errno;
    return rc;
}

// A null times argument sets the access and modification times to now, which fromstat then reports
// as mtimens.
int sysshmstamp(int fd) { return futimens(fd, nullptr) < 0 ? errno : 0; }

int sysshmstatfd(int fd, sysshmstat *st)
{
    struct stat s;
    if (fstat(fd, &s) < 0)
        return errno;
    fromstat(s, st);
    return 0;
}

int sysshmstatname(const char *name, sysshmstat *st)
{
    char path[NAME_MAX + sizeof SHMDIR + 1];
    int rc = objectpath(name, path, sizeof path);
    if (rc)
        return rc;
    struct stat s;
    // lstat, not stat: a symbolic link under the name is described as the link itself, not its
    // target.
    if (lstat(path, &s) < 0)
        return errno;
    fromstat(s, st);
    return 0;
}

namespace {

int lockfd(int fd, int op)
{
    int rc;
    do
        rc = flock(fd, op);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

}   // namespace

int sysshmholdshared(int fd) { return lockfd(fd, LOCK_SH); }

int sysshmholdexclusive(int fd) { return lockfd(fd, LOCK_EX); }

// EWOULDBLOCK becomes EBUSY, so a caller tells "held by another descriptor" apart from a real
// failure.
int sysshmtryexclusive(int fd)
{
    int rc = lockfd(fd, LOCK_EX | LOCK_NB);
    return rc == EWOULDBLOCK ? EBUSY : rc;
}

// A one-byte POSIX record lock at offset at; F_SETLK never waits and fails with EACCES or EAGAIN
// while another process holds the byte. These locks are separate from the flock locks above.
int sysshmmark(int fd, long long at, bool take)
{
    struct flock l = {};
    l.l_type = take ? F_WRLCK : F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(at);
    l.l_len = 1;
    int rc;
    do
        rc = fcntl(fd, F_SETLK, &l);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// F_GETLK with a write-lock probe reports the first conflicting lock in the range, or F_UNLCK if
// none. With at = 10, len = 5 and another process holding byte 12, *found becomes 12 and its pid
// is returned; a failed fcntl also returns 0.
long sysshmmarkfind(int fd, long long at, long long len, long long *found)
{
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = static_cast<off_t>(at);
    l.l_len = static_cast<off_t>(len);
    if (fcntl(fd, F_GETLK, &l) < 0 || l.l_type == F_UNLCK)
        return 0;
    *found = static_cast<long long>(l.l_start);
    return l.l_pid;
}

long sysshmmarkholder(int fd, long long at)
{
    long long found;
    return sysshmmarkfind(fd, at, 1, &found);
}

int sysshmsize(int fd, long long len)
{
    int rc;
    do
        rc = ftruncate(fd, static_cast<off_t>(len));
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// Kernels before 4.17 take MAP_FIXED_NOREPLACE as a mere hint, hence the
// address check.
int sysshmmap(int fd, uintptr_t base, size_t len, sysshmaccess access, char **out)
{
    void *want = reinterpret_cast<void *>(base);
    // MAP_FIXED_NOREPLACE fails with EEXIST when the range is already mapped instead of replacing
    // the mapping there.
    void *p = mmap(want, len, protection(access), MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == MAP_FAILED)
        return errno;
    // A kernel that took the flag as a hint placed the mapping elsewhere; it is removed and
    // reported as if the range were taken.
    if (p != want) {
        munmap(p, len);
        return EEXIST;
    }
    *out = static_cast<char *>(p);
    return 0;
}

void sysshmunmap(char *p, size_t len) { munmap(p, len); }

int sysshmprotect(char *p, size_t len, sysshmaccess access)
{
    return mprotect(p, len, protection(access)) < 0 ? errno : 0;
}

int sysshmallocate(int fd, long long off, long long len)
{
    int rc;
    // FALLOC_FL_KEEP_SIZE reserves the blocks without changing the size that sysshmsize set.
    do
        rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off), static_cast<off_t>(len));
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

int sysshmpunch(int fd, long long off, long long len)
{
    int rc;
    // The punched range's pages are freed; later reads of it give zeros.
    do
        rc =
            fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(off), static_cast<off_t>(len));
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

int sysshmpopulatewrite(char *p, size_t len)
{
    int rc;
    do
        rc = madvise(p, len, MADV_POPULATE_WRITE);
    while (rc < 0 && errno == EINTR);
    // An EINVAL from madvise counts as success, so the caller goes on without the pages
    // prefaulted.
    return rc < 0 && errno != EINVAL ? errno : 0;
}

// The result is ignored: prefaulting for reads is only a hint here.
void sysshmpopulateread(const char *p, size_t len)
{
    int rc;
    do
        rc = madvise(const_cast<char *>(p), len, MADV_POPULATE_READ);
    while (rc < 0 && errno == EINTR);
}

int sysshmadvisehuge(char *p, size_t len) { return madvise(p, len, MADV_HUGEPAGE) < 0 ? errno : 0; }

int sysmounttable(void (*line)(const char *text, void *arg), void *arg)
{
    // The "e" mode flag opens the file close-on-exec.
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (!f)
        return -1;
    char text[4096];   // longer lines (deep mount points) come in pieces that match nothing
    while (fgets(text, sizeof text, f))
        line(text, arg);
    fclose(f);
    return 0;
}

// The first line of a small file of the kernel's, without its newline.
static int readsetting(const char *path, char *out, size_t n)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    bool ok = fgets(out, static_cast<int>(n), f) != nullptr;
    fclose(f);
    if (!ok)
        return -1;
    out[strcspn(out, "\n")] = '\0';
    return 0;
}

int syshugepages(char *rule, size_t n, long *pagesize)
{
    const char *dir = "/sys/kernel/mm/transparent_hugepage";
    char path[128], text[256], size[32];
    snprintf(path, sizeof path, "%s/shmem_enabled", dir);
    if (readsetting(path, text, sizeof text) != 0)
        return -1;
    snprintf(path, sizeof path, "%s/hpage_pmd_size", dir);
    if (readsetting(path, size, sizeof size) != 0)
        return -1;
    *pagesize = atol(size);
    // "always within_size advise [never] deny force": the word in brackets.
    const char *open = strchr(text, '[');
    const char *close = open ? strchr(open, ']') : nullptr;
    // From "always within_size advise [never] deny force" the bracket positions give len 5 and
    // rule "never"; with no brackets len is 0 and rule is empty. The word must fit with its
    // terminator, else -1.
    size_t len = open && close ? static_cast<size_t>(close - open - 1) : 0;
    if (len + 1 > n)
        return -1;
    memcpy(rule, open ? open + 1 : text, len);
    rule[len] = '\0';
    return 0;
}

int sysshmfirsthole(int fd, long long *off)
{
    // SEEK_HOLE from offset 0 gives the first hole; a file with none gives its size, where the
    // implicit hole at the end begins.
    off_t rc = lseek(fd, 0, SEEK_HOLE);
    if (rc < 0)
        return errno;
    *off = static_cast<long long>(rc);
    return 0;
}

int syscpus()
{
    cpu_set_t set;
    // Counts the CPUs this process may run on, not all in the machine; 1 if the mask cannot be
    // read.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The futex calls below cast the atomic to a plain int32_t, which needs the two to have the same
// size.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word");

void sysfutexwait(std::atomic<int32_t> *word, int32_t seen)
{
    // The kernel sleeps only if the word still equals seen; returns are not checked, so a caller
    // must test the word again after waking. The private futex works only between threads of one
    // process.
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void sysfutexwake(std::atomic<int32_t> *word)
{
    // Wakes at most one waiter.
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

struct systhread {
    pthread_t t;
};

int systhreadstart(systhread **t, void *(*run)(void *), void *arg)
{
    systhread *st = new systhread;
    sigset_t all, saved;
    sigfillset(&all);
    // All signals are blocked while the thread is created, so it starts with them all blocked and
    // signals go to the other threads; the caller's mask is put back after.
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    int rc = pthread_create(&st->t, nullptr, run, arg);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (rc) {
        delete st;
        return rc;
    }
    *t = st;
    return 0;
}

void systhreadjoin(systhread *t)
{
    pthread_join(t->t, nullptr);
    delete t;
}

int syslocktable(void (*line)(const char *text, void *arg), void *arg)
{
    FILE *f = fopen("/proc/locks", "re");
    if (!f)
        return -1;
    // Lines longer than the buffer reach the callback in pieces.
    char text[256];
    while (fgets(text, sizeof text, f))
        line(text, arg);
    fclose(f);
    return 0;
}

long sysownpid() { return static_cast<long>(getpid()); }

long syseuid() { return static_cast<long>(geteuid()); }

long sysuserid(const char *name)
{
    struct passwd *pw = getpwnam(name);
    // -1 when no user has that name.
    return pw ? static_cast<long>(pw->pw_uid) : -1;
}

int sysusername(long uid, char *out, size_t n)
{
    struct passwd *pw = getpwuid(static_cast<uid_t>(uid));
    if (!pw)
        return -1;
    // A longer name is cut to fit n.
    snprintf(out, n, "%s", pw->pw_name);
    return 0;
}
