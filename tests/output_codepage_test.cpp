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

namespace {

// A script's UTF-8 read as code page 437: one byte per character, '?' for
// a character without a byte, for a symbol whose byte terminals act on, and
// for each maximal piece of bytes that is no UTF-8.
TEST(CodePage, Utf8TextToBytes)
{
    static const struct {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"ASCII and its controls as they are", "a\x1b[1mZ\r\n\t", "a\x1b[1mZ\r\n\t"},
        {"accented letters", "Caf\xc3\xa9 na\xc3\xafve", "Caf\x82 na\x8bve"},
        {"frames and shades", "\xe2\x94\x80\xe2\x95\x94\xe2\x96\x91", "\xc4\xc9\xb0"},
        {"symbols of the control bytes", "\xe2\x98\xba\xe2\x99\xa5\xe2\x96\xba\xc2\xa7\xe2\x96\xbc\xe2\x8c\x82",
         "\x01\x03\x10\x15\x1f\x7f"},
        {"symbols whose bytes terminals act on",
         "\xe2\x80\xa2\xe2\x97\x98\xe2\x97\x8b\xe2\x99\xaa\xe2\x86\x90\xe2\x86\x92", "??????"},
        {"characters without a byte", "\xe2\x80\x93\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa9", "????"},
        {"stray continuation and lead bytes",
         "a\x80\xbf"
         "b\xc0\xc1\xf5\xff",
         "a??b????"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "?????????"},
        {"surrogates and past U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80", "???????"},
        {"a character cut short, then more",
         "\xe2\x94"
         "x\xc3",
         "?x?"},
        {"the last code points of each length", "\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", "???"},
        {"a zero byte is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out(c.in.size(), 'X');
        size_t n = utf8tocp437(c.in.data(), c.in.size(), &out[0], out.size());
        EXPECT_EQ(out.substr(0, n), c.out);
    }
}

// Every byte that draws (all but the controls terminals act on) comes back
// from the UTF-8 of its glyph; the output never passes the room given.
TEST(CodePage, Utf8OfEveryHighByteComesBack)
{
    for (unsigned c = 0x80; c <= 0xFF; c++) {
        SCOPED_TRACE(c);
        char in = (char)c, utf8[3], back[1];
        size_t n = cp437toutf8(&in, 1, utf8);
        EXPECT_EQ(utf8tocp437(utf8, n, back, 1), 1u);
        EXPECT_EQ((unsigned char)back[0], c);
    }
    char out[2];
    EXPECT_EQ(utf8tocp437("abc", 3, out, 2), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
}

}   // namespace
