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

// A file record's fields from its .DAT bytes; blob pointers and next 0.
void setfile(filenode *f, const uint8_t *rec, arearecord *a)
{
    f->blob1 = 0;
    f->blob2 = 0;
    f->blob3 = 0;
    f->value1 = get32(rec + 0);
    f->value2 = get32(rec + 4);
    f->value3 = get16(rec + 8);
    memset(f->unused22, 0, sizeof f->unused22);
    f->flags = fileflags(rec[10]);
    f->unused27 = 0;
    f->area = ptr32(a);
    f->next = 0;
}

// Whether the allocator can hand out size more bytes without ending the
// process: a run that may not fit is taken record by record instead, so
// that the load fails or ends at the very record it would have one by one.
bool fits(int64_t size) { return static_cast<int64_t>(smemnext - smemptr) + size <= smemalloc; }

// Records taken at once: bounds a run's allocation whatever a buffer holds.
constexpr int32_t RUNRECORDS = 1 << 16;

// The file records of area a that the buffer of dat holds whole (at most
// want, and only when the object holds their nodes), taken in one run: one
// allocation for the nodes (the head node first when first is set), each
// node written once. The same bytes and links as record by record, since
// the allocator hands out the nodes back to back either way. The number of
// records taken; 0 when the run cannot be had; -1 when its page cannot be
// committed (loadmayfail).
int32_t takefilerun(fbstream *dat, arearecord *a, int32_t want, bool first, filenode **last)
{
    size_t whole = (dat->len - dat->pos) / DATFILESIZE;
    int32_t k = static_cast<int32_t>(std::min({static_cast<size_t>(want), whole, static_cast<size_t>(RUNRECORDS)}));
    int32_t nodes = k + (first ? 1 : 0);
    if (k == 0 || !fits(static_cast<int64_t>(nodes) * FILENODESIZE))
        return 0;
    filenode *run = reinterpret_cast<filenode *>(smalloc(nodes * FILENODESIZE));
    if (!run)   // it fits, so only a page that cannot be committed (loadmayfail)
        return -1;
    if (*last)
        (*last)->next = ptr32(run);
    else
        filelist = run;
    filenode *f = run;
    if (first) {
        memset(f, 0, sizeof *f);
        f->area = ptr32(a);
        f->flags = HEADNODEMARK;
        f->next = ptr32(f + 1);
        a->headnode = ptr32(f);
        a->firstfile = ptr32(f + 1);
        f++;
    }
    const uint8_t *rec = dat->buf + dat->pos;
    for (int32_t j = 0; j < k; j++, f++, rec += DATFILESIZE) {
        setfile(f, rec, a);
        if (j + 1 < k)
            f->next = ptr32(f + 1);
    }
    dat->pos += static_cast<size_t>(k) * DATFILESIZE;
    numfiles += nodes;
    *last = f - 1;
    return k;
}

// One area's head node and file records, linked behind *last: in runs
// straight from the buffer, record by record where a record spans a refill
// or the object may not hold the run.
bool readareafiles(fbstream *dat, arearecord *a, filenode **last)
{
    int32_t i = 0;
    while (i < a->filecount) {
        int32_t k = takefilerun(dat, a, a->filecount - i, i == 0, last);
        if (k < 0)
            return false;
        if (k > 0) {
            i += k;
            continue;
        }
        uint8_t rec[DATFILESIZE];
        if (!readbytes(dat, rec, sizeof rec))
            break;
        i++;
        if (i == 1) {
            filenode *head = takenode(last);
            if (!head)
                return false;
            head->area = ptr32(a);
            head->flags = HEADNODEMARK;
            a->headnode = ptr32(head);
        }
        filenode *f = takenode(last);
        if (!f)
            return false;
        if (i == 1)
            a->firstfile = ptr32(f);
        setfile(f, rec, a);
    }
    if (i != 0)
        a->lastfile = ptr32(*last);
    return i == a->filecount;
}

bool readfiles(fbstream *dat)
{
    filenode *last = nullptr;
    for (arearecord *a = arealist; a; a = areaat(a->next))
        if (!readareafiles(dat, a, &last))
            return fails("the .DAT ends inside the file records, or a file count is negative");
    return true;
}

// Bytes of every blob copied whatever its length, then the rest by steps
// of COPYSTEP, where the buffer and the committed room hold COPYFIRST bytes
// more than the blob: most blobs are shorter than COPYFIRST, and then no
// branch depends on their length. What a copy writes past a blob lies
// beyond the allocator's next byte, where the next blob's copy overwrites
// it or clearpast clears it.
constexpr int32_t COPYFIRST = 64;
constexpr int32_t COPYSTEP = 16;

