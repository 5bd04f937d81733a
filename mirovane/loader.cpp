// Filebase loader and the bump allocator of the shared object.
#include "loader.h"

#include "log.h"
#include "sysfile.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *filebasename = "filebase";

shmobject smemshm = {-1, nullptr, 0};
char *smemptr;
int32_t smemalloc;
char *smemnext;
char *smemcommit;
imageheader *smeminfo;

arearecord *arealist;
filenode *filelist;
int32_t numareas;
int32_t numfiles;
const char *loadfailure;
bool loadmayfail;
bool loadbyrecord;
const char LOADNOROOM[] = "the shared memory is full: a page of the new image could not be committed";
int (*filebasechanged)();

namespace {

const char MSGTOOSMALL[] = "* Error: Mirovane did not allocate enough Memory for Filebase";
const char MSGCOMMIT[] = "* Error: Mirovane could not commit memory, swapdisk full ?";

constexpr int32_t FILEBASEVERSION = 8;
constexpr size_t MAXPATH = 4096;   // longer paths fail the load
constexpr size_t DATAREASIZE = 16;
constexpr size_t DATFILESIZE = 12;

// Area blobs 1 to 9 in .DMP order, by where the image keeps them.
const size_t AREABLOBS[9] = {
    offsetof(arearecord, blob1), offsetof(arearecord, blob2), offsetof(arearecord, blob3),
    offsetof(arearecord, blob4), offsetof(arearecord, blob5), offsetof(arearecord, blob6),
    offsetof(arearecord, blob7), offsetof(arearecord, blob8), offsetof(arearecord, blob9),
};

// The next block of the file into s->buf; false at its end or on an error.
bool refill(fbstream *s)
{
    if (s->fd < 0)
        return false;
    long n = sysreadblock(s->fd, s->buf, s->size);
    if (n <= 0)
        return false;
    s->pos = 0;
    s->len = static_cast<size_t>(n);
    return true;
}

// The next n bytes of s into buf; false when the file ends before.
bool readbytes(fbstream *s, void *buf, size_t n)
{
    if (s->len - s->pos >= n) {   // nearly always: blocks are far larger
        memcpy(buf, s->buf + s->pos, n);
        s->pos += n;
        return true;
    }
    char *to = static_cast<char *>(buf);
    while (n > 0) {
        if (s->pos == s->len && !refill(s))
            return false;
        size_t k = std::min(n, s->len - s->pos);
        memcpy(to, s->buf + s->pos, k);
        s->pos += k;
        to += k;
        n -= k;
    }
    return true;
}

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool readint32(fbstream *f, int32_t *v)
{
    uint8_t b[4];
    if (!readbytes(f, b, 4))
        return false;
    *v = static_cast<int32_t>(get32(b));
    return true;
}

// The reason of a failed load, for the sysop; false.
bool fails(const char *why)
{
    if (!loadfailure)   // the first reason stands
        loadfailure = why;
    return false;
}

[[noreturn]] void fatal(const char *message)
{
    writetolog(message, "", "");
    exit(1);
}

void setptr(void *field, uint32_t v) { memcpy(field, &v, sizeof v); }

// Version, area count and the area records; all N of them or failure.
bool readareas(fbstream *dat)
{
    int32_t version, n;
    if (!readint32(dat, &version) || version != FILEBASEVERSION)
        return fails("the .DAT does not begin with version 8");
    if (!readint32(dat, &n))
        return fails("the .DAT ends before its area count");
    arearecord *prev = nullptr;
    while (numareas < n) {
        uint8_t rec[DATAREASIZE];
        if (!readbytes(dat, rec, sizeof rec))
            break;
        if (showprogress && numareas % 30 == 29) {
            fputs(".", stdout);
            fflush(stdout);
        }
        arearecord *a = reinterpret_cast<arearecord *>(smalloc(AREARECORDSIZE));
        if (!a)
            return false;
        if (prev)
            prev->next = ptr32(a);
        else
            arealist = a;
        memset(a, 0, sizeof *a);
        numareas++;
        a->word1 = get16(rec + 0);
        a->word2 = get16(rec + 4);
        a->filecount = static_cast<int32_t>(get32(rec + 8));
        a->flags = areaflags(rec[12]);
        a->flagword = areaflagword(rec[12]);
        prev = a;
    }
    return numareas == n || fails("the .DAT ends before its last area record, or the area count is negative");
}

filenode *takenode(filenode **last)
{
    filenode *f = reinterpret_cast<filenode *>(smalloc(FILENODESIZE));
    if (!f)
        return nullptr;
    if (*last)
        (*last)->next = ptr32(f);
    else
        filelist = f;
    *last = f;
    numfiles++;
    memset(f, 0, sizeof *f);
    return f;
}

// A file node from its .DAT record and its blob pointers (blob1 to 3),
// written at once; next 0.
void setfile(filenode *f, const uint8_t *rec, uint32_t area, const uint32_t *blobs)
{
    filenode n;
    n.blob1 = blobs[0];
    n.blob2 = blobs[1];
    n.blob3 = blobs[2];
    n.value1 = get32(rec + 0);
    n.value2 = get32(rec + 4);
    n.value3 = get16(rec + 8);
    memset(n.unused22, 0, sizeof n.unused22);
    n.flags = fileflags(rec[10]);
    n.unused27 = 0;
    n.area = area;
    n.next = 0;
    memcpy(f, &n, sizeof n);
}

// An area's head node, next 0.
void sethead(filenode *f, uint32_t area)
{
    filenode n;
    memset(&n, 0, sizeof n);
    n.area = area;
    n.flags = HEADNODEMARK;
    memcpy(f, &n, sizeof n);
}

const uint32_t NOBLOBS[3] = {0, 0, 0};

// One area's head node and file records, record by record, linked behind
// *last.
bool readareafiles(fbstream *dat, arearecord *a, filenode **last)
{
    int32_t i = 0;
    while (i < a->filecount) {
        uint8_t rec[DATFILESIZE];
        if (!readbytes(dat, rec, sizeof rec))
            break;
        i++;
        if (i == 1) {
            filenode *head = takenode(last);
            if (!head)
                return false;
            sethead(head, ptr32(a));
            a->headnode = ptr32(head);
        }
        filenode *f = takenode(last);
        if (!f)
            return false;
        if (i == 1)
            a->firstfile = ptr32(f);
        setfile(f, rec, ptr32(a), NOBLOBS);
    }
    if (i != 0)
        a->lastfile = ptr32(*last);
    return i == a->filecount;
}

const char DATFILESFAIL[] = "the .DAT ends inside the file records, or a file count is negative";
const char DMPFILESFAIL[] = "the .DMP ends inside the file blobs, or a blob length is negative";

bool readfiles(fbstream *dat)
{
    filenode *last = nullptr;
    for (arearecord *a = arealist; a; a = areaat(a->next))
        if (!readareafiles(dat, a, &last))
            return fails(DATFILESFAIL);
    return true;
}

// Where the blob passes stand, kept in locals while entries come straight
// from the .DMP's buffer into committed memory: what the buffer holds that
// was not taken, and the allocator's next byte with how far it may go
// without a commit or beyond the object.
struct blobrun {
    const uint8_t *in, *end;
    char *out, *room;
};

// Bytes of every blob copied whatever its length, then the rest by steps
// of COPYSTEP, where the buffer and the committed room hold COPYFIRST bytes
// more than the blob: most blobs are shorter than COPYFIRST, and then no
// branch depends on their length. What a copy writes past a blob lies
// beyond the allocator's next byte, where the next blob's copy or the end
// of the run overwrites it.
constexpr int32_t COPYFIRST = 64;
constexpr int32_t COPYSTEP = 16;

blobrun startrun(const fbstream *dmp)
{
    assert(dmp->pos <= dmp->len && dmp->len <= dmp->size && smemnext <= smemcommit && smemnext - smemptr <= smemalloc);
    return {dmp->buf + dmp->pos, dmp->buf + dmp->len, smemnext, std::min(smemcommit, smemptr + smemalloc)};
}

// Hand the run back to the stream and the allocator. The bytes that the
// last copy may have written past the allocator's next byte are cleared
// again, as the fresh object had them.
void endrun(const blobrun &r, fbstream *dmp)
{
    dmp->pos = static_cast<size_t>(r.in - dmp->buf);
    smemnext = r.out;
    memset(r.out, 0, static_cast<size_t>(std::min<ptrdiff_t>(COPYFIRST, r.room - r.out)));
}

// The next blob entry into the pointer field at field when the buffer and
// the committed room hold it whole and its length is not negative (nearly
// always); false, having taken nothing, otherwise.
inline bool fastblob(blobrun *r, char *field)
{
    if (r->end - r->in < 2)
        return false;
    int32_t len = static_cast<int16_t>(get16(r->in));
    if (len < 0)
        return false;
    ptrdiff_t inleft = r->end - r->in - 2, outleft = r->room - r->out;
    const uint8_t *from = r->in + 2;
    if (inleft >= len + COPYFIRST && outleft >= len + COPYFIRST) {
        memcpy(r->out, from, COPYFIRST);
        for (int32_t i = COPYFIRST; i < len; i += COPYSTEP)
            memcpy(r->out + i, from + i, COPYSTEP);
    } else if (inleft >= len && outleft >= len) {
        memcpy(r->out, from, static_cast<size_t>(len));
    } else {
        return false;
    }
    setptr(field, len > 0 ? ptr32(r->out) : 0);
    r->out += len;
    r->in += 2 + len;
    return true;
}

// The next blob entry of dmp into field: as getdump does it (the same
// bytes, pointer and failure), through fastblob when it can.
inline int takeblob(fbstream *dmp, blobrun *r, char *field)
{
    if (fastblob(r, field))
        return 1;
    endrun(*r, dmp);
    int ok = getdump(dmp, field);
    *r = startrun(dmp);
    return ok;
}

bool readareablobs(fbstream *dmp)
{
    blobrun r = startrun(dmp);
    for (arearecord *a = arealist; a; a = areaat(a->next))
        for (size_t off : AREABLOBS)
            if (!takeblob(dmp, &r, reinterpret_cast<char *>(a) + off)) {
                endrun(r, dmp);
                return fails("the .DMP ends inside the area blobs, or a blob length is negative");
            }
    endrun(r, dmp);
    return true;
}

// The file blobs at the given offsets, file by file in list order. An
// area's file records lie back to back (the allocator placed them so), so
// the walk along next is a step to the following record.
bool readfileblobs(fbstream *dmp, const size_t *offsets, int n)
{
    blobrun r = startrun(dmp);
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        char *f = static_cast<char *>(addr(a->firstfile));
        for (int32_t j = 0; j < a->filecount; j++, f += FILENODESIZE) {
            assert(j == 0 || nodeat(ptr32(f - FILENODESIZE))->next == ptr32(f));
            for (int k = 0; k < n; k++)
                if (!takeblob(dmp, &r, f + offsets[k])) {
                    endrun(r, dmp);
                    return fails(DMPFILESFAIL);
                }
        }
    }
    endrun(r, dmp);
    return true;
}

