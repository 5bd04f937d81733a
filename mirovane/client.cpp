// Client side of the shared filebase image: attach, count, check, dump.
// Everything read from the image is outside data written by another
// process: every pointer is checked against the object before it is followed
// and every walk is bounded by the header's counts.
#include "client.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "console.h"

// --- attach and count -------------------------------------------------------

int clientopen(imageclient *c, int waitms) {
    assert(c != nullptr && waitms >= 0);
    *c = imageclient{};
    c->obj.fd = -1;
    for (int waited = 0;; waited += 100) {
        int rc = shmattach(&c->obj);
        if (rc == 0)
            break;
        if (rc != ENOENT || waited >= waitms)
            return rc;
        sleepms(100);
    }
    c->hdr = (imageheader *)c->obj.base;
    return 0;
}

// The header this process is counted into, for the signal path.
static imageheader *volatile countedhdr;

static void countoutonsignal() {
    imageheader *h = countedhdr;
    if (h != nullptr)
        imageaddproc(h, -1);   // one atomic add: async-signal-safe
    countedhdr = nullptr;
}

void clientcountin(imageclient *c) {
    assert(c->hdr != nullptr);
    if (!c->counted) {
        onfatalsignal(countoutonsignal);
        holdfatalsignals(1);
        imageaddproc(c->hdr, 1);
        countedhdr = c->hdr;
        holdfatalsignals(0);
    }
    c->counted = 1;
}

void clientcountout(imageclient *c) {
    assert(c->hdr != nullptr);
    if (c->counted) {
        holdfatalsignals(1);
        countedhdr = nullptr;
        imageaddproc(c->hdr, -1);
        holdfatalsignals(0);
    }
    c->counted = 0;
}

int clientwaitpublished(const imageclient *c, int waitms) {
    assert(c->hdr != nullptr);
    for (int waited = 0;; waited += 50) {
        if (imageloading(c->hdr) == 0)
            return 1;
        if (waited >= waitms)
            return 0;
        sleepms(50);
    }
}

void clientreload(imageclient *c) {
    assert(c->hdr != nullptr);
    imagesetreload(c->hdr);
}

void clientclose(imageclient *c) {
    if (c->hdr == nullptr)
        return;
    clientcountout(c);
    shmdetach(&c->obj);
    c->hdr = nullptr;
}

// --- bounded access to the image --------------------------------------------

// The object as seen through this process's mapping. lo..hi are addresses.
struct imageview {
    const char *base;
    uint64_t lo, hi;
    const imageheader *h;
};

static imageview viewof(const imageclient *c) {
    imageview v;
    v.base = c->obj.base;
    v.lo = (uint64_t)(uintptr_t)c->obj.base;
    v.hi = v.lo + (uint64_t)c->obj.size;
    v.h = c->hdr;
    return v;
}

// Whether size bytes at address p lie in the object behind the header.
static bool inside(const imageview *v, uint32_t p, uint64_t size) {
    return p >= v->lo + sizeof(imageheader) && p + size <= v->hi;
}

// How many records of size bytes fit behind the header: a list longer than
// that runs in a circle, and no walk goes further (a broken count must not
// keep a client busy for billions of steps).
static uint32_t maxrecords(const imageview *v, uint64_t size) {
    uint64_t room = v->hi - v->lo > sizeof(imageheader) ? v->hi - v->lo - sizeof(imageheader) : 0;
    return (uint32_t)(room / size);
}

static uint32_t areabound(const imageview *v) {
    uint32_t m = maxrecords(v, sizeof(arearecord));
    return v->h->areacount < m ? v->h->areacount : m;
}

static uint32_t nodebound(const imageview *v) {
    uint32_t m = maxrecords(v, sizeof(filenode));
    return v->h->nodecount < m ? v->h->nodecount : m;
}

// An area's filecount as far as its files can fit in the object.
static long filebound(const imageview *v, const arearecord *a) {
    long m = (long)maxrecords(v, sizeof(filenode));
    return a->filecount < m ? a->filecount : m;
}

static const arearecord *areain(const imageview *v, uint32_t p) {
    return inside(v, p, sizeof(arearecord)) ? (const arearecord *)(uintptr_t)p : nullptr;
}

