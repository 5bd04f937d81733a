// The door server's logic without sockets: telnet, key translation, charset,
// drop file, command line and the relay's rules over a clock of our own.
// Stream cases are pushed whole and in chunks of 1, 2, 3, 5, 7 and 13 bytes.
#include <gtest/gtest.h>

#include "authfile.h"
#include "charset.h"
#include "cp437iconv.h"
#include "dropfile.h"
#include "hexbytes.h"
#include "keymap.h"
#include "names.h"
#include "options.h"
#include "session.h"
#include "sessiondriver.h"
#include "telnet.h"

#include <iconv.h>

#include <string>
#include <vector>

namespace {

// The sizes a stream case is cut into: the small ones put a cut inside every command, escape and
// subnegotiation, so state must carry across calls. 100000 is longer than any case here, so the
// last pass feeds each input in one call.
const size_t CHUNKS[] = {1, 2, 3, 5, 7, 13, 100000};

// Views a string's bytes as uint8_t for the byte-based calls; the pointer stays valid only while
// the string lives and is not changed.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// ---- telnet ----

const std::string OFFERS("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"
                         "\xff\xfd\x1f\xff\xfd\x18",
                         21);

// A fresh telnet state must give exactly OFFERS, byte for byte and in order. The comparison is
// done in hex so a mismatch shows every byte.
TEST(DoorTelnet, OffersExactlyTheIssuesOptionsInOrder)
{
    telnet t;
    telnetinit(t);
    std::string reply;
    telnetoffer(t, reply);
    EXPECT_EQ(hexbytes(reply), hexbytes(OFFERS));
}

// One stream case: the bytes the caller sends, the data that should reach the door, and the reply
// that should go back to the caller.
struct telnetcase {
    const char *name;
    // With our offers already sent, a caller's DO or WILL for those options is an answer and gets
    // no reply; without them, the same bytes are requests, as the two groups of cases below show.
    bool offered;   // our offers went out first
    std::string in, data, reply;
};

// Takes the length from sizeof, so literals with NUL bytes such as "x\r\0y" keep everything after
// the NUL; a const char* constructor would stop at the first zero.
#define S(lit) std::string(lit, sizeof(lit) - 1)

// Literals are split, as in "a\xff\xff" "b", because a hex escape would otherwise swallow a
// following hex letter such as b into its value. In "a subnegotiation without SE", the open SB
// ends at IAC WILL 05: that command is refused and z reaches the door.
const telnetcase TELNETCASES[] = {
    {"plain text", false, S("hello"), S("hello"), ""},
    {"IAC IAC is one 255", false,
     S("a\xff\xff"
       "b"),
     S("a\xff"
       "b"),
     ""},
    {"CR LF is one CR", false, S("x\r\ny"), S("x\ry"), ""},
    {"CR NUL is one CR", false, S("x\r\0y"), S("x\ry"), ""},
    {"CR before another byte stays", false, S("\rz"), S("\rz"), ""},
    {"two Enters", false, S("\r\n\r\n"), S("\r\r"), ""},
    {"lone LF passes", false, S("\n"), S("\n"), ""},
    {"LF after a command is not the CR's", false, S("\r\xff\xf1\n"), S("\r"), ""},
    {"NOP, GA, AYT, BRK, DM removed", false,
     S("a\xff\xf1\xff\xf9\xff\xf6\xff\xf3\xff\xf2"
       "b"),
     S("ab"), ""},
    {"stray SE removed", false,
     S("a\xff\xf0"
       "b"),
     S("ab"), ""},
    {"unknown DO refused", false, S("\xff\xfd\x05"), "", S("\xff\xfc\x05")},
    {"unknown WILL refused", false, S("\xff\xfb\x05"), "", S("\xff\xfe\x05")},
    {"DONT and WONT of what is off: no answer", false, S("\xff\xfe\x05\xff\xfc\x05"), "", ""},
    {"DO ECHO unasked: WILL once, then quiet", false, S("\xff\xfd\x01\xff\xfd\x01"), "", S("\xff\xfb\x01")},
    {"WILL TTYPE unasked: DO and SEND", false, S("\xff\xfb\x18"), "", S("\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0")},
    {"answers to our offers are not answered", true,
     S("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00\xff\xfb\x1f"), "", ""},
    {"refusals of our offers are not answered", true, S("\xff\xfe\x01\xff\xfc\x03\xff\xfc\x1f\xff\xfc\x18"), "", ""},
    {"WILL TTYPE after our DO: SEND", true, S("\xff\xfb\x18"), "", S("\xff\xfa\x18\x01\xff\xf0")},
    {"option switched off after on: one answer", true, S("\xff\xfb\x03\xff\xfc\x03\xff\xfc\x03"), "",
     S("\xff\xfe\x03")},
    {"NAWS removed from the data", true,
     S("a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
       "b"),
     S("ab"), ""},
    {"a long subnegotiation removed", false,
     S("a\xff\xfa\x63") + std::string(300, 'x') +
         S("\xff\xf0"
           "b"),
     S("ab"), ""},
    {"a subnegotiation without SE ends at the next command", false, S("\xff\xfa\x63xx\xff\xfb\x05z"), S("z"),
     S("\xff\xfe\x05")},
    {"commands between data keep the order", false,
     S("a\xff\xfb\x05"
       "b\xff\xff"),
     S("ab\xff"), S("\xff\xfe\x05")},
};

// Each case runs once for every chunk size on a fresh telnet state, so no state carries over
// between runs. Data and reply build up across the calls and are compared whole; offers go into
// their own string, which is not checked.
TEST(DoorTelnet, SeparatesDataAndAnswersRequests)
{
    for (const telnetcase &c : TELNETCASES) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            telnet t;
            telnetinit(t);
            std::string data, reply, offers;
            if (c.offered)
                telnetoffer(t, offers);
            // The last piece is clipped to what is left. For example, 10 bytes in chunks of 3 are
            // fed as 3, 3, 3 and 1.
            for (size_t at = 0; at < c.in.size(); at += chunk)
                telnetinput(t, bytes(c.in) + at, std::min(chunk, c.in.size() - at), data, reply);
            // Hex comparison makes a wrong 0xff or NUL visible in the failure message.
            EXPECT_EQ(hexbytes(data), hexbytes(c.data));
            EXPECT_EQ(hexbytes(reply), hexbytes(c.reply));
        }
    }
}

// The terminal-type state, the type text, and the window the parser should hold after the input.
// Zero cols and rows mean that no window was taken.
struct termcase {
    const char *name;
    std::string in;
    tnttype state;
    const char *ttype;
    unsigned cols, rows;
};

// The window values are big-endian pairs. 00 50 is 80 and 00 18 is 24. In the doubled case, 01 ff
// ff is undoubled to 01 ff, which is 256 + 255 = 511, and 00 30 is 48. Three bytes after the
// option are the wrong length, so the window stays 0 x 0. In "a b\x1b[;c", only the letters are
// allowed, which leaves "abc".
const termcase TERMCASES[] = {
    {"type", S("\xff\xfb\x18\xff\xfa\x18\x00xterm-256color\xff\xf0"), TNT_KNOWN, "xterm-256color", 0, 0},
    {"type refused", S("\xff\xfc\x18"), TNT_REFUSED, "", 0, 0},
    {"no answer yet", S("\xff\xfb\x18"), TNT_WAITING, "", 0, 0},
    {"type cut to letters, digits and .-_+",
     S("\xff\xfb\x18\xff\xfa\x18\x00"
       "a b\x1b[;c\xff\xf0"),
     TNT_KNOWN, "abc", 0, 0},
    {"window", S("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"), TNT_UNASKED, "", 80, 24},
    {"window with a doubled 255", S("\xff\xfa\x1f\x01\xff\xff\x00\x30\xff\xf0"), TNT_UNASKED, "", 511, 48},
    {"window of wrong length ignored", S("\xff\xfa\x1f\x00\x50\x00\xff\xf0"), TNT_UNASKED, "", 0, 0},
};

