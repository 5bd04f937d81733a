// Bounded reading of an image that another process wrote; see clientview.h.
#include "clientview.h"

#include "client.h"

#include <algorithm>
#include <cstring>

imageview viewofimage(const char *base, int32_t size, const imageheader *h)
{
    imageview v;
    v.base = base;
    v.lo = (uint64_t)(uintptr_t)base;
    v.hi = v.lo + (uint64_t)size;
    v.h = h;
    return v;
}

bool inside(const imageview *v, uint32_t p, uint64_t size)
{
    return p >= v->lo + sizeof(imageheader) && p + size <= v->hi;
}

const filenode *nodein(const imageview *v, uint32_t p) { return inside(v, p, sizeof(filenode)) ? nodeat(p) : nullptr; }

uint32_t maxrecords(const imageview *v, uint64_t size)
{
    uint64_t room = v->hi - v->lo > sizeof(imageheader) ? v->hi - v->lo - sizeof(imageheader) : 0;
    return (uint32_t)(room / size);
}

namespace {

listwalk startwalk(const imageview *v, uint32_t first, uint32_t size, uint64_t count, bool zeroends)
{
    listwalk w = {};
    w.v = v;
    w.size = size;
    w.zeroends = zeroends;
    uint32_t room = maxrecords(v, size);
    w.left = count < room ? (uint32_t)count : room;
    w.next = first;
    w.stop = WALKON;
    return w;
}

// The next record's address checked against the object, or 0 at the stop.
inline uint32_t step(listwalk *w)
{
    if (w->stop != WALKON)
        return 0;
    if (w->next == 0 && w->zeroends) {
        w->stop = WALKEND;
        return 0;
    }
    if (w->left == 0) {
        w->stop = w->zeroends ? WALKLIMIT : WALKEND;
        return 0;
    }
    if (!inside(w->v, w->next, w->size)) {
        w->stop = WALKBROKEN;
        return 0;
    }
    w->at = w->next;
    w->left--;
    w->taken++;
    return w->at;
}

}   // namespace

listwalk areawalk(const imageview *v)
{
    return startwalk(v, v->h->firstarea, sizeof(arearecord), v->h->areacount, true);
}

listwalk nodewalk(const imageview *v) { return startwalk(v, v->h->firstnode, sizeof(filenode), v->h->nodecount, true); }

listwalk filewalk(const imageview *v, const arearecord *a)
{
    uint64_t count = a->filecount > 0 ? (uint64_t)a->filecount : 0;
    return startwalk(v, a->firstfile, sizeof(filenode), count, false);
}

const arearecord *nextarea(listwalk *w)
{
    const arearecord *a = areaat(step(w));
    if (a)
        w->next = a->next;
    return a;
}

const filenode *nextnode(listwalk *w)
{
    const filenode *f = nodeat(step(w));
    if (f)
        w->next = f->next;
    return f;
}

void areablobs(const arearecord *a, uint32_t b[9])
{
    const uint32_t t[9] = {a->blob1, a->blob2, a->blob3, a->blob4, a->blob5, a->blob6, a->blob7, a->blob8, a->blob9};
    memcpy(b, t, sizeof t);
}

void fileblobs(const filenode *f, uint32_t b[3])
{
    b[0] = f->blob1;
    b[1] = f->blob2;
    b[2] = f->blob3;
}

std::vector<imageitem> collectitems(const imageview *v)
{
    std::vector<imageitem> items;
    listwalk areas = areawalk(v);
    while (const arearecord *a = nextarea(&areas)) {
        items.push_back({areas.at, (uint32_t)sizeof(arearecord)});
        uint32_t b[9];
        areablobs(a, b);
        for (uint32_t x : b)
            if (x != 0 && inside(v, x, 1))
                items.push_back({x, 0});
    }
    listwalk nodes = nodewalk(v);
    while (const filenode *f = nextnode(&nodes)) {
        items.push_back({nodes.at, (uint32_t)sizeof(filenode)});
        uint32_t b[3];
        fileblobs(f, b);
        for (uint32_t x : b)
            if (x != 0 && inside(v, x, 1))
                items.push_back({x, 0});
    }
    std::sort(items.begin(), items.end());
    return items;
}