// What a copy wrote past the allocator's next byte out, cleared again as
// the fresh object had it, before anything else is placed there.
void clearpast(char *out, const char *room)
{
    memset(out, 0, static_cast<size_t>(std::min<ptrdiff_t>(COPYFIRST, room - out)));
}

// The blob entries of count records of stride bytes from first, the fields
// at offsets[0..n) of each record in turn: each blob whose entry the buffer
// and the committed memory hold whole (with COPYFIRST to spare) copied
// straight into place, its pointer set; any other entry (one that spans a
// block or a commit, or has a bad length) taken by getdump, with the same
// bytes, pointer and failure. Where the pass stands is kept in locals that
// nothing else can reach, so that they stay in registers while the blobs and
// their pointers are stored. False at the first entry that cannot be read.
bool placeblobs(fbstream *dmp, char *first, int32_t count, int32_t stride, const size_t *offsets, int n)
{
    assert(dmp->pos <= dmp->len && dmp->len <= dmp->size && smemnext <= smemcommit && smemnext - smemptr <= smemalloc);
    const uint8_t *in = dmp->buf + dmp->pos, *end = dmp->buf + dmp->len;
    char *out = smemnext, *room = std::min(smemcommit, smemptr + smemalloc);
    bool ok = true;
    char *rec = first;
    for (int32_t i = 0; i < count && ok; i++, rec += stride) {
        for (int k = 0; k < n; k++) {
            char *field = rec + offsets[k];
            int32_t len = end - in >= 2 ? static_cast<int16_t>(get16(in)) : -1;
            if (len >= 0 && end - in - 2 >= len + COPYFIRST && room - out >= len + COPYFIRST) {
                const uint8_t *from = in + 2;
                memcpy(out, from, COPYFIRST);
                for (int32_t j = COPYFIRST; j < len; j += COPYSTEP)
                    memcpy(out + j, from + j, COPYSTEP);
                setptr(field, len > 0 ? ptr32(out) : 0);
                out += len;
                in = from + len;
                continue;
            }
            dmp->pos = static_cast<size_t>(in - dmp->buf);
            smemnext = out;
            clearpast(out, room);
            ok = getdump(dmp, field) != 0;
            in = dmp->buf + dmp->pos;
            end = dmp->buf + dmp->len;
            out = smemnext;
            room = std::min(smemcommit, smemptr + smemalloc);
            if (!ok)
                break;
        }
    }
    dmp->pos = static_cast<size_t>(in - dmp->buf);
    smemnext = out;
    clearpast(out, room);
    return ok;
}

bool readareablobs(fbstream *dmp)
{
    for (arearecord *a = arealist; a; a = areaat(a->next))
        if (!placeblobs(dmp, reinterpret_cast<char *>(a), 1, AREARECORDSIZE, AREABLOBS, 9))
            return fails("the .DMP ends inside the area blobs, or a blob length is negative");
    return true;
}

// The file blobs at the given offsets, file by file in list order. An
// area's file records lie back to back (the allocator placed them so), so
// the walk along next is a step to the following record.
bool readfileblobs(fbstream *dmp, const size_t *offsets, int n)
{
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        char *f = static_cast<char *>(addr(a->firstfile));
        if (!placeblobs(dmp, f, std::max(a->filecount, 0), FILENODESIZE, offsets, n))
            return fails("the .DMP ends inside the file blobs, or a blob length is negative");
    }
    return true;
}

const size_t FILEBLOBS12[2] = {offsetof(filenode, blob1), offsetof(filenode, blob2)};
const size_t FILEBLOBS3[1] = {offsetof(filenode, blob3)};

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
    // Cleared first: a blob that the file ends inside keeps zeros past what
    // was read, whatever copies wrote there before.
    memset(blob, 0, static_cast<size_t>(len));
    return readbytes(dmp, blob, static_cast<size_t>(len)) ? 1 : 0;
}

int readfilebase(fbstream *dat, fbstream *dmp)
{
    startlists();
    bool ok = readareas(dat) && readareablobs(dmp) && readfiles(dat) && readfileblobs(dmp, FILEBLOBS12, 2) &&
              readfileblobs(dmp, FILEBLOBS3, 1);
    // What follows the image stays as a fresh object has it, whatever an
    // earlier image in the same object left there.
    clearpast(smemnext, std::min(smemcommit, smemptr + smemalloc));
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