// Our offers go out first, so the caller's WILL for the type counts as an answer. Every case must
// also leave the door's data empty: none of the negotiation is passed through as keys.
TEST(DoorTelnet, KeepsTheTerminalTypeAndWindowSize)
{
    for (const termcase &c : TERMCASES) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            telnet t;
            telnetinit(t);
            std::string offers, data, reply;
            telnetoffer(t, offers);
            for (size_t at = 0; at < c.in.size(); at += chunk)
                telnetinput(t, bytes(c.in) + at, std::min(chunk, c.in.size() - at), data, reply);
            EXPECT_EQ(t.ttypestate, c.state);
            EXPECT_STREQ(t.ttype, c.ttype);
            EXPECT_EQ(t.cols, c.cols);
            EXPECT_EQ(t.rows, c.rows);
            EXPECT_EQ(data, "");
        }
    }
}

// Each 0xff is doubled and other bytes are untouched. The input ff a ff ff has three 255s, so six
// come out.
TEST(DoorTelnet, DoublesEvery255OnTheWire)
{
    std::string out;
    std::string in = S("\xff"
                       "a\xff\xff");
    telnetescape(bytes(in), in.size(), out);
    EXPECT_EQ(hexbytes(out), hexbytes(S("\xff\xff"
                                        "a\xff\xff\xff\xff")));
}

// ---- keys ----

struct keycase {
    const char *name;
    // Expected output once keymapexpire has run, so lone ESCs and unfinished sequences are
    // settled.
    std::string in, out;   // out: after the ESC wait has passed at the end
    // Passed to keymapinit. When set, byte 127 stays 127 instead of becoming 8; Delete gives 127
    // either way.
    bool keepdel;
};

// Traces: a lone ESC comes out doubled once the wait passes. Every End form becomes ESC [ K. In
// the X10 mouse report, the three bytes after M are dropped with it, so only x is left. In
// "\x1b[1\r", the CR cuts the sequence: the sequence is dropped and the CR goes through as a key.
const keycase KEYCASES[] = {
    {"plain keys pass", "abc\r\t\x01", "abc\r\t\x01", false},
    {"high bytes pass", S("\x82\xff"), S("\x82\xff"), false},
    {"Backspace 127 becomes 8", "\x7f", "\b", false},
    {"--keep-del keeps 127", "\x7f", "\x7f", true},
    {"8 stays 8", "\b", "\b", false},
    {"cursor keys, normal mode", "\x1b[A\x1b[B\x1b[C\x1b[D", "\x1b[A\x1b[B\x1b[C\x1b[D", false},
    {"cursor keys, application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", "\x1b[A\x1b[B\x1b[C\x1b[D", false},
    {"Home, every form", "\x1b[H\x1b[1~\x1b[7~\x1bOH", "\x1b[H\x1b[H\x1b[H\x1b[H", false},
    {"End, every form", "\x1b[F\x1b[4~\x1b[8~\x1bOF\x1b[K", "\x1b[K\x1b[K\x1b[K\x1b[K\x1b[K", false},
    {"Delete is DEL", "\x1b[3~", "\x7f", false},
    {"Delete stays DEL with --keep-del", "\x1b[3~", "\x7f", true},
    {"lone ESC", "\x1b", "\x1b\x1b", false},
    {"two lone ESCs", "\x1b\x1b", "\x1b\x1b\x1b\x1b", false},
    {"lone ESC, then a key sequence", "\x1b\x1b[A", "\x1b\x1b\x1b[A", false},
    {"F1-F4 dropped", "\x1bOP\x1bOQ\x1bOR\x1bOS", "", false},
    {"F5-F12 dropped", "\x1b[15~\x1b[17~\x1b[24~", "", false},
    {"PgUp, PgDn, Insert dropped", "\x1b[5~\x1b[6~\x1b[2~", "", false},
    {"modified keys dropped", "\x1b[1;5A\x1b[3;2~\x1bO5P\x1b[1;3H", "", false},
    {"Linux console F1-F5 dropped", "\x1b[[A\x1b[[E", "", false},
    {"X10 mouse report dropped whole", "\x1b[M !!x", "x", false},
    {"SGR mouse report dropped", "\x1b[<0;12;5M\x1b[<0;12;5m", "", false},
    {"Alt and a key dropped", "\x1bxy", "y", false},
    {"keys around a dropped sequence", "a\x1b[15~b", "ab", false},
    {"a sequence cut by a control byte: the byte is a key", "\x1b[1\r", "\r", false},
    {"a sequence cut by ESC: the new one counts", "\x1b[1\x1b[B", "\x1b[B", false},
    {"an overlong sequence dropped whole",
     "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14A"
     "z",
     "z", false},
    {"ESC [ then the wait: dropped", "\x1b[", "", false},
    {"ESC O then the wait: dropped", "\x1bO", "", false},
};

// Feeds the keys one byte at a time, as a slow caller would. If a sequence is still open at the
// end, it calls keymapexpire as though the ESC wait had passed. The check afterwards makes sure
// every case ends with nothing held back.
std::string translate(const keycase &c)
{
    keymap k;
    keymapinit(k, c.keepdel);
    std::string out;
    for (char b : c.in)
        keymappush(k, static_cast<uint8_t>(b), out);
    if (keymappending(k))
        keymapexpire(k, out);
    EXPECT_FALSE(keymappending(k));
    return out;
}

// Each case gets its own keymap from translate, so one case's pending bytes cannot leak into the
// next.
TEST(DoorKeys, TranslatesToTheSerialLineDialect)
{
    for (const keycase &c : KEYCASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hexbytes(translate(c)), hexbytes(c.out));
    }
}

// ---- charset ----

TEST(DoorCharset, AllBytesMatchTheSystemsCodePage437)
{
    // iconv_open takes the target first and the source second. It returns (iconv_t)-1 on failure,
    // which the next line checks.
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        // Eight bytes is enough, because one UTF-8 character is at most four.
        char in = static_cast<char>(b), want[8];
        char *ip = &in, *op = want;
        size_t il = 1, ol = sizeof want;
        // Converts one byte. iconv moves op forward, so op - want is the length it produced.
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        std::string got;
        uint8_t u = static_cast<uint8_t>(b);
        // Each of the 256 bytes is converted alone and compared with the system's converter,
        // control bytes included.
        cp437toutf8(&u, 1, got);
        EXPECT_EQ(hexbytes(got), hexbytes(std::string(want, static_cast<size_t>(op - want))));
    }
    iconv_close(cd);
}

// Door output converts in bulk as its bytes one by one would: ASCII runs of
// every length between other bytes, across the converter's pieces, onto
// what is already waiting.
TEST(DoorCharset, ABufferConvertsAsItsBytesOneByOne)
{
    // Runs of run % 19 letters, each followed by one other byte. Every third run is followed by
    // 0xff, the next by 0x80 + run % 128, and the next by a control byte below 32. For example,
    // run 4 gives four E's and then 0x84, and run 5 gives five F's and then byte 5. This goes on
    // until there are 5000 bytes.
    std::string door;
    for (int run = 0; door.size() < 5000; run++) {
        door.append(static_cast<size_t>(run % 19), static_cast<char>('A' + run % 26));
        door += static_cast<char>(run % 3 == 0 ? 0xff : run % 3 == 1 ? 0x80 + run % 128 : run % 32);
    }
    // Starting offsets in the middle of the data shift where the runs fall. Both outputs start as
    // "waiting", so each conversion must append to them rather than replace them.
    for (size_t from : {0, 1, 7, 1020}) {
        SCOPED_TRACE(from);
        std::string want = "waiting", got = "waiting";
        // The reference output: the same bytes, fed in one call each.
        for (size_t i = from; i < door.size(); i++)
            cp437toutf8(reinterpret_cast<const uint8_t *>(&door[i]), 1, want);
        // The whole rest of the buffer in a single call.
        cp437toutf8(reinterpret_cast<const uint8_t *>(door.data() + from), door.size() - from, got);
        EXPECT_EQ(got, want);
    }
}

// The 16-byte path against the byte-at-a-time one and the system's
// converter: blocks with a few non-ASCII bytes (copied around) and with many
// (byte by byte) on either side of the count that decides, ASCII runs that
// cross block edges at every offset, every byte repeated across blocks, the
// last 31 bytes (which the fast path leaves to the slow one) and the edges of
// the converter's pieces.
struct bulkcase {
    std::string name;
    std::string door;
};

