// Layout of the shared filebase image: the one contract between the server
// and the tagger sessions that read the image in place.
//
// The image is one shared object mapped at the same address in every
// process. Pointer fields are 32-bit absolute addresses (0 = none), so the
// object must lie below 4 GiB; records follow one another without alignment,
// hence every struct here is packed and read through unaligned accesses.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// At offset 0 of the object. Clients own reloadreq and numprocs; the server
// writes the rest at creation and at publication only.
struct imageheader {
    uint8_t reloadreq;   // non-zero: a client asks for a rebuild
    uint8_t loading;     // 1 while building, 0 once published
    uint8_t pad[2];
    int32_t numprocs;   // clients using the image
    uint8_t reserved[256];
    uint32_t areacount;
    uint32_t nodecount;   // file records plus area head nodes
    uint32_t firstarea;
    uint32_t firstnode;
};

// One per area. Blob numbers follow the .DMP order; their offsets do not.
struct arearecord {
    uint32_t blob1;        // 0
    uint32_t blob2;        // 4
    uint32_t blob5;        // 8
    uint32_t blob4;        // 12
    uint32_t unused16;     // 16, never set
    uint32_t blob6;        // 20
    uint32_t blob8;        // 24
    uint32_t blob9;        // 28
    uint16_t word1;        // 32
    uint16_t word2;        // 34
    uint32_t blob3;        // 36
    uint32_t blob7;        // 40
    int32_t filecount;     // 44
    uint16_t flagword;     // 48, .DAT area flag bit 6 as 0 or 1
    uint16_t flags;        // 50, see areaflags()
    uint8_t unused52[4];   // 52
    uint32_t firstfile;    // 56
    uint32_t lastfile;     // 60
    uint32_t headnode;     // 64
    uint32_t next;         // 68
};

// File record or area head node (head nodes carry only HEADNODEMARK,
// area and next).
struct filenode {
    uint32_t blob1;        // 0
    uint32_t blob2;        // 4
    uint32_t blob3;        // 8
    uint32_t value1;       // 12
    uint32_t value2;       // 16
    uint16_t value3;       // 20
    uint8_t unused22[4];   // 22
    uint8_t flags;         // 26, see fileflags()
    uint8_t unused27;      // 27
    uint32_t area;         // 28
    uint32_t next;         // 32
};

#pragma pack(pop)

static_assert(sizeof(imageheader) == 280, "image header size");
static_assert(offsetof(imageheader, reloadreq) == 0, "reloadreq");
static_assert(offsetof(imageheader, loading) == 1, "loading");
static_assert(offsetof(imageheader, pad) == 2, "pad");
static_assert(offsetof(imageheader, numprocs) == 4, "numprocs");
static_assert(offsetof(imageheader, reserved) == 8, "reserved");
static_assert(offsetof(imageheader, areacount) == 264, "areacount");
static_assert(offsetof(imageheader, nodecount) == 268, "nodecount");
static_assert(offsetof(imageheader, firstarea) == 272, "firstarea");
static_assert(offsetof(imageheader, firstnode) == 276, "firstnode");

static_assert(sizeof(arearecord) == 72, "area record size");
static_assert(offsetof(arearecord, blob1) == 0, "blob1");
static_assert(offsetof(arearecord, blob2) == 4, "blob2");
static_assert(offsetof(arearecord, blob5) == 8, "blob5");
static_assert(offsetof(arearecord, blob4) == 12, "blob4");
static_assert(offsetof(arearecord, unused16) == 16, "unused16");
static_assert(offsetof(arearecord, blob6) == 20, "blob6");
static_assert(offsetof(arearecord, blob8) == 24, "blob8");
static_assert(offsetof(arearecord, blob9) == 28, "blob9");
static_assert(offsetof(arearecord, word1) == 32, "word1");
static_assert(offsetof(arearecord, word2) == 34, "word2");
static_assert(offsetof(arearecord, blob3) == 36, "blob3");
static_assert(offsetof(arearecord, blob7) == 40, "blob7");
static_assert(offsetof(arearecord, filecount) == 44, "filecount");
static_assert(offsetof(arearecord, flagword) == 48, "flagword");
static_assert(offsetof(arearecord, flags) == 50, "flags");
static_assert(offsetof(arearecord, unused52) == 52, "unused52");
static_assert(offsetof(arearecord, firstfile) == 56, "firstfile");
static_assert(offsetof(arearecord, lastfile) == 60, "lastfile");
static_assert(offsetof(arearecord, headnode) == 64, "headnode");
static_assert(offsetof(arearecord, next) == 68, "next");

