// The shared object's name and base rules, and the trust policy: whose
// objects the server serves and the sessions map; see shm.h.
#include "shm.h"
#include "shmpolicy.h"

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
    snprintf(text, n, "%s%s belongs to user %s (uid %ld), not to %s", SHMDIR, shmname(), user, st.uid,
             server ? "this server's user" : "the server's user");
    return 1;
}