static const filenode *nodein(const imageview *v, uint32_t p) {
    return inside(v, p, sizeof(filenode)) ? (const filenode *)(uintptr_t)p : nullptr;
}

static uint32_t rd32(const void *rec, size_t off) {
    uint32_t x;
    memcpy(&x, (const char *)rec + off, sizeof x);
    return x;
}

// The nine area blob pointers, numbered by their order in the .DMP file.
static void areablobs(const arearecord *a, uint32_t b[9]) {
    const uint32_t t[9] = {a->blob1, a->blob2, a->blob3, a->blob4, a->blob5,
                           a->blob6, a->blob7, a->blob8, a->blob9};
    memcpy(b, t, sizeof t);
}

static void fileblobs(const filenode *f, uint32_t b[3]) {
    b[0] = f->blob1;
    b[1] = f->blob2;
    b[2] = f->blob3;
}

// --- item map: where every record and blob starts ---------------------------

// One record or blob of the image. Records have their size; blobs 0 (their
// length is what lies up to the next item).
struct item {
    uint32_t at;
    uint32_t size;
    bool operator<(const item &o) const { return at < o.at; }
};

// Collect the starts of all reachable records and blobs, sorted by address.
// Follows only pointers inside the object, at most the header's counts.
static std::vector<item> collectitems(const imageview *v) {
    std::vector<item> items;
    uint32_t p = v->h->firstarea;
    for (uint32_t n = 0, m = areabound(v); p != 0 && n < m; n++) {
        const arearecord *a = areain(v, p);
        if (a == nullptr)
            break;
        items.push_back({p, (uint32_t)sizeof(arearecord)});
        uint32_t b[9];
        areablobs(a, b);
        for (uint32_t x : b)
            if (x != 0 && inside(v, x, 1))
                items.push_back({x, 0});
        p = a->next;
    }
    p = v->h->firstnode;
    for (uint32_t n = 0, m = nodebound(v); p != 0 && n < m; n++) {
        const filenode *f = nodein(v, p);
        if (f == nullptr)
            break;
        items.push_back({p, (uint32_t)sizeof(filenode)});
        uint32_t b[3];
        fileblobs(f, b);
        for (uint32_t x : b)
            if (x != 0 && inside(v, x, 1))
                items.push_back({x, 0});
        p = f->next;
    }
    std::sort(items.begin(), items.end());
    return items;
}

