// Platform layer: the named shared object on POSIX shared memory; see
// sysshm.h for the protocol.
#include "sysshm.h"

#include "image.h"
#include "systime.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Commit-ahead state of one object. The loader's thread and the helper
// share it through the atomics alone: no lock, so that a process forked
// while the helper runs (it is not in the child) still finds it usable.
struct shmahead {
    int fd;
    char *base;
    size_t maplen;    // the mapping: whole pages
    int32_t chunks;   // chunks of SHMCHUNK bytes in it (the last may be short)
    pid_t owner;      // the process whose helper thread this is
    bool helper;      // a helper thread was started in owner
    pthread_t thread;
    std::atomic<int32_t> next;     // first chunk that nobody has claimed
    std::atomic<int32_t> want;     // chunk the loader asked for last; the helper waits on it
    std::atomic<int32_t> stop;     // 1: the helper ends
    std::atomic<int32_t> failed;   // a chunk failed: page by page from now on
    std::atomic<uint8_t> *ready;   // per chunk: committed and populated
};

namespace {

const char SYSPREFIX[] = "\\SHAREMEM\\";
const char SHMDIR[] = "/dev/shm";   // where shm_open keeps its objects on Linux
const int ATTACHTRIES = 2000;       // 1 ms apart: a creator needs far less
// Sessions of the server's group may write (numprocs, reloadreq); nobody else.
const mode_t OBJECTMODE = 0664;
const off_t SERVERBYTE = 0;   // the server's record lock: it serves this object

// System calls, each wrapped once: 0 or an errno value.

int sysopen(const char *name, int flags, int *fd)
{
    int rc;
    do
        rc = shm_open(name, flags, OBJECTMODE);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    *fd = rc;
    return 0;
}

// An unnamed object in the directory of the named ones (O_TMPFILE).
int sysopenunnamed(int *fd)
{
    int rc;
    do
        rc = open(SHMDIR, O_TMPFILE | O_RDWR | O_CLOEXEC, OBJECTMODE);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    *fd = rc;
    return 0;
}

// Give the unnamed object at fd the object name name; EEXIST if it is taken.
int syslinkname(int fd, const char *name)
{
    char self[64], path[NAME_MAX + sizeof SHMDIR + 1];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (snprintf(path, sizeof path, "%s%s", SHMDIR, name) >= (int)sizeof path)
        return ENAMETOOLONG;
    return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) < 0 ? errno : 0;
}

int sysunlink(const char *name) { return shm_unlink(name) < 0 ? errno : 0; }

void sysclose(int fd)
{
    close(fd);   // not retried: on Linux the descriptor is gone either way
}

