#include "charset.h"

#include <cassert>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

const uint16_t cp437unicode[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000a, 0x000b, 0x000c, 0x000d,
    0x000e, 0x000f, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x001a, 0x001b,
    0x001c, 0x001d, 0x001e, 0x001f, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002a, 0x002b, 0x002c, 0x002d, 0x002e, 0x002f, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003a, 0x003b, 0x003c, 0x003d, 0x003e, 0x003f, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004a, 0x004b, 0x004c, 0x004d, 0x004e, 0x004f, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005a, 0x005b, 0x005c, 0x005d, 0x005e, 0x005f, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006a, 0x006b, 0x006c, 0x006d, 0x006e, 0x006f,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007a, 0x007b, 0x007c, 0x007d,
    0x007e, 0x007f, 0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6,
    0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c,
    0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6,
    0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a,
    0x207f, 0x00b2, 0x25a0, 0x00a0,
};

namespace {

void pututf8(uint32_t c, std::string &out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The smallest character that needs a sequence of len bytes.
uint32_t leastof(uint8_t len) { return len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000; }

void finish(const utf8reader &r, std::string &out)
{
    uint32_t c = r.code;
    if (c < leastof(r.len) || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return;
    int b = cp437byte(c);
    if (b >= 0)
        out += static_cast<char>(b);
}

// Upper-case name against a terminal type in any case.
bool samename(const char *name, const char *ttype)
{
    for (; *name != '\0'; name++, ttype++) {
        char c = *ttype >= 'a' && *ttype <= 'z' ? static_cast<char>(*ttype - 'a' + 'A') : *ttype;
        if (c != *name)
            return false;
    }
    return *ttype == '\0';
}

}   // namespace

namespace {

// Each byte's UTF-8 form (at most three bytes) as one word, its bytes in
// memory order and its length in the top byte, worked out once: this is the
// relay's bulk path. And the bits set in each byte, to count the non-ASCII
// bytes of a block by its mask (the builtin is a library call on plain
// x86-64).
struct utf8forms {
    uint32_t word[256];
    uint8_t bits[256];
    utf8forms()
    {
        for (int b = 0; b < 256; b++) {
            std::string u;
            pututf8(cp437unicode[b], u);
            assert(u.size() <= 3);
            word[b] = 0;
            memcpy(&word[b], u.data(), u.size());
            word[b] |= static_cast<uint32_t>(u.size()) << 24;
            bits[b] = static_cast<uint8_t>(b == 0 ? 0 : bits[b >> 1] + (b & 1));
        }
    }
};
const utf8forms FORMS;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a form's first byte is the low byte of its word");

// Door output goes a piece at a time through a buffer that stays in the
// cache: room for a piece's forms (three bytes a byte at most), the fourth
// byte of the last one's word and a 16-byte store past them.
constexpr size_t PIECE = 1344;
constexpr size_t CONVROOM = 3 * PIECE + 16;
static_assert(PIECE % 16 == 0, "whole blocks in a piece");

// One byte's form stored as a whole word at p; the next starts where its
// bytes end.
char *putform(char *p, uint8_t b)
{
    uint32_t w = FORMS.word[b];
    memcpy(p, &w, 4);
    return p + (w >> 24);
}

char *putforms(const uint8_t *buf, size_t n, char *p)
{
    for (size_t i = 0; i < n; i++)
        p = putform(p, buf[i]);
    return p;
}

#ifdef __SSE2__
// Sixteen bytes at buf with the high bit set where mask says (not none).
// A few such bytes (text with a frame character now and then): the ASCII
// between them goes by 16-byte copies, they by their forms. More (frames,
// shades): byte by byte, which is then cheaper. Reads up to buf[31]; writes
// up to 16 bytes past the forms.
char *putblock(const uint8_t *buf, unsigned mask, char *p)
{
    assert(mask != 0 && mask < 0x10000);
    if (FORMS.bits[mask & 0xff] + FORMS.bits[mask >> 8] > 5)
        return putforms(buf, 16, p);
    unsigned from = 0;
    for (; mask != 0; mask &= mask - 1) {
        unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), run);
        p = putform(p + (k - from), buf[k]);
        from = k + 1;
    }
    __m128i rest = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), rest);
    return p + (16 - from);
}
#endif

void toutf8(const uint8_t *buf, size_t n, std::string &out, [[maybe_unused]] bool fast)
{
    char conv[CONVROOM];
    while (n > 0) {
        size_t m = n < PIECE ? n : PIECE;
        char *p = conv;
        size_t i = 0;
#ifdef __SSE2__
        // Sixteen bytes at a time with one look at their high bits; as a
        // block's copies may read 16 bytes past it, the last 31 bytes of
        // the whole go byte by byte.
        for (; fast && i + 16 <= m && i + 32 <= n; i += 16) {
            __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(buf + i));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(block));
            if (mask == 0) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p), block);
                p += 16;
            } else {
                p = putblock(buf + i, mask, p);
            }
        }
#endif
        p = putforms(buf + i, m - i, p);
        assert(p <= conv + 3 * m);
        out.append(conv, static_cast<size_t>(p - conv));
        buf += m;
        n -= m;
    }
}

}   // namespace

void cp437toutf8(const uint8_t *buf, size_t n, std::string &out) { toutf8(buf, n, out, true); }

void cp437toutf8bytes(const uint8_t *buf, size_t n, std::string &out) { toutf8(buf, n, out, false); }

int cp437byte(uint32_t code)
{
    if (code < 0x80)
        return static_cast<int>(code);
    for (int b = 0x80; b < 256; b++)
        if (cp437unicode[b] == code)
            return b;
    return -1;
}

void utf8tocp437(utf8reader &r, uint8_t b, std::string &out)
{
    if (r.need > 0 && (b & 0xc0) == 0x80) {
        r.code = r.code << 6 | (b & 0x3f);
        if (--r.need == 0)
            finish(r, out);
        return;
    }
    // A new character; one cut short before it is dropped.
    r.need = 0;
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else if ((b & 0xe0) == 0xc0) {
        r = {static_cast<uint32_t>(b & 0x1f), 1, 2};
    } else if ((b & 0xf0) == 0xe0) {
        r = {static_cast<uint32_t>(b & 0x0f), 2, 3};
    } else if ((b & 0xf8) == 0xf0) {
        r = {static_cast<uint32_t>(b & 0x07), 3, 4};
    }
    // else a stray continuation byte or 0xf8-0xff: dropped
}

bool bbsterminal(const char *ttype)
{
    static const char *const bbs[] = {"ANSI",      "ANSI-BBS", "PC-ANSI", "SCOANSI", "SYNCTERM",
                                      "NETRUNNER", "QODEM",    "MTERM",   "CTERM",   "ICYTERM"};
    for (const char *name : bbs)
        if (samename(name, ttype))
            return true;
    return false;
}
