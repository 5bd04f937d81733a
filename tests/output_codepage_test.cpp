// Code page 437 and Unicode both ways, against the C library's own IBM437
// converter as an independent table: every byte to UTF-8 and back.
#include "codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

namespace {

// The byte through iconv from IBM437 to UTF-8.
std::string iconvutf8(unsigned char c)
{
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    EXPECT_NE(cd, (iconv_t)-1);
    char in[1] = {(char)c};
    char out[8];
    char *ip = in, *op = out;
    size_t il = 1, ol = sizeof out;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    EXPECT_NE(rc, (size_t)-1);
    return std::string(out, (size_t)(op - out));
}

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
        std::string expect = iconvutf8((unsigned char)c);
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
