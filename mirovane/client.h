// Client side of the shared filebase image: what a tagger session does.
// Open the object by name at the fixed address, hold it (so that a new
// server image waits for us), count ourselves in and out of numprocs, wait
// for publication; then walk, check, dump or ask for a reload.
#pragma once

#include <cstdint>
#include <cstdio>

#include "image.h"
#include "shm.h"

struct imageclient {
    shmobject obj;
    imageheader *hdr;      // == obj.base while open, else nullptr
    int counted;           // counted into numprocs
    char untrusted[256];   // after EPERM: whose the object is
};

// Open and hold the image (not counted in yet). Waits up to waitms for a
// server to create the object. 0, or an errno value: ENOENT no server;
// EPERM an object that another user owns or any user may write (not
// trusted: c->untrusted says whose it is); ESRCH an image that no server
// serves any more (its server has gone).
int clientopen(imageclient *c, int waitms);

// The same, but also an image whose server has gone (to show its state).
int clientopenany(imageclient *c, int waitms);

// The process that serves the open image, or 0 when its server has gone.
long clientserver(const imageclient *c);

// Sessions holding the open image: the processes other than this one and
// the server that hold it. -1 when unknown.
int clientholders(const imageclient *c);

// Count in / out of numprocs (atomic add on the shared header). Idempotent.
// A client counted in when a signal ends it would keep the server from ever
// reloading: clientcountin also arranges for SIGINT, SIGTERM, SIGHUP and
// SIGQUIT to count the process out first.
void clientcountin(imageclient *c);
void clientcountout(imageclient *c);

// Wait up to waitms for loading == 0 (acquire load, so that the heads and
// counts written before it are seen), then map the image's pages at once.
// An image replaced under the name meanwhile (its load failed, and a later
// one was put there) is left for the one under the name. 1 when published,
// 0 on timeout.
int clientwaitpublished(imageclient *c, int waitms);

// Ask the server to rebuild the image (sets reloadreq).
void clientreload(imageclient *c);

// After clientreload: wait up to waitms for the outcome. 1 when a new image
// was put under the name (c now holds it, published, counted in as before);
// 0 when the server kept the image c holds (it answered the request
// without a new one), with its reason (reload.h) in *reason; -1 when
// neither came within the wait.
int clientreloadwait(imageclient *c, int waitms, int *reason);

// When the server published the image c holds, in ns since the epoch (-1:
// unknown); and the sessions that still hold older images of its server.
long long clientpublished(const imageclient *c);
int clientoldholders(const imageclient *c);

// Count out if counted, and let go of the object.
void clientclose(imageclient *c);

// Verify every rule of the image layout on a published image: pointers
// inside the object, list lengths equal to the counts, head-node marks,
// firstfile/lastfile/headnode, back-pointers, fields the server leaves 0,
// and that no two records or blobs overlap. Writes one line per fault to
// report (may be nullptr) and returns the number of faults (0: sound).
long clientcheck(const imageclient *c, FILE *report);

// Dump areas and files with their fields and blobs, as text or as JSON.
// The text is the filebase description that mkfilebase reads (flag bytes as
// in the .DAT file, empty blobs left out), so a served image can be turned
// back into files; JSON shows the image's own fields. Blob lengths are not stored in the image; they follow from placement
// (a blob ends where the next record or blob begins). The image's very last
// blob has nothing behind it and is taken to end before its first zero byte.
// Stops following any pointer that leaves the object. 1 if the whole image
// was dumped, 0 if a broken pointer cut it short.
int clientdump(const imageclient *c, FILE *out, int json);

// Touch every area, node and blob byte as a session reading the image does.
// Blobs are visited in placement order, each read up to the next one (or,
// with none behind it, up to its first zero byte). Returns a checksum so
// that the work cannot be optimised away. Used by the benchmarks.
uint64_t imagewalk(const char *base, int32_t size, const imageheader *h);
