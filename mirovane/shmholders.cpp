// Who holds the shared object: the kernel's table of file locks, read for
// the sysop's texts, the server's older images and the client's status;
// see shm.h.
#include "shm.h"

#include "sysshm.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int MAXOLD = 64;   // older images of one server looked for

// One entry of the table: "1: FLOCK  ADVISORY  READ  1234 00:19:5678 0 EOF";
// waiters read "1: -> FLOCK ..." and do not match. Whether line is an entry
// of kind ("FLOCK" or "POSIX").
struct lockentry {
    long pid;
    unsigned maj, min;
    unsigned long ino;
};

bool parseentry(const char *line, const char *kind, lockentry *e)
{
    char type[16], mode[16], access[16];
    return sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access, &e->pid, &e->maj, &e->min, &e->ino) ==
               7 &&
           strcmp(type, kind) == 0;
}

bool ondevice(const lockentry &e, const sysshmstat &st) { return e.maj == st.devmajor && e.min == st.devminor; }

// Count pid among the distinct ones found (the first max stored in pids).
void addpid(long pid, long *pids, int max, int *n)
{
    for (int i = 0; i < *n && i < max; i++)
        if (pids[i] == pid)
            return;
    if (*n < max)
        pids[*n] = pid;
    (*n)++;
}

// What the lock table is searched for, and what was found.
struct locksearch {
    sysshmstat st;      // the object
    const char *kind;   // "FLOCK" or "POSIX"
    long me;
    long *pids;
    int max;
    int n;   // distinct holders found
};

void lockline(const char *line, void *arg)
{
    locksearch *s = static_cast<locksearch *>(arg);
    lockentry e;
    if (parseentry(line, s->kind, &e) && ondevice(e, s->st) && e.ino == s->st.ino && e.pid != s->me)
        addpid(e.pid, s->pids, s->max, &s->n);
}

// Processes other than this one that hold a lock of kind on the object st
// describes. Their number (up to max pids stored), or -1 when the table
// cannot be read.
int lockholders(const sysshmstat &st, const char *kind, long *pids, int max)
{
    locksearch s = {st, kind, sysownpid(), pids, max, 0};
    return syslocktable(lockline, &s) == 0 ? s.n : -1;
}

// The objects on the device of current, other than current, that its
// server holds: the older images it keeps until their sessions leave; then
// the processes other than the server and this one that hold them.
struct oldsearch {
    sysshmstat current;
    long server, me;
    unsigned long inos[MAXOLD];
    int nold;
    long *pids;
    int max;
    int n;
};

void oldline(const char *line, void *arg)
{
    oldsearch *s = static_cast<oldsearch *>(arg);
    lockentry e;
    if (parseentry(line, "FLOCK", &e) && e.pid == s->server && ondevice(e, s->current) && e.ino != s->current.ino &&
        s->nold < MAXOLD)
        s->inos[s->nold++] = e.ino;
}

void oldholderline(const char *line, void *arg)
{
    oldsearch *s = static_cast<oldsearch *>(arg);
    lockentry e;
    if (!parseentry(line, "FLOCK", &e) || e.pid == s->server || e.pid == s->me || !ondevice(e, s->current))
        return;
    for (int i = 0; i < s->nold; i++)
        if (s->inos[i] == e.ino) {
            addpid(e.pid, s->pids, s->max, &s->n);
            return;
        }
}

}   // namespace

int shmholders(const shmobject *o, long *pids, int max)
{
    sysshmstat st;
    if (o->fd < 0 || sysshmstatfd(o->fd, &st) != 0)
        return -1;
    return lockholders(st, "FLOCK", pids, max);
}

int shmnameholders(long *pids, int max, long *server)
{
    *server = 0;
    shmobject o = {-1, nullptr, 0};
    if (sysshmopen(shmname(), true, &o.fd) != 0)
        return -1;
    int n = shmholders(&o, pids, max);
    *server = shmserverpid(&o);
    sysshmclose(o.fd);
    return n;
}

int shmoldholders(const shmobject *current, long *pids, int max)
{
    oldsearch s = {};
    s.server = shmserverpid(current);
    if (s.server == 0)
        return 0;
    s.me = sysownpid();
    s.pids = pids;
    s.max = max;
    if (current->fd < 0 || sysshmstatfd(current->fd, &s.current) != 0 || syslocktable(oldline, &s) != 0)
        return -1;
    if (s.nold == 0)
        return 0;
    return syslocktable(oldholderline, &s) == 0 ? s.n : -1;
}
