// Committing the server's object: page by page, or by chunks with commit
// ahead, where a helper thread commits the chunks before the loader reaches
// them; see shm.h.
#include "shm.h"

#include "sysshm.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>

// Commit-ahead state of one object. The loader's thread and the helper
// share it through the atomics alone.
struct shmahead {
    int fd;
    char *base;
    size_t maplen;                 // the mapping: whole pages
    bool huge;                     // its pages are huge pages
    bool askhuge;                  // which the mapping asked for
    int32_t chunks;                // chunks of SHMCHUNK bytes in it (the last may be short)
    systhread *helper;             // the helper thread, or nullptr where none runs
    std::atomic<int32_t> next;     // first chunk that nobody has claimed
    std::atomic<int32_t> want;     // chunk the loader asked for last; the helper waits on it
    std::atomic<int32_t> stop;     // 1: the helper ends
    std::atomic<int32_t> failed;   // a chunk failed: page by page from now on
    std::atomic<uint8_t> *ready;   // per chunk: committed and populated
};

namespace {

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

// Backing store, access and the pages themselves for len bytes at off, each
// at once. Where the tmpfs gives huge pages on request only (askhuge), the
// pages are populated before their store is reserved: a mapping that asked
// gets huge pages from its faults, but a reservation would take small ones;
// a full /dev/shm then fails the populate instead.
int commitrange(int fd, char *base, size_t off, size_t len, bool askhuge)
{
    long long at = static_cast<long long>(off), n = static_cast<long long>(len);
    int rc = askhuge ? 0 : sysshmallocate(fd, at, n);
    if (!rc)
        rc = sysshmprotect(base + off, len, SHMREADWRITE);
    if (!rc)
        rc = sysshmpopulatewrite(base + off, len);
    if (!rc && askhuge)
        rc = sysshmallocate(fd, at, n);
    return rc;
}

// One chunk. Small pages are read once more (the populate zeroed huge ones
// whole).
int commitchunk(shmahead *a, int32_t c)
{
    size_t off = static_cast<size_t>(c) * SHMCHUNK;
    size_t len = std::min(static_cast<size_t>(SHMCHUNK), a->maplen - off);
    int rc = commitrange(a->fd, a->base, off, len, a->askhuge);
    if (!rc) {
        if (!a->huge)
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
            sysfutexwait(&a->want, w);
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
// loader commits the next free chunk within the window meanwhile (without a
// helper, none beyond k).
int commitneeded(shmahead *a, int32_t k)
{
    if (a->want.load(std::memory_order_relaxed) != k) {
        a->want.store(k);
        sysfutexwake(&a->want);
    }
    while (!a->ready[k].load(std::memory_order_acquire)) {
        if (a->failed.load())
            return EAGAIN;
        int32_t c = a->next.load();
        if (c <= k + SHMWINDOW && c < a->chunks && (a->helper || c <= k)) {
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

int commitpage(shmobject *o, char *page)
{
    size_t off = static_cast<size_t>(page - o->base);
    if (o->page != SHMPAGE)
        return commitrange(o->fd, o->base, off, static_cast<size_t>(o->page), o->askhuge);
    int rc = sysshmallocate(o->fd, static_cast<long long>(off), SHMPAGE);
    if (!rc)
        rc = sysshmprotect(page, SHMPAGE, SHMREADWRITE);
    return rc;
}

}   // namespace

int shmcommit(shmobject *o, char *page)
{
    assert(o->fd >= 0 && o->base);
    size_t off = static_cast<size_t>(page - o->base);
    if (page < o->base || off % o->page || off >= shmmaplen(o))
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
    a->maplen = shmmaplen(o);
    a->huge = o->page != SHMPAGE;
    a->askhuge = o->askhuge;
    a->chunks = static_cast<int32_t>((a->maplen + SHMCHUNK - 1) / SHMCHUNK);
    a->helper = nullptr;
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
    return systhreadstart(&a->helper, helper, a);
}

void shmendahead(shmobject *o)
{
    shmahead *a = o->ahead;
    if (!a)
        return;
    a->stop.store(1);
    a->want.store(a->chunks);
    sysfutexwake(&a->want);
    if (a->helper)
        systhreadjoin(a->helper);
    delete[] a->ready;
    delete a;
    o->ahead = nullptr;
}

void shmgiveback(shmobject *o, char *page)
{
    assert(o->fd >= 0 && o->base);
    shmendahead(o);
    size_t off = static_cast<size_t>(page - o->base), maplen = shmmaplen(o);
    assert(page >= o->base && off % o->page == 0 && off <= maplen);
    if (off < maplen) {
        sysshmprotect(page, maplen - off, SHMNOACCESS);
        sysshmpunch(o->fd, static_cast<long long>(off), static_cast<long long>(maplen - off));
    }
}
