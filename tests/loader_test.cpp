// Filebase loader: fixtures written by the filebase writer, loaded into a
// real shared object, and checked by walking the image through its
// pointers against the fixture's description.
#include "fbwriter.h"
#include "loader.h"
#include "log.h"
#include "privateshm.h"
#include "sysfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Little-endian fields at the layout's byte offsets, read without the
// loader's structs.
uint32_t at32(const void *rec, int off)
{
    const unsigned char *p = static_cast<const unsigned char *>(rec) + off;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t at16(const void *rec, int off)
{
    const unsigned char *p = static_cast<const unsigned char *>(rec) + off;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

const unsigned char *mem(uint32_t a) { return reinterpret_cast<const unsigned char *>(addr(a)); }

const int AREABLOBOFF[9] = {0, 4, 36, 12, 8, 20, 40, 24, 28};
const int FILEBLOBOFF[3] = {0, 4, 8};

uint16_t expectareaflags(uint8_t f)
{
    static const int bit[8] = {1, 2, 3, 4, 6, 7, -1, 8};
    uint16_t out = 0;
    for (int b = 0; b < 8; b++)
        if (f >> b & 1 && bit[b] >= 0)
            out = static_cast<uint16_t>(out | 1 << bit[b]);
    return out;
}

uint8_t expectfileflags(uint8_t f)
{
    static const int bit[5] = {1, 3, 4, 6, 7};
    uint8_t out = 0;
    for (int b = 0; b < 5; b++)
        if (f >> b & 1)
            out = static_cast<uint8_t>(out | 1 << bit[b]);
    return out;
}

// A blob pointer: 0 for an empty blob, else the blob's bytes in the object.
void checkblob(uint32_t p, const std::string &want, const char *what)
{
    SCOPED_TRACE(what);
    if (want.empty()) {
        EXPECT_EQ(p, 0u);
        return;
    }
    ASSERT_NE(p, 0u);
    ASSERT_GE(p, ptr32(smemptr));
    ASSERT_LE(p + want.size(), ptr32(smemnext));
    EXPECT_EQ(memcmp(mem(p), want.data(), want.size()), 0);
}

// Walk the published image from its header, as a client would, and compare
// it with the description.
void checkimage(const imageheader *h, const filebase &fb)
{
    EXPECT_EQ(at32(h, 264), fb.areas.size());
    uint32_t nodes = 0;
    for (const fbarea &a : fb.areas)
        nodes += a.files.empty() ? 0 : 1 + static_cast<uint32_t>(a.files.size());
    EXPECT_EQ(at32(h, 268), nodes);

    uint32_t area = at32(h, 272);
    uint32_t node = at32(h, 276);   // the node list, walked alongside
    for (size_t i = 0; i < fb.areas.size(); i++) {
        SCOPED_TRACE(::testing::Message() << "area " << i);
        const fbarea &want = fb.areas[i];
        ASSERT_NE(area, 0u);
        const unsigned char *r = mem(area);
        for (int n = 0; n < 9; n++)
            checkblob(at32(r, AREABLOBOFF[n]), want.blobs[n], "area blob");
        EXPECT_EQ(at32(r, 16), 0u);
        EXPECT_EQ(at16(r, 32), want.word1);
        EXPECT_EQ(at16(r, 34), want.word2);
        EXPECT_EQ(at32(r, 44), want.files.size());
        EXPECT_EQ(at16(r, 48), want.flags & 0x40 ? 1 : 0);
        EXPECT_EQ(at16(r, 50), expectareaflags(want.flags));
        EXPECT_EQ(at32(r, 52), 0u);
        if (want.files.empty()) {
            EXPECT_EQ(at32(r, 56), 0u);
            EXPECT_EQ(at32(r, 60), 0u);
            EXPECT_EQ(at32(r, 64), 0u);
        } else {
            ASSERT_EQ(at32(r, 64), node) << "head node out of list order";
            const unsigned char *head = mem(node);
            EXPECT_EQ(head[26], HEADNODEMARK);
            EXPECT_EQ(at32(head, 28), area);
            for (int off = 0; off < 26; off++)
                EXPECT_EQ(head[off], 0) << "head node byte " << off;
            EXPECT_EQ(head[27], 0);
            node = at32(head, 32);
            EXPECT_EQ(at32(r, 56), node);
            for (size_t j = 0; j < want.files.size(); j++) {
                SCOPED_TRACE(::testing::Message() << "file " << j);
                ASSERT_NE(node, 0u);
                const unsigned char *f = mem(node);
                const fbfile &wf = want.files[j];
                for (int n = 0; n < 3; n++)
                    checkblob(at32(f, FILEBLOBOFF[n]), wf.blobs[n], "file blob");
                EXPECT_EQ(at32(f, 12), wf.value1);
                EXPECT_EQ(at32(f, 16), wf.value2);
                EXPECT_EQ(at16(f, 20), wf.value3);
                EXPECT_EQ(at32(f, 22), 0u);
                EXPECT_EQ(f[26], expectfileflags(wf.flags));
                EXPECT_EQ(f[27], 0);
                EXPECT_EQ(at32(f, 28), area);
                if (j + 1 == want.files.size()) {
                    EXPECT_EQ(at32(r, 60), node) << "lastfile";
                }
                node = at32(f, 32);
            }
        }
        area = at32(r, 68);
    }
    EXPECT_EQ(area, 0u) << "area list longer than the filebase";
    EXPECT_EQ(node, 0u) << "node list longer than the filebase";
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A filebase with every feature the loader must link: an empty area between
// two with files, empty blobs, all nine area blobs.
filebase smallfixture()
{
    filebase fb;
    fbarea a;
    a.word1 = 0x1234;
    a.word2 = 0xfedc;
    a.flags = 0x41;
    for (int n = 0; n < 9; n++)
        a.blobs[n] = "area0-blob" + std::to_string(n + 1);
    a.blobs[4].clear();
    fbfile f;
    f.value1 = 0xdeadbeef;
    f.value2 = 7;
    f.value3 = 0xabcd;
    f.flags = 0xff;
    f.blobs[0] = "FILE1.ZIP";
    f.blobs[1] = std::string("desc\0with zero", 14);
    f.blobs[2] = "up";
    a.files.push_back(f);
    f.value1 = 2;
    f.flags = 0x04;
    f.blobs[0] = "FILE2.ZIP";
    f.blobs[1].clear();
    a.files.push_back(f);
    fb.areas.push_back(a);

    fbarea empty;
    empty.word1 = 2;
    empty.blobs[0] = "empty area";
    fb.areas.push_back(empty);

    fbarea third;
    third.word1 = 3;
    third.flags = 0x80;
    fbfile g;
    g.value1 = 3;
    g.blobs[2] = "only blob 3";
    third.files.push_back(g);
    fb.areas.push_back(third);
    return fb;
}

class Loader : public ::testing::Test {
  protected:
    void SetUp() override
    {
        static int serial;
        snprintf(shm, sizeof shm, "/mirovane-loadtest-%d-%d", (int)getpid(), serial++);
        setenv("MIROVANE_SHM_NAME", shm, 1);
        char tmpl[] = "/tmp/mirovane-loadtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        base = dir + "/fb";
        log = dir + "/Vizere.log";
        savedlog = logfilename;
        logfilename = log.c_str();
        filebasename = base.c_str();
    }
    void TearDown() override
    {
        if (smemptr)
            freeimage();
        shm_unlink(shm);   // also when a failed assertion left it held
        logfilename = savedlog;
        filebasename = "filebase";
        unlink((base + ".DAT").c_str());
        unlink((base + ".DMP").c_str());
        unlink(log.c_str());
        rmdir(dir.c_str());
        unsetenv("MIROVANE_SHM_NAME");
    }

    void writebytes(const std::string &dat, const std::string &dmp)
    {
        spit(base + ".DAT", dat);
        spit(base + ".DMP", dmp);
    }

    // The server's estimate: 5 x .DAT + .DMP + header.
    int32_t estimate(const std::string &dat, const std::string &dmp)
    {
        return static_cast<int32_t>(5 * dat.size() + dmp.size() + IMAGEHEADERSIZE);
    }

    // Create an object (size 0: the estimate), load, and publish on success.
    int load(const std::string &dat, const std::string &dmp, int32_t size = 0)
    {
        writebytes(dat, dmp);
        if (smemptr)
            freeimage();
        int rc = createimage(size ? size : estimate(dat, dmp));
        EXPECT_EQ(rc, 0) << strerror(rc);
        if (rc)
            return -1;
        int ok = getfilebase();
        if (ok)
            publishimage(smeminfo, ptr32(filelist), ptr32(arealist), static_cast<uint32_t>(numareas),
                         static_cast<uint32_t>(numfiles));
        return ok;
    }

    int load(const filebase &fb, int32_t size = 0) { return load(fbdatbytes(fb), fbdmpbytes(fb), size); }

    char shm[64];
    std::string dir, base, log;
    const char *savedlog;
};

TEST_F(Loader, BundledSampleMatchesItsDescription)
{
    std::string text = slurp(SAMPLEDIR "/filebase.txt");
    filebase fb;
    std::string err;
    ASSERT_EQ(fbparse(text, &fb, &err), 0) << err;
    std::string dat = slurp(SAMPLEDIR "/filebase.DAT");
    std::string dmp = slurp(SAMPLEDIR "/filebase.DMP");
    EXPECT_EQ(dat, fbdatbytes(fb)) << "sample .DAT out of date";
    EXPECT_EQ(dmp, fbdmpbytes(fb)) << "sample .DMP out of date";
    ASSERT_EQ(load(dat, dmp), 1);
    checkimage(smeminfo, fb);
}

TEST_F(Loader, LinksAreasNodesAndBlobs)
{
    filebase fb = smallfixture();
    ASSERT_EQ(load(fb), 1);
    checkimage(smeminfo, fb);
    EXPECT_EQ(numareas, 3);
    EXPECT_EQ(numfiles, 5);
    // The first area's last file leads straight to the third area's head.
    const unsigned char *a1 = mem(ptr32(arealist));
    const unsigned char *a3 = mem(at32(mem(at32(a1, 68)), 68));
    EXPECT_EQ(at32(mem(at32(a1, 60)), 32), at32(a3, 64));
    EXPECT_EQ(imageloading(smeminfo), 0);
}

TEST_F(Loader, PlacementIsStrictlyInCallOrder)
{
    filebase fb = smallfixture();
    ASSERT_EQ(load(fb), 1);
    // header, areas, area blobs, nodes, file blobs 1 and 2, file blobs 3
    uint32_t at = ptr32(smemptr) + IMAGEHEADERSIZE;
    uint32_t area = ptr32(arealist);
    for (size_t i = 0; i < fb.areas.size(); i++) {
        EXPECT_EQ(area, at);
        at += AREARECORDSIZE;
        area = at32(mem(area), 68);
    }
    for (size_t i = 0; i < fb.areas.size(); i++)
        for (int n = 0; n < 9; n++) {
            uint32_t p = at32(mem(ptr32(arealist) + i * AREARECORDSIZE), AREABLOBOFF[n]);
            if (fb.areas[i].blobs[n].empty())
                continue;
            EXPECT_EQ(p, at) << "area " << i << " blob " << n + 1;
            at += fb.areas[i].blobs[n].size();
        }
    EXPECT_EQ(ptr32(filelist), at);
    at += 5 * FILENODESIZE;
    for (int pass = 0; pass < 2; pass++) {
        uint32_t area = ptr32(arealist);
        for (const fbarea &a : fb.areas) {
            uint32_t n = at32(mem(area), 56);
            for (const fbfile &f : a.files) {
                for (int k = pass ? 2 : 0; k < (pass ? 3 : 2); k++) {
                    if (f.blobs[k].empty())
                        continue;
                    EXPECT_EQ(at32(mem(n), FILEBLOBOFF[k]), at) << "file blob " << k + 1;
                    at += static_cast<uint32_t>(f.blobs[k].size());
                }
                n = at32(mem(n), 32);
            }
            area = at32(mem(area), 68);
        }
    }
    EXPECT_EQ(ptr32(smemnext), at);
    EXPECT_EQ(smemcommit - smemptr, (smemnext - smemptr + SHMPAGE - 1) / SHMPAGE * SHMPAGE)
        << "commits follow the allocator page by page";
}

TEST_F(Loader, NineAreaBlobOffsets)
{
    filebase fb;
    fb.areas.resize(1);
    for (int n = 0; n < 9; n++)
        fb.areas[0].blobs[n] = std::string(1, static_cast<char>('1' + n));
    ASSERT_EQ(load(fb), 1);
    const unsigned char *r = mem(ptr32(arealist));
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(*mem(at32(r, AREABLOBOFF[n])), '1' + n) << "offset " << AREABLOBOFF[n];
    EXPECT_EQ(at32(r, 16), 0u);
}

TEST_F(Loader, EveryFlagBitMaps)
{
    filebase fb;
    fbarea a;
    for (int b = 0; b < 8; b++) {
        fbfile f;
        f.flags = static_cast<uint8_t>(1 << b);
        a.files.push_back(f);
    }
    for (int b = 0; b < 8; b++) {
        a.flags = static_cast<uint8_t>(1 << b);
        fb.areas.push_back(a);
    }
    ASSERT_EQ(load(fb), 1);
    checkimage(smeminfo, fb);   // every bit against the flag tables
}

TEST_F(Loader, ZeroAreasLoadWhateverFollows)
{
    std::string dat("\x08\0\0\0\0\0\0\0garbage", 15);
    ASSERT_EQ(load(dat, "\xff\xffjunk"), 1);
    EXPECT_EQ(arealist, nullptr);
    EXPECT_EQ(filelist, nullptr);
    const uint32_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(smeminfo) + 264, zero, sizeof zero), 0);
    EXPECT_EQ(smemnext - smemptr, IMAGEHEADERSIZE);
}

TEST_F(Loader, SecondLoadCountsAfresh)
{
    filebase fb = smallfixture();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(load(fb), 1);
        EXPECT_EQ(numfiles, 3 + 2);   // four files, two areas with files
        EXPECT_EQ(numareas, 3);
        checkimage(smeminfo, fb);
    }
}

