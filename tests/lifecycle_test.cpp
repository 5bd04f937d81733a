// Units of the server lifecycle and the client that need no server process:
// key decoding, the test-aid periods, the object size, and the client's
// check on images broken on purpose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console.h"
#include "server.h"

namespace {

struct keycase {
    const char *name;
    std::string bytes;
    int key;
    size_t used;
};

TEST(KeyDecode, OneKeyAtATimeAndArrowsAreNotEsc) {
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
        size_t used = 99;
        EXPECT_EQ(c.key, keydecode((const unsigned char *)c.bytes.data(), c.bytes.size(), &used));
        EXPECT_EQ(c.used, used);
    }
}

TEST(KeyDecode, StreamYieldsEachKeyOnce) {
    const std::string in = "\x1b[Bq\x1bOQ\x1b";
    const int want[] = {KEYOTHER, 'q', KEYOTHER, KEYESC, KEYNONE};
    size_t at = 0;
    for (int w : want) {
        size_t used;
        EXPECT_EQ(w, keydecode((const unsigned char *)in.data() + at, in.size() - at, &used));
        at += used;
    }
    EXPECT_EQ(in.size(), at);
}

struct periodcase {
    const char *text;
    int ok;
    serverperiods want;
};

TEST(Periods, TestAidValuesAreCheckedWhole) {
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
        serverperiods p = {7, 8, 9};
        EXPECT_EQ(c.ok, parseperiods(c.text, &p));
        serverperiods want = c.ok ? c.want : serverperiods{7, 8, 9};
        EXPECT_EQ(want.servems, p.servems);
        EXPECT_EQ(want.retryms, p.retryms);
        EXPECT_EQ(want.failperiods, p.failperiods);
    }
}

TEST(ImageSize, FiveTimesDatPlusDmpPlusHeaderWithin32Bits) {
    EXPECT_EQ(10280, imagesize(1000, 5000));
    EXPECT_EQ(286, imagesize(1, 1));
    EXPECT_EQ(INT32_MAX, imagesize(0x19999999L, INT32_MAX - 5L * 0x19999999L - 280));
    EXPECT_EQ(-1, imagesize(0x19999999L, INT32_MAX - 5L * 0x19999999L - 279));
    EXPECT_EQ(-1, imagesize(1L << 40, 1));
}

}  // namespace
