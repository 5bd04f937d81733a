// The client's check of a published image: every layout rule, one line per
// fault. Everything read is outside data written by another process, so all
// walks go through the bounded walk of clientview.
#include "client.h"

#include "clientview.h"

#include <cassert>
#include <cstdarg>
#include <vector>

namespace {

// Carries the state shared by every check: the bounded view of the image, where fault lines go
// (nullptr only counts them) and the running number of faults, which clientcheck returns.
struct checker {
    imageview v;
    FILE *report;
    long faults;
};

void fault(checker *ck, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Counts every fault, but prints only the first 100. The 101st prints one notice instead, and
// later ones print nothing, so a badly broken image cannot flood the report.
void fault(checker *ck, const char *fmt, ...)
{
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

// Gives true for n == 0.
bool zerobytes(const uint8_t *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (b[i] != 0)
            return false;
    return true;
}

// A 0 pointer means the blob is absent and passes. Any other pointer needs only its first byte
// inside the object behind the header, because a blob's length is judged later by checkplacement.
// k is the 1-based blob number shown in the message.
void checkblob(checker *ck, const char *what, unsigned n, int k, uint32_t p)
{
    if (p != 0 && !inside(&ck->v, p, 1))
        fault(ck, "%s %u: blob%d 0x%08x outside the object's records", what, n, k, p);
}

// The fields of one area record on their own.
void checkarea(checker *ck, const arearecord *a, unsigned n)
{
    if (a->unused16 != 0 || !zerobytes(a->unused52, sizeof a->unused52))
        fault(ck, "area %u: unused field not 0", n);
    if ((a->flags & ~AREAFLAGSCARRIED) != 0)
        fault(ck, "area %u: flags 0x%04x has bits the server never sets", n, a->flags);
    if (a->flagword > 1)
        fault(ck, "area %u: flagword %u is not 0 or 1", n, a->flagword);
    if (a->filecount < 0)
        fault(ck, "area %u: filecount %d negative", n, a->filecount);
    uint32_t b[9];
    areablobs(a, b);
    for (int k = 0; k < 9; k++)
        checkblob(ck, "area", n, k + 1, b[k]);
    // Either all three of firstfile, lastfile and headnode are set or none is. A negative
    // filecount matches neither rule below, since it has already been reported.
    bool none = a->firstfile == 0 && a->lastfile == 0 && a->headnode == 0;
    bool all = a->firstfile != 0 && a->lastfile != 0 && a->headnode != 0;
    if (a->filecount == 0 && !none)
        fault(ck, "area %u: no files but firstfile/lastfile/headnode not 0", n);
    if (a->filecount > 0 && !all)
        fault(ck, "area %u: %d files but firstfile/lastfile/headnode missing", n, a->filecount);
}

// A head node: only the mark, area and next set.
void checkhead(checker *ck, const filenode *f, uint32_t area, unsigned n)
{
    bool onlylinks = f->blob1 == 0 && f->blob2 == 0 && f->blob3 == 0 && f->value1 == 0 && f->value2 == 0 &&
                     f->value3 == 0 && zerobytes(f->unused22, sizeof f->unused22) && f->unused27 == 0;
    // The flags must equal the mark exactly, not merely contain it.
    if (!onlylinks || f->flags != HEADNODEMARK)
        fault(ck, "area %u: head node has fields other than area and next set", n);
    if (f->area != area)
        fault(ck, "area %u: head node points to area 0x%08x", n, f->area);
}

// i is the 1-based place of the file in its area's walk.
void checkfile(checker *ck, const filenode *f, uint32_t area, unsigned n, long i)
{
    if ((f->flags & ~FILEFLAGSCARRIED) != 0)
        fault(ck, "area %u file %ld: flags 0x%02x has head mark or unused bits", n, i, f->flags);
    if (!zerobytes(f->unused22, sizeof f->unused22) || f->unused27 != 0)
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
void checkareafiles(checker *ck, const arearecord *a, uint32_t ap, unsigned n)
{
    // Areas whose links are missing were already reported by checkarea, and there is nothing to
    // walk.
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
    // filewalk would quietly stop after as many records as the object can hold. Refusing first
    // keeps that cap from being mistaken for the real end of the list.
    if (a->filecount > (long)maxrecords(&ck->v, sizeof(filenode))) {
        fault(ck, "area %u: %d files cannot fit in the object", n, a->filecount);
        return;
    }
    listwalk files = filewalk(&ck->v, a);
    while (const filenode *f = nextnode(&files))
        checkfile(ck, f, ap, n, (long)files.taken);
    // The file that failed is one past those taken. A 0 pointer before the last file also breaks
    // the walk, because address 0 is never inside.
    if (files.stop == WALKBROKEN) {
        fault(ck, "area %u file %ld: pointer 0x%08x outside the object's records", n, (long)files.taken + 1,
              files.next);
        return;
    }
    if (files.at != a->lastfile)
        fault(ck, "area %u: lastfile is not its file number %d", n, a->filecount);
    // next now holds the pointer of the last file. 0 is allowed (the node list ends there);
    // otherwise it must be the next area's head node.
    uint32_t p = files.next;
    const filenode *after = p != 0 ? nodein(&ck->v, p) : nullptr;
    if (p != 0 && (after == nullptr || (after->flags & HEADNODEMARK) == 0))
        fault(ck, "area %u: node after its last file is not a head node", n);
}

// The area list: length, and each record.
std::vector<uint32_t> checkarealist(checker *ck)
{
    const imageheader *h = ck->v.h;
    std::vector<uint32_t> areas;
    // Each count must be 0 exactly when its first pointer is 0.
    if ((h->areacount == 0) != (h->firstarea == 0))
        fault(ck, "header: areacount %u but firstarea 0x%08x", h->areacount, h->firstarea);
    listwalk w = areawalk(&ck->v);
    while (const arearecord *a = nextarea(&w)) {
        // The address is kept so that checknodelist can match head nodes to their areas in order.
        areas.push_back(w.at);
        checkarea(ck, a, w.taken);
        checkareafiles(ck, a, w.at, w.taken);
    }
    // WALKLIMIT means next was still non-zero when areacount records, or as many as fit, had been
    // taken.
    if (w.stop == WALKLIMIT)
        fault(ck, "area list longer than areacount %u or than the object holds", h->areacount);
    else if (w.stop == WALKBROKEN)
        fault(ck, "area %zu: pointer 0x%08x outside the object's records", areas.size() + 1, w.next);
    // A list that ended early (0 or a broken pointer) before areacount records.
    if (areas.size() < h->areacount)
        fault(ck, "area list has %zu records, areacount says %u", areas.size(), h->areacount);
    return areas;
}

// The next area after areas[*next] (inclusive) that has files.
size_t nextwithfiles(const std::vector<uint32_t> &areas, size_t next)
{
    // Areas with no files have no head node in the node list, so they are skipped. For example,
    // with filecounts 2, 0, 1 and next = 1, the result is 2.
    while (next < areas.size() && areaat(areas[next])->filecount <= 0)
        next++;
    return next;
}

// The node list: for each area with files in area order its head node and
// then exactly its filecount file records.
void checknodelist(checker *ck, const std::vector<uint32_t> &areas)
{
    const imageheader *h = ck->v.h;
    if ((h->nodecount == 0) != (h->firstnode == 0))
        fault(ck, "header: nodecount %u but firstnode 0x%08x", h->nodecount, h->firstnode);
    // Example: areas A (2 files), B (0 files) and C (1 file) need the nodes headA, file, file,
    // headC, file. headC finds left 0 and B skipped.
    size_t next = 0;    // index in areas of the next area expected to head
    uint32_t cur = 0;   // area of the files being walked
    long left = 0;      // its files not yet seen
    listwalk w = nodewalk(&ck->v);
    while (const filenode *f = nextnode(&w)) {
        if (f->flags & HEADNODEMARK) {
            if (left != 0)
                fault(ck, "node %u: head node while %ld files of the previous area are missing", w.taken, left);
            next = nextwithfiles(areas, next);
            // The head node must belong to the next area with files, and it must be the very node
            // that area names as its headnode.
            if (next == areas.size() || f->area != areas[next] || areaat(areas[next])->headnode != w.at) {
                fault(ck, "node %u: head node out of area order", w.taken);
                // Once the order is lost, later nodes cannot be matched to areas, so the walk
                // gives up.
                return;
            }
            cur = areas[next++];
            left = areaat(cur)->filecount;
        } else {
            if (left == 0 || f->area != cur)
                fault(ck, "node %u: file record not behind its area's head node", w.taken);
            left--;
        }
    }
    if (w.stop == WALKLIMIT) {
        fault(ck, "node list longer than nodecount %u or than the object holds", h->nodecount);
        return;
    }
    if (w.stop == WALKBROKEN) {
        fault(ck, "node %u: pointer 0x%08x outside the object's records", w.taken + 1, w.next);
        return;
    }
    // Only a list ended by 0 gets here. The loop's checks have already covered the nodes it held.
    if (w.taken < h->nodecount)
        fault(ck, "node list has %u nodes, nodecount says %u", w.taken, h->nodecount);
    if (left > 0)
        fault(ck, "node list ends with %ld files of its last area missing", left);
    // Any area with files still ahead never got its head node.
    next = nextwithfiles(areas, next);
    if (next != areas.size())
        fault(ck, "node list ends before the area %zu has its files", next + 1);
}

// No record or blob may begin inside another record, and no blob may be
// referred to twice; each blob is at most 32767 bytes (up to the next item).
void checkplacement(checker *ck)
{
    // Items are sorted by address, so only neighbours need comparing.
    std::vector<imageitem> items = collectitems(&ck->v);
    for (size_t i = 0; i + 1 < items.size(); i++) {
        const imageitem &a = items[i], &b = items[i + 1];
        // Equal addresses also catch a record and a blob at one place.
        if (a.at == b.at)
            fault(ck, "two pointers to the same address 0x%08x", a.at);
        else if (a.size != 0 && b.at < a.at + a.size)
            fault(ck, "0x%08x begins inside the record at 0x%08x", b.at, a.at);
        else if (a.size == 0 && b.at - a.at > 32767)
            fault(ck, "blob at 0x%08x longer than 32767 bytes", a.at);
    }
}

}   // namespace

long clientcheck(const imageclient *c, FILE *report)
{
    assert(c != nullptr && c->hdr != nullptr);
    checker ck = {viewofimage(c->obj.base, c->obj.size, c->hdr), report, 0};
    // A non-zero loading means the image is still being written, so the lists may be half-built
    // and nothing more is read.
    if (imageloading(c->hdr) != 0) {
        fault(&ck, "header: loading is %u, the image is not published", c->hdr->loading);
        return ck.faults;
    }
    // The area list goes first, because the node list is checked against the area addresses it
    // returns. Placement comes last.
    std::vector<uint32_t> areas = checkarealist(&ck);
    checknodelist(&ck, areas);
    checkplacement(&ck);
    return ck.faults;
}