// Byte surgery on the small fixture's files.
std::string with32(std::string s, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[off + i] = static_cast<char>(v >> (8 * i));
    return s;
}

struct failcase {
    const char *name;
    std::string dat, dmp;
    int32_t areasbuilt;   // numareas after the failed load
};

std::vector<failcase> failcases()
{
    filebase fb = smallfixture();
    const std::string dat = fbdatbytes(fb), dmp = fbdmpbytes(fb);
    const size_t files = 8 + 16 * 3;   // first file record
    std::string toplen = dmp;
    toplen[0] = 0x00;
    toplen[1] = static_cast<char>(0x80);
    return {
        {"version 7", with32(dat, 0, 7), dmp, 0},
        {"version 9", with32(dat, 0, 9), dmp, 0},
        {"version missing", dat.substr(0, 3), dmp, 0},
        {"area count missing", dat.substr(0, 6), dmp, 0},
        {"fewer area records than N", dat.substr(0, 8 + 16 * 2 + 5), dmp, 2},
        {"N negative", with32(dat, 4, 0xffffffffu), dmp, 0},
        {"N larger than the records", with32(dat, 4, 4), dmp, 4},   // a file record read as area
        {"blob length missing", dat, dmp.substr(0, 1), 3},
        {"blob bytes missing", dat, dmp.substr(0, 5), 3},
        {"last blob cut short", dat, dmp.substr(0, dmp.size() - 1), 3},
        {"blob length with top bit", dat, toplen, 3},
        {".DAT ends inside file records", dat.substr(0, files + 12 + 6), dmp, 3},
        {"filecount negative", with32(dat, 8 + 8, 0xfffffffeu), dmp, 3},
        {"filecount beyond the records", with32(dat, 8 + 16 * 2 + 8, 2), dmp, 3},
    };
}