const size_t FILEBLOBS12[2] = {offsetof(filenode, blob1), offsetof(filenode, blob2)};
const size_t FILEBLOBS3[1] = {offsetof(filenode, blob3)};

// Whether the allocator can hand out size more bytes without ending the
// process.
bool fits(int64_t size) { return static_cast<int64_t>(smemnext - smemptr) + size <= smemalloc; }

// Bytes that s can still give: what its buffer holds and what its file
// holds beyond the offset read; -1 if unknown.
int64_t bytesleft(const fbstream *s)
{
    int64_t n = static_cast<int64_t>(s->len - s->pos);
    if (s->fd < 0)
        return n;
    long long size = sysfilesize(s->fd), at = sysfileoffset(s->fd);
    if (size < 0 || at < 0)
        return -1;
    return n + std::max(0LL, size - at);
}

// The next .DAT file record: in the buffer, or put together in span where it
// spans a refill; nullptr at the file's end.
const uint8_t *nextrecord(fbstream *s, uint8_t *span)
{
    if (s->len - s->pos >= DATFILESIZE) {
        const uint8_t *rec = s->buf + s->pos;
        s->pos += DATFILESIZE;
        return rec;
    }
    return readbytes(s, span, DATFILESIZE) ? span : nullptr;
}

// Blob pointers of a file node (blob1, blob2, blob3), kept while its blobs
// are placed and before the node is written.
constexpr int32_t PTRENTRY = 12;

