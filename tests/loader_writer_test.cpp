// Filebase writer: the text form and the bytes it turns into.
#include "fbwriter.h"

#include <gtest/gtest.h>

namespace {

TEST(Writer, TextFormToBytes)
{
    // Blob lines belong to the area or file they follow; the bare area line at the end adds a
    // second area whose fields and blobs stay empty.
    const char text[] = "# comment\n"
                        "version 8\n"
                        "area word1=0x102 word2=3 flags=0x41\n"
                        "  blob1 \"A\\x00\\\"\\\\\"\n"
                        "  blob9 \"nine\"\n"
                        "  file value1=0x04030201 value2=5 value3=0x0706 flags=0x1f\n"
                        "    blob3 \"t\\tn\\n\"\n"
                        "area\n";
    filebase fb;
    std::string err;
    // On failure fbparse returns -1 and fills err, which is streamed so a broken fixture shows
    // why.
    ASSERT_EQ(fbparse(text, &fb, &err), 0) << err;
    const std::string dat = fbdatbytes(fb);
    const std::string wantdat("\x08\0\0\0"
                              "\x02\0\0\0"
                              "\x02\x01\0\0"
                              "\x03\0\0\0"
                              "\x01\0\0\0"
                              "\x41\0\0\0"
                              "\0\0\0\0"
                              "\0\0\0\0"
                              "\0\0\0\0"
                              "\0\0\0\0"
                              "\x01\x02\x03\x04"
                              "\x05\0\0\0"
                              "\x06\x07"
                              "\x1f\0",
                              52);
    EXPECT_EQ(dat, wantdat);
    // In the dmp output each blob is a two-byte length followed by its bytes, so blob1's escapes
    // leave four bytes: A, a NUL, a quote and a backslash.
    std::string wantdmp("\x04\0A\0\"\\", 6);
    // Blobs 2 to 8 of the first area are empty and each adds only its zero length, hence 7 * 2
    // zero bytes before blob9.
    wantdmp += std::string(7 * 2, '\0') + std::string("\x04\0nine", 6);
    wantdmp += std::string(9 * 2, '\0');         // second area
    wantdmp += std::string(2 * 2, '\0');         // file blobs 1, 2
    wantdmp += std::string("\x04\0t\tn\n", 6);   // file blob 3
    EXPECT_EQ(fbdmpbytes(fb), wantdmp);

    filebase again;
    // Round trip: the text fbdescribe emits must rebuild a filebase with identical dat and dmp
    // bytes.
    ASSERT_EQ(fbparse(fbdescribe(fb), &again, &err), 0) << err;
    EXPECT_EQ(fbdatbytes(again), dat);
    EXPECT_EQ(fbdmpbytes(again), wantdmp);
}

TEST(Writer, TextFormErrorsNameTheLine)
{
    // Line numbers count from 1 and include comment and blank lines, as the blank-line escape case
    // and the version 7 case show.
    const struct {
        const char *text;
        const char *err;
    } cases[] = {
        {"file value1=1\n", "line 1: file before any area"},
        {"area\n  blob1 \"x\n", "line 2: unterminated string"},
        {"area\n  file\n    blob4 \"x\"\n", "line 3: a file has blobs 1 to 3"},
        {"area word1=65536\n", "line 1: bad number '65536'"},
        {"area colour=1\n", "line 1: unknown field 'colour=1'"},
        {"area\n\n  blob1 \"\\q\"\n", "line 3: unknown escape \\q"},
        {"area\n  blob1 \"\\x4\"\n", "line 2: \\x needs two hex digits"},
        {"areas\n", "line 1: unknown keyword 'areas'"},
        {"area\n  blob1 \"a\" \"b\"\n", "line 2: unexpected text at line end"},
        {"# old\nversion 7\n", "line 2: version 7: the server reads only version 8"},
        {"version 4294967295\narea\n", "line 1: version 4294967295: the server reads only version 8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        filebase fb;
        std::string err;
        EXPECT_EQ(fbparse(c.text, &fb, &err), -1);
        EXPECT_EQ(err, c.err);
    }
}

TEST(Writer, RefusesOverlongBlobs)
{
    filebase fb;
    fb.areas.resize(1);
    fb.areas[0].blobs[0] = std::string(FBMAXBLOB + 1, 'x');
    std::string err;
    // The reported error is the blob length, not a failure to open the nonexistent directory.
    EXPECT_EQ(fbwrite(fb, "/nonexistent/never", &err), -1);
    EXPECT_EQ(err, "blob longer than 32767 bytes");
}

}   // namespace