TEST_F(Loader, FailureTable)
{
    for (const failcase &c : failcases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.dat, c.dmp), 0);
        EXPECT_EQ(numareas, c.areasbuilt);
        EXPECT_EQ(imageloading(smeminfo), 1) << "failed load published";
        EXPECT_EQ(at32(smeminfo, 272), 0u);
    }
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "a failed load logs nothing itself";
}

TEST_F(Loader, VersionCheckedBeforeAnyArea)
{
    filebase fb = smallfixture();
    ASSERT_EQ(load(with32(fbdatbytes(fb), 0, 7), fbdmpbytes(fb)), 0);
    EXPECT_EQ(smemnext - smemptr, IMAGEHEADERSIZE);
}

TEST_F(Loader, DatEndingInFilesKeepsWhatWasBuilt)
{
    filebase fb = smallfixture();
    std::string dat = fbdatbytes(fb);
    ASSERT_EQ(load(dat.substr(0, 8 + 16 * 3 + 12 + 6), fbdmpbytes(fb)), 0);
    ASSERT_EQ(numareas, 3);
    checkblob(at32(arealist, 0), fb.areas[0].blobs[0], "area blob 1 stays");
    EXPECT_EQ(numfiles, 2) << "head node and first file";
}

TEST_F(Loader, MissingFilesOrName)
{
    filebase fb = smallfixture();
    ASSERT_EQ(load(fb), 1);
    unlink((base + ".DMP").c_str());
    EXPECT_EQ(getfilebase(), 0);
    EXPECT_EQ(numareas, 0);
    spit(base + ".DMP", fbdmpbytes(fb));
    unlink((base + ".DAT").c_str());
    EXPECT_EQ(getfilebase(), 0);
    filebasename = "";
    EXPECT_EQ(getfilebase(), 0);
}

