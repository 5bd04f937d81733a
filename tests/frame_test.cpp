// The frame's pure pieces: argument reading and result writing.
#include "kavro.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// The argument points at the string itself, and its length leaves out the terminating zero.
RXSTRING arg(const char *s) { return RXSTRING{(ULONG)strlen(s), (char *)s}; }
// An omitted argument has a null pointer. arg("") has a valid pointer with length 0, and
// argkeyword tells the two apart.
RXSTRING omitted() { return RXSTRING{0, nullptr}; }

TEST(Frame, StringToIntegerRules)
{
    // The cases fix the conversion rules. Leading spaces and tabs are skipped, one sign is
    // allowed, reading stops at the first non-digit, and the result wraps to 16 bits: 40000 −
    // 65536 = −25536, and 65535 gives −1.
    struct {
        const char *text;
        int16_t value;
    } cases[] = {
        {"", 0},     {"7", 7},   {" 7", 7},  {"\t 12", 12},  {"+5", 5},         {"-5", -5},    {"12ab", 12},
        {"ab12", 0}, {"- 5", 0}, {"99", 99}, {"1234", 1234}, {"40000", -25536}, {"65535", -1}, {"--1", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(strtoint16(c.text), c.value);
    }
}

TEST(Frame, TextFieldsAreCutAndTerminated)
{
    RXSTRING argv[] = {arg("abcdef"), omitted(), RXSTRING{5, (char *)"ab\0cd"}};
    char field[3];
    memset(field, 'x', sizeof field);
    // Argument indexes start at 1. A 3-byte field holds two characters and the zero, so "abcdef"
    // becomes "ab".
    argtext(field, sizeof field, 3, argv, 1);
    EXPECT_STREQ(field, "ab");
    argtext(field, sizeof field, 3, argv, 2);   // left out
    EXPECT_STREQ(field, "");
    argtext(field, sizeof field, 3, argv, 4);   // beyond argc
    EXPECT_STREQ(field, "");
    char wide[8];
    argtext(wide, sizeof wide, 3, argv, 3);   // a zero byte ends the text
    EXPECT_STREQ(wide, "ab");
}

TEST(Frame, NumbersReadOnlyTheirFieldsCharacters)
{
    RXSTRING argv[] = {arg("123"), arg(" 7"), arg("123456"), omitted()};
    // The size acts like argtext's field size and counts the terminator. Size 5 reads four
    // characters of "123456", giving 1234; the default reads two of "123", giving 12.
    EXPECT_EQ(argnumber(4, argv, 1), 12);
    EXPECT_EQ(argnumber(4, argv, 2), 7);
    EXPECT_EQ(argnumber(4, argv, 3, 5), 1234);
    EXPECT_EQ(argnumber(4, argv, 4), 0);
    EXPECT_EQ(argnumber(4, argv, 9), 0);
}

TEST(Frame, KeywordsArePrefixesCaseSensitive)
{
    struct {
        RXSTRING a;
        const char *word;
        bool match;
    } cases[] = {
        {arg("MIXED"), "MIXED", true}, {arg("MIXEDUP"), "MIXED", true}, {arg("mixed"), "MIXED", false},
        {arg("MIX"), "MIXED", false},  {omitted(), "MIXED", false},     {arg(""), "", true},
        {omitted(), "", false},        {arg("ONE"), "ON", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.word);
        // A match needs the argument to begin with the word, case and all; an omitted argument
        // never matches, not even the empty word.
        EXPECT_EQ(argkeyword(1, &c.a, 1, c.word), c.match);
    }
}

TEST(Frame, ResultGoesIntoTheHostsBuffer)
{
    char buffer[256];
    RXSTRING r{sizeof buffer, buffer};
    // When the text fits in the host's buffer, setresult returns 0, writes into that buffer and
    // keeps its pointer.
    EXPECT_EQ(setresult(&r, "a%b", 3), 0u);
    EXPECT_EQ(r.strptr, buffer);
    EXPECT_EQ(std::string(r.strptr, r.strlength), "a%b");
}

TEST(Frame, ShortHostBufferIsNeverOverrun)
{
    char small[4] = {'x', 'x', 'x', 'x'};
    char guard[4] = {'g', 'g', 'g', 'g'};
    // A capacity of 2 cannot hold "ERROR", so setresult must allocate new memory, leaving small
    // untouched; the test frees that memory with RexxFreeMemory.
    RXSTRING r{2, small};
    setresult(&r, "ERROR");
    ASSERT_NE(r.strptr, nullptr);
    EXPECT_NE(r.strptr, small);
    EXPECT_EQ(std::string(r.strptr, r.strlength), "ERROR");
    EXPECT_EQ(std::string(guard, 4), "gggg");
    EXPECT_EQ(std::string(small, 4), "xxxx");
    RexxFreeMemory(r.strptr);
}

TEST(Frame, OutputBufferIsNeverOverrun)
{
    std::string wide(500, 'w');
    outprintf("%s", wide.c_str());
    // 500 characters are cut to sizeof outbuf − 1, with the last byte kept for the terminator.
    EXPECT_EQ(strnlen(outbuf, sizeof outbuf), sizeof outbuf - 1);
}

}   // namespace