// Builds the inputs for the fast-path test. Every case is compared against the byte-by-byte
// converter and against cp437utf8.
std::vector<bulkcase> bulkcases()
{
    std::vector<bulkcase> cases;
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    cases.push_back({"all bytes in order", all});
    cases.push_back({"all bytes backwards", std::string(all.rbegin(), all.rend())});
    std::string repeated;
    // Byte b is repeated 17 + b % 33 times, so each run is 17 to 49 bytes long and is never a
    // whole number of 16-byte blocks.
    for (int b = 0; b < 256; b++)
        repeated.append(static_cast<size_t>(17 + b % 33), static_cast<char>(b));
    cases.push_back({"every byte in runs of 17 to 49", repeated});
    std::string runs;
    // For each lead of 0 to 16 x's and each run of 0 to 39 a's: one non-ASCII byte, the a's, and
    // then two more non-ASCII bytes. This puts the ASCII runs at every offset inside a block.
    for (size_t lead = 0; lead < 17; lead++)
        for (size_t run = 0; run < 40; run++)
            runs += std::string(lead, 'x') + "\xc4" + std::string(run, 'a') + "\xdb\xff";
    cases.push_back({"ASCII runs of 0 to 39 at every offset", runs});
    // Because 7 and 16 share no factor, (i * 7 + k) % 16 takes each value 0 to 15 once as i runs
    // over a block. So exactly `many` of each 16 bytes are non-ASCII, and their positions change
    // with k.
    for (int many = 0; many <= 16; many++) {
        std::string block;
        for (int k = 0; k < 48; k++) {
            for (int i = 0; i < 16; i++)
                block += static_cast<char>((i * 7 + k) % 16 < many ? 0x80 + (i * 13 + k) % 128 : 'A' + i);
        }
        cases.push_back({"blocks with " + std::to_string(many) + " non-ASCII bytes of 16", block});
    }
    // A fixed seed makes the inputs the same on every run. next returns bits 16 to 23 of the state
    // as a byte.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, static_cast<uint8_t>(seed >> 16); };
    // Lengths on either side of multiples of 16 and of the other edges named in the comment above,
    // from empty up to 5000 bytes.
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 1343, 1344, 1345, 2688 + 31, 5000}) {
        std::string random, mostlyascii;
        for (size_t i = 0; i < n; i++) {
            random += static_cast<char>(next());
            // One value in seven gets a non-ASCII byte with its top bit forced on, and the rest
            // get 7-bit bytes. Both branches draw more values, so both strings take turns drawing
            // from one generator.
            mostlyascii += static_cast<char>(next() % 7 == 0 ? 0x80 | next() : next() & 0x7f);
        }
        cases.push_back({"random bytes", random});
        cases.push_back({"random text with a non-ASCII byte in seven", mostlyascii});
        cases.push_back({"ASCII only", std::string(n, 'q')});
        cases.push_back({"non-ASCII only", std::string(n, '\xb2')});
    }
    return cases;
}

// ASSERT stops at the first case that differs, so one bad case does not flood the output.
TEST(DoorCharset, TheFastPathMatchesTheByteByByteOneAndTheSystems)
{
    for (const bulkcase &c : bulkcases()) {
        SCOPED_TRACE(c.name + ", " + std::to_string(c.door.size()) + " bytes");
        std::string fast = "waiting", slow = "waiting";
        cp437toutf8(bytes(c.door), c.door.size(), fast);
        // cp437toutf8bytes is the byte-at-a-time path, kept apart so the bulk path can be checked
        // against it.
        cp437toutf8bytes(bytes(c.door), c.door.size(), slow);
        ASSERT_EQ(hexbytes(fast), hexbytes(slow));
        ASSERT_EQ(hexbytes(fast), hexbytes("waiting" + cp437utf8(c.door)));
        // The byte 0xff never appears in UTF-8, so converted output never needs telnet doubling.
        EXPECT_EQ(fast.find('\xff'), std::string::npos);   // nothing for telnet to double
    }
}

// All 256 bytes must survive the trip to UTF-8 and back, so nothing the door can write is lost
// when it is echoed or typed back.
TEST(DoorCharset, EveryCharacterComesBackAsItsByte)
{
    for (int b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        uint8_t u = static_cast<uint8_t>(b);
        std::string text, back;
        cp437toutf8(&u, 1, text);
        // Zero-initialised: a decoder with no partial sequence pending.
        utf8reader r = {};
        for (char c : text)
            utf8tocp437(r, static_cast<uint8_t>(c), back);
        EXPECT_EQ(hexbytes(back), hexbytes(std::string(1, static_cast<char>(b))));
    }
}

struct utf8case {
    const char *name;
    std::string in, out;
};

// Traces: é (U+00E9) comes back as 130. In the Latin-1 case, 0xE9 opens a three-byte sequence; the
// 't' cuts it, so the sequence is dropped and the 't' is kept. Both overlong forms, C0 AE and E0
// 80 AE, are dropped whole.
const utf8case UTF8CASES[] = {
    {"é is 130", "\xc3\xa9", "\x82"},
    {"frame and block characters", "\xe2\x94\x8c\xe2\x96\x88", "\xda\xdb"},
    {"no byte for €: dropped",
     "a\xe2\x82\xac"
     "b",
     "ab"},
    {"no byte for a smiley: dropped, not made a control", "\xe2\x98\xba", ""},
    {"four-byte character dropped", "\xf0\x9f\x98\x80z", "z"},
    {"stray continuation byte dropped", "\x80z", "z"},
    {"overlong form dropped", "\xc0\xae\xe0\x80\xae", ""},
    {"surrogate dropped", "\xed\xa0\x80", ""},
    {"a cut sequence is dropped, the next byte kept",
     "\xe2\x94"
     "a",
     "a"},
    {"bytes no UTF-8 has dropped",
     "\xf8\xff"
     "a",
     "a"},
    {"Latin-1 é from a wrong terminal dropped", "\xe9t", "t"},
};

// Each case gets a fresh reader, so an unfinished sequence cannot carry into the next one.
TEST(DoorCharset, Utf8KeysBecomeCodePage437)
{
    for (const utf8case &c : UTF8CASES) {
        SCOPED_TRACE(c.name);
        utf8reader r = {};
        std::string out;
        for (char b : c.in)
            utf8tocp437(r, static_cast<uint8_t>(b), out);
        EXPECT_EQ(hexbytes(out), hexbytes(c.out));
    }
}