TEST_F(Loader, ZeroByteAllocationCommitsNothing)
{
    ASSERT_EQ(createimage(3 * SHMPAGE), 0);
    char *here = smemnext;
    char *commit = smemcommit;
    EXPECT_EQ(smalloc(0), here);
    EXPECT_EQ(smemcommit, commit);
    smalloc(SHMPAGE - IMAGEHEADERSIZE);
    EXPECT_EQ(smemcommit, commit) << "exactly at the page end";
    smalloc(1);
    EXPECT_EQ(smemcommit - smemptr, 2 * SHMPAGE);
}

int32_t exactsize(const filebase &fb)
{
    int32_t size = IMAGEHEADERSIZE;
    for (const fbarea &a : fb.areas) {
        size += AREARECORDSIZE + (a.files.empty() ? 0 : FILENODESIZE);
        for (const std::string &b : a.blobs)
            size += static_cast<int32_t>(b.size());
        for (const fbfile &f : a.files)
            size += FILENODESIZE + static_cast<int32_t>(f.blobs[0].size() + f.blobs[1].size() + f.blobs[2].size());
    }
    return size;
}

TEST_F(Loader, ImageEndingExactlyAtTheObjectSizeFits)
{
    filebase fb = smallfixture();
    ASSERT_EQ(load(fb, exactsize(fb)), 1);
    EXPECT_EQ(smemnext - smemptr, smemalloc);
    checkimage(smeminfo, fb);
}

