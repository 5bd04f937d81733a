// Fuzz target: the loader over arbitrary .DAT and .DMP bytes. The input's
// first two bytes give the .DAT length (modulo what is there); the rest
// after the .DAT is the .DMP. The allocator may use the whole object (a
// blob length beyond the file's end takes its bytes before the read fails);
// every image that loads must fit the server's estimate; a failed load has
// its reason, and a complete one never reads beyond either file.
#include "loader.h"
#include "log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char name[64];
    snprintf(name, sizeof name, "/mirovane-fuzz-%d", (int)getpid());
    setenv("MIROVANE_SHM_NAME", name, 1);
    logfilename = "";
    if (createimage(FUZZOBJECT) != 0) {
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
    // A fresh image in the same object: committed pages stay committed.
    smemalloc = FUZZOBJECT;
    smemnext = smemptr + IMAGEHEADERSIZE;
    initimageheader(smeminfo);
    fbstream fdat = stream(dat, datlen), fdmp = stream(dmp, dmplen);
    if (readfilebase(&fdat, &fdmp)) {
        if (smemnext - smemptr > estimate || loadfailure)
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