// Blobs first to first + n - 1 of every file, file by file in list order,
// into the pointer entries at ptrs (one per node, by its place among the
// nodes; a head node's stays unused). The pass of blobs 1 and 2 (first 0)
// clears each entry first. How many entries it reached (the last perhaps in part, its
// unread blobs 0); *ok whether every blob was read.
int64_t placeblobs(fbstream *dmp, char *ptrs, int first, int n, bool *ok)
{
    blobrun r = startrun(dmp);
    int64_t j = 0;
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        if (a->filecount == 0)
            continue;
        j++;   // the head node
        for (int32_t i = 0; i < a->filecount; i++, j++) {
            char *entry = ptrs + j * PTRENTRY;
            if (first == 0)
                memset(entry, 0, PTRENTRY);
            for (int k = first; k < first + n; k++)
                if (!takeblob(dmp, &r, entry + 4 * k)) {
                    endrun(r, dmp);
                    *ok = false;
                    return j + 1;
                }
        }
    }
    endrun(r, dmp);
    *ok = true;
    return j;
}

// The file records and their blobs where the .DAT holds every record and
// the object every node (nearly always): the nodes in one allocation, the
// blobs placed as readfileblobs places them, their pointers kept meanwhile
// in the last third of the nodes' own room, then each node written once,
// front to back, from its record and its pointers. Node j ends where the
// pointers of node j + 1 begin, so none is overwritten before it is read.
// The same bytes, links and failures as readfiles and readfileblobs, which
// do the work where this returns -1; else 1 or 0 as those. Only a .DAT that
// shrinks during the load (the server then fails it as changed) fails here
// otherwise than there.
int readfilesection(fbstream *dat, fbstream *dmp)
{
    int64_t files = 0, nodes = 0;
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        if (a->filecount < 0)
            return -1;
        files += a->filecount;
        nodes += a->filecount > 0 ? a->filecount + 1 : 0;
    }
    if (loadbyrecord || nodes == 0 || !fits(nodes * FILENODESIZE) ||
        bytesleft(dat) < files * static_cast<int64_t>(DATFILESIZE))
        return -1;
    char *room = smalloc(static_cast<int32_t>(nodes * FILENODESIZE));
    if (!room)
        return fails(DATFILESFAIL);   // a page that cannot be committed (loadmayfail)
    filenode *node = reinterpret_cast<filenode *>(room);
    char *ptrs = room + (FILENODESIZE - PTRENTRY) * nodes;
    static_assert(FILENODESIZE >= 3 * PTRENTRY, "the pointers fit the last third of the nodes' room");
    filelist = node;
    numfiles = static_cast<int32_t>(nodes);
    for (arearecord *a = arealist; a; a = areaat(a->next))
        if (a->filecount > 0) {
            a->headnode = ptr32(node);
            a->firstfile = ptr32(node + 1);
            node += a->filecount + 1;
            a->lastfile = ptr32(node - 1);
        }

    bool ok12, ok3 = false;
    int64_t done12 = placeblobs(dmp, ptrs, 0, 2, &ok12), done3 = 0;
    if (ok12)
        done3 = placeblobs(dmp, ptrs, 2, 1, &ok3);

    node = filelist;
    int64_t j = 0;
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        if (a->filecount == 0)
            continue;
        uint32_t area = ptr32(a);
        sethead(node, area);
        node->next = ptr32(node + 1);
        node++, j++;
        for (int32_t i = 0; i < a->filecount; i++, node++, j++) {
            uint8_t span[DATFILESIZE];
            const uint8_t *rec = nextrecord(dat, span);
            if (!rec) {   // shorter than measured: the file changed
                numfiles = static_cast<int32_t>(j);
                (node - 1)->next = 0;
                return fails(DATFILESFAIL);
            }
            uint32_t blobs[3] = {0, 0, 0};
            if (j < done12)
                memcpy(blobs, ptrs + j * PTRENTRY, 8);
            if (j < done3)
                memcpy(blobs + 2, ptrs + j * PTRENTRY + 8, 4);
            setfile(node, rec, area, blobs);
            if (j + 1 < nodes)
                node->next = ptr32(node + 1);
        }
    }
    return ok12 && ok3 ? 1 : fails(DMPFILESFAIL);
}

