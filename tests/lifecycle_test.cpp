// Units of the server lifecycle and the client that need no server process:
// the server's console keys, the test-aid periods, the object size, and the
// client's check on images broken on purpose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "client.h"
#include "serverkeys.h"
#include "fbwriter.h"
#include "loader.h"
#include "server.h"

namespace {

// One decoder case: the bytes offered, the key expected back and how many bytes that key should
// use.
struct keycase {
    const char *name;
    std::string bytes;
    int key;
    size_t used;
};

// Each call yields one key. A lone ESC, or ESC followed by ESC or a letter, is KEYESC and uses one
// byte. ESC [ or ESC O opens a sequence that is used whole as KEYOTHER, even when cut short. For
// example, "\x1b[1;5C" uses 6 bytes and "\x1b[1" uses 3.
TEST(ServerKeys, OneKeyAtATimeAndArrowsAreNotEsc)
{
    static const keycase cases[] = {
        {"nothing", "", KEYNONE, 0},
        {"letter", "a", 'a', 1},
        {"high byte", "\xb3", 0xb3, 1},
        {"ESC alone", "\x1b", KEYESC, 1},
        {"ESC ESC", "\x1b\x1b", KEYESC, 1},
        {"ESC then letter", "\x1bx", KEYESC, 1},
        {"arrow", "\x1b[A", KEYOTHER, 3},
        {"arrow then key", "\x1b[Aq", KEYOTHER, 3},
        {"F5 with parameter", "\x1b[15~", KEYOTHER, 5},
        {"modified arrow", "\x1b[1;5C", KEYOTHER, 6},
        {"SS3 F1", "\x1bOP", KEYOTHER, 3},
        {"cut CSI", "\x1b[1", KEYOTHER, 3},
        {"cut SS3", "\x1bO", KEYOTHER, 2},
    };
    for (const keycase &c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to 99 so the empty case proves the decoder writes 0 rather than leaving used
        // alone.
        size_t used = 99;
        EXPECT_EQ(c.key, serverkeydecode((const unsigned char *)c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(c.used, used);
    }
}

TEST(ServerKeys, StreamYieldsEachKeyOnce)
{
    // The keys are "\x1b[B" (3 bytes), "q" (1), "\x1bOQ" (3) and "\x1b" (1), 8 bytes in all. The
    // fifth call starts at the end and must return KEYNONE.
    const std::string in = "\x1b[Bq\x1bOQ\x1b";
    const int want[] = {KEYOTHER, 'q', KEYOTHER, KEYESC, KEYNONE};
    size_t at = 0;
    for (int w : want) {
        size_t used;
        EXPECT_EQ(w, serverkeydecode((const unsigned char *)in.data() + at, in.size() - at, &used));
        at += used;
    }
    // Summing each call's used count must land exactly on the end, so no byte is skipped or read
    // twice.
    EXPECT_EQ(in.size(), at);
}

// Text for parseperiods, whether it should succeed, and the three values expected on success.
struct periodcase {
    const char *text;
    int ok;
    serverperiods want;
};

// Only exactly three comma-separated non-negative whole numbers are accepted. A missing, extra or
// empty field, a sign, a trailing character or a value too large for its field returns 0.
TEST(Periods, TestAidValuesAreCheckedWhole)
{
    static const periodcase cases[] = {
        {"100,200,5", 1, {100, 200, 5}},
        {"0,0,0", 1, {0, 0, 0}},
        {"3000,5000,100", 1, {3000, 5000, 100}},
        {"100,200", 0, {}},
        {"100,200,5,6", 0, {}},
        {"100,,5", 0, {}},
        {"-1,200,5", 0, {}},
        {"100,200,5x", 0, {}},
        {"", 0, {}},
        {"99999999999999999999,1,1", 0, {}},
    };
    for (const periodcase &c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to 7, 8, 9 so a failed parse can be seen to leave every field unchanged.
        serverperiods p = {7, 8, 9};
        EXPECT_EQ(c.ok, parseperiods(c.text, &p));
        serverperiods want = c.ok ? c.want : serverperiods{7, 8, 9};
        EXPECT_EQ(want.servems, p.servems);
        EXPECT_EQ(want.retryms, p.retryms);
        EXPECT_EQ(want.failperiods, p.failperiods);
    }
}

TEST(ImageSize, FiveTimesDatPlusDmpPlusHeaderWithin32Bits)
{
    // The size is 5 times the .DAT length plus the .DMP length plus the 280-byte header: 5*1000 +
    // 5000 + 280 = 10280, and 5 + 1 + 280 = 286.
    EXPECT_EQ(10280, imagesize(1000, 5000));
    EXPECT_EQ(286, imagesize(1, 1));
    // The largest image: 5 x 0x19999900 + 487 + 280 is exactly INT32_MAX.
    EXPECT_EQ(INT32_MAX, imagesize(0x19999900L, INT32_MAX - 5L * 0x19999900L - 280));
    // One byte more than the largest image, 488 instead of 487, would exceed INT32_MAX, so -1 is
    // returned.
    EXPECT_EQ(-1, imagesize(0x19999900L, INT32_MAX - 5L * 0x19999900L - 279));
    // A .DAT length of 2^40 alone overflows 32 bits and also gives -1.
    EXPECT_EQ(-1, imagesize(1L << 40, 1));
}

// A published image of a small filebase, built in this process by the
// loader, seen through the client's view of it.
struct BrokenImage : ::testing::Test {
    // The temporary directory, the path stem fbwrite writes to, and the shared object name
    // TearDown unlinks.
    std::string dir, base, name;
    // The client's view of the published image that clientcheck and clientdump read.
    imageclient c{};
    // The committed bytes as first published; each break case is undone by copying these back.
    std::vector<char> pristine;

    void SetUp() override
    {
        char tmpl[] = "/tmp/mirovane-check-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        base = dir + "/fb";
        // The object name carries the process id, so each test process uses its own object.
        name = "/mirovane-check-" + std::to_string(getpid());
        setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
        filebase fb;
        // The shape the break cases rely on. Area 1 has two files, area 2 has none, and area 3 has
        // one file whose blob contains a zero byte.
        fb.areas.resize(3);
        fb.areas[0].blobs[0] = "First";
        fb.areas[0].blobs[4] = "five";
        fb.areas[0].files.resize(2);
        fb.areas[0].files[0].blobs[0] = "A.ZIP";
        fb.areas[0].files[1].blobs[2] = "third";
        fb.areas[1].blobs[0] = "Empty";
        fb.areas[2].files.resize(1);
        fb.areas[2].files[0].blobs[1] = std::string("end\0", 4);
        std::string err;
        ASSERT_EQ(0, fbwrite(fb, base, &err)) << err;
        // filebasename points into base's buffer, so it is valid only while the fixture lives.
        // TearDown resets it.
        filebasename = base.c_str();
        ASSERT_EQ(0, createimage(100000));
        ASSERT_EQ(1, getfilebase());
        // Publishing clears the loading mark and records the lists and counts that the checks
        // compare against.
        publishimage(smeminfo, ptr32(filelist), ptr32(arealist), (uint32_t)numareas, (uint32_t)numfiles);
        // A client maps the whole object; here only the committed pages are
        // readable, so the view ends there.
        c.obj = smemshm;
        c.obj.size = (int32_t)(smemcommit - smemptr);
        c.hdr = smeminfo;
        pristine.assign(smemptr, smemcommit);
    }

    void TearDown() override
    {
        freeimage();
        // Removes the object's name.
        shm_unlink(name.c_str());   // also when a failed assertion left it held
        unsetenv("MIROVANE_SHM_NAME");
        // Resets filebasename, since the buffer it pointed into dies with the fixture.
        filebasename = "filebase";
        unlink((base + ".DAT").c_str());
        unlink((base + ".DMP").c_str());
        rmdir(dir.c_str());
    }
};

// Walks n-1 steps along the area list from firstarea, so n is 1-based and area(h, 1) is the first
// area.
arearecord *area(imageheader *h, int n)
{
    arearecord *a = areaat(h->firstarea);
    while (--n > 0)
        a = areaat(a->next);
    return a;
}

struct breakcase {
    const char *name;
    void (*spoil)(imageheader *h);
};

TEST_F(BrokenImage, CheckFindsEachBrokenRuleAndDumpStaysInsideTheObject)
{
    // The untouched image must pass first; otherwise a break case reporting faults would prove
    // nothing.
    ASSERT_EQ(0, clientcheck(&c, stderr)) << "the loader's own image must be sound";
    static const breakcase cases[] = {
        {"not published", [](imageheader *h) { h->loading = 1; }},
        {"areacount too high", [](imageheader *h) { h->areacount++; }},
        {"areacount too low", [](imageheader *h) { h->areacount--; }},
        {"nodecount too high", [](imageheader *h) { h->nodecount++; }},
        {"nodecount too low", [](imageheader *h) { h->nodecount--; }},
        {"firstarea missing", [](imageheader *h) { h->firstarea = 0; }},
        {"firstnode missing", [](imageheader *h) { h->firstnode = 0; }},
        {"area list cycles", [](imageheader *h) { area(h, 3)->next = h->firstarea; }},
        {"area pointer beyond the object", [](imageheader *h) { area(h, 1)->next = 0x7ffffff0; }},
        {"area pointer into the header", [](imageheader *h) { area(h, 1)->next = ptr32(h) + 8; }},
        {"unused area field set", [](imageheader *h) { area(h, 2)->unused16 = 1; }},
        {"area flag bit 0", [](imageheader *h) { area(h, 1)->flags |= 1; }},
        {"flagword 2", [](imageheader *h) { area(h, 1)->flagword = 2; }},
        {"negative filecount", [](imageheader *h) { area(h, 2)->filecount = -1; }},
        {"filecount too high", [](imageheader *h) { area(h, 1)->filecount = 3; }},
        {"lastfile wrong", [](imageheader *h) { area(h, 1)->lastfile = area(h, 1)->firstfile; }},
        {"empty area with a head node", [](imageheader *h) { area(h, 2)->headnode = area(h, 1)->headnode; }},
        {"firstfile is the head node", [](imageheader *h) { area(h, 3)->firstfile = area(h, 3)->headnode; }},
        {"head mark on a file", [](imageheader *h) { nodeat(area(h, 1)->firstfile)->flags |= HEADNODEMARK; }},
        {"head mark missing", [](imageheader *h) { nodeat(area(h, 3)->headnode)->flags = 0; }},
        {"head node with a blob", [](imageheader *h) { nodeat(area(h, 1)->headnode)->blob1 = area(h, 1)->blob1; }},
        {"file of another area", [](imageheader *h) { nodeat(area(h, 1)->lastfile)->area = ptr32(area(h, 3)); }},
        {"unused file byte set", [](imageheader *h) { nodeat(area(h, 3)->firstfile)->unused27 = 1; }},
        {"blob beyond the object", [](imageheader *h) { area(h, 2)->blob1 = 0x7ffffff0; }},
        {"blob shared by two fields", [](imageheader *h) { area(h, 1)->blob2 = area(h, 1)->blob1; }},
        {"blob inside a record", [](imageheader *h) { area(h, 1)->blob3 = ptr32(area(h, 2)) + 3; }},
        {"node list skips an area", [](imageheader *h) { nodeat(area(h, 1)->lastfile)->next = 0; }},
        {"node list cycles", [](imageheader *h) { nodeat(area(h, 3)->lastfile)->next = h->firstnode; }},
        {"endless node list",
         [](imageheader *h) {
             // A node cycle paired with a count no list could reach. The check must still end and
             // report rather than walk the cycle until the count runs out.
             h->nodecount = UINT32_MAX;
             nodeat(area(h, 3)->lastfile)->next = h->firstnode;
         }},
        {"endless area list",
         [](imageheader *h) {
             // The same cycle-with-huge-count setup applied to the area list.
             h->areacount = UINT32_MAX;
             area(h, 3)->next = h->firstarea;
         }},
        {"endless file count",
         [](imageheader *h) {
             // Area 3's last file links back to its first file, and its count is INT32_MAX, so
             // only cycle detection can end the walk within the area.
             area(h, 3)->filecount = INT32_MAX;
             nodeat(area(h, 3)->lastfile)->next = area(h, 3)->firstfile;
         }},
    };
    FILE *sink = fopen("/dev/null", "w");
    ASSERT_NE(nullptr, sink);
    for (const breakcase &k : cases) {
        SCOPED_TRACE(k.name);
        // Spoils the live shared header in place, which the client view c also reads.
        k.spoil(smeminfo);
        // A positive result is the number of broken rules found; nullptr suppresses the report.
        EXPECT_GT(clientcheck(&c, nullptr), 0);
        clientdump(&c, sink, 0);   // must stay inside the object (sanitizer builds)
        clientdump(&c, sink, 1);
        // Restores the pristine bytes so each case breaks exactly one rule on an otherwise sound
        // image.
        memcpy(smemptr, pristine.data(), pristine.size());
    }
    fclose(sink);
    // After the last restore the image must check clean again, showing the restore was complete.
    EXPECT_EQ(0, clientcheck(&c, nullptr));
}

}   // namespace