// The dying child works on this process's log: it must be forked as it is,
// not started afresh with a SetUp of its own. It makes its object itself, so
// that the helper thread of commit ahead runs in the process that loads.
class LoaderDeath : public Loader {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "fast");
        Loader::SetUp();
    }

    // A filebase of several MB; the size of its object.
    int32_t writeseveralmb()
    {
        fbsynth s;
        s.areas = 10;
        s.files = 20000;
        s.blobavg = 50;
        fbsynthstats st;
        std::string err;
        EXPECT_EQ(fbsynthwrite(s, base, &st, &err), 0) << err;
        return static_cast<int32_t>(5 * st.datbytes + st.dmpbytes + IMAGEHEADERSIZE);
    }

    // In the dying child: an object of size bytes (the allocator told it
    // holds believed bytes, when given) and the load into it.
    static void createandload(int32_t size, int32_t believed = 0)
    {
        if (createimage(size) != 0)
            _exit(2);
        if (believed)
            smemalloc = believed;
        getfilebase();
        _exit(0);
    }
};

TEST_F(LoaderDeath, OneByteBeyondEndsTheProcess)
{
    filebase fb = smallfixture();
    writebytes(fbdatbytes(fb), fbdmpbytes(fb));
    int32_t size = exactsize(fb) - 1;
    EXPECT_EXIT(createandload(size), ::testing::ExitedWithCode(1), "");
    std::string text = slurp(log);
    const char tail[] = " Port xx :* Error: Mirovane did not allocate enough Memory for Filebase\n";
    ASSERT_EQ(text.size(), 24 + strlen(tail)) << text;
    EXPECT_EQ(text.substr(24), tail);
}