void startlists()
{
    loadfailure = nullptr;
    arealist = nullptr;
    filelist = nullptr;
    numareas = 0;
    numfiles = 0;
}

}   // namespace

char *smalloc(int32_t size)
{
    assert(size >= 0 && smemptr && smemnext >= smemptr);
    char *result = smemnext;
    int64_t used = static_cast<int64_t>(smemnext - smemptr) + size;
    if (used > smemalloc) {
        // Files rewritten in place during the load can claim anything: that
        // fails the load, it does not end the server.
        if (filebasechanged && filebasechanged()) {
            loadfailure = "the filebase changed during the load (update it by renaming new files "
                          "over the old ones)";
            return nullptr;
        }
        fatal(MSGTOOSMALL);
    }
    char *end = smemnext + size;
    while (end - smemcommit > 0) {
        if (shmcommit(&smemshm, smemcommit) != 0) {
            if (!loadmayfail)
                fatal(MSGCOMMIT);
            loadfailure = LOADNOROOM;   // nothing taken: smemnext <= smemcommit still
            return nullptr;
        }
        smemcommit += smemshm.page;
    }
    smemnext = end;
    return result;
}

int getdump(fbstream *dmp, void *field)
{
    setptr(field, 0);
    uint8_t b[2];
    if (!readbytes(dmp, b, 2))
        return 0;
    int16_t len = static_cast<int16_t>(get16(b));
    if (len == 0)
        return 1;
    if (len < 0)
        return 0;
    // Taken before it is read: a length beyond the file's end that the
    // object cannot hold ends the process like any image that outgrew it.
    char *blob = smalloc(len);
    if (!blob)
        return 0;
    setptr(field, ptr32(blob));
    return readbytes(dmp, blob, static_cast<size_t>(len)) ? 1 : 0;
}

