// Flag mappings and header access of the shared filebase image.
#include "image.h"

#include <cstring>

namespace {

int32_t *numprocsfield(const imageheader *h)
{
    char *p = (char *)h + offsetof(imageheader, numprocs);
    // The header sits at offset 0 of a page-aligned object, so numprocs at offset 4 is 4-aligned;
    // the atomic builtins need that alignment, which the packed struct does not promise.
    assert(reinterpret_cast<uintptr_t>(p) % alignof(int32_t) == 0);
    return reinterpret_cast<int32_t *>(p);
}

}   // namespace

namespace {

// The .DAT bits whose image bits are set in flags.
uint8_t unmapbits(unsigned flags, const int8_t *table)
{
    unsigned out = 0;
    for (int bit = 0; bit < 8; bit++)
        if (table[bit] >= 0 && (flags >> table[bit] & 1))
            out |= 1u << bit;
    return static_cast<uint8_t>(out);
}

}   // namespace

uint8_t datareaflags(uint16_t flags, uint16_t flagword)
{
    // AREAFLAGBIT[6] is -1, so .DAT bit 6 comes back only from flagword.
    return static_cast<uint8_t>(unmapbits(flags, AREAFLAGBIT) | (flagword ? AREAFLAGWORDBIT : 0));
}

uint8_t datfileflags(uint8_t flags) { return unmapbits(flags, FILEFLAGBIT); }

void initimageheader(imageheader *h)
{
    memset(h, 0, sizeof *h);
    h->loading = 1;
}

void publishimage(imageheader *h, uint32_t firstnode, uint32_t firstarea, uint32_t areacount, uint32_t nodecount)
{
    h->firstnode = firstnode;
    h->firstarea = firstarea;
    h->areacount = areacount;
    h->nodecount = nodecount;
    // Release store pairs with the acquire in imageloading, so a reader that sees 0 also sees the
    // four fields above.
    __atomic_store_n(&h->loading, 0, __ATOMIC_RELEASE);
}

uint8_t imageloading(const imageheader *h) { return __atomic_load_n(&h->loading, __ATOMIC_ACQUIRE); }

int32_t imagenumprocs(const imageheader *h) { return __atomic_load_n(numprocsfield(h), __ATOMIC_ACQUIRE); }

int32_t imageaddproc(imageheader *h, int32_t delta)
{
    return __atomic_add_fetch(numprocsfield(h), delta, __ATOMIC_ACQ_REL);
}

uint8_t imagereloadreq(const imageheader *h) { return __atomic_load_n(&h->reloadreq, __ATOMIC_ACQUIRE); }

void imagesetreload(imageheader *h) { __atomic_store_n(&h->reloadreq, 1, __ATOMIC_RELEASE); }

void imageclearreload(imageheader *h) { __atomic_store_n(&h->reloadreq, 0, __ATOMIC_RELEASE); }
