// The shared object's lifetime protocol: how the server creates it, how a
// session attaches to it, and the one way every holder lets go; see shm.h.
#include "shm.h"
#include "shmpolicy.h"

#include "image.h"
#include "sysshm.h"
#include "systime.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

const int ATTACHTRIES = 2000;     // 1 ms apart: a creator needs far less
const long long SERVERBYTE = 0;   // the server's record lock: it serves this object
// The server's record lock on REASONBYTE + r: why it kept this image at the
// last reload. Beyond any image's end, so that it never meets a lock of the
// image's own bytes.
const long long REASONBYTE = 1LL << 32;
constexpr size_t MAXNAME = 255;

void clear(shmobject *o)
{
    o->fd = -1;
    o->base = nullptr;
    o->size = 0;
    o->ahead = nullptr;
    o->page = SHMPAGE;
    o->askhuge = false;
}

// Whether the object at fd is the one the name refers to now.
bool named(int fd)
{
    sysshmstat mine, now;
    return sysshmstatfd(fd, &mine) == 0 && mine.nlink > 0 && sysshmstatname(shmname(), &now) == 0 &&
           mine.devmajor == now.devmajor && mine.devminor == now.devminor && mine.ino == now.ino;
}

// Remove an earlier object of this name if nobody holds it. 0 when the name
// is free, EBUSY while a holder remains.
int clearname(const char *name)
{
    for (;;) {
        sysshmstat st;
        int rc = sysshmstatname(name, &st);
        if (rc == ENOENT)
            return 0;
        if (!rc && !shmtrusted(st, true))
            return EPERM;
        int fd = -1;
        rc = sysshmopen(name, false, &fd);
        if (rc == ENOENT)
            return 0;
        if (rc)
            return rc;
        if (sysshmstatfd(fd, &st) == 0 && !shmtrusted(st, true)) {   // replaced since the lstat
            sysshmclose(fd);
            return EPERM;
        }
        rc = sysshmtryexclusive(fd);
        bool linked = false;
        if (!rc)
            rc = sysshmstatfd(fd, &st);
        if (!rc) {
            linked = st.nlink > 0;
            if (linked)
                rc = sysshmunlink(name);
        }
        sysshmclose(fd);
        if (rc == ENOENT)   // someone else removed it meanwhile
            continue;
        if (rc || linked)
            return rc;
        // unlinked by someone else between open and lock: look again
    }
}

// Size and map the object at fd, held by this process, commit the header
// page and write the header, all before any session can map it. With huge
// pages the object is whole huge pages, its last one too.
int setupobject(int fd, int32_t size, shmobject *o)
{
    o->fd = fd;
    o->size = size;
    o->page = shmpagesize(fd, &o->askhuge);
    size_t len = shmmaplen(o);
    int rc = shmbaseusable(shmbase(), len) ? 0 : EINVAL;
    if (!rc)
        rc = sysshmsize(fd, o->page == SHMPAGE ? size : static_cast<long long>(len));
    if (!rc)
        rc = sysshmmap(fd, shmbase(), len, SHMNOACCESS, &o->base);
    if (!rc && o->askhuge)
        rc = sysshmadvisehuge(o->base, len);
    if (!rc)
        rc = shmcommit(o, o->base);
    if (!rc)
        initimageheader(reinterpret_cast<imageheader *>(o->base));
    return rc;
}

// Make the whole object, header included, while it has no name; the caller
// names it only then. ENOTSUP where the system cannot make unnamed objects.
int makeunnamed(int32_t size, shmobject *o)
{
    int fd = -1;
    int rc = sysshmunnamed(&fd);
    if (rc)
        return ENOTSUP;
    o->fd = fd;
    rc = sysshmholdshared(fd);   // held from the moment the name exists
    if (!rc)
        rc = sysshmmark(fd, SERVERBYTE, true);
    if (!rc)
        rc = setupobject(fd, size, o);
    if (rc)
        shmletgo(o);
    return rc;
}

