// Code page 437 and Unicode both ways, against the C library's own IBM437
// converter as an independent table: every byte to UTF-8 and back.
#include "codepage.h"

#include "cp437iconv.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The code point of one UTF-8 character.
uint32_t codepoint(const std::string &u)
{
    const unsigned char *p = (const unsigned char *)u.data();
    if (u.size() == 1)
        return p[0];
    if (u.size() == 2)
        return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
}

TEST(CodePage, EveryHighByteBothWays)
{
    for (unsigned c = 0x80; c <= 0xFF; c++) {
        SCOPED_TRACE(c);
        std::string expect = cp437utf8(std::string(1, (char)c));
        char in = (char)c, out[3];
        EXPECT_EQ(std::string(out, cp437toutf8(&in, 1, out)), expect);
        EXPECT_EQ(cp437unicode((unsigned char)c), codepoint(expect));
        EXPECT_EQ(cp437fromunicode(codepoint(expect)), (int)c);
    }
}

TEST(CodePage, ControlsAndAsciiPassUnchanged)
{
    std::string all;
    for (unsigned c = 0; c < 0x80; c++)
        all += (char)c;
    char out[3 * 128];
    EXPECT_EQ(std::string(out, cp437toutf8(all.data(), all.size(), out)), all);
    EXPECT_EQ(cp437utf8(all), all);   // the oracle agrees
    for (unsigned c = 0; c < 0x80; c++)
        EXPECT_EQ(cp437fromunicode(c), (int)c);
}

TEST(CodePage, CharactersWithoutAByte)
{
    static const struct {
        const char *what;
        uint32_t cp;
    } cases[] = {
        {"euro sign", 0x20AC},         {"left double quote", 0x201C}, {"emoji", 0x1F600},
        {"Latin-1 copyright", 0x00A9}, {"beyond Unicode", 0x110000},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cp437fromunicode(c.cp), -1);
    }
}

}   // namespace