// "ANSIX" and "ANS" being false shows that whole names are matched, not prefixes or anything
// containing a known name. The empty name counts as not a BBS terminal.
TEST(DoorCharset, TellsBbsTerminalsFromTheRest)
{
    const std::pair<const char *, bool> cases[] = {
        {"ANSI", true},           {"ansi-bbs", true}, {"PC-ANSI", true}, {"SyncTERM", true},        {"NETRUNNER", true},
        {"qodem", true},          {"MTERM", true},    {"xterm", false},  {"xterm-256color", false}, {"screen", false},
        {"tmux-256color", false}, {"linux", false},   {"vt100", false},  {"putty", false},          {"", false},
        {"ANSIX", false},         {"ANS", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(bbsterminal(c.first), c.second);
    }
}

// ---- DOOR32.SYS ----

TEST(DoorDropFile, ElevenCrlfLines)
{
    // The address is written on two lines. The 5, the 30 and the 3 land on the second, ninth and
    // eleventh lines, and every line ends in CR LF, including the last one.
    EXPECT_EQ(door32sys(5, "doorlisten", "127.0.0.1:40000", 30, 3),
              "2\r\n5\r\n0\r\ndoorlisten\r\n0\r\n127.0.0.1:40000\r\n127.0.0.1:40000\r\n0\r\n"
              "30\r\n1\r\n3\r\n");
}

// ---- command line ----

struct optcase {
    std::vector<const char *> args;
    optresult result;
};

TEST(DoorOptions, AcceptsWhatTheHelpSaysAndRefusesTheRest)
{
    // "{dropfile}" is refused without --dropdir, but the case that gives --dropdir passes. "-1"
    // followed by "--" with no command is refused, as are out-of-range values such as port 70000,
    // 0 nodes or 0 idle minutes.
    const optcase cases[] = {
        {{"--", "door"}, OPT_RUN},
        {{"door", "x"}, OPT_RUN},
        {{"-p", "0", "-b", "::1", "-n", "3", "-1", "--raw", "--", "door"}, OPT_RUN},
        {{"--charset", "utf8", "--esc-wait", "100", "--keep-del", "door"}, OPT_RUN},
        {{"--idle", "5", "--time-limit", "60", "--dropdir", "/tmp", "--", "d", "{dropfile}"}, OPT_RUN},
        {{"--help"}, OPT_HELP},
        {{"-h", "--", "door"}, OPT_HELP},
        {{}, OPT_BAD},
        {{"-p", "70000", "door"}, OPT_BAD},
        {{"-p", "x", "door"}, OPT_BAD},
        {{"-p"}, OPT_BAD},
        {{"-n", "0", "door"}, OPT_BAD},
        {{"--charset", "latin1", "door"}, OPT_BAD},
        {{"--idle", "0", "door"}, OPT_BAD},
        {{"--bogus", "door"}, OPT_BAD},
        {{"-1", "--"}, OPT_BAD},
        {{"--", "door", "{dropfile}"}, OPT_BAD},
    };
    for (const optcase &c : cases) {
        // The program name comes first, because parseoptions takes argc and argv as main gets
        // them.
        std::vector<const char *> argv = {"doorlisten"};
        std::string line;
        for (const char *a : c.args) {
            argv.push_back(a);
            line += std::string(a) + " ";
        }
        SCOPED_TRACE(line);
        options o;
        std::string why;
        EXPECT_EQ(parseoptions(static_cast<int>(argv.size()), argv.data(), o, why), c.result);
        // Only a refusal has to give a reason; the other results may leave why empty.
        if (c.result == OPT_BAD) {
            EXPECT_NE(why, "");
        }
    }
}

// The trailing "-p" comes after "--", so it goes to the door's command and is not read as an
// option.
TEST(DoorOptions, ReadsValues)
{
    const char *argv[] = {"doorlisten", "-p",         "0",  "-b",     "::1",       "-n",
                          "3",          "--esc-wait", "80", "--idle", "2",         "--time-limit",
                          "3",          "-u",         "--", "regina", "door.rexx", "-p"};
    options o;
    std::string why;
    // 18 is the number of words in argv.
    ASSERT_EQ(parseoptions(18, argv, o, why), OPT_RUN);
    EXPECT_EQ(o.port, 0u);
    EXPECT_EQ(o.binds, std::vector<std::string>{"::1"});
    EXPECT_EQ(o.nodes, 3u);
    EXPECT_EQ(o.session.escwait, 80);
    // --idle 2 is given in minutes and stored in milliseconds: 2 x 60000 = 120000. The same holds
    // for the time limit: 3 becomes 180000.
    EXPECT_EQ(o.session.idle, 120000);
    EXPECT_EQ(o.session.timelimit, 180000);
    // "-u" is the option that sets CHARSET_UTF8 here.
    EXPECT_EQ(o.session.charset, CHARSET_UTF8);
    EXPECT_EQ(o.command, (std::vector<std::string>{"regina", "door.rexx", "-p"}));
}

// The descriptor, 7, is appended only when no known placeholder appears in the words. "{fd}{fd}"
// becomes "77", so every occurrence inside a word is replaced. "{FD}" is not a placeholder: it
// stays as it is, and 7 is appended.
TEST(DoorOptions, PlaceholdersOrTheDescriptorAppended)
{
    using v = std::vector<std::string>;
    const std::pair<v, v> cases[] = {
        {{"regina", "door.rexx"}, {"regina", "door.rexx", "7"}},
        {{"regina", "door.rexx", "{fd}", "MIXED"}, {"regina", "door.rexx", "7", "MIXED"}},
        {{"door", "MIXED", "{fd}"}, {"door", "MIXED", "7"}},
        {{"door", "--node={node}", "{dropfile}"}, {"door", "--node=2", "/d/node2/DOOR32.SYS"}},
        {{"door", "{fd}{fd}", "{node}"}, {"door", "77", "2"}},
        {{"door", "{FD}"}, {"door", "{FD}", "7"}},
        {{"door", "{user}", "{cols}x{rows}"}, {"door", "bob", "80x25"}},
        {{"door", "--from={addr}", "{door}"}, {"door", "--from=192.0.2.7", "demo"}},
    };
    for (const auto &c : cases) {
        // The last word of the input names the case in the trace.
        SCOPED_TRACE(c.first.back());
        EXPECT_EQ(doorcommand(c.first, {7, 2, "/d/node2/DOOR32.SYS", "bob", 80, 25, "192.0.2.7", "demo"}), c.second);
    }
}

// Characters outside letters, digits, '.', '-', '_' and ':' become '_'. For example, "$(rm -rf
// ~);`id`" has 16 characters and gives "__rm_-rf_____id_". Names are cut to 32 characters. Only a
// leading '-' is changed, so "--" gives "_-". "." and ".." are replaced whole, but "..." is kept.
TEST(DoorOptions, CallerNamesAreSafeInCommandsAndDropFiles)
{
    const std::pair<const char *, const char *> cases[] = {
        {"bob", "bob"},
        {"a.b-c_d", "a.b-c_d"},
        {"x\r\n0\r\n", "x__0__"},                   // no extra DOOR32.SYS lines
        {"$(rm -rf ~);`id`", "__rm_-rf_____id_"},   // nothing for a shell
        {"127.0.0.1:4000", "127.0.0.1:4000"},
        {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
        {"-rf", "_rf"},   // not an option to the door
        {"--", "_-"},
        {".", "_"},   // not a folder of a path
        {"..", "__"},
        {"...", "..."},
        {"a-", "a-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(safename(c.first), c.second);
    }
}

// ESC, '[' and BEL each become '_', so "\x1b[2J\x07" gives "__2J_". Longer texts are cut to 160
// characters.
TEST(DoorOptions, OutsideTextsInTheLogHaveNoControls)
{
    EXPECT_EQ(logsafe("Socket error: \x1b[2J\x07"
                      "banner"),
              "Socket error: __2J_banner");
    EXPECT_EQ(logsafe(std::string(500, 'x')).size(), 160u);
}

// The telnet port together with --ssh-port turns both listeners on, while --ssh-port alone turns
// telnet off. "file:" with no path, any scheme other than file, and an empty value are refused,
// and so are --fd and an SSH port together.
TEST(DoorOptions, SshOptions)
{
    const char *both[] = {"doorlisten", "-p", "23", "--ssh-port", "22", "--ssh-auth", "file:/etc/u", "--", "door"};
    options o;
    std::string why;
    ASSERT_EQ(parseoptions(9, both, o, why), OPT_RUN);
    EXPECT_TRUE(o.telnet);
    EXPECT_TRUE(o.ssh);
    EXPECT_EQ(o.sshport, 22u);
    EXPECT_EQ(o.sshauthfile, "/etc/u");
    const char *sshonly[] = {"doorlisten", "--ssh-port", "0", "--state-dir", "/s", "door"};
    options p;
    ASSERT_EQ(parseoptions(6, sshonly, p, why), OPT_RUN);
    EXPECT_FALSE(p.telnet);
    EXPECT_EQ(p.statedir, "/s");
    for (const char *bad : {"file:", "closed", ""}) {
        const char *argv[] = {"doorlisten", "--ssh-auth", bad, "door"};
        options q;
        EXPECT_EQ(parseoptions(4, argv, q, why), OPT_BAD) << bad;
    }
    const char *fdssh[] = {"doorlisten", "--fd", "3", "--ssh-port", "22", "door"};
    options r;
    EXPECT_EQ(parseoptions(6, fdssh, r, why), OPT_BAD);
}

// Comment lines and blank lines are skipped, and a trailing CR is removed. On a key line, only the
// key blob is kept: the type and the trailing comment are dropped. The line is split at its first
// colon, so "x:y:z" keeps "y:z" as the secret. A bad line is reported by its number.
TEST(DoorAuthFile, PasswordHashesAndKeys)
{
    std::vector<authentry> e;
    std::string why;
    ASSERT_TRUE(parseauth("# callers\n\ndave:$6$salt$hash\r\nerin:ssh-ed25519 AAAAC3Nz erin@home\n"
                          "x:y:z\n",
                          e, why))
        << why;
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].user, "dave");
    EXPECT_EQ(e[0].secret, "$6$salt$hash");
    EXPECT_FALSE(e[0].key);
    EXPECT_EQ(e[1].user, "erin");
    EXPECT_EQ(e[1].secret, "AAAAC3Nz");
    EXPECT_TRUE(e[1].key);
    EXPECT_EQ(e[2].secret, "y:z");
    for (const char *bad : {"nocolon\n", ":secret\n", "user:\n"}) {
        std::vector<authentry> f;
        EXPECT_FALSE(parseauth(bad, f, why)) << bad;
        EXPECT_NE(why.find("line 1"), std::string::npos);
    }
}

// ---- the relay ----

// A session with telnet on and our offers taken off the caller's output;
// like the platform loop, it starts the door the session asks for at once.
// One door unless the config names more.
sessionconfig onedoor(sessionconfig cfg = {})
{
    // An empty door list gets the code "demo" and a single entry, so every relay has a door to
    // start.
    if (cfg.doors.empty()) {
        cfg.codes = {"demo"};
        cfg.doors = {{"The demo door", 0, 0}};
    }
    return cfg;
}

// A sessiondriver whose session has been begun, with its offers sent, before each test starts.
struct relay : sessiondriver {
    explicit relay(sessionconfig cfg = {})
    {
        sessionbegin(s, onedoor(cfg), now);
        // The offers must lead the caller's output. sessionwrote marks them as sent, so screen()
        // later returns only what follows them.
        if (cfg.telnet && cfg.negotiate) {
            EXPECT_EQ(hexbytes(s.tocaller.substr(0, OFFERS.size())), hexbytes(OFFERS));
            sessionwrote(s, OFFERS.size(), now);
        }
        start();
    }
};

// A WILL for the terminal type, then its subnegotiation naming the type, as in the "type" terminal
// case.
const std::string TTYPE_XTERM = S("\xff\xfb\x18\xff\xfa\x18\x00xterm\xff\xf0");
const std::string TTYPE_ANSI = S("\xff\xfb\x18\xff\xfa\x18\x00"
                                 "ANSI\xff\xf0");
// The request sent once the caller says WILL for the type, as in "WILL TTYPE after our DO: SEND".
const std::string SEND_TTYPE = S("\xff\xfa\x18\x01\xff\xf0");

struct relaycase {
    const char *name;
    std::string hello;    // the caller's negotiation
    std::string door;     // door output
    std::string screen;   // what the caller gets for it
    std::string typed;    // the caller's keys
    std::string keys;     // what the door gets
};

// For xterm, \xda\xc4\xbf become box characters in UTF-8 and \xff becomes U+00A0. The typed é
// comes back as 130, 127 becomes Backspace 8, and CR LF becomes CR. For ANSI, the caller's ff ff
// is undoubled to one ff, Delete gives 127, and CR NUL gives CR. In the third case, the refused
// option 5 and F5 produce no key.
const relaycase RELAYCASES[] = {
    {"xterm: UTF-8 both ways", TTYPE_XTERM, S("\xda\xc4\xbf \x82\xff"),
     "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xc3\xa9\xc2\xa0", "\xc3\xa9\x7f\r\n", S("\x82\b\r")},
    {"ANSI: code page 437 as is, 255 doubled", TTYPE_ANSI, S("\xda\xff\x1b[2J"), S("\xda\xff\xff\x1b[2J"),
     S("\x82\xff\xff\x1b[3~\r\0"), S("\x82\xff\x7f\r")},
    {"xterm: keys through telnet and translator", TTYPE_XTERM, "", "", S("\x1bOA\xff\xfb\x05\x1b[15~\x1b[1~x"),
     S("\x1b[A\x1b[Hx")},
};

TEST(DoorRelay, CarriesBothDirectionsByteForByte)
{
    for (const relaycase &c : RELAYCASES) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            relay r;
            r.caller(c.hello, chunk);
            std::string negotiation = r.screen();
            // After the caller's hello, the first thing the relay sends is the request for the
            // type.
            EXPECT_EQ(negotiation.substr(0, SEND_TTYPE.size()), SEND_TTYPE);
            r.door(c.door);
            EXPECT_EQ(hexbytes(r.screen()), hexbytes(c.screen));
            r.caller(c.typed, chunk);
            std::string refused = r.screen();   // answers to the caller's requests only
            // Only refusal bytes for option 5 may appear; anything else would be door output or an
            // extra answer.
            EXPECT_EQ(refused.find_first_not_of(S("\xff\xfe\x05")), std::string::npos);
            EXPECT_EQ(hexbytes(r.keys()), hexbytes(c.keys));
        }
    }
}

