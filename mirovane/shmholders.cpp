// Who holds the shared object: the kernel's table of file locks read for
// the sysop's texts and the server's count checks; see shm.h.
#include "shm.h"

#include "sysshm.h"

#include <cstdio>
#include <cstring>

namespace {

// What the lock table is searched for, and what was found.
struct locksearch {
    sysshmstat st;      // the object
    const char *kind;   // "FLOCK" or "POSIX"
    long me;
    long *pids;
    int max;
    int n;   // distinct holders found (only the first max stored)
};

// One line of the table: "1: FLOCK  ADVISORY  READ  1234 00:19:5678 0 EOF";
// waiters read "1: -> FLOCK ..." and do not match.
void lockline(const char *line, void *arg)
{
    locksearch *s = static_cast<locksearch *>(arg);
    char type[16], mode[16], access[16];
    long pid;
    unsigned maj, min;
    unsigned long ino;
    if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access, &pid, &maj, &min, &ino) != 7 ||
        strcmp(type, s->kind) != 0)
        return;
    if (maj != s->st.devmajor || min != s->st.devminor || ino != s->st.ino || pid == s->me)
        return;
    for (int i = 0; i < s->n && i < s->max; i++)
        if (s->pids[i] == pid)
            return;
    if (s->n < s->max)
        s->pids[s->n] = pid;
    s->n++;
}

// Processes other than this one that hold a lock of kind on the object st
// describes. Their number (up to max pids stored), or -1 when the table
// cannot be read.
int lockholders(const sysshmstat &st, const char *kind, long *pids, int max)
{
    locksearch s = {st, kind, sysownpid(), pids, max, 0};
    return syslocktable(lockline, &s) == 0 ? s.n : -1;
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

namespace {

constexpr int MAXOLD = 64;

// The objects on the device of current, other than current, that its
// server holds: the older images it keeps until their sessions leave.
struct oldsearch {
    sysshmstat current;
    long server;
    unsigned long inos[MAXOLD];
    int n;
};

bool flockline(const char *line, long *pid, unsigned *maj, unsigned *min, unsigned long *ino)
{
    char type[16], mode[16], access[16];
    return sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%lu", type, mode, access, pid, maj, min, ino) == 7 &&
           strcmp(type, "FLOCK") == 0;
}

void oldline(const char *line, void *arg)
{
    oldsearch *s = static_cast<oldsearch *>(arg);
    long pid;
    unsigned maj, min;
    unsigned long ino;
    if (!flockline(line, &pid, &maj, &min, &ino) || pid != s->server || maj != s->current.devmajor ||
        min != s->current.devminor || ino == s->current.ino || s->n == MAXOLD)
        return;
    s->inos[s->n++] = ino;
}

// And the processes other than the server and this one that hold them.
struct oldholdersearch {
    const oldsearch *old;
    long me;
    long *pids;
    int max;
    int n;
};

void oldholderline(const char *line, void *arg)
{
    oldholdersearch *s = static_cast<oldholdersearch *>(arg);
    long pid;
    unsigned maj, min;
    unsigned long ino;
    if (!flockline(line, &pid, &maj, &min, &ino) || pid == s->old->server || pid == s->me ||
        maj != s->old->current.devmajor || min != s->old->current.devminor)
        return;
    bool old = false;
    for (int i = 0; i < s->old->n; i++)
        old = old || s->old->inos[i] == ino;
    for (int i = 0; old && i < s->n && i < s->max; i++)
        if (s->pids[i] == pid)
            return;
    if (!old)
        return;
    if (s->n < s->max)
        s->pids[s->n] = pid;
    s->n++;
}

}   // namespace

int shmoldholders(const shmobject *current, long *pids, int max)
{
    oldsearch old = {};
    old.server = shmserverpid(current);
    if (current->fd < 0 || old.server == 0 || sysshmstatfd(current->fd, &old.current) != 0 ||
        syslocktable(oldline, &old) != 0)
        return old.server == 0 ? 0 : -1;
    if (old.n == 0)
        return 0;
    oldholdersearch h = {&old, sysownpid(), pids, max, 0};
    return syslocktable(oldholderline, &h) == 0 ? h.n : -1;
}