uint32_t bloblen(const imageview *v, const std::vector<imageitem> &items, uint32_t p)
{
    auto it = std::upper_bound(items.begin(), items.end(), imageitem{p, 0});
    uint64_t end = it != items.end() ? it->at : v->hi;
    if (end > v->hi)
        end = v->hi;
    if (p >= end)
        return 0;   // cannot happen for a blob inside the object
    uint64_t len = end - p;
    if (it == items.end()) {
        const char *s = (const char *)(uintptr_t)p;
        const void *z = memchr(s, 0, len);
        if (z != nullptr)
            len = (uint64_t)((const char *)z - s);
    }
    return len > 32767 ? 32767 : (uint32_t)len;
}

// --- the walk of a session ---------------------------------------------------

namespace {

// Visits the blobs in the order the loader placed them, so that each blob
// ends where the next one begins; a blob followed by something else (the
// node list, or nothing) is read up to its first zero byte, at most 32767.
// Blobs that follow one another make a run, read at once when it ends: the
// same bytes as blob by blob, at memory speed.
struct blobwalk {
    const unsigned char *lo, *hi;   // the object
    const unsigned char *run;       // the first blob of the run, not yet summed
    const unsigned char *prev;      // the blob visited last
    uint64_t sum;
};

// A plain sum of 8-byte words and the bytes left over: every byte read.
// Four sums of every fourth word, so that each word's add need not wait
// for the one before.
uint64_t sumbytes(const unsigned char *p, const unsigned char *end)
{
    uint64_t sums[4] = {0, 0, 0, 0};
    for (; end - p >= 32; p += 32) {
        uint64_t words[4];
        memcpy(words, p, sizeof words);
        for (int i = 0; i < 4; i++)
            sums[i] += words[i];
    }
    uint64_t bytes = sums[0] + sums[1] + sums[2] + sums[3];
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        memcpy(&word, p, sizeof word);
        bytes += word;
    }
    for (; p < end; p++)
        bytes += *p;
    return bytes;
}

// The run up to its last blob, and that blob as a string.
void endrun(blobwalk *w)
{
    if (w->run == nullptr)
        return;
    const unsigned char *p = w->prev;
    const unsigned char *end = p + 32767 < w->hi ? p + 32767 : w->hi;
    const void *z = memchr(p, 0, (size_t)(end - p));
    end = z != nullptr ? (const unsigned char *)z : end;
    w->sum = w->sum * 31 + sumbytes(w->run, end);
}

inline void visitblob(blobwalk *w, uint32_t b)
{
    const unsigned char *p = (const unsigned char *)(uintptr_t)b;
    if (b == 0 || p < w->lo + sizeof(imageheader) || p >= w->hi)
        return;
    if (w->run == nullptr || p <= w->prev || p - w->prev > 32767) {   // the previous blob is not followed by this
        endrun(w);
        w->run = p;
    }
    w->prev = p;
}

}   // namespace

uint64_t imagewalk(const char *base, int32_t size, const imageheader *h)
{
    imageview v = viewofimage(base, size, h);
    blobwalk w = {(const unsigned char *)base, (const unsigned char *)base + size, nullptr, nullptr, 0};
    listwalk areas = areawalk(&v);
    while (const arearecord *a = nextarea(&areas)) {
        uint32_t b[9];
        areablobs(a, b);
        for (uint32_t x : b)
            visitblob(&w, x);
        w.sum += a->word1 + a->word2 + (uint32_t)a->filecount + a->flags;
    }
    // File blobs 1 and 2 of every file come first, then all blobs 3: those
    // are kept on the way (the walk reads each node once).
    std::vector<uint32_t> third;
    third.reserve(std::min<uint64_t>(h->nodecount, maxrecords(&v, sizeof(filenode))));
    listwalk nodes = nodewalk(&v);
    while (const filenode *f = nextnode(&nodes)) {
        visitblob(&w, f->blob1);
        visitblob(&w, f->blob2);
        third.push_back(f->blob3);
        w.sum += f->value1 + f->value2 + f->value3 + f->flags;
    }
    for (uint32_t b : third)
        visitblob(&w, b);
    endrun(&w);
    return w.sum;
}
