// Bounded reading of an image that another process wrote: the view of the
// object, the one walk along its lists that checks every pointer before it is
// followed and never takes more records than the counts allow or the object
// can hold, and the map of where each record and blob begins. Used by the
// check, the dumps and the walk of the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"

// The object as this process maps it; lo..hi are addresses.
struct imageview {
    const char *base;
    uint64_t lo, hi;
    const imageheader *h;
};

imageview viewofimage(const char *base, int32_t size, const imageheader *h);

// Whether size bytes at address p lie in the object behind the header.
bool inside(const imageview *v, uint32_t p, uint64_t size);

// The record at p if it lies wholly inside the object, else nullptr.
const filenode *nodein(const imageview *v, uint32_t p);

// How many records of size bytes fit behind the header: a list longer than
// that runs in a circle.
uint32_t maxrecords(const imageview *v, uint64_t size);

// Why a walk stopped.
enum walkstop {
    WALKON,       // still walking
    WALKEND,      // the list ended (next 0) or the area's files are all taken
    WALKLIMIT,    // a list went on beyond its count or what the object holds
    WALKBROKEN,   // the next pointer leaves the object (or an area's file is 0)
};

// One walk along a list. After the walk, next is the pointer behind the last
// record taken (the one that broke or overran it, or what follows an area's
// files).
struct listwalk {
    const imageview *v;
    uint32_t size;    // record size
    bool zeroends;    // 0 ends the list (area and node lists), else breaks it
    uint32_t left;    // records the walk may still take
    uint32_t next;    // pointer to follow next
    uint32_t at;      // the record taken last, 0 before the first
    uint32_t taken;   // records taken so far (the number of the one at at)
    walkstop stop;
};

// The area list from firstarea, at most areacount records.
listwalk areawalk(const imageview *v);
// The node list from firstnode, at most nodecount nodes.
listwalk nodewalk(const imageview *v);
// An area's file records from firstfile: exactly filecount of them (or as
// many as the object holds); a 0 before the last breaks the walk.
listwalk filewalk(const imageview *v, const arearecord *a);

// The next record, or nullptr when the walk stops (see w->stop).
const arearecord *nextarea(listwalk *w);
const filenode *nextnode(listwalk *w);

// The nine area blob pointers in .DMP order, and the three of a file.
void areablobs(const arearecord *a, uint32_t b[9]);
void fileblobs(const filenode *f, uint32_t b[3]);

// One record or blob of the image. Records have their size; blobs 0 (their
// length is what lies up to the next item).
struct imageitem {
    uint32_t at;
    uint32_t size;
    bool operator<(const imageitem &o) const { return at < o.at; }
};

// The starts of all reachable records and blobs, sorted by address.
std::vector<imageitem> collectitems(const imageview *v);

// Length of the blob at p: up to the next item. The last item of the image
// has nothing behind it but the zero bytes of the unused rest, so it is taken
// to end before its first zero byte. Never beyond the object nor 32767.
uint32_t bloblen(const imageview *v, const std::vector<imageitem> &items, uint32_t p);