// Name the object made by makeunnamed: a session that opens the name without
// taking the lock first still never meets an object without its size or
// with a zeroed header (which would read as an empty published image).
int nameunnamed(const char *name, int32_t size, shmobject *o)
{
    int rc = makeunnamed(size, o);
    if (rc)
        return rc;
    rc = sysshmlink(o->fd, name);
    if (rc == EEXIST)   // another creator got there first
        rc = EBUSY;
    else if (rc)
        rc = ENOTSUP;
    if (rc)
        shmletgo(o);
    return rc;
}

// Create, size and map the new object under its name; the header page is
// written before the hold drops to shared, so clients that lock see
// loading = 1 or nothing.
int makenamed(const char *name, int32_t size, shmobject *o)
{
    int fd = -1;
    int rc = sysshmcreate(name, &fd);
    if (rc == EEXIST)   // another creator got there first
        return EBUSY;
    if (rc)
        return rc;
    o->fd = fd;
    rc = sysshmmark(fd, SERVERBYTE, true);
    if (!rc)
        rc = sysshmholdexclusive(fd);
    if (!rc)
        rc = setupobject(fd, size, o);
    if (!rc)
        rc = sysshmholdshared(fd);
    if (rc)
        shmletgo(o);   // the only holder: the name goes with it
    return rc;
}

// A session's page: huge where the server's is, that is where the tmpfs
// gives huge pages and the object is whole huge pages (an object made
// before its tmpfs gave them is not); asked for where the tmpfs wants that.
// The mapping is then populated and read by 2 MiB pages (but the header
// page, writable on its own, splits the first of them).
void sethugepages(shmobject *o)
{
    o->page = shmpagesize(o->fd, &o->askhuge);
    if (o->page != SHMPAGE && o->size % o->page != 0) {
        o->page = SHMPAGE;
        o->askhuge = false;
    }
    if (o->askhuge)
        sysshmadvisehuge(o->base, shmmaplen(o));   // without it, 4 KiB mappings of the same pages
}

}   // namespace

int shmcreate(int32_t size, shmobject *o)
{
    clear(o);
    if (size < IMAGEHEADERSIZE || !shmbaseusable(shmbase(), shmroundpage(size)))
        return EINVAL;
    const char *name = shmname();
    int rc = clearname(name);
    if (rc)
        return rc;
    rc = nameunnamed(name, size, o);
    return rc == ENOTSUP ? makenamed(name, size, o) : rc;
}

int shmcreatenew(int32_t size, shmobject *o)
{
    clear(o);
    if (size < IMAGEHEADERSIZE || !shmbaseusable(shmbase(), shmroundpage(size)))
        return EINVAL;
    return makeunnamed(size, o);
}

int shmputundername(shmobject *o)
{
    assert(o->fd >= 0);
    // Linked under a name of its own first: only a rename replaces a name
    // in one step. One left by a crash in between is replaced too.
    char temp[MAXNAME + 8];
    if (snprintf(temp, sizeof temp, "%s~new", shmname()) >= static_cast<int>(sizeof temp))
        return ENAMETOOLONG;
    sysshmunlink(temp);
    int rc = sysshmlink(o->fd, temp);
    if (!rc)
        rc = sysshmrename(temp, shmname());
    if (rc)
        sysshmunlink(temp);
    return rc;
}

void shmputaside(shmobject *o)
{
    shmendahead(o);
    if (o->base)
        sysshmunmap(o->base, shmmaplen(o));
    o->base = nullptr;
}

int shmtakeback(shmobject *o)
{
    assert(o->fd >= 0 && !o->base);
    int rc = sysshmmap(o->fd, shmbase(), shmmaplen(o), SHMREADONLY, &o->base);
    if (!rc) {
        rc = sysshmprotect(o->base, SHMPAGE, SHMREADWRITE);
        if (rc) {
            sysshmunmap(o->base, shmmaplen(o));
            o->base = nullptr;
        }
    }
    if (!rc && o->askhuge)
        sysshmadvisehuge(o->base, shmmaplen(o));
    return rc;
}