// The driver's clock starts at 1000 ms, as the deadlines in these tests show. The wait for the
// terminal type ends at 1000 + 1000 = 2000.
TEST(DoorRelay, NoTerminalTypeWithinOneSecondGivesCodePage437)
{
    relay r;
    r.caller("a");
    EXPECT_FALSE(r.s.doorrunning);   // the door waits for the negotiation
    EXPECT_EQ(r.keys(), "");
    EXPECT_EQ(sessiondeadline(r.s), 2000);
    r.at(1999);
    EXPECT_FALSE(r.s.doorrunning);
    r.at(2000);
    EXPECT_TRUE(r.s.doorrunning);
    EXPECT_EQ(r.keys(), "a");   // the keys typed meanwhile
    r.door(S("\xda"));
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\xda")));
    EXPECT_STREQ(sessioncharsetname(r.s), "cp437");
}

TEST(DoorRelay, TheWindowToldWithinTheNegotiationFillsColsAndRows)
{
    relay r;
    // The window pairs 00 84 and 00 32 give 132 x 50. The door still waits, because the type has
    // not come yet.
    r.caller(S("\xff\xfb\x1f\xff\xfa\x1f\x00\x84\x00\x32\xff\xf0"));
    EXPECT_FALSE(r.s.doorrunning);
    r.caller(TTYPE_XTERM);
    EXPECT_TRUE(r.s.doorrunning);
    unsigned cols, rows;
    sessionwindow(r.s, cols, rows);
    EXPECT_EQ(cols, 132u);
    EXPECT_EQ(rows, 50u);
    // With no login, the caller is named "guest".
    EXPECT_EQ(r.s.user, "guest");
}

TEST(DoorRelay, ARefusedTerminalTypeGivesCodePage437AtOnce)
{
    relay r;
    r.caller(S("\xff\xfc\x18"));
    r.door(S("\xda"));
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\xda")));
}

// The ANSI type would pick code page 437, but the configured charset takes precedence. screen()
// throws away the negotiation output first.
TEST(DoorRelay, ChosenCharsetWinsOverTheTerminalType)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_UTF8;
    relay r(cfg);
    r.caller(TTYPE_ANSI);
    r.screen();
    r.door(S("\xda"));
    EXPECT_EQ(hexbytes(r.screen()), hexbytes("\xe2\x94\x8c"));
}

// With telnet off, nothing is offered, 0xff is not doubled on the way out, and the caller's IAC
// bytes reach the door as keys.
TEST(DoorRelay, RawCallersGetNoTelnet)
{
    sessionconfig cfg;
    cfg.telnet = false;
    relay r(cfg);
    EXPECT_EQ(r.screen(), "");
    r.door(S("\xff\r\n"));
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\xff\r\n")));
    r.caller(S("\xff\xfd\x01\r\n"));
    EXPECT_EQ(hexbytes(r.keys()), hexbytes(S("\xff\xfd\x01\r\n")));
}

TEST(DoorRelay, ALoneEscWaitsForTheEscWaitOnly)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.escwait = 50;
    relay r(cfg);
    r.caller("\x1b");
    // The ESC arrives at 1000 and the wait is 50 ms, so it ends at 1050.
    EXPECT_EQ(sessiondeadline(r.s), 1050);
    r.at(1049);
    EXPECT_EQ(r.keys(), "");
    r.at(1050);
    EXPECT_EQ(r.keys(), "\x1b\x1b");
    // -1 means nothing is waiting for time.
    EXPECT_EQ(sessiondeadline(r.s), -1);
    // A sequence whose bytes come within the wait is one key.
    r.caller("\x1b");
    r.at(1090);
    r.caller("[A");
    r.at(1200);
    EXPECT_EQ(r.keys(), "\x1b[A");
}

TEST(DoorRelay, IdleCallerIsToldAndHungUp)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.idle = 60000;
    relay r(cfg);
    r.at(30000);
    r.caller("x");
    // The key at 30000 restarts the idle clock: 30000 + 60000 = 90000.
    EXPECT_EQ(sessiondeadline(r.s), 90000);
    r.at(89999);
    EXPECT_FALSE(r.s.closecaller);
    r.at(90000);
    EXPECT_TRUE(r.s.closecaller);
    EXPECT_EQ(r.screen(), "\r\nIdle time limit reached.\r\n");
    EXPECT_TRUE(r.s.closeport);   // the door is no longer read
}