// The same overflow while the server finds its files changed since it
// measured them (rewritten in place during the load) fails only that load,
// whatever record or blob outgrew the object.
TEST_F(Loader, OverflowOfFilesChangedDuringTheLoadFailsTheLoadOnly)
{
    filebase fb = smallfixture();
    writebytes(fbdatbytes(fb), fbdmpbytes(fb));
    int32_t exact = exactsize(fb);
    filebasechanged = [] { return 1; };
    for (int32_t size : {exact - 1, IMAGEHEADERSIZE + 1, exact - 40}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(createimage(size), 0);
        EXPECT_EQ(getfilebase(), 0);
        ASSERT_NE(loadfailure, nullptr);
        EXPECT_NE(std::string(loadfailure).find("changed during the load"), std::string::npos) << loadfailure;
        EXPECT_LE(smemnext - smemptr, size);
        freeimage();
    }
    filebasechanged = nullptr;
    EXPECT_EQ(slurp(log), "") << "a failed load writes no log line of the loader's own";
}

// A blob length that claims more bytes than the .DMP has left is taken from
// the allocator like any other: where the object cannot hold it, the process
// ends as for an image that outgrew it; where it can, the read fails the load.
TEST_F(LoaderDeath, BlobClaimBeyondTheObjectEndsTheProcess)
{
    filebase fb = smallfixture();
    std::string dat = fbdatbytes(fb);
    std::string dmp("\xff\x7f"
                    "abc",
                    5);   // 32767 bytes claimed, 3 there
    writebytes(dat, dmp);
    ASSERT_LT(estimate(dat, dmp), IMAGEHEADERSIZE + 3 * AREARECORDSIZE + 0x7fff);
    int32_t size = estimate(dat, dmp);
    EXPECT_EXIT(createandload(size), ::testing::ExitedWithCode(1), "");
    std::string text = slurp(log);
    const char tail[] = " Port xx :* Error: Mirovane did not allocate enough Memory for Filebase\n";
    ASSERT_EQ(text.size(), 24 + strlen(tail)) << text;
    EXPECT_EQ(text.substr(24), tail);

    ASSERT_EQ(load(dat, dmp, IMAGEHEADERSIZE + 3 * AREARECORDSIZE + 0x7fff), 0)
        << "room for the claim: the missing bytes fail the load";
    EXPECT_EQ(imageloading(smeminfo), 1);
}

TEST_F(LoaderDeath, FailedCommitEndsTheProcess)
{
    filebase fb = smallfixture();
    fb.areas[0].blobs[4] = std::string(2 * SHMPAGE, 'x');   // beyond the one page
    writebytes(fbdatbytes(fb), fbdmpbytes(fb));
    int32_t believed = exactsize(fb);
    // The allocator believes in more than exists.
    EXPECT_EXIT(createandload(IMAGEHEADERSIZE, believed), ::testing::ExitedWithCode(1), "");
    std::string text = slurp(log);
    const char tail[] = " Port xx :* Error: Mirovane could not commit memory, swapdisk full ?\n";
    ASSERT_EQ(text.size(), 24 + strlen(tail)) << text;
    EXPECT_EQ(text.substr(24), tail);
}