bool shmlastholder(shmobject *o) { return o->fd >= 0 && sysshmtryexclusive(o->fd) == 0; }

bool shmreplaced(const shmobject *o) { return o->fd >= 0 && !named(o->fd); }

int shmstamp(shmobject *o) { return sysshmstamp(o->fd); }

long long shmstamped(const shmobject *o)
{
    sysshmstat st;
    return o->fd >= 0 && sysshmstatfd(o->fd, &st) == 0 ? st.mtimens : -1;
}

void shmsetreason(shmobject *o, int reason)
{
    assert(o->fd >= 0 && reason >= 0 && reason < SHMREASONS);
    for (int r = 1; r < SHMREASONS; r++)
        sysshmmark(o->fd, REASONBYTE + r, r == reason);
}

int shmreason(const shmobject *o)
{
    long long at = 0;
    if (o->fd < 0 || sysshmmarkfind(o->fd, REASONBYTE + 1, SHMREASONS - 1, &at) == 0)
        return 0;
    return static_cast<int>(at - REASONBYTE);
}

int shmattach(shmobject *o)
{
    clear(o);
    uintptr_t base = shmbase();
    if (!base)
        return EINVAL;
    const char *name = shmname();
    for (int tries = 0; tries < ATTACHTRIES; tries++) {
        // Trust first: an object of another user is neither opened for
        // writing nor waited on (its owner could hold it locked for ever).
        sysshmstat st;
        int rc = sysshmstatname(name, &st);
        if (!rc && !shmtrusted(st, false))
            return EPERM;
        int fd = -1;
        rc = sysshmopen(name, false, &fd);
        if (rc)
            return rc;
        if (sysshmstatfd(fd, &st) == 0 && !shmtrusted(st, false)) {
            sysshmclose(fd);
            return EPERM;
        }
        rc = sysshmholdshared(fd);   // waits out a creator's exclusive hold
        if (!rc)
            rc = sysshmstatfd(fd, &st);
        if (!rc && st.nlink > 0 && st.size >= IMAGEHEADERSIZE) {
            if (st.size > INT32_MAX || !shmbaseusable(base, static_cast<size_t>(st.size)))
                rc = EINVAL;
            else
                rc = sysshmmap(fd, base, static_cast<size_t>(st.size), SHMREADONLY, &o->base);
            if (!rc) {
                rc = sysshmprotect(o->base, SHMPAGE, SHMREADWRITE);
                if (rc) {
                    sysshmunmap(o->base, static_cast<size_t>(st.size));
                    o->base = nullptr;
                }
            }
            if (!rc) {
                o->fd = fd;
                o->size = static_cast<int32_t>(st.size);
                sethugepages(o);
                return 0;
            }
        }
        sysshmclose(fd);
        if (rc)
            return rc;
        syssleepms(1);   // replaced or not yet sized: look again
    }
    return EAGAIN;
}

void shmpopulate(const shmobject *o)
{
    assert(o->fd >= 0 && o->base);
    long long hole = 0;
    if (sysshmfirsthole(o->fd, &hole) != 0)
        return;   // then the pages come by faults
    size_t len = std::min(static_cast<size_t>(hole), shmmaplen(o));
    sysshmpopulateread(o->base, len);
}

void shmletgo(shmobject *o)
{
    shmendahead(o);
    if (o->base)
        sysshmunmap(o->base, shmmaplen(o));
    // Tried as an upgrade of this process's own shared hold: it succeeds
    // only for the last holder, which removes the name if it is still ours.
    if (o->fd >= 0) {
        if (shmlastholder(o) && named(o->fd))
            sysshmunlink(shmname());
        sysshmclose(o->fd);
    }
    clear(o);
}

long shmserverpid(const shmobject *o) { return o->fd >= 0 ? sysshmmarkholder(o->fd, SERVERBYTE) : 0; }