TEST(DoorRelay, IdleCountsKeysNotProtocolBytes)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.idle = 60000;
    relay r(cfg);
    // NOP, AYT, a negotiation and an empty subnegotiation keep no one on.
    for (int64_t t : {20000, 40000, 59000}) {
        r.at(t);
        r.caller(S("\xff\xf1\xff\xf6\xff\xfd\x63\xff\xfa\x18\xff\xf0"));
    }
    // None of these bytes counts as a key, so idle runs from the start: 1000 + 60000 = 61000.
    EXPECT_EQ(sessiondeadline(r.s), 61000);
    r.at(61000);
    EXPECT_TRUE(r.s.closecaller);
}

// At a limit or a stop the door is no longer read and the caller is gone
// within SESSION_HANGUPMAX, though the door floods and the caller reads
// nothing.
TEST(DoorRelay, LimitsHangUpWhateverTheDoorAndTheCallerDo)
{
    // at is the moment the limit falls due: 1000 + 60000 for idle, 1000 + 120000 for the time
    // limit, and 4999 + 1 when sessionstop is called for the stop case.
    struct limitcase {
        const char *name;
        int64_t idle, timelimit;
        bool stop;
        int64_t at;   // when the limit is reached
    };
    const limitcase cases[] = {
        {"idle", 60000, 0, false, 61000},
        {"time limit", 0, 120000, false, 121000},
        {"stop", 0, 0, true, 5000},
    };
    for (const limitcase &c : cases) {
        SCOPED_TRACE(c.name);
        sessionconfig cfg;
        cfg.charset = CHARSET_CP437;
        cfg.idle = c.idle;
        cfg.timelimit = c.timelimit;
        relay r(cfg);
        r.at(c.at - 1);
        // Fills the output to its bound; the caller never acknowledges any of it.
        r.door(std::string(SESSION_OUTMAX, 'x'));   // the caller reads none of it
        if (c.stop)
            sessionstop(r.s, r.now + 1);
        r.at(c.at);
        EXPECT_TRUE(r.s.closecaller);
        EXPECT_TRUE(r.s.closeport);
        EXPECT_FALSE(sessionwantsdoor(r.s));
        // The hang-up is due SESSION_HANGUPMAX after the limit, even though output is still
        // waiting.
        EXPECT_EQ(sessiondeadline(r.s), c.at + SESSION_HANGUPMAX);
        r.at(c.at + SESSION_HANGUPMAX - 1);
        EXPECT_FALSE(sessionhangupdue(r.s, r.now));
        r.at(c.at + SESSION_HANGUPMAX);
        EXPECT_TRUE(sessionhangupdue(r.s, r.now));
    }
}

TEST(DoorRelay, TimeLimitWarnsAMinuteAheadThenHangsUp)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.timelimit = 120000;
    relay r(cfg);
    r.caller("x");
    // The warning comes a minute before the end: 1000 + 120000 - 60000 = 61000.
    EXPECT_EQ(sessiondeadline(r.s), 61000);
    r.at(60999);
    EXPECT_EQ(r.screen(), "");
    r.at(61000);
    EXPECT_EQ(r.screen(), "\r\nOne minute left.\r\n");
    EXPECT_EQ(sessiondeadline(r.s), 121000);
    r.at(120999);
    EXPECT_FALSE(r.s.closecaller);
    r.at(121000);
    EXPECT_TRUE(r.s.closecaller);
    EXPECT_EQ(r.screen(), "\r\nTime limit reached.\r\n");
    // The time limit gets its own reason, separate from idle.
    EXPECT_EQ(r.s.reason, END_TIMELIMIT);
}

TEST(DoorRelay, ACallerNotReadingIsDroppedAfterAMinute)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    r.door("screen");
    r.at(20000);
    // Acknowledging any bytes restarts the minute, so the caller is dropped at 20000 + 60000 =
    // 80000 and not at 61000.
    sessionwrote(r.s, 2, r.now);   // some went out: the minute starts again
    r.at(79999);
    EXPECT_FALSE(r.s.callergone);
    r.at(80000);
    EXPECT_TRUE(r.s.callergone);
    EXPECT_TRUE(r.s.closeport);
    // Output that was not sent is thrown away once the caller is gone.
    EXPECT_EQ(r.s.tocaller, "");
}

TEST(DoorRelay, HangUpReachesTheDoorThenSignalsFollow)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    sessioncallergone(r.s, r.now);
    EXPECT_TRUE(r.s.closeport);
    EXPECT_EQ(r.s.signal, DOORSIG_NONE);
    // The hang-up signal comes 10 s after the caller leaves (1000 + 10000 = 11000), and the kill
    // comes 5 s after that, at 16000. The signal is reset to NONE each time to show that it is
    // raised once per step.
    r.at(10999);
    EXPECT_EQ(r.s.signal, DOORSIG_NONE);
    r.at(11000);
    EXPECT_EQ(r.s.signal, DOORSIG_HANGUP);
    r.s.signal = DOORSIG_NONE;
    r.at(15999);
    EXPECT_EQ(r.s.signal, DOORSIG_NONE);
    r.at(16000);
    EXPECT_EQ(r.s.signal, DOORSIG_KILL);
    r.s.signal = DOORSIG_NONE;
    // The status is only passed in; after the exit the session is finished and has no deadline
    // left.
    sessiondoorexit(r.s, 137, r.now);
    EXPECT_TRUE(sessionfinished(r.s));
    EXPECT_EQ(sessiondeadline(r.s), -1);
}

TEST(DoorRelay, ADoorThatEndsInTimeGetsNoSignal)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    sessioncallergone(r.s, r.now);
    r.at(5000);
    // The door exits at 5000, before the hang-up signal would be due at 11000, so no signal is
    // ever raised.
    sessiondoorexit(r.s, 0, r.now);
    r.at(20000);
    EXPECT_EQ(r.s.signal, DOORSIG_NONE);
    EXPECT_TRUE(sessionfinished(r.s));
}

TEST(DoorRelay, TheDoorsEndHangsUpAfterItsLastWords)
{
    relay r;
    r.caller(S("\xff\xfc\x18"));
    r.screen();
    r.door("bye");
    // An exit at 4000 is 3000 ms after the start.
    r.at(4000);   // after the time in which an end counts as a failed start
    sessiondoorexit(r.s, 3, r.now);
    EXPECT_TRUE(r.s.closecaller);
    EXPECT_FALSE(sessionfinished(r.s));
    EXPECT_EQ(r.screen(), "bye");
    // The line stays up a moment after the last byte, for clients that
    // would drop what they have not shown yet.
    EXPECT_FALSE(sessionhangupdue(r.s, r.now));
    // The caller is closed only SESSION_LINGER after now; until then the session is not finished.
    EXPECT_EQ(sessiondeadline(r.s), r.now + SESSION_LINGER);
    EXPECT_TRUE(sessionhangupdue(r.s, r.now + SESSION_LINGER));
    sessioncallergone(r.s, r.now);
    EXPECT_TRUE(sessionfinished(r.s));
    EXPECT_EQ(r.s.doorstatus, 3);
    EXPECT_EQ(r.s.reason, END_DOOREXIT);
}

TEST(DoorRelay, StopTellsTheCallerAndHangsUpTheDoor)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    // Stop signals the door at once and kills it 5 s later: 1000 + 5000 = 6000.
    sessionstop(r.s, r.now);
    EXPECT_EQ(r.s.signal, DOORSIG_HANGUP);
    EXPECT_TRUE(r.s.closecaller);
    EXPECT_EQ(r.screen(), "\r\nThe system is going down.\r\n");
    r.s.signal = DOORSIG_NONE;
    r.at(5999);
    EXPECT_EQ(r.s.signal, DOORSIG_NONE);
    r.at(6000);
    EXPECT_EQ(r.s.signal, DOORSIG_KILL);
}