static_assert(sizeof(filenode) == 36, "file node size");
static_assert(offsetof(filenode, blob1) == 0, "blob1");
static_assert(offsetof(filenode, blob2) == 4, "blob2");
static_assert(offsetof(filenode, blob3) == 8, "blob3");
static_assert(offsetof(filenode, value1) == 12, "value1");
static_assert(offsetof(filenode, value2) == 16, "value2");
static_assert(offsetof(filenode, value3) == 20, "value3");
static_assert(offsetof(filenode, unused22) == 22, "unused22");
static_assert(offsetof(filenode, flags) == 26, "flags");
static_assert(offsetof(filenode, unused27) == 27, "unused27");
static_assert(offsetof(filenode, area) == 28, "area");
static_assert(offsetof(filenode, next) == 32, "next");

constexpr int32_t IMAGEHEADERSIZE = sizeof(imageheader);
constexpr int32_t AREARECORDSIZE = sizeof(arearecord);
constexpr int32_t FILENODESIZE = sizeof(filenode);

// flags bit 2 of a file node: set in area head nodes, never in file records.
constexpr uint8_t HEADNODEMARK = 0x04;

// Pointer fields hold absolute addresses; the object lies below 4 GiB.
inline uint32_t ptr32(const void *p)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    assert(a <= UINT32_MAX);
    return static_cast<uint32_t>(a);
}

inline void *addr(uint32_t a) { return reinterpret_cast<void *>(static_cast<uintptr_t>(a)); }

inline arearecord *areaat(uint32_t a) { return static_cast<arearecord *>(addr(a)); }
inline filenode *nodeat(uint32_t a) { return static_cast<filenode *>(addr(a)); }

// Image bit for each bit of a .DAT flag byte; -1 where the bit is not
// carried. Area flag bit 6 is not in flags: it becomes flagword.
constexpr int8_t AREAFLAGBIT[8] = {1, 2, 3, 4, 6, 7, -1, 8};
constexpr int8_t FILEFLAGBIT[8] = {1, 3, 4, 6, 7, -1, -1, -1};
constexpr uint8_t AREAFLAGWORDBIT = 0x40;

constexpr unsigned mapflagbits(uint8_t datflags, const int8_t *table)
{
    unsigned out = 0;
    for (int bit = 0; bit < 8; bit++)
        if ((datflags >> bit & 1) && table[bit] >= 0)
            out |= 1u << table[bit];
    return out;
}

// The bits of the image's flag fields that the server can set; the others
// stay 0 (in a file node, HEADNODEMARK marks head nodes only).
constexpr uint16_t AREAFLAGSCARRIED = static_cast<uint16_t>(mapflagbits(0xff, AREAFLAGBIT));
constexpr uint8_t FILEFLAGSCARRIED = static_cast<uint8_t>(mapflagbits(0xff, FILEFLAGBIT));

// Every flag byte mapped once, so that a load pays one lookup per record.
struct flagtables {
    uint16_t area[256] = {};
    uint8_t file[256] = {};
    constexpr flagtables()
    {
        for (int b = 0; b < 256; b++) {
            area[b] = static_cast<uint16_t>(mapflagbits(static_cast<uint8_t>(b), AREAFLAGBIT));
            file[b] = static_cast<uint8_t>(mapflagbits(static_cast<uint8_t>(b), FILEFLAGBIT));
        }
    }
};
inline constexpr flagtables FLAGTABLES;

// Flag bytes of the .DAT records to the image's flag fields.
inline uint16_t areaflags(uint8_t datflags) { return FLAGTABLES.area[datflags]; }
inline uint16_t areaflagword(uint8_t datflags) { return (datflags & AREAFLAGWORDBIT) ? 1 : 0; }
inline uint8_t fileflags(uint8_t datflags) { return FLAGTABLES.file[datflags]; }

// And back: the .DAT flag byte that gives these fields (for a file, bits 5
// to 7 are not in the image and come back 0).
uint8_t datareaflags(uint16_t flags, uint16_t flagword);
uint8_t datfileflags(uint8_t flags);

// A freshly created header: all zero but loading = 1.
void initimageheader(imageheader *h);

// Publication: heads and counts first, in this order (firstnode, firstarea,
// areacount, nodecount), then loading = 0 as a release store, so a client
// that reads loading == 0 with imageloading() sees complete fields.
void publishimage(imageheader *h, uint32_t firstnode, uint32_t firstarea, uint32_t areacount, uint32_t nodecount);

// Client side of the header: acquire load of loading, and the session count
// kept with atomic updates (the header sits at a page boundary, so numprocs
// is naturally aligned even though the struct is packed).
uint8_t imageloading(const imageheader *h);
int32_t imagenumprocs(const imageheader *h);
int32_t imageaddproc(imageheader *h, int32_t delta);   // returns the new count
uint8_t imagereloadreq(const imageheader *h);
void imagesetreload(imageheader *h);
// The server, when it kept this image at a reload: the request is answered,
// and the next one is a new one.
void imageclearreload(imageheader *h);