int syslock(int fd, int op)
{
    int rc;
    do
        rc = flock(fd, op);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

int sysstat(int fd, struct stat *st) { return fstat(fd, st) < 0 ? errno : 0; }

int sysstatname(const char *name, struct stat *st)
{
    char path[NAME_MAX + sizeof SHMDIR + 1];
    if (snprintf(path, sizeof path, "%s%s", SHMDIR, name) >= (int)sizeof path)
        return ENAMETOOLONG;
    return lstat(path, st) < 0 ? errno : 0;
}

// A record lock on one byte (fcntl, apart from the flock of the hold): type
// F_WRLCK to take, F_UNLCK to drop. Not waited for.
int sysrecordlock(int fd, off_t at, short type)
{
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    int rc;
    do
        rc = fcntl(fd, F_SETLK, &l);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// The pid of a process holding a record lock on the byte, or 0.
long sysrecordholder(int fd, off_t at)
{
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = 1;
    if (fcntl(fd, F_GETLK, &l) < 0 || l.l_type == F_UNLCK)
        return 0;
    return l.l_pid;
}

int systruncate(int fd, off_t len)
{
    int rc;
    do
        rc = ftruncate(fd, len);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

int sysallocate(int fd, off_t off, off_t len)
{
    int rc;
    do
        rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, off, len);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// Map at exactly base, never over an existing mapping. Kernels before 4.17
// take MAP_FIXED_NOREPLACE as a mere hint, hence the address check.
int sysmap(int fd, uintptr_t base, size_t len, int prot, char **out)
{
    void *want = reinterpret_cast<void *>(base);
    void *p = mmap(want, len, prot, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == MAP_FAILED)
        return errno;
    if (p != want) {
        munmap(p, len);
        return EEXIST;
    }
    *out = static_cast<char *>(p);
    return 0;
}

void sysunmap(char *p, size_t len) { munmap(p, len); }

int sysprotect(char *p, size_t len, int prot) { return mprotect(p, len, prot) < 0 ? errno : 0; }

int syspunch(int fd, off_t off, off_t len)
{
    int rc;
    do
        rc = fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, len);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// Map the pages for writing now (they are zeroed here, not at first touch).
// EINVAL where the kernel lacks MADV_POPULATE_WRITE: demand faults do it.
int syspopulate(char *p, size_t len)
{
    int rc;
    do
        rc = madvise(p, len, MADV_POPULATE_WRITE);
    while (rc < 0 && errno == EINTR);
    return rc < 0 && errno != EINVAL ? errno : 0;
}

// Read one byte of every page, unless told to stop (checked every 64
// pages). The first access to a page costs far more than the read on some
// virtual machines (the host maps it then), once per page for all CPUs: the
// helper takes that cost off the loader.
void touchpages(const char *p, size_t len, const std::atomic<int32_t> *stop)
{
    const volatile char *v = p;
    for (size_t off = 0; off < len; off += SHMPAGE) {
        if (off % (64 * SHMPAGE) == 0 && stop->load(std::memory_order_relaxed))
            return;
        (void)v[off];
    }
}

// Where the first hole of the object lies (its end when it has none).
int sysfirsthole(int fd, off_t *off)
{
    off_t rc = lseek(fd, 0, SEEK_HOLE);
    if (rc < 0)
        return errno;
    *off = rc;
    return 0;
}

// Map readable pages that exist; failure only leaves them to page faults.
void syspopulateread(const char *p, size_t len)
{
    int rc;
    do
        rc = madvise(const_cast<char *>(p), len, MADV_POPULATE_READ);
    while (rc < 0 && errno == EINTR);
}

int syscpus()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word");

// Sleep while *word still holds seen (or until a wake).
void syswait(std::atomic<int32_t> *word, int32_t seen)
{
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void syswake(std::atomic<int32_t> *word)
{
    syscall(SYS_futex, reinterpret_cast<int32_t *>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A thread that takes no signal sent to the process: those stay with the
// main thread, whose handlers report them (faults of its own still reach it).
int systhread(pthread_t *t, void *(*run)(void *), void *arg)
{
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    int rc = pthread_create(t, nullptr, run, arg);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}

void sysjoin(pthread_t t) { pthread_join(t, nullptr); }

size_t roundpage(int32_t size) { return (static_cast<size_t>(size) + SHMPAGE - 1) & ~static_cast<size_t>(SHMPAGE - 1); }

// Is the object behind fd still the one the name refers to?
int stilllinked(int fd, bool *linked, off_t *size)
{
    struct stat st;
    int rc = sysstat(fd, &st);
    if (rc)
        return rc;
    *linked = st.st_nlink > 0;
    if (size)
        *size = st.st_size;
    return 0;
}

// The user whose image a client trusts besides its own and root's: the one
// named by MIROVANE_USER, else the service user "mirovane" if there is one.
long serveruid()
{
    const char *env = getenv("MIROVANE_USER");
    struct passwd *pw = getpwnam(env && *env ? env : "mirovane");
    return pw ? static_cast<long>(pw->pw_uid) : -1;
}

// Whether an object with these attributes may be served (server: only its
// own) or read (client: its own, root's or the server user's): never one
// that others than its owner and group may write.
bool trusted(const struct stat &st, bool server)
{
    if (st.st_mode & S_IWOTH)
        return false;
    uid_t me = geteuid();
    if (st.st_uid == me)
        return true;
    return !server && (st.st_uid == 0 || static_cast<long>(st.st_uid) == serveruid());
}

// Remove an earlier object of this name if nobody holds it. 0 when the name
// is free, EBUSY while a holder remains.
int clearname(const char *name)
{
    for (;;) {
        struct stat st;
        int rc = sysstatname(name, &st);
        if (rc == ENOENT)
            return 0;
        if (!rc && !trusted(st, true))
            return EPERM;
        int fd = -1;
        rc = sysopen(name, O_RDWR, &fd);
        if (rc == ENOENT)
            return 0;
        if (rc)
            return rc;
        if (sysstat(fd, &st) == 0 && !trusted(st, true)) {   // replaced since the lstat
            sysclose(fd);
            return EPERM;
        }
        rc = syslock(fd, LOCK_EX | LOCK_NB);
        if (rc == EWOULDBLOCK)
            rc = EBUSY;
        bool linked = false;
        if (!rc)
            rc = stilllinked(fd, &linked, nullptr);
        if (!rc && linked)
            rc = sysunlink(name);
        sysclose(fd);
        if (rc == ENOENT)   // someone else removed it meanwhile
            continue;
        if (rc || linked)
            return rc;
        // unlinked by someone else between open and lock: look again
    }
}

void endahead(shmobject *o);

// Let go of the object; the last holder removes the name.
void release(shmobject *o)
{
    endahead(o);
    if (o->base)
        sysunmap(o->base, roundpage(o->size));
    if (o->fd >= 0) {
        bool linked = false;
        if (syslock(o->fd, LOCK_EX | LOCK_NB) == 0 && stilllinked(o->fd, &linked, nullptr) == 0 && linked)
            sysunlink(shmname());
        sysclose(o->fd);
    }
    o->fd = -1;
    o->base = nullptr;
    o->size = 0;
}

bool baseusable(uintptr_t base, size_t len)
{
    return base != 0 && base % SHMPAGE == 0 && len <= UINT32_MAX && base <= UINT32_MAX - len;
}

void dropobject(shmobject *o)
{
    if (o->base)
        sysunmap(o->base, roundpage(o->size));
    if (o->fd >= 0)
        sysclose(o->fd);
    o->fd = -1;
    o->base = nullptr;
    o->size = 0;
}

// Size and map the object at fd, held by this process, and write its header.
int setupobject(int fd, int32_t size, shmobject *o)
{
    o->fd = fd;
    o->size = size;
    int rc = systruncate(fd, static_cast<off_t>(size));
    if (!rc)
        rc = sysmap(fd, shmbase(), roundpage(size), PROT_NONE, &o->base);
    if (!rc)
        rc = shmcommit(o, o->base);
    if (!rc)
        initimageheader(reinterpret_cast<imageheader *>(o->base));
    return rc;
}

// Make the whole object, header included, while it has no name, and name it
// only then: a session that opens the name without taking the lock first
// still never meets an object without its size or with a zeroed header (which
// would read as an empty published image). ENOTSUP where the system cannot
// make unnamed objects or name them afterwards.
int makeunnamed(const char *name, int32_t size, shmobject *o)
{
    int fd = -1;
    int rc = sysopenunnamed(&fd);
    if (rc)
        return ENOTSUP;
    rc = syslock(fd, LOCK_SH);   // held from the moment the name exists
    if (!rc)
        rc = sysrecordlock(fd, SERVERBYTE, F_WRLCK);
    if (!rc)
        rc = setupobject(fd, size, o);
    else
        sysclose(fd);
    if (!rc) {
        rc = syslinkname(fd, name);
        if (rc == EEXIST)   // another creator got there first
            rc = EBUSY;
        else if (rc)
            rc = ENOTSUP;
    }
    if (rc)
        dropobject(o);
    return rc;
}

// Create, size and map the new object under its name; the header page is
// written before the lock drops to shared, so clients that lock see
// loading = 1 or nothing.
int makenamed(const char *name, int32_t size, shmobject *o)
{
    int fd = -1;
    int rc = sysopen(name, O_RDWR | O_CREAT | O_EXCL, &fd);
    if (rc == EEXIST)   // another creator got there first
        return EBUSY;
    if (rc)
        return rc;
    o->fd = fd;
    o->size = size;
    rc = sysrecordlock(fd, SERVERBYTE, F_WRLCK);
    if (!rc)
        rc = syslock(fd, LOCK_EX);
    if (!rc)
        rc = systruncate(fd, static_cast<off_t>(size));
    if (!rc)
        rc = sysmap(fd, shmbase(), roundpage(size), PROT_NONE, &o->base);
    if (!rc)
        rc = shmcommit(o, o->base);
    if (!rc) {
        initimageheader(reinterpret_cast<imageheader *>(o->base));
        rc = syslock(fd, LOCK_SH);
    }
    if (rc) {
        sysunlink(name);
        if (o->base)
            sysunmap(o->base, roundpage(size));
        sysclose(fd);
        o->fd = -1;
        o->base = nullptr;
        o->size = 0;
    }
    return rc;
}

int makeobject(const char *name, int32_t size, shmobject *o)
{
    int rc = makeunnamed(name, size, o);
    return rc == ENOTSUP ? makenamed(name, size, o) : rc;
}

// One chunk: backing store, access and the pages themselves, each at once.
int commitchunk(shmahead *a, int32_t c)
{
    size_t off = static_cast<size_t>(c) * SHMCHUNK;
    size_t len = std::min(static_cast<size_t>(SHMCHUNK), a->maplen - off);
    int rc = sysallocate(a->fd, static_cast<off_t>(off), static_cast<off_t>(len));
    if (!rc)
        rc = sysprotect(a->base + off, len, PROT_READ | PROT_WRITE);
    if (!rc)
        rc = syspopulate(a->base + off, len);
    if (!rc) {
        touchpages(a->base + off, len, &a->stop);
        a->ready[c].store(1, std::memory_order_release);
    }
    return rc;
}

// The helper: claim the next chunk while it lies within the window ahead of
// the loader, commit it; end at the last chunk, at a failure or when told.
void *helper(void *arg)
{
    shmahead *a = static_cast<shmahead *>(arg);
    while (!a->stop.load()) {
        int32_t c = a->next.load();
        if (c >= a->chunks)
            break;
        int32_t w = a->want.load();
        if (c > w + SHMWINDOW) {
            syswait(&a->want, w);
            continue;
        }
        if (!a->next.compare_exchange_weak(c, c + 1))
            continue;
        if (commitchunk(a, c) != 0) {
            a->failed.store(1);
            break;
        }
    }
    return nullptr;
}

// Have chunk k committed for the loader. A chunk nobody has claimed yet is
// committed here; one the helper is still busy with is not waited for: the
// loader commits the next free chunk meanwhile, and one whose helper is
// gone (this is a forked child) it commits itself.
int commitneeded(shmahead *a, int32_t k)
{
    if (a->want.load(std::memory_order_relaxed) != k) {
        a->want.store(k);
        syswake(&a->want);
    }
    bool helperhere = a->helper && a->owner == getpid();
    while (!a->ready[k].load(std::memory_order_acquire)) {
        if (a->failed.load())
            return EAGAIN;
        int32_t c = a->next.load();
        if (c <= k + SHMWINDOW && c < a->chunks && (helperhere || c <= k)) {
            if (a->next.compare_exchange_weak(c, c + 1)) {
                int rc = commitchunk(a, c);
                if (rc)
                    return rc;
            }
            continue;
        }
        return commitchunk(a, k);
    }
    return 0;
}

void endahead(shmobject *o)
{
    shmahead *a = o->ahead;
    if (!a)
        return;
    a->stop.store(1);
    a->want.store(a->chunks);
    syswake(&a->want);
    if (a->helper && a->owner == getpid())
        sysjoin(a->thread);
    delete[] a->ready;
    delete a;
    o->ahead = nullptr;
}

int commitpage(shmobject *o, char *page)
{
    size_t off = static_cast<size_t>(page - o->base);
    int rc = sysallocate(o->fd, static_cast<off_t>(off), SHMPAGE);
    if (!rc)
        rc = sysprotect(page, SHMPAGE, PROT_READ | PROT_WRITE);
    return rc;
}

}   // namespace

int shmposixname(const char *sysname, char *out, int n)
{
    size_t plen = sizeof SYSPREFIX - 1;
    if (strncmp(sysname, SYSPREFIX, plen) != 0)
        return -1;
    const char *rest = sysname + plen;
    size_t len = strlen(rest);
    if (len == 0 || n < 0 || len + 2 > static_cast<size_t>(n))
        return -1;
    out[0] = '/';
    for (size_t i = 0; i < len; i++)
        out[i + 1] = rest[i] == '\\' ? '.' : rest[i];
    out[len + 1] = '\0';
    return 0;
}

const char *shmname()
{
    static char name[NAME_MAX + 1];
    const char *env = getenv("MIROVANE_SHM_NAME");
    if (env && *env)
        return env;
    int rc = shmposixname(SMEMNAME, name, sizeof name);
    assert(rc == 0);
    (void)rc;
    return name;
}

uintptr_t shmbase()
{
    const char *env = getenv("MIROVANE_SHM_BASE");
    if (!env || !*env)
        return SHMBASE_DEFAULT;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(env, &end, 16);
    if (errno || *end || v == 0 || v % SHMPAGE || v > UINT32_MAX)
        return 0;
    return static_cast<uintptr_t>(v);
}

int shmcreate(int32_t size, shmobject *o)
{
    o->fd = -1;
    o->base = nullptr;
    o->size = 0;
    if (size < IMAGEHEADERSIZE || !baseusable(shmbase(), roundpage(size)))
        return EINVAL;
    const char *name = shmname();
    int rc = clearname(name);
    if (rc)
        return rc;
    return makeobject(name, size, o);
}

int shmcommit(shmobject *o, char *page)
{
    assert(o->fd >= 0 && o->base);
    size_t off = static_cast<size_t>(page - o->base);
    if (page < o->base || off % SHMPAGE || off >= roundpage(o->size))
        return EINVAL;
    if (o->ahead) {
        int32_t k = static_cast<int32_t>(off / SHMCHUNK);
        if (o->ahead->ready[k].load(std::memory_order_acquire) && o->ahead->want.load() == k)
            return 0;
        if (commitneeded(o->ahead, k) == 0)
            return 0;
        shmgiveback(o, page);   // from here on as without commit ahead
    }
    return commitpage(o, page);
}

int shmcommitahead(shmobject *o)
{
    assert(o->fd >= 0 && o->base && !o->ahead);
    shmahead *a = new shmahead;
    a->fd = o->fd;
    a->base = o->base;
    a->maplen = roundpage(o->size);
    a->chunks = static_cast<int32_t>((a->maplen + SHMCHUNK - 1) / SHMCHUNK);
    a->owner = getpid();
    a->helper = false;
    a->next = 0;
    a->want = 0;
    a->stop = 0;
    a->failed = 0;
    a->ready = new std::atomic<uint8_t>[a->chunks];
    for (int32_t c = 0; c < a->chunks; c++)
        a->ready[c] = 0;
    o->ahead = a;
    if (syscpus() < 2)
        return 0;
    int rc = systhread(&a->thread, helper, a);
    a->helper = rc == 0;
    return rc;
}

void shmgiveback(shmobject *o, char *page)
{
    assert(o->fd >= 0 && o->base);
    endahead(o);
    size_t off = static_cast<size_t>(page - o->base), maplen = roundpage(o->size);
    assert(page >= o->base && off % SHMPAGE == 0 && off <= maplen);
    if (off < maplen) {
        sysprotect(page, maplen - off, PROT_NONE);
        syspunch(o->fd, static_cast<off_t>(off), static_cast<off_t>(maplen - off));
    }
}

void shmfree(shmobject *o) { release(o); }

int shmattach(shmobject *o)
{
    o->fd = -1;
    o->base = nullptr;
    o->size = 0;
    uintptr_t base = shmbase();
    if (!base)
        return EINVAL;
    const char *name = shmname();
    for (int tries = 0; tries < ATTACHTRIES; tries++) {
        // Trust first: an object of another user is neither opened for
        // writing nor waited on (its owner could hold it locked for ever).
        struct stat st;
        int rc = sysstatname(name, &st);
        if (!rc && !trusted(st, false))
            return EPERM;
        int fd = -1;
        rc = sysopen(name, O_RDWR, &fd);
        if (rc)
            return rc;
        if (sysstat(fd, &st) == 0 && !trusted(st, false)) {
            sysclose(fd);
            return EPERM;
        }
        bool linked = false;
        off_t size = 0;
        rc = syslock(fd, LOCK_SH);   // waits out a creator's exclusive hold
        if (!rc)
            rc = stilllinked(fd, &linked, &size);
        if (!rc && linked && size >= IMAGEHEADERSIZE) {
            if (size > INT32_MAX || !baseusable(base, static_cast<size_t>(size)))
                rc = EINVAL;
            else
                rc = sysmap(fd, base, static_cast<size_t>(size), PROT_READ, &o->base);
            if (!rc) {
                rc = sysprotect(o->base, SHMPAGE, PROT_READ | PROT_WRITE);
                if (rc) {
                    sysunmap(o->base, static_cast<size_t>(size));
                    o->base = nullptr;
                }
            }
            if (!rc) {
                o->fd = fd;
                o->size = static_cast<int32_t>(size);
                return 0;
            }
        }
        sysclose(fd);
        if (rc)
            return rc;
        syssleepms(1);   // replaced or not yet sized: look again
    }
    return EAGAIN;
}

void shmpopulate(const shmobject *o)
{
    assert(o->fd >= 0 && o->base);
    off_t hole = 0;
    if (sysfirsthole(o->fd, &hole) != 0)
        return;   // then the pages come by faults
    size_t len = std::min(static_cast<size_t>(hole), roundpage(o->size));
    syspopulateread(o->base, len);
}

void shmdetach(shmobject *o) { release(o); }

namespace {

// Processes other than this one that hold a lock of kind ("FLOCK" or
// "POSIX") on the file st describes, as the kernel's lock table lists them.
// Their number (up to max pids stored), or -1 when the table cannot be read.
int lockholders(const struct stat &st, const char *kind, long *pids, int max)
{
    FILE *f = fopen("/proc/locks", "re");
    if (!f)
        return -1;
    char line[256];
    int n = 0;
    long me = static_cast<long>(getpid());
    while (fgets(line, sizeof line, f)) {
        char type[16], mode[16], access[16];
        long pid;
        unsigned maj, min;
        unsigned long ino;
        // "1: FLOCK  ADVISORY  READ  1234 00:19:5678 0 EOF"; waiters read "1: -> FLOCK ...".
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access, &pid, &maj, &min, &ino) != 7 ||
            strcmp(type, kind) != 0)
            continue;
        if (maj != major(st.st_dev) || min != minor(st.st_dev) || ino != st.st_ino || pid == me)
            continue;
        bool seen = false;
        for (int i = 0; i < n && i < max; i++)
            seen = seen || pids[i] == pid;
        if (seen)
            continue;
        if (n < max)
            pids[n] = pid;
        n++;
    }
    fclose(f);
    return n;
}

}   // namespace

int shmforeign(char *text, size_t n)
{
    struct stat st;
    if (sysstatname(shmname(), &st) != 0 || trusted(st, true))
        return 0;
    if (st.st_mode & S_IWOTH) {
        snprintf(text, n, "%s%s may be written by any user", SHMDIR, shmname());
        return 1;
    }
    struct passwd *pw = getpwuid(st.st_uid);
    snprintf(text, n, "%s%s belongs to user %s (uid %ld), not to this server's user", SHMDIR, shmname(),
             pw ? pw->pw_name : "?", static_cast<long>(st.st_uid));
    return 1;
}

int shmuntrusted(char *text, size_t n)
{
    struct stat st;
    if (sysstatname(shmname(), &st) != 0 || trusted(st, false))
        return 0;
    struct passwd *pw = getpwuid(st.st_uid);
    if (st.st_mode & S_IWOTH)
        snprintf(text, n, "%s%s may be written by any user", SHMDIR, shmname());
    else
        snprintf(text, n, "%s%s belongs to user %s (uid %ld), not to the server's user", SHMDIR, shmname(),
                 pw ? pw->pw_name : "?", static_cast<long>(st.st_uid));
    return 1;
}

long shmserverpid(const shmobject *o) { return o->fd >= 0 ? sysrecordholder(o->fd, SERVERBYTE) : 0; }

int shmholders(const shmobject *o, long *pids, int max)
{
    struct stat st;
    if (o->fd < 0 || sysstat(o->fd, &st) != 0)
        return -1;
    return lockholders(st, "FLOCK", pids, max);
}

int shmnameholders(long *pids, int max, long *server)
{
    *server = 0;
    int fd = -1;
    if (sysopen(shmname(), O_RDONLY, &fd) != 0)
        return -1;
    struct stat st;
    int n = sysstat(fd, &st) == 0 ? lockholders(st, "FLOCK", pids, max) : -1;
    *server = sysrecordholder(fd, SERVERBYTE);
    sysclose(fd);
    return n;
}

void shmrelease(shmobject *o)
{
    endahead(o);
    if (o->base)
        sysunmap(o->base, roundpage(o->size));
    o->base = nullptr;
    if (o->fd < 0)
        return;
    struct stat mine, named;
    if (sysstat(o->fd, &mine) == 0 && sysstatname(shmname(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino)
        sysunlink(shmname());
    sysrecordlock(o->fd, SERVERBYTE, F_UNLCK);
}

int shmreleased(shmobject *o)
{
    if (o->fd < 0)
        return 0;
    // Tried as an upgrade of this process's own shared lock: it fails only
    // while another process holds the object too.
    int rc = syslock(o->fd, LOCK_EX | LOCK_NB);
    if (rc == EWOULDBLOCK)
        return EBUSY;
    sysclose(o->fd);
    o->fd = -1;
    o->size = 0;
    return 0;
}