// Length of the blob at p: up to the next item. The last item of the image
// has nothing behind it but the zero bytes of the unused rest, so it is
// taken to end before its first zero byte. Never beyond the object nor 32767.
static uint32_t bloblen(const imageview *v, const std::vector<item> &items, uint32_t p) {
    auto it = std::upper_bound(items.begin(), items.end(), item{p, 0});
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

// --- check -----------------------------------------------------------------

struct checker {
    imageview v;
    FILE *report;
    long faults;
};

static void fault(checker *ck, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void fault(checker *ck, const char *fmt, ...) {
    ck->faults++;
    if (ck->report == nullptr)
        return;
    if (ck->faults > 100) {
        if (ck->faults == 101)
            fprintf(ck->report, "... further faults not shown\n");
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vfprintf(ck->report, fmt, ap);
    va_end(ap);
    fputc('\n', ck->report);
}

static void checkblob(checker *ck, const char *what, unsigned n, int k, uint32_t p) {
    if (p != 0 && !inside(&ck->v, p, 1))
        fault(ck, "%s %u: blob%d 0x%08x outside the object's records", what, n, k, p);
}

// The fields of one area record on their own.
static void checkarea(checker *ck, const arearecord *a, unsigned n) {
    if (rd32(a, 16) != 0 || rd32(a, 52) != 0)
        fault(ck, "area %u: unused field not 0", n);
    if ((a->flags & ~0x01deu) != 0)
        fault(ck, "area %u: flags 0x%04x has bits the server never sets", n, a->flags);
    if (a->flagword > 1)
        fault(ck, "area %u: flagword %u is not 0 or 1", n, a->flagword);
    if (a->filecount < 0)
        fault(ck, "area %u: filecount %d negative", n, a->filecount);
    uint32_t b[9];
    areablobs(a, b);
    for (int k = 0; k < 9; k++)
        checkblob(ck, "area", n, k + 1, b[k]);
    bool none = a->firstfile == 0 && a->lastfile == 0 && a->headnode == 0;
    bool all = a->firstfile != 0 && a->lastfile != 0 && a->headnode != 0;
    if (a->filecount == 0 && !none)
        fault(ck, "area %u: no files but firstfile/lastfile/headnode not 0", n);
    if (a->filecount > 0 && !all)
        fault(ck, "area %u: %d files but firstfile/lastfile/headnode missing", n, a->filecount);
}

// A head node: only the mark, area and next set.
static void checkhead(checker *ck, const filenode *f, uint32_t area, unsigned n) {
    static const unsigned char zero[28] = {};
    if (memcmp(f, zero, 26) != 0 || f->flags != HEADNODEMARK || ((const unsigned char *)f)[27] != 0)
        fault(ck, "area %u: head node has fields other than area and next set", n);
    if (f->area != area)
        fault(ck, "area %u: head node points to area 0x%08x", n, f->area);
}

static void checkfile(checker *ck, const filenode *f, uint32_t area, unsigned n, long i) {
    if ((f->flags & 0x25u) != 0)
        fault(ck, "area %u file %ld: flags 0x%02x has head mark or unused bits", n, i, f->flags);
    if (rd32(f, 22) != 0 || ((const unsigned char *)f)[27] != 0)
        fault(ck, "area %u file %ld: unused field not 0", n, i);
    if (f->area != area)
        fault(ck, "area %u file %ld: area pointer 0x%08x is not its area", n, i, f->area);
    uint32_t b[3];
    fileblobs(f, b);
    for (int k = 0; k < 3; k++)
        checkblob(ck, "file of area", n, k + 1, b[k]);
}

// An area's own view of its files: headnode -> firstfile .. lastfile, then
// the next node (if any) is a head node.
static void checkareafiles(checker *ck, const arearecord *a, uint32_t ap, unsigned n) {
    if (a->filecount <= 0 || a->headnode == 0 || a->firstfile == 0)
        return;
    const filenode *hd = nodein(&ck->v, a->headnode);
    if (hd == nullptr) {
        fault(ck, "area %u: headnode 0x%08x outside the object's records", n, a->headnode);
        return;
    }
    checkhead(ck, hd, ap, n);
    if (hd->next != a->firstfile)
        fault(ck, "area %u: head node's next is not firstfile", n);
    if (a->filecount > (long)maxrecords(&ck->v, sizeof(filenode))) {
        fault(ck, "area %u: %d files cannot fit in the object", n, a->filecount);
        return;
    }
    uint32_t p = a->firstfile, last = 0;
    for (long i = 1; i <= a->filecount; i++) {
        const filenode *f = nodein(&ck->v, p);
        if (f == nullptr) {
            fault(ck, "area %u file %ld: pointer 0x%08x outside the object's records", n, i, p);
            return;
        }
        checkfile(ck, f, ap, n, i);
        last = p;
        p = f->next;
    }
    if (last != a->lastfile)
        fault(ck, "area %u: lastfile is not its file number %d", n, a->filecount);
    const filenode *after = p != 0 ? nodein(&ck->v, p) : nullptr;
    if (p != 0 && (after == nullptr || (after->flags & HEADNODEMARK) == 0))
        fault(ck, "area %u: node after its last file is not a head node", n);
}

// The area list: length, and each record.
static std::vector<uint32_t> checkarealist(checker *ck) {
    const imageheader *h = ck->v.h;
    std::vector<uint32_t> areas;
    if ((h->areacount == 0) != (h->firstarea == 0))
        fault(ck, "header: areacount %u but firstarea 0x%08x", h->areacount, h->firstarea);
    for (uint32_t p = h->firstarea; p != 0;) {
        if (areas.size() == areabound(&ck->v)) {
            fault(ck, "area list longer than areacount %u or than the object holds", h->areacount);
            break;
        }
        const arearecord *a = areain(&ck->v, p);
        if (a == nullptr) {
            fault(ck, "area %zu: pointer 0x%08x outside the object's records", areas.size() + 1, p);
            break;
        }
        areas.push_back(p);
        checkarea(ck, a, (unsigned)areas.size());
        checkareafiles(ck, a, p, (unsigned)areas.size());
        p = a->next;
    }
    if (areas.size() < h->areacount)
        fault(ck, "area list has %zu records, areacount says %u", areas.size(), h->areacount);
    return areas;
}

// The node list: for each area with files in area order its head node and
// then exactly its filecount file records.
static void checknodelist(checker *ck, const std::vector<uint32_t> &areas) {
    const imageheader *h = ck->v.h;
    if ((h->nodecount == 0) != (h->firstnode == 0))
        fault(ck, "header: nodecount %u but firstnode 0x%08x", h->nodecount, h->firstnode);
    size_t next = 0;          // index in areas of the next area expected to head
    uint32_t cur = 0;         // area of the files being walked
    long left = 0;            // its files not yet seen
    uint32_t count = 0;
    for (uint32_t p = h->firstnode; p != 0; count++) {
        if (count == nodebound(&ck->v)) {
            fault(ck, "node list longer than nodecount %u or than the object holds", h->nodecount);
            return;
        }
        const filenode *f = nodein(&ck->v, p);
        if (f == nullptr) {
            fault(ck, "node %u: pointer 0x%08x outside the object's records", count + 1, p);
            return;
        }
        if (f->flags & HEADNODEMARK) {
            if (left != 0)
                fault(ck, "node %u: head node while %ld files of the previous area are missing", count + 1, left);
            while (next < areas.size() && ((const arearecord *)(uintptr_t)areas[next])->filecount <= 0)
                next++;
            if (next == areas.size() || f->area != areas[next] ||
                ((const arearecord *)(uintptr_t)areas[next])->headnode != p) {
                fault(ck, "node %u: head node out of area order", count + 1);
                return;
            }
            cur = areas[next++];
            left = ((const arearecord *)(uintptr_t)cur)->filecount;
        } else {
            if (left == 0 || f->area != cur)
                fault(ck, "node %u: file record not behind its area's head node", count + 1);
            left--;
        }
        p = f->next;
    }
    if (count < h->nodecount)
        fault(ck, "node list has %u nodes, nodecount says %u", count, h->nodecount);
    if (left > 0)
        fault(ck, "node list ends with %ld files of its last area missing", left);
    while (next < areas.size() && ((const arearecord *)(uintptr_t)areas[next])->filecount <= 0)
        next++;
    if (next != areas.size())
        fault(ck, "node list ends before the area %zu has its files", next + 1);
}

// No record or blob may begin inside another record, and no blob may be
// referred to twice; each blob is at most 32767 bytes (up to the next item).
static void checkplacement(checker *ck) {
    std::vector<item> items = collectitems(&ck->v);
    for (size_t i = 0; i + 1 < items.size(); i++) {
        const item &a = items[i], &b = items[i + 1];
        if (a.at == b.at)
            fault(ck, "two pointers to the same address 0x%08x", a.at);
        else if (a.size != 0 && b.at < a.at + a.size)
            fault(ck, "0x%08x begins inside the record at 0x%08x", b.at, a.at);
        else if (a.size == 0 && b.at - a.at > 32767)
            fault(ck, "blob at 0x%08x longer than 32767 bytes", a.at);
    }
}

long clientcheck(const imageclient *c, FILE *report) {
    assert(c != nullptr && c->hdr != nullptr);
    checker ck = {viewof(c), report, 0};
    if (imageloading(c->hdr) != 0) {
        fault(&ck, "header: loading is %u, the image is not published", c->hdr->loading);
        return ck.faults;
    }
    std::vector<uint32_t> areas = checkarealist(&ck);
    checknodelist(&ck, areas);
    checkplacement(&ck);
    return ck.faults;
}

// --- dump ------------------------------------------------------------------

// The .DAT flag bytes back from the image's flag fields (the inverse of the
// loader's mapping; file flag bits 5 to 7 are not in the image).
static uint8_t datareaflags(const arearecord *a) {
    static const struct { uint16_t image; uint8_t dat; } bits[] = {
        {0x002, 0x01}, {0x004, 0x02}, {0x008, 0x04}, {0x010, 0x08},
        {0x040, 0x10}, {0x080, 0x20}, {0x100, 0x80},
    };
    uint8_t d = a->flagword ? 0x40 : 0;
    for (const auto &b : bits)
        if (a->flags & b.image)
            d |= b.dat;
    return d;
}

static uint8_t datfileflags(const filenode *f) {
    static const struct { uint8_t image, dat; } bits[] = {
        {0x02, 0x01}, {0x08, 0x02}, {0x10, 0x04}, {0x40, 0x08}, {0x80, 0x10},
    };
    uint8_t d = 0;
    for (const auto &b : bits)
        if (f->flags & b.image)
            d |= b.dat;
    return d;
}

// A blob as a quoted string: printable ASCII as it is, '"' and '\' behind a
// backslash, any other byte escaped (\xHH in text, \u00HH in JSON), so that
// every byte stays visible and the text reads back unchanged.
static void putquoted(FILE *out, const unsigned char *s, uint32_t n, int json) {
    fputc('"', out);
    for (uint32_t i = 0; i < n; i++) {
        unsigned ch = s[i];
        if (ch == '"' || ch == '\\')
            fprintf(out, "\\%c", ch);
        else if (ch >= 0x20 && ch < 0x7f)
            fputc((int)ch, out);
        else
            fprintf(out, json ? "\\u%04x" : "\\x%02x", ch);
    }
    fputc('"', out);
}

// The blobs of one record: JSON as an array (null for none), text as
// "blobN" lines for the blobs that are there.
static void putblobs(FILE *out, const imageview *v, const std::vector<item> &items,
                     const uint32_t *b, int n, int json, const char *indent) {
    for (int k = 0; k < n; k++) {
        bool there = b[k] != 0 && inside(v, b[k], 1);
        uint32_t len = there ? bloblen(v, items, b[k]) : 0;
        const unsigned char *s = (const unsigned char *)(uintptr_t)b[k];
        if (json) {
            fputs(k ? "," : "", out);
            if (there)
                putquoted(out, s, len, 1);
            else
                fputs("null", out);
        } else if (there) {
            fprintf(out, "%sblob%d ", indent, k + 1);
            putquoted(out, s, len, 0);
            fputc('\n', out);
        } else if (b[k] != 0) {
            fprintf(out, "%s# blob%d 0x%08x outside the object\n", indent, k + 1, b[k]);
        }
    }
}

static void dumpfile(FILE *out, const imageview *v, const std::vector<item> &items,
                     const filenode *f, long i, int json) {
    uint32_t b[3];
    fileblobs(f, b);
    if (json) {
        fprintf(out, "%s{\"value1\":%u,\"value2\":%u,\"value3\":%u,\"flags\":%u,\"blobs\":[",
                i > 1 ? "," : "", f->value1, f->value2, f->value3, f->flags);
        putblobs(out, v, items, b, 3, 1, "");
        fputs("]}", out);
    } else {
        fprintf(out, "  file value1=%u value2=%u value3=%u flags=0x%02x\n", f->value1, f->value2,
                f->value3, datfileflags(f));
        putblobs(out, v, items, b, 3, 0, "    ");
    }
}

// One area and its files; 0 if a file pointer leaves the object.
static int dumparea(FILE *out, const imageview *v, const std::vector<item> &items,
                    const arearecord *a, unsigned n, int json) {
    uint32_t b[9];
    areablobs(a, b);
    if (json) {
        fprintf(out, "%s{\"word1\":%u,\"word2\":%u,\"filecount\":%d,\"flagword\":%u,\"flags\":%u,\"blobs\":[",
                n > 1 ? "," : "", a->word1, a->word2, a->filecount, a->flagword, a->flags);
        putblobs(out, v, items, b, 9, 1, "");
        fputs("],\"files\":[", out);
    } else {
        fprintf(out, "area word1=%u word2=%u flags=0x%02x\n", a->word1, a->word2, datareaflags(a));
        putblobs(out, v, items, b, 9, 0, "  ");
    }
    int whole = 1;
    uint32_t p = a->firstfile;
    for (long i = 1, m = filebound(v, a); i <= m; i++) {
        const filenode *f = nodein(v, p);
        if (f == nullptr) {
            whole = 0;
            break;
        }
        dumpfile(out, v, items, f, i, json);
        p = f->next;
    }
    if (json)
        fputs("]}", out);
    return whole;
}

int clientdump(const imageclient *c, FILE *out, int json) {
    assert(c != nullptr && c->hdr != nullptr && out != nullptr);
    imageview v = viewof(c);
    std::vector<item> items = collectitems(&v);
    const imageheader *h = c->hdr;
    if (json)
        fprintf(out, "{\"areacount\":%u,\"nodecount\":%u,\"areas\":[", h->areacount, h->nodecount);
    else
        fprintf(out, "# areacount %u nodecount %u\nversion 8\n", h->areacount, h->nodecount);
    int whole = 1;
    uint32_t p = h->firstarea;
    for (unsigned n = 1, m = areabound(&v); p != 0 && n <= m; n++) {
        const arearecord *a = areain(&v, p);
        if (a == nullptr) {
            whole = 0;
            break;
        }
        whole &= dumparea(out, &v, items, a, n, json);
        p = a->next;
    }
    if (json)
        fputs("]}\n", out);
    return whole;
}

// --- walk ------------------------------------------------------------------

// Visits the blobs in the order the loader placed them, so that each blob
// ends where the next one begins; a blob followed by something else (the
// node list, or nothing) is read up to its first zero byte, at most 32767.
struct blobwalk {
    const unsigned char *lo, *hi;   // the object
    const unsigned char *prev;      // the blob visited last, not yet summed
    uint64_t sum;
};

static void sumbytes(blobwalk *w, const unsigned char *end) {
    const unsigned char *p = w->prev;
    if (p == nullptr)
        return;
    if (end <= p || end - p > 32767) {   // not followed by a blob: a string
        end = p + 32767 < w->hi ? p + 32767 : w->hi;
        const void *z = memchr(p, 0, (size_t)(end - p));
        end = z != nullptr ? (const unsigned char *)z : end;
    }
    uint32_t bytes = 0;   // a plain sum: every byte read, at memory speed
    for (; p < end; p++)
        bytes += *p;
    w->sum = w->sum * 31 + bytes;
}

static void visitblob(blobwalk *w, uint32_t b) {
    const unsigned char *p = (const unsigned char *)(uintptr_t)b;
    if (b == 0 || p < w->lo + sizeof(imageheader) || p >= w->hi)
        return;
    sumbytes(w, p);
    w->prev = p;
}

uint64_t imagewalk(const char *base, int32_t size, const imageheader *h) {
    imageview v = {base, (uint64_t)(uintptr_t)base, (uint64_t)(uintptr_t)base + (uint64_t)size, h};
    blobwalk w = {(const unsigned char *)base, (const unsigned char *)base + size, nullptr, 0};
    uint32_t p = h->firstarea;
    for (uint32_t n = 0, m = areabound(&v); p != 0 && n < m; n++) {
        const arearecord *a = areain(&v, p);
        if (a == nullptr)
            break;
        uint32_t b[9];
        areablobs(a, b);
        for (uint32_t x : b)
            visitblob(&w, x);
        w.sum += a->word1 + a->word2 + (uint32_t)a->filecount + a->flags;
        p = a->next;
    }
    // File blobs 1 and 2 of every file come first, then all blobs 3.
    for (int pass = 0; pass < 2; pass++) {
        p = h->firstnode;
        for (uint32_t n = 0, m = nodebound(&v); p != 0 && n < m; n++) {
            const filenode *f = nodein(&v, p);
            if (f == nullptr)
                break;
            if (pass == 0) {
                visitblob(&w, f->blob1);
                visitblob(&w, f->blob2);
                w.sum += f->value1 + f->value2 + f->value3 + f->flags;
            } else {
                visitblob(&w, f->blob3);
            }
            p = f->next;
        }
    }
    sumbytes(&w, nullptr);
    return w.sum;
}
