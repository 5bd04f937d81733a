// The shared object's name and base rules, and the trust policy: whose
// objects the server serves and the sessions map; see shm.h.
#include "shm.h"
#include "shmpolicy.h"

#include "sysfile.h"
#include "sysshm.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char SYSPREFIX[] = "\\SHAREMEM\\";
constexpr size_t MAXNAME = 255;

// The user whose image a client trusts besides its own and root's: the one
// named by MIROVANE_USER, else the service user "mirovane" if there is one.
long serveruid()
{
    const char *env = getenv("MIROVANE_USER");
    return sysuserid(env && *env ? env : "mirovane");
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
    static char name[MAXNAME + 1];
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

bool shmbaseusable(uintptr_t base, size_t len)
{
    return base != 0 && base % SHMPAGE == 0 && len <= UINT32_MAX && base <= UINT32_MAX - len;
}

size_t shmroundpage(int32_t len)
{
    assert(len >= 0);
    return (static_cast<size_t>(len) + SHMPAGE - 1) & ~static_cast<size_t>(SHMPAGE - 1);
}

size_t shmmaplen(const shmobject *o)
{
    assert(o->size >= 0 && o->page > 0 && (o->page & (o->page - 1)) == 0);
    size_t mask = static_cast<size_t>(o->page) - 1;
    return (static_cast<size_t>(o->size) + mask) & ~mask;
}

namespace {

// The huge= option of the tmpfs on one device, from the kernel's mount
// table: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS ... - TYPE SOURCE SUPER".
struct hugeoption {
    unsigned devmajor, devminor;
    bool found;
    char value[16];   // "" when the mount has no huge= option
};

void findhuge(const char *line, void *arg)
{
    hugeoption *h = static_cast<hugeoption *>(arg);
    unsigned maj, min;
    const char *tail = strstr(line, " - ");
    char type[32], super[1024];
    if (h->found || sscanf(line, "%*d %*d %u:%u", &maj, &min) != 2 || maj != h->devmajor || min != h->devminor ||
        !tail || sscanf(tail + 3, "%31s %*s %1023s", type, super) != 2 || strcmp(type, "tmpfs") != 0)
        return;
    h->found = true;
    for (const char *opt = super; *opt;) {
        size_t len = strcspn(opt, ",");
        if (len > 5 && strncmp(opt, "huge=", 5) == 0)
            snprintf(h->value, sizeof h->value, "%.*s", static_cast<int>(len - 5), opt + 5);
        opt += opt[len] ? len + 1 : len;
    }
}

}   // namespace

int32_t shmpagesize(int fd, bool *askhuge)
{
    *askhuge = false;
    char rule[32];
    long hugesize = 0;
    sysshmstat st;
    if (syshugepages(rule, sizeof rule, &hugesize) != 0 || hugesize != SHMHUGEPAGE || shmbase() % SHMHUGEPAGE != 0 ||
        strcmp(rule, "deny") == 0 || sysshmstatfd(fd, &st) != 0)
        return SHMPAGE;
    if (strcmp(rule, "force") == 0)
        return SHMHUGEPAGE;
    hugeoption h = {st.devmajor, st.devminor, false, ""};
    if (sysmounttable(findhuge, &h) != 0 || !h.found)
        return SHMPAGE;
    if (strcmp(h.value, "always") == 0 || strcmp(h.value, "within_size") == 0)
        return SHMHUGEPAGE;
    *askhuge = strcmp(h.value, "advise") == 0;
    return *askhuge ? SHMHUGEPAGE : SHMPAGE;
}

bool shmtrusted(const sysshmstat &st, bool server)
{
    if (st.othercanwrite)
        return false;
    if (st.uid == syseuid())
        return true;
    return !server && (st.uid == 0 || st.uid == serveruid());
}

int shmdistrust(bool server, char *text, size_t n)
{
    sysshmstat st;
    if (sysshmstatname(shmname(), &st) != 0 || shmtrusted(st, server))
        return 0;
    if (st.othercanwrite) {
        snprintf(text, n, "%s%s may be written by any user", SHMDIR, shmname());
        return 1;
    }
    char user[64];
    if (sysusername(st.uid, user, sizeof user) != 0)
        snprintf(user, sizeof user, "?");
    int at = snprintf(text, n, "%s%s belongs to user %s (uid %ld), not to %s", SHMDIR, shmname(), user, st.uid,
                      server ? "this server's user" : "the server's user");
    // Who holds it, so that the sysop sees whether something still uses it.
    long pid, serving = 0;
    if (at > 0 && static_cast<size_t>(at) < n && shmnameholders(&pid, 1, &serving) > 0) {
        char comm[32] = "?";
        procname(pid, comm, sizeof comm);
        snprintf(text + at, n - static_cast<size_t>(at), "; held by process %ld (%s)", pid, comm);
    }
    return 1;
}