TEST(DoorRelay, HoldsBackTheCallerWhileTheDoorOrTheCallerIsBehind)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    // SESSION_INMAX bytes of unread keys stop the relay from reading the caller; reading them with
    // r.keys() lets it read again.
    r.caller(std::string(SESSION_INMAX - 1, 'k'));   // keys the door has not read
    EXPECT_TRUE(sessionwantscaller(r.s));
    r.caller("k");
    EXPECT_FALSE(sessionwantscaller(r.s));
    r.keys();
    EXPECT_TRUE(sessionwantscaller(r.s));
    // Telnet's answers to a caller who reads nothing fill its output.
    std::string asks;
    // Each DO for an unknown option gets a three-byte refusal, so OUTMAX / 3 requests give exactly
    // OUTMAX / 3 x 3 bytes of replies. One more request stops the caller from being read.
    for (size_t i = 0; i < SESSION_OUTMAX / 3; i++)
        asks += S("\xff\xfd\x63");
    r.caller(asks);
    EXPECT_EQ(r.s.tocaller.size(), SESSION_OUTMAX / 3 * 3);
    r.caller(S("\xff\xfd\x63"));
    EXPECT_FALSE(sessionwantscaller(r.s));
    r.screen();
    EXPECT_TRUE(sessionwantscaller(r.s));
}

TEST(DoorRelay, HoldsBackTheDoorWhileTheCallerIsBehind)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    relay r(cfg);
    // Door output is read until OUTMAX bytes are waiting; sending one byte frees room for more.
    r.door(std::string(SESSION_OUTMAX - 1, 'x'));
    EXPECT_TRUE(sessionwantsdoor(r.s));
    r.door("x");
    EXPECT_FALSE(sessionwantsdoor(r.s));
    sessionwrote(r.s, 1, r.now);
    EXPECT_TRUE(sessionwantsdoor(r.s));
}

}   // namespace

// ---- a call: the menu, door starts and ends, RLogin, why it ended ----

namespace {

// Two doors with the codes demo and lord, and a fixed charset, so the menu comes up at once
// without waiting for the type.
sessionconfig twodoors()
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.codes = {"demo", "lord"};
    cfg.doors = {{"The demo door", 0, 4}, {"Legend", 1, 0}};
    return cfg;
}

}   // namespace

TEST(DoorCall, TheMenuStartsADoorAndComesBackWhenItEnds)
{
    relay r(twodoors());
    EXPECT_EQ(r.s.phase, PHASE_MENU);
    std::string menu = r.screen();
    EXPECT_NE(menu.find("The demo door"), std::string::npos);
    EXPECT_NE(menu.find("Legend"), std::string::npos);
    // "2" and Enter pick the second door.
    r.caller("2\r");
    ASSERT_TRUE(r.s.doorrunning);
    EXPECT_EQ(r.s.door, 1);
    r.caller("k");
    EXPECT_EQ(r.keys(), "k");
    r.at(10000);
    sessiondoorexit(r.s, 0, r.now);
    EXPECT_FALSE(r.s.closecaller);
    EXPECT_EQ(r.s.phase, PHASE_MENU);
    // The door's port is closed again when it ends, while the caller stays connected in the menu.
    EXPECT_TRUE(r.s.closeport);
    EXPECT_NE(r.screen().find("The demo door"), std::string::npos);
    // The highlight is on door 1, so Up moves it to door 0.
    r.caller("\x1b[A\r");   // the highlight was on the door just left
    ASSERT_TRUE(r.s.doorrunning);
    EXPECT_EQ(r.s.door, 0);
    r.at(20000);
    sessiondoorexit(r.s, 0, r.now);
    r.caller("q");
    EXPECT_TRUE(r.s.closecaller);
    // In the menu, "q" ends the call, counted as the caller's hang-up.
    EXPECT_EQ(r.s.reason, END_HANGUP);
}

TEST(DoorCall, AFullDoorKeepsTheCallerInTheMenu)
{
    relay r(twodoors());
    r.screen();
    // Because start() is not called, the chosen door stays wanted, which lets the full case be
    // tested.
    sessioncaller(r.s, bytes("1\r"), 2, r.now);   // no start(): the loop finds it full
    ASSERT_EQ(r.s.wantdoor, 0);
    sessiondoorfull(r.s, r.now);
    EXPECT_EQ(r.s.phase, PHASE_MENU);
    EXPECT_NE(r.screen().find(MENU_FULL_TEXT), std::string::npos);
    EXPECT_FALSE(r.s.closecaller);
    // The one door full: told, and hung up.
    sessionconfig one;
    one.charset = CHARSET_CP437;
    session s;
    sessionbegin(s, onedoor(one), 0);
    ASSERT_EQ(s.wantdoor, 0);
    // With only one door and no menu to go back to, a full door is told to the caller and the call
    // ends as END_BUSY.
    sessiondoorfull(s, 0);
    EXPECT_TRUE(s.closecaller);
    EXPECT_EQ(s.reason, END_BUSY);
    EXPECT_NE(s.tocaller.find(MENU_FULL_TEXT), std::string::npos);
}

struct failcase {
    const char *name;
    bool menu;
    int64_t after;   // ms from the start to the end
    bool keyed;
    int status;
    bool failed;
    endreason reason;   // with one door
};

// A door counts as failed only if it exits with a non-zero status within SESSION_FAILWAIT and
// before any key is typed. In the menu, the call goes on, so it has no reason yet.
const failcase FAILCASES[] = {
    {"ends at once, unhappy", false, 100, false, 127, true, END_DOORFAILED},
    {"ends at once, unhappy, in the menu", true, 100, false, 1, true, END_NONE},
    {"ends at once, content", false, 100, false, 0, false, END_DOOREXIT},
    {"unhappy after a key", false, 100, true, 1, false, END_DOOREXIT},
    {"unhappy after 2 s", false, SESSION_FAILWAIT, false, 1, false, END_DOOREXIT},
};

TEST(DoorCall, ADoorThatCannotStartIsSaidSo)
{
    for (const failcase &c : FAILCASES) {
        SCOPED_TRACE(c.name);
        // The lambda is called at once to build a one-door config with a fixed charset.
        relay r(c.menu ? twodoors() : onedoor([] {
            sessionconfig cfg;
            cfg.charset = CHARSET_CP437;
            return cfg;
        }()));
        // Enter picks the highlighted door, which is the first one.
        if (c.menu)
            r.caller("\r");
        r.screen();
        ASSERT_TRUE(r.s.doorrunning);
        if (c.keyed)
            r.caller("x");
        r.at(r.now + c.after);
        sessiondoorexit(r.s, c.status, r.now);
        EXPECT_EQ(r.s.doorfailed, c.failed);
        EXPECT_EQ(r.screen().find(FAILED_TEXT) != std::string::npos, c.failed);
        EXPECT_EQ(r.s.reason, c.reason);
        EXPECT_EQ(r.s.closecaller, !c.menu);
        EXPECT_EQ(r.s.phase, c.menu ? PHASE_MENU : PHASE_END);
    }
}

TEST(DoorCall, EachEndHasItsReason)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_CP437;
    cfg.idle = 60000;
    struct endcase {
        const char *name;
        void (*end)(relay &);
        endreason reason;
        const char *said;
    };
    const endcase cases[] = {
        {"hang-up", [](relay &r) { sessioncallergone(r.s, r.now); }, END_HANGUP, ""},
        {"idle", [](relay &r) { r.at(r.now + 60000); }, END_IDLE, IDLE_TEXT},
        {"stalled",
         [](relay &r) {
             // The stall clock starts here, because the caller never acknowledges this output.
             r.door("x");   // never read: the stall clock runs from here
             r.at(r.now + SESSION_STALL / 2);
             // The key comes halfway through the stall time, so idle never falls due first.
             r.caller("k");   // the caller still types: not idle
             r.at(r.now + SESSION_STALL / 2);
         },
         END_STALLED, ""},
        {"shutdown", [](relay &r) { sessionstop(r.s, r.now); }, END_SHUTDOWN, DOWN_TEXT},
        {"kicked", [](relay &r) { sessionkick(r.s, "Bye now.", r.now); }, END_KICKED, "\r\nBye now.\r\n"},
        {"door-exit",
         [](relay &r) {
             r.at(r.now + 5000);
             sessiondoorexit(r.s, 4, r.now);
         },
         END_DOOREXIT, ""},
    };
    for (const endcase &c : cases) {
        SCOPED_TRACE(c.name);
        relay r(cfg);
        c.end(r);
        EXPECT_EQ(r.s.reason, c.reason);
        EXPECT_EQ(r.s.tocaller, c.said);
        EXPECT_TRUE(r.s.closecaller);
        // A later cause does not overwrite the first.
        sessioncallergone(r.s, r.now);
        EXPECT_EQ(r.s.reason, c.reason);
    }
    EXPECT_STREQ(endreasonname(END_DOORFAILED), "door-failed");
    EXPECT_STREQ(endreasonname(END_TIMELIMIT), "time-limit");
}