int readfilebase(fbstream *dat, fbstream *dmp)
{
    startlists();
    if (!readareas(dat) || !readareablobs(dmp))
        return 0;
    int done = readfilesection(dat, dmp);
    if (done >= 0)
        return done;
    bool ok = readfiles(dat) && readfileblobs(dmp, FILEBLOBS12, 2) && readfileblobs(dmp, FILEBLOBS3, 1);
    return ok ? 1 : 0;
}

namespace {

unsigned char datbuf[FILEBASEBLOCK], dmpbuf[FILEBASEBLOCK];

// Bytes of the file behind s that the load took.
int64_t used(const fbstream *s)
{
    long long at = sysfileoffset(s->fd);
    return at < 0 ? -1 : static_cast<int64_t>(at) - static_cast<int64_t>(s->len - s->pos);
}

}   // namespace

int loadfilebase(int datfd, int dmpfd, int64_t *datused, int64_t *dmpused)
{
    int ok = 0;
    *datused = *dmpused = -1;
    if (datfd >= 0 && dmpfd >= 0) {
        fbstream dat = {datfd, datbuf, sizeof datbuf, 0, 0};
        fbstream dmp = {dmpfd, dmpbuf, sizeof dmpbuf, 0, 0};
        ok = readfilebase(&dat, &dmp);
        *datused = used(&dat);
        *dmpused = used(&dmp);
    } else {
        startlists();
        fails("a filebase file cannot be opened");
    }
    // What was committed ahead of the allocator goes back before anyone
    // may count it: the object holds exactly the pages up to smemcommit.
    shmgiveback(&smemshm, smemcommit);
    return ok;
}

int getfilebase()
{
    startlists();
    if (!filebasename || !*filebasename)
        return 0;
    char datpath[MAXPATH], dmppath[MAXPATH];
    if (snprintf(datpath, sizeof datpath, "%s.DAT", filebasename) >= (int)sizeof datpath ||
        snprintf(dmppath, sizeof dmppath, "%s.DMP", filebasename) >= (int)sizeof dmppath)
        return 0;
    int datfd = sysopenread(datpath), dmpfd = sysopenread(dmppath);
    int64_t datused, dmpused;
    int ok = loadfilebase(datfd, dmpfd, &datused, &dmpused);
    if (datfd >= 0)
        sysclosefile(datfd);
    if (dmpfd >= 0)
        sysclosefile(dmpfd);
    return ok;
}

namespace {
int startimage(int32_t size, int rc);
}

int createimage(int32_t size) { return startimage(size, shmcreate(size, &smemshm)); }

int createnewimage(int32_t size) { return startimage(size, shmcreatenew(size, &smemshm)); }

void takeimage(shmobject *into)
{
    *into = smemshm;
    smemshm = shmobject{-1, nullptr, 0};
    smemptr = smemnext = smemcommit = nullptr;
    smemalloc = 0;
    smeminfo = nullptr;
}

namespace {

// The allocator over the object just made (rc 0), the header taken.
int startimage(int32_t size, int rc)
{
    if (rc)
        return rc;
    smemptr = smemshm.base;
    smemalloc = size;
    smemnext = smemptr;
    smemcommit = smemptr;
    smeminfo = reinterpret_cast<imageheader *>(smalloc(IMAGEHEADERSIZE));
    // Without it the load only takes longer: its error is not the load's.
    shmcommitahead(&smemshm);
    return 0;
}

}   // namespace

void freeimage()
{
    shmletgo(&smemshm);
    smemptr = smemnext = smemcommit = nullptr;
    smemalloc = 0;
    smeminfo = nullptr;
}
