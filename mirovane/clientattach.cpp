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

int clientwaitpublished(const imageclient *c, int waitms)
{
    assert(c->hdr != nullptr);
    for (int waited = 0;; waited += 50) {
        if (imageloading(c->hdr) == 0) {
            shmpopulate(&c->obj);
            return 1;
        }
        if (waited >= waitms)
            return 0;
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