// The two-door config with RLogin instead of telnet, and the charset left to follow the terminal.
sessionconfig rloginconfig()
{
    sessionconfig cfg = twodoors();
    cfg.charset = CHARSET_AUTO;
    cfg.telnet = false;
    cfg.rlogin = true;
    return cfg;
}

// A 12-byte RLogin window message: ff ff s s, then rows 00 18 = 24, cols 00 50 = 80, and two zero
// words.
const std::string RLWINDOW = S("\xff\xffss\x00\x18\x00\x50\x00\x00\x00\x00");

TEST(DoorCall, RloginLogsInAndGoesToTheDoorOfItsCode)
{
    relay r(rloginconfig());
    EXPECT_EQ(r.s.phase, PHASE_LOGIN);
    // The login is three NUL-ended fields after a leading NUL. "xtrn=lord" picks the door with the
    // code lord, which is door 1, and "ansi-bbs" gives code page 437.
    r.caller(S("\0alice\0xtrn=lord\0ansi-bbs/9600\0"));
    // The login is answered with a single NUL byte.
    EXPECT_EQ(hexbytes(r.screen()), "00 ");
    EXPECT_TRUE(r.s.askwindow);
    EXPECT_FALSE(r.s.doorrunning);   // the window may come yet
    // The window is split over two reads, with keys before and after it; only the x and the y
    // reach the door.
    r.caller("x" + RLWINDOW.substr(0, 5));
    r.caller(RLWINDOW.substr(5) + "y");
    ASSERT_TRUE(r.s.doorrunning);
    EXPECT_EQ(r.s.door, 1);
    EXPECT_EQ(r.keys(), "xy");
    EXPECT_EQ(r.s.user, "alice");
    EXPECT_STREQ(sessioncharsetname(r.s), "cp437");
    unsigned cols, rows;
    sessionwindow(r.s, cols, rows);
    EXPECT_EQ(cols, 80u);
    EXPECT_EQ(rows, 24u);
    r.at(5000);
    sessiondoorexit(r.s, 0, r.now);   // back to the other board, no menu
    EXPECT_TRUE(r.s.closecaller);
    EXPECT_EQ(r.s.reason, END_DOOREXIT);
}

TEST(DoorCall, RloginWithoutCodeGetsTheMenuAfterTheWindowWait)
{
    relay r(rloginconfig());
    // There is no xtrn in the login, so the menu comes up once the window wait ends. "xterm" gives
    // UTF-8.
    r.caller(S("\0bob\0bob\0xterm/38400\0"));
    r.screen();
    EXPECT_EQ(r.s.phase, PHASE_NEGOTIATE);
    r.at(r.now + SESSION_TTYPEWAIT);
    EXPECT_EQ(r.s.phase, PHASE_MENU);
    EXPECT_STREQ(sessioncharsetname(r.s), "utf8");
}

TEST(DoorCall, RloginRefusals)
{
    relay unknown(rloginconfig());
    unknown.caller(S("\0c\0c\0xtrn=nope/1\0"));
    // An unknown code gets the NUL reply and the text, and then the call is hung up.
    EXPECT_EQ(unknown.screen(), S("\0Unknown door.\r\n"));
    EXPECT_TRUE(unknown.s.closecaller);
    EXPECT_EQ(unknown.s.reason, END_REFUSED);

    relay bad(rloginconfig());
    bad.caller("GET / HTTP/1.0\r\n");
    // A login that does not follow the form is hung up at once with nothing said.
    EXPECT_TRUE(sessionhangupdue(bad.s, bad.now));
    EXPECT_EQ(bad.s.tocaller, "");
    EXPECT_EQ(bad.s.reason, END_REFUSED);

    relay silent(rloginconfig());
    // A caller that sends nothing is refused once both waits have passed.
    silent.at(silent.now + SESSION_TTYPEWAIT + SESSION_LOGINWAIT);
    EXPECT_TRUE(sessionhangupdue(silent.s, silent.now));
    EXPECT_EQ(silent.s.reason, END_REFUSED);
}

TEST(DoorCall, APROXYHeaderFromAPeerNotTrustedWithOneIsRefused)
{
    sessionconfig cfg;
    cfg.sniffproxy = true;
    relay r(cfg);
    // A PROXY header at the start of the call is refused, and none of it reaches the door.
    r.caller("PROXY TCP4 10.0.0.1 10.0.0.2 1 2\r\n");
    EXPECT_TRUE(sessionhangupdue(r.s, r.now));
    EXPECT_EQ(r.s.reason, END_REFUSED);
    EXPECT_EQ(r.keys(), "");
    // Later in the call the same bytes are only keys.
    relay later(cfg);
    // After the negotiation has ended, the same text is just keys.
    later.caller(S("\xff\xfc\x18"));
    later.caller("PROXY ");
    EXPECT_FALSE(later.s.closecaller);
    EXPECT_EQ(later.keys(), "PROXY ");
}

TEST(DoorCall, ASpyGetsTheScreenSinceItsLastClearThenWhatFollows)
{
    sessionconfig cfg;
    cfg.charset = CHARSET_UTF8;
    relay r(cfg);
    r.door("old\x1b[2Jnew \xc4");
    // The spy gets the screen since the last ESC [2J, in code page 437, and then each later piece
    // of door output.
    sessionspy(r.s);
    EXPECT_EQ(r.s.spyout, "\x1b[2Jnew \xc4");   // code page 437, as the door wrote it
    r.door("more");
    EXPECT_EQ(r.s.spyout, "\x1b[2Jnew \xc4more");
    EXPECT_EQ(r.screen(), "old\x1b[2Jnew \xe2\x94\x80more");   // the caller sees nothing of it

    // A clear split over two writes counts; what is kept stays bounded.
    relay split(cfg);
    // The clear is split over two reads but still found, so the spy starts there.
    split.door("a\x1b[2");
    split.door("Jb");
    sessionspy(split.s);
    EXPECT_EQ(split.s.spyout, "\x1b[2Jb");
    relay flood(cfg);
    for (int i = 0; i < 100; i++)
        flood.door(std::string(3000, 'x'));
    flood.door(std::string(SESSION_SCREENMAX + 5, 'y'));
    // The kept screen may grow to twice SESSION_SCREENMAX; the spy gets only the last
    // SESSION_SCREENMAX bytes.
    EXPECT_LE(flood.s.screen.size(), 2 * SESSION_SCREENMAX);
    sessionspy(flood.s);
    EXPECT_EQ(flood.s.spyout, std::string(SESSION_SCREENMAX, 'y'));
}

// The screen kept for a spy, over door output in several reads: a clear cut
// between reads counts, the last clear wins, and the screen is bounded.
TEST(DoorCall, TheScreenKeptForASpyStartsAtTheLastClearWhereverTheReadsCut)
{
    // Longer than SESSION_SCREENMAX, so a screen with no clear must be cut.
    const std::string big(SESSION_SCREENMAX + 100, 'x');
    struct row {
        const char *name;
        std::vector<std::string> reads;
        std::string screen;
    } rows[] = {
        {"a clear cut 1|3", {"old\x1b", "[2Jnew"}, "\x1b[2Jnew"},
        {"a clear cut 2|2", {"old\x1b[", "2Jnew"}, "\x1b[2Jnew"},
        {"a clear cut 3|1", {"old\x1b[2", "Jnew"}, "\x1b[2Jnew"},
        {"a clear a byte at a time", {"o", "\x1b", "[", "2", "J", "n"}, "\x1b[2Jn"},
        {"the last of two clears", {"a\x1b[2Jb\x1b[2Jc", "d"}, "\x1b[2Jcd"},
        {"no clear: the last bytes", {"ab", big}, big.substr(big.size() - SESSION_SCREENMAX)},
        {"a clear after much output", {big, "\x1b[2Jz"}, "\x1b[2Jz"},
        {"not a clear", {"a\x1b[2", "K\x1b[", "2Hb"}, "a\x1b[2K\x1b[2Hb"},
    };
    for (const row &w : rows) {
        sessionconfig cfg;
        cfg.charset = CHARSET_CP437;
        relay r(cfg);
        for (const std::string &read : w.reads)
            r.door(read);
        sessionspy(r.s);
        EXPECT_EQ(r.s.spyout, w.screen) << w.name;
    }
}