// /dev/shm with room for 1 MiB, an image of several: the commits ahead meet
// the full memory for real and the process ends with the log line and exit
// code 1, as when it outgrows the object.
TEST_F(LoaderDeath, FullShmEndsTheProcess)
{
    if (!privateshmallowed())
        GTEST_SKIP() << "no /dev/shm of its own for a child here (needs CAP_SYS_ADMIN)";
    int32_t size = writeseveralmb();
    EXPECT_EXIT(
        {
            if (!privateshm("1M") || createimage(size) != 0)
                _exit(2);
            getfilebase();
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
    std::string text = slurp(log);
    const char tail[] = " Port xx :* Error: Mirovane could not commit memory, swapdisk full ?\n";
    ASSERT_EQ(text.size(), 24 + strlen(tail)) << text;
    EXPECT_EQ(text.substr(24), tail);
}

// The same full memory while the server builds beside an image it serves
// (loadmayfail) fails that load only, with its reason, and logs nothing.
TEST_F(LoaderDeath, FullShmBesideAServedImageFailsTheLoadOnly)
{
    if (!privateshmallowed())
        GTEST_SKIP() << "no /dev/shm of its own for a child here (needs CAP_SYS_ADMIN)";
    int32_t size = writeseveralmb();
    EXPECT_EXIT(
        {
            if (!privateshm("1M") || createimage(size) != 0)
                _exit(2);
            loadmayfail = true;
            int ok = getfilebase();
            _exit(ok == 0 && loadfailure == LOADNOROOM && smemnext <= smemcommit ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(slurp(log), "");
}

// The files read in blocks of any size give the same image: every record,
// length and blob split at every place a block can end, and the read
// failing where a file ends inside a record or blob.
TEST_F(Loader, BlockBoundariesAnywhere)
{
    fbsynth s;
    s.areas = 7;
    s.files = 60;
    s.blobavg = 9;
    s.emptyevery = 3;
    fbsynthstats st;
    std::string err;
    ASSERT_EQ(fbsynthwrite(s, base, &st, &err), 0) << err;
    std::string dat = slurp(base + ".DAT"), dmp = slurp(base + ".DMP");
    ASSERT_EQ(load(dat, dmp), 1);
    std::string whole(smemptr + IMAGEHEADERSIZE, smemnext);   // the header is published
    for (std::string cut : {"", "dat", "dmp"}) {
        writebytes(cut == "dat" ? dat.substr(0, dat.size() - 5) : dat,
                   cut == "dmp" ? dmp.substr(0, dmp.size() - 3) : dmp);
        for (size_t block : {1, 2, 3, 5, 7, 13, 4096}) {
            SCOPED_TRACE("cut " + cut + ", block " + std::to_string(block));
            freeimage();
            ASSERT_EQ(createimage(estimate(dat, dmp)), 0);
            std::vector<unsigned char> datbuf(block), dmpbuf(block);
            fbstream fdat = {sysopenread((base + ".DAT").c_str()), datbuf.data(), block, 0, 0};
            fbstream fdmp = {sysopenread((base + ".DMP").c_str()), dmpbuf.data(), block, 0, 0};
            ASSERT_GE(fdat.fd, 0);
            ASSERT_GE(fdmp.fd, 0);
            EXPECT_EQ(readfilebase(&fdat, &fdmp), cut.empty() ? 1 : 0);
            if (cut.empty()) {
                EXPECT_TRUE(std::string(smemptr + IMAGEHEADERSIZE, smemnext) == whole) << "image differs";
            }
            sysclosefile(fdat.fd);
            sysclosefile(fdmp.fd);
        }
    }
}

TEST_F(Loader, SyntheticFilebaseRoundTrip)
{
    fbsynth s;
    s.areas = 25;
    s.files = 400;
    s.blobavg = 20;
    s.emptyevery = 4;
    s.seed = 7;
    fbsynthstats st;
    std::string err;
    ASSERT_EQ(fbsynthwrite(s, base, &st, &err), 0) << err;
    filebase fb = fbsynthesize(s);
    EXPECT_EQ(slurp(base + ".DAT"), fbdatbytes(fb));
    EXPECT_EQ(slurp(base + ".DMP"), fbdmpbytes(fb));
    EXPECT_EQ(st.emptyareas, 6);
    EXPECT_GT(st.emptyblobs, 0);
    ASSERT_EQ(createimage(estimate(fbdatbytes(fb), fbdmpbytes(fb))), 0);
    ASSERT_EQ(getfilebase(), 1);
    publishimage(smeminfo, ptr32(filelist), ptr32(arealist), static_cast<uint32_t>(numareas),
                 static_cast<uint32_t>(numfiles));
    checkimage(smeminfo, fb);
}

}   // namespace
