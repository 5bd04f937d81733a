// Image layout: flag mappings and the header's life.
#include "image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A .DAT flag byte with the area flags, area flag word and file flags it should map to.
struct flagcase {
    uint8_t dat;
    uint16_t areaflags;
    uint16_t flagword;
    uint8_t fileflags;
};

// One row per .DAT flag bit, plus all and none.
const flagcase FLAGCASES[] = {
    {0x00, 0x000, 0, 0x00}, {0x01, 0x002, 0, 0x02}, {0x02, 0x004, 0, 0x08}, {0x04, 0x008, 0, 0x10},
    {0x08, 0x010, 0, 0x40}, {0x10, 0x040, 0, 0x80}, {0x20, 0x080, 0, 0x00}, {0x40, 0x000, 1, 0x00},
    {0x80, 0x100, 0, 0x00}, {0xff, 0x1de, 1, 0xda},
};

// The 0xff row is the OR of the single-bit rows. For example, area flags
// 0x002|0x004|0x008|0x010|0x040|0x080|0x100 = 0x1de and file flags 0x02|0x08|0x10|0x40|0x80 =
// 0xda. Bit 0x40 maps only to the flag word.
TEST(ImageFlags, EveryDatBitMapsAsTabled)
{
    for (const flagcase &c : FLAGCASES) {
        SCOPED_TRACE(::testing::Message() << "dat flags 0x" << std::hex << int(c.dat));
        EXPECT_EQ(areaflags(c.dat), c.areaflags);
        EXPECT_EQ(areaflagword(c.dat), c.flagword);
        EXPECT_EQ(fileflags(c.dat), c.fileflags);
        // No .DAT byte may set HEADNODEMARK, which the client check treats as marking only head
        // nodes.
        EXPECT_EQ(fileflags(c.dat) & HEADNODEMARK, 0) << "file record carries the head mark";
    }
}

TEST(ImageHeader, CreatedThenPublished)
{
    alignas(4096) static unsigned char page[4096];
    // Filling with 0xa5 makes any byte the init leaves unwritten, or writes past the header, show.
    memset(page, 0xa5, sizeof page);
    imageheader *h = reinterpret_cast<imageheader *>(page);
    initimageheader(h);
    for (size_t i = 0; i < sizeof *h; i++) {
        if (i != offsetof(imageheader, loading)) {
            ASSERT_EQ(page[i], 0) << "byte " << i;
        }
    }
    EXPECT_EQ(imageloading(h), 1);
    EXPECT_EQ(page[sizeof *h], 0xa5) << "header init wrote past 280 bytes";

    // imageaddproc returns the new process count after adding its argument.
    EXPECT_EQ(imageaddproc(h, 1), 1);
    EXPECT_EQ(imageaddproc(h, 1), 2);
    EXPECT_EQ(imageaddproc(h, -1), 1);
    EXPECT_EQ(imagenumprocs(h), 1);
    imagesetreload(h);
    EXPECT_NE(imagereloadreq(h), 0);

    // Publication stores areacount, nodecount, the area list and then the node list from offset
    // 264. The node-list argument comes before the area-list one, so 0x50000118 lands third and
    // 0x50000200 fourth.
    publishimage(h, 0x50000200, 0x50000118, 3, 7);
    EXPECT_EQ(imageloading(h), 0);
    const uint32_t expect[4] = {3, 7, 0x50000118, 0x50000200};
    EXPECT_EQ(memcmp(page + 264, expect, sizeof expect), 0);
    // Byte 4 still holds the process count of 1 left by the add calls.
    EXPECT_EQ(page[4], 1) << "publication touched numprocs";
}

TEST(ImagePointers, RoundTrip)
{
    void *p = addr(0x50001234);
    EXPECT_EQ(ptr32(p), 0x50001234u);
    // Address 0 converts to null, which is how list walks such as area() and the loader's loops
    // end.
    EXPECT_EQ(areaat(0), nullptr);
    EXPECT_EQ(nodeat(0), nullptr);
}

}   // namespace
