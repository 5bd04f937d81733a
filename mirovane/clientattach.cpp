// Client side of the shared filebase image: attach, count in and out, wait
// for publication, ask for a reload.
#include "client.h"

#include "sysfatal.h"
#include "systime.h"

#include <cassert>
#include <cerrno>
#include <cstdio>

int clientopenany(imageclient *c, int waitms)
{
    assert(c != nullptr && waitms >= 0);
    *c = imageclient{};
    c->obj.fd = -1;
    for (int waited = 0;; waited += 100) {
        int rc = shmattach(&c->obj);
        if (rc == 0)
            break;
        if (rc == EPERM && !shmdistrust(false, c->untrusted, sizeof c->untrusted))
            snprintf(c->untrusted, sizeof c->untrusted, "%s is not trusted", shmname());
        if (rc != ENOENT || waited >= waitms)
            return rc;
        syssleepms(100);
    }
    c->hdr = (imageheader *)c->obj.base;
    return 0;
}

int clientopen(imageclient *c, int waitms)
{
    int rc = clientopenany(c, waitms);
    if (rc == 0 && clientserver(c) == 0) {
        clientclose(c);
        return ESRCH;
    }
    return rc;
}

long clientserver(const imageclient *c) { return shmserverpid(&c->obj); }

long long clientpublished(const imageclient *c) { return shmstamped(&c->obj); }

int clientoldholders(const imageclient *c)
{
    long pids[64];
    return shmoldholders(&c->obj, pids, 64);
}

int clientholders(const imageclient *c)
{
    long pids[64];
    int n = shmholders(&c->obj, pids, 64);
    long server = clientserver(c);
    if (n < 0)
        return -1;
    for (int i = 0; i < n && i < 64; i++)
        if (pids[i] == server)
            return n - 1;
    return n;
}

// The header this process is counted into, for the signal path.
static imageheader *volatile countedhdr;

// The count-out hook of the signal module.
static void countoutonsignal(fatalkind)
{
    imageheader *h = countedhdr;
    if (h != nullptr)
        imageaddproc(h, -1);   // one atomic add: async-signal-safe
    countedhdr = nullptr;
}

void clientcountin(imageclient *c)
{
    assert(c->hdr != nullptr);
    if (!c->counted) {
        setfatalhook(HOOKCOUNTOUT, countoutonsignal);
        catchfatalsignals(0);
        holdfatalsignals(1);
        imageaddproc(c->hdr, 1);
        countedhdr = c->hdr;
        holdfatalsignals(0);
    }
    c->counted = 1;
}

void clientcountout(imageclient *c)
{
    assert(c->hdr != nullptr);
    if (c->counted) {
        holdfatalsignals(1);
        countedhdr = nullptr;
        imageaddproc(c->hdr, -1);
        holdfatalsignals(0);
    }
    c->counted = 0;
}

// The image c holds has been replaced under the name (a reload put a new
// one there): let go of it and take the one under the name now, counted in
// if c was. 0 or the error of clientopen.
static int reattach(imageclient *c)
{
    int counted = c->counted;
    clientclose(c);
    int rc = clientopen(c, 0);
    if (rc == 0 && counted)
        clientcountin(c);
    return rc;
}

int clientwaitpublished(imageclient *c, int waitms)
{
    assert(c->hdr != nullptr);
    for (int waited = 0;; waited += 50) {
        if (imageloading(c->hdr) == 0) {
            shmpopulate(&c->obj);
            return 1;
        }
        // An image that failed its load is never published: the server puts
        // the next one under the name instead.
        if (shmreplaced(&c->obj) && reattach(c) != 0)
            return 0;
        if (waited >= waitms)
            return 0;
        syssleepms(50);
    }
}

int clientreloadwait(imageclient *c, int waitms, int *reason)
{
    assert(c->hdr != nullptr);
    *reason = 0;
    for (int waited = 0;; waited += 50) {
        if (shmreplaced(&c->obj)) {
            if (reattach(c) != 0)
                return -1;
            return clientwaitpublished(c, waitms > waited ? waitms - waited : 0) ? 1 : -1;
        }
        if (imagereloadreq(c->hdr) == 0) {
            *reason = shmreason(&c->obj);
            return 0;
        }
        if (waited >= waitms)
            return -1;
        syssleepms(50);
    }
}

void clientreload(imageclient *c)
{
    assert(c->hdr != nullptr);
    imagesetreload(c->hdr);
}

void clientclose(imageclient *c)
{
    if (c->hdr == nullptr)
        return;
    clientcountout(c);
    shmletgo(&c->obj);
    c->hdr = nullptr;
}
