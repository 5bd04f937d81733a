// Fuzz target: the loader over arbitrary .DAT and .DMP bytes. The input's
// first two bytes give the .DAT length (modulo what is there); the rest
// after the .DAT is the .DMP. The allocator may use the whole object (a
// blob length beyond the file's end takes its bytes before the read fails);
// every image that loads must fit the server's estimate; a failed load has
// its reason, and a complete one never reads beyond either file. Each input
// is loaded a second time from files read in blocks of a few bytes, so that
// records and blobs take the loader's record-by-record path: the image, the
// counts, the reason and the bytes taken must be the same as in one piece.
#include "loader.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr int32_t FUZZOBJECT = 64 << 20;

bool inimage(uint32_t p, uint32_t len) { return p >= ptr32(smemptr) + IMAGEHEADERSIZE && p + len <= ptr32(smemnext); }

// What a client relies on after a successful load.
void checkloaded()
{
    int32_t areas = 0, nodes = 0;
    for (arearecord *a = arealist; a; a = areaat(a->next)) {
        if (!inimage(ptr32(a), AREARECORDSIZE) || a->filecount < 0)
            abort();
        areas++;
    }
    for (filenode *f = filelist; f; f = nodeat(f->next)) {
        if (!inimage(ptr32(f), FILENODESIZE) || !inimage(f->area, AREARECORDSIZE))
            abort();
        nodes++;
    }
    if (areas != numareas || nodes != numfiles)
        abort();
}

// A file already in memory, as the loader takes it.
fbstream stream(const uint8_t *data, size_t len) { return {-1, const_cast<uint8_t *>(data), len, 0, len}; }

// The same bytes as a file read in blocks of SMALLBLOCK: a record never lies
// whole in the buffer, only the shortest blobs do.
constexpr size_t SMALLBLOCK = 7;
int datfile = -1, dmpfile = -1;
uint8_t datblock[SMALLBLOCK], dmpblock[SMALLBLOCK];

fbstream smallblocks(int fd, uint8_t *block, const uint8_t *data, size_t len)
{
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, len, 0) != static_cast<ssize_t>(len) || lseek(fd, 0, SEEK_SET) != 0)
        abort();
    return {fd, block, SMALLBLOCK, 0, 0};
}

// Bytes of the file behind s that the load took.
size_t taken(const fbstream *s)
{
    return s->fd < 0 ? s->pos : static_cast<size_t>(lseek(s->fd, 0, SEEK_CUR)) - (s->len - s->pos);
}

struct outcome {
    int ok;
    int32_t areas, nodes;
    const char *failure;
    size_t dat, dmp;
    std::string image;   // header excluded
};

outcome loadonce(fbstream *dat, fbstream *dmp)
{
    // A fresh image in the same object: committed pages stay committed.
    smemalloc = FUZZOBJECT;
    smemnext = smemptr + IMAGEHEADERSIZE;
    initimageheader(smeminfo);
    outcome o;
    o.ok = readfilebase(dat, dmp);
    o.areas = numareas;
    o.nodes = numfiles;
    o.failure = loadfailure;
    o.dat = taken(dat);
    o.dmp = taken(dmp);
    o.image.assign(smemptr + IMAGEHEADERSIZE, smemnext);
    return o;
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[64];
    snprintf(name, sizeof name, "/mirovane-fuzz-%d", (int)getpid());
    setenv("MIROVANE_SHM_NAME", name, 1);
    logfilename = "";
    datfile = memfd_create("dat", MFD_CLOEXEC);
    dmpfile = memfd_create("dmp", MFD_CLOEXEC);
    if (datfile < 0 || dmpfile < 0 || createimage(FUZZOBJECT) != 0) {
        fprintf(stderr, "loader_fuzz: cannot create the shared object\n");
        exit(1);
    }
    // Mapped and held, the object needs its name no more: a crash found by
    // the fuzzer then leaves nothing behind in /dev/shm.
    shm_unlink(name);
    atexit(freeimage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t datlen = (data[0] | data[1] << 8) % (size - 1);
    const uint8_t *dat = data + 2, *dmp = dat + datlen;
    size_t dmplen = size - 2 - datlen;
    int64_t estimate = 5 * static_cast<int64_t>(datlen) + static_cast<int64_t>(dmplen) + IMAGEHEADERSIZE;
    if (estimate + INT16_MAX > FUZZOBJECT)
        return 0;
    fbstream fdat = stream(dat, datlen), fdmp = stream(dmp, dmplen);
    fbstream sdat = smallblocks(datfile, datblock, dat, datlen), sdmp = smallblocks(dmpfile, dmpblock, dmp, dmplen);
    outcome small = loadonce(&sdat, &sdmp);
    outcome whole = loadonce(&fdat, &fdmp);
    if (whole.ok != small.ok || whole.areas != small.areas || whole.nodes != small.nodes ||
        whole.failure != small.failure || whole.dat != small.dat || whole.dmp != small.dmp ||
        whole.image != small.image)
        abort();
    if (whole.ok) {
        if (smemnext - smemptr > estimate || loadfailure)
            abort();
        // Blobs are copied by steps that may write a little past the image;
        // a complete load leaves what follows it cleared, as in a fresh object.
        for (char *p = smemnext; p < smemcommit && p < smemnext + 16; p++)
            if (*p != 0)
                abort();
        checkloaded();
        // What the server tells as left unread: never a negative count.
        if (fdat.pos > datlen || fdmp.pos > dmplen)
            abort();
    } else if (!loadfailure) {
        abort();   // every failed load has its reason
    }
    return 0;
}
