// Filebase writer; see fbwriter.h.
#include "fbwriter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Stores the value little-endian, low byte first, so 0x1234 becomes the bytes 34 12.
void put16(std::string &s, uint16_t v)
{
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

// Byte i comes from bits 8*i upward, so 0x01020304 is stored as 04 03 02 01.
void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}

// An area record is 16 bytes: word1, a zero 16-bit word, word2, another zero word, the file count
// as 32 bits, flags and three zero bytes. The count is the only thing that ties the file records
// in the .DAT to this area.
void putarea(std::string &s, uint16_t word1, uint16_t word2, int32_t filecount, uint8_t flags)
{
    put16(s, word1);
    put16(s, 0);
    put16(s, word2);
    put16(s, 0);
    put32(s, static_cast<uint32_t>(filecount));
    s.push_back(static_cast<char>(flags));
    s.append(3, '\0');
}

// A file record is 12 bytes and names no area; its place in the sequence of file records decides
// which area it belongs to.
void putfile(std::string &s, uint32_t value1, uint32_t value2, uint16_t value3, uint8_t flags)
{
    put32(s, value1);
    put32(s, value2);
    put16(s, value3);
    s.push_back(static_cast<char>(flags));
    s.push_back('\0');
}

// The length is cut to 16 bits, so a blob must already be at most FBMAXBLOB bytes. blobsfit, the
// parser and synthblob all enforce this.
void putblob(std::string &s, const std::string &b)
{
    put16(s, static_cast<uint16_t>(b.size()));
    s += b;
}

// Checks every area blob and every file blob before anything is opened, so fbwrite can fail
// without touching either file.
bool blobsfit(const filebase &fb)
{
    for (const fbarea &a : fb.areas) {
        for (const std::string &b : a.blobs)
            if (b.size() > FBMAXBLOB)
                return false;
        for (const fbfile &f : a.files)
            for (const std::string &b : f.blobs)
                if (b.size() > FBMAXBLOB)
                    return false;
    }
    return true;
}

// A file is written under a temporary name beside it and then renamed over
// the old one, so that a server that opens it meanwhile reads either the old
// file whole or the new one whole, never one half written.
bool renamenew(const std::string &tmp, const std::string &path, std::string *err)
{
    // rename replaces path in one step. If it fails, the temporary is removed so no .new file is
    // left behind.
    if (rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    *err = path + ": " + strerror(errno);
    remove(tmp.c_str());
    return false;
}

bool writefile(const std::string &path, const std::string &bytes, std::string *err)
{
    std::string tmp = path + ".new";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        *err = tmp + ": " + strerror(errno);
        return false;
    }
    // fclose is checked as well, because data still buffered can fail to reach the file only when
    // the stream is closed.
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (fclose(f) != 0)
        ok = false;
    if (!ok) {
        *err = tmp + ": write failed";
        remove(tmp.c_str());
        return false;
    }
    return renamenew(tmp, path, err);
}

// ---- text form ----

struct parser {
    // text is held by reference and must outlive the parser; pos is a byte offset, and line counts
    // from 1 as fbparse steps over newlines.
    const std::string &text;
    size_t pos;
    int line;
    std::string *err;
};

// Always returns false, so callers can write return fail(...).
bool fail(parser &p, const std::string &what)
{
    *p.err = "line " + std::to_string(p.line) + ": " + what;
    return false;
}

// CR is skipped like a blank, so CR LF text parses like LF text, while LF alone still ends a line.
void skipblanks(parser &p)
{
    while (p.pos < p.text.size() && (p.text[p.pos] == ' ' || p.text[p.pos] == '\t' || p.text[p.pos] == '\r'))
        p.pos++;
}

bool atlineend(parser &p)
{
    skipblanks(p);
    return p.pos >= p.text.size() || p.text[p.pos] == '\n';
}

// Returns an empty word at the end of a line or of the text; parseline treats that as a blank
// line.
std::string word(parser &p)
{
    skipblanks(p);
    size_t start = p.pos;
    while (p.pos < p.text.size() && !strchr(" \t\r\n", p.text[p.pos]))
        p.pos++;
    return p.text.substr(start, p.pos - start);
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A raw newline inside the quotes is an error, so a string never spans lines. For example "a\tb"
// yields three bytes.
bool quoted(parser &p, std::string *out)
{
    skipblanks(p);
    if (p.pos >= p.text.size() || p.text[p.pos] != '"')
        return fail(p, "expected a quoted string");
    p.pos++;
    out->clear();
    for (;;) {
        if (p.pos >= p.text.size() || p.text[p.pos] == '\n')
            return fail(p, "unterminated string");
        char c = p.text[p.pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (p.pos >= p.text.size())
            return fail(p, "unterminated string");
        char e = p.text[p.pos++];
        switch (e) {
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'x': {
            // Both digits are bounds-checked before pos moves, so a \x near the end of the text
            // fails instead of reading past it.
            int hi = p.pos < p.text.size() ? hexdigit(p.text[p.pos]) : -1;
            int lo = p.pos + 1 < p.text.size() ? hexdigit(p.text[p.pos + 1]) : -1;
            if (hi < 0 || lo < 0)
                return fail(p, "\\x needs two hex digits");
            // "\x4a" gives 4 * 16 + 10 = 74.
            out->push_back(static_cast<char>(hi * 16 + lo));
            p.pos += 2;
            break;
        }
        default: return fail(p, std::string("unknown escape \\") + e);
        }
    }
}

// Base 0 accepts decimal, 0x hex and leading-zero octal: "65" and "0x41" both give 65, while "010"
// gives 8. The leading '-' is refused here because strtoull would otherwise negate it. errno
// catches values above 64 bits, *end catches trailing text, and max caps the value at the field's
// width.
bool number(parser &p, const std::string &text, uint64_t max, uint64_t *v)
{
    if (text.empty() || text[0] == '-')
        return fail(p, "bad number '" + text + "'");
    char *end;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    if (errno || *end || n > max)
        return fail(p, "bad number '" + text + "'");
    *v = n;
    return true;
}

// key=value pairs of an area or file line, each key from keys[].
bool fields(parser &p, const char *const *keys, const uint64_t *max, uint64_t *vals, int n)
{
    while (!atlineend(p)) {
        std::string kv = word(p);
        size_t eq = kv.find('=');
        int k = 0;
        // A key matches only if the text before '=' equals it exactly, so "flag=1" and "flagsx=1"
        // are unknown and a word with no '=' never matches. A repeated key overwrites the earlier
        // value, and a key left out keeps the zero its caller set.
        while (k < n && (eq == std::string::npos || kv.compare(0, eq, keys[k]) != 0 || strlen(keys[k]) != eq))
            k++;
        if (k == n)
            return fail(p, "unknown field '" + kv + "'");
        if (!number(p, kv.substr(eq + 1), max[k], &vals[k]))
            return false;
    }
    return true;
}

// file points at the file opened last, or is null after an area line, and that decides whether a
// blobN line goes to a file or to the area.
bool parseline(parser &p, filebase *fb, fbfile **file)
{
    std::string kw = word(p);
    if (kw.empty() || kw[0] == '#') {
        while (p.pos < p.text.size() && p.text[p.pos] != '\n')
            p.pos++;
        return true;
    }
    if (kw == "version") {
        uint64_t v;
        if (!number(p, word(p), 0xffffffffu, &v))
            return false;
        // The server loads nothing else: a file it would refuse is refused here.
        if (v != 8)
            return fail(p, "version " + std::to_string(v) + ": the server reads only version 8");
        fb->version = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else if (kw == "area") {
        static const char *const keys[] = {"word1", "word2", "flags"};
        static const uint64_t max[] = {0xffff, 0xffff, 0xff};
        uint64_t v[3] = {0, 0, 0};
        if (!fields(p, keys, max, v, 3))
            return false;
        fbarea a;
        a.word1 = static_cast<uint16_t>(v[0]);
        a.word2 = static_cast<uint16_t>(v[1]);
        a.flags = static_cast<uint8_t>(v[2]);
        // Adding an area can move the areas vector, so a pointer to an earlier file would dangle;
        // clearing it also sends the following blob lines to the new area.
        fb->areas.push_back(a);
        *file = nullptr;
    } else if (kw == "file") {
        if (fb->areas.empty())
            return fail(p, "file before any area");
        static const char *const keys[] = {"value1", "value2", "value3", "flags"};
        static const uint64_t max[] = {0xffffffffu, 0xffffffffu, 0xffff, 0xff};
        uint64_t v[4] = {0, 0, 0, 0};
        if (!fields(p, keys, max, v, 4))
            return false;
        fbfile f;
        f.value1 = static_cast<uint32_t>(v[0]);
        f.value2 = static_cast<uint32_t>(v[1]);
        f.value3 = static_cast<uint16_t>(v[2]);
        f.flags = static_cast<uint8_t>(v[3]);
        // The pointer into this area's files vector stays valid until the next file or area line,
        // and each of those replaces or clears it.
        fb->areas.back().files.push_back(f);
        *file = &fb->areas.back().files.back();
    } else if (kw.size() == 5 && kw.compare(0, 4, "blob") == 0 && kw[4] >= '1' && kw[4] <= '9') {
        int n = kw[4] - '1';
        if (fb->areas.empty())
            return fail(p, "blob before any area");
        if (*file && n > 2)
            return fail(p, "a file has blobs 1 to 3");
        std::string *target = *file ? &(*file)->blobs[n] : &fb->areas.back().blobs[n];
        if (!quoted(p, target))
            return false;
        // The limit applies to the decoded bytes, so "\x41" counts as one byte.
        if (target->size() > FBMAXBLOB)
            return fail(p, "blob longer than 32767 bytes");
    } else {
        return fail(p, "unknown keyword '" + kw + "'");
    }
    if (!atlineend(p))
        return fail(p, "unexpected text at line end");
    return true;
}

// The output reads back through quoted to the same bytes: backslash and quote are escaped,
// printable ASCII is kept, and every other byte, newline included, becomes \xHH. Empty blobs are
// omitted, which matches the empty default when parsing.
void describeblob(std::string &out, const char *indent, int n, const std::string &b)
{
    if (b.empty())
        return;
    out += indent;
    out += "blob" + std::to_string(n) + " \"";
    for (unsigned char c : b) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    out += "\"\n";
}

// ---- synthetic filebases ----

uint64_t mix(uint64_t x)
{
    // Scrambles a 64-bit value so that neighbouring inputs give unrelated outputs. It is a pure
    // function, so the same fbsynth always produces the same filebase.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

uint64_t draw(const fbsynth &s, uint64_t kind, uint64_t index, uint64_t n)
{
    // kind goes into the top 8 bits and index*16+n below it, so n from 0 to 15 never collides;
    // areas use n from 0 to 8 and files n from 0 to 2.
    return mix(s.seed * 0x100000001b3ull ^ mix((kind << 56) ^ (index * 16 + n)));
}

// With emptyevery 3, areas 2, 5 and 8 (zero-based) are kept empty; 0 keeps none empty.
bool emptyarea(const fbsynth &s, int32_t a) { return s.emptyevery > 0 && (a + 1) % s.emptyevery == 0; }

int64_t fullareas(const fbsynth &s)
{
    int64_t full = 0;
    for (int32_t a = 0; a < s.areas; a++)
        full += !emptyarea(s, a);
    return full;
}

std::vector<int32_t> synthcounts(const fbsynth &s)
{
    // Example: 10 areas, emptyevery 10 and 100 files give 9 full areas, 100/9 = 11 with 1 left
    // over. Area 0 gets 12, areas 1 to 8 get 11 and area 9 gets 0, for a total of 100.
    std::vector<int32_t> counts(static_cast<size_t>(s.areas), 0);
    int64_t full = fullareas(s);
    if (full == 0)
        return counts;
    int64_t k = 0;
    for (int32_t a = 0; a < s.areas; a++) {
        if (emptyarea(s, a))
            continue;
        counts[a] = static_cast<int32_t>(s.files / full + (k < s.files % full ? 1 : 0));
        k++;
    }
    return counts;
}

void synthblob(const fbsynth &s, uint64_t kind, uint64_t index, uint64_t n, std::string *b)
{
    uint64_t r = draw(s, kind, index, n);
    // The length is uniform from 0 to 2*blobavg: 0 to 100 for blobavg 50. validsynth keeps blobavg
    // at most 16383, so the range ends at 32766.
    size_t len = static_cast<size_t>(r % static_cast<uint64_t>(2 * s.blobavg + 1));
    if (len > FBMAXBLOB)
        len = FBMAXBLOB;
    b->resize(len);
    // Setting the low bit keeps the xorshift state nonzero, since a zero state would stay zero.
    uint64_t x = r | 1;
    for (size_t i = 0; i < len; i++) {
        // One xorshift step serves 8 bytes, each taken from a different byte of x. The byte is
        // then reduced mod 95 and offset by 0x20, which keeps it between 0x20 and 0x7e.
        if (i % 8 == 0) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
        (*b)[i] = static_cast<char>(0x20 + (x >> (8 * (i % 8)) & 0xff) % 95);
    }
}

// Separate kinds keep the draws for areas, files and their blobs apart even when index and n are
// equal.
enum { KAREA = 1, KFILE = 2, KAREABLOB = 3, KFILEBLOB = 4 };

void syntharea(const fbsynth &s, int32_t a, fbarea *out)
{
    uint64_t r = draw(s, KAREA, static_cast<uint64_t>(a), 0);
    // Areas are numbered 1, 2, 3 and so on in order; word2 and flags come from different bits of
    // one draw.
    out->word1 = static_cast<uint16_t>(a + 1);
    out->word2 = static_cast<uint16_t>(r);
    out->flags = static_cast<uint8_t>(r >> 16);
}

void synthfile(const fbsynth &s, int64_t i, fbfile *out)
{
    // i counts files across the whole filebase, not within an area, so fbsynthesize and
    // fbsynthwrite draw the same file for the same i.
    uint64_t r = draw(s, KFILE, static_cast<uint64_t>(i), 0);
    out->value1 = static_cast<uint32_t>(r);
    out->value2 = static_cast<uint32_t>(r >> 32);
    // value1 and value2 use all 64 bits of r, so value3 and flags come from a second scramble.
    uint64_t q = mix(r);
    out->value3 = static_cast<uint16_t>(q);
    out->flags = static_cast<uint8_t>(q >> 16);
}

bool validsynth(const fbsynth &s, std::string *err)
{
    if (s.areas < 0 || s.files < 0 || s.blobavg < 0 || s.blobavg > 16383 || s.emptyevery < 0) {
        *err = "areas, files and blob average must be at least 0 (average at most 16383)";
        return false;
    }
    // Files with no full area to hold them would have nowhere to go.
    if (s.files > 0 && fullareas(s) == 0) {
        *err = "files need at least one area that is not kept empty";
        return false;
    }
    // Keeping the quotient below INT32_MAX lets a count plus its one extra file still fit the
    // int32_t count.
    if (fullareas(s) > 0 && s.files / fullareas(s) >= INT32_MAX) {
        *err = "too many files per area";
        return false;
    }
    return true;
}

// bytes counts everything passed to flush; f becomes null after a failed write, which fbsynthwrite
// reads as failure.
struct sink {
    FILE *f;
    int64_t bytes;
    std::string buf;
};

void flush(sink &k)
{
    // After a failed write the file is closed, and later flushes only count bytes.
    if (k.f && !k.buf.empty())
        if (fwrite(k.buf.data(), 1, k.buf.size(), k.f) != k.buf.size()) {
            fclose(k.f);
            k.f = nullptr;
        }
    k.bytes += static_cast<int64_t>(k.buf.size());
    k.buf.clear();
}

void maybeflush(sink &k)
{
    // Flushing at 1 MiB keeps memory bounded whatever the number of files.
    if (k.buf.size() >= (1 << 20))
        flush(k);
}

}   // namespace

// The layout is the version, the area count, all area records, then all file records area by area.
// For example, two areas with 3 and 0 files give 8 + 2*16 + 3*12 = 76 bytes.
std::string fbdatbytes(const filebase &fb)
{
    std::string s;
    put32(s, static_cast<uint32_t>(fb.version));
    put32(s, static_cast<uint32_t>(fb.areas.size()));
    for (const fbarea &a : fb.areas)
        putarea(s, a.word1, a.word2, static_cast<int32_t>(a.files.size()), a.flags);
    for (const fbarea &a : fb.areas)
        for (const fbfile &f : a.files)
            putfile(s, f.value1, f.value2, f.value3, f.flags);
    return s;
}

// The order is the nine blobs of each area, then blob1 and blob2 of each file, then blob3 of every
// file in a second pass. Only the lengths mark boundaries, so a reader must walk this same order;
// fbsynthwrite writes it too.
std::string fbdmpbytes(const filebase &fb)
{
    std::string s;
    for (const fbarea &a : fb.areas)
        for (const std::string &b : a.blobs)
            putblob(s, b);
    for (const fbarea &a : fb.areas)
        for (const fbfile &f : a.files) {
            putblob(s, f.blobs[0]);
            putblob(s, f.blobs[1]);
        }
    for (const fbarea &a : fb.areas)
        for (const fbfile &f : a.files)
            putblob(s, f.blobs[2]);
    return s;
}

int fbwrite(const filebase &fb, const std::string &base, std::string *err)
{
    if (!blobsfit(fb)) {
        *err = "blob longer than 32767 bytes";
        return -1;
    }
    // The .DAT is written and renamed before the .DMP is started, and a .DAT failure skips the
    // .DMP.
    if (!writefile(base + ".DAT", fbdatbytes(fb), err) || !writefile(base + ".DMP", fbdmpbytes(fb), err))
        return -1;
    return 0;
}

// fb is reset first. On failure it keeps whatever the lines before the error added, and empty text
// yields version 8 with no areas.
int fbparse(const std::string &text, filebase *fb, std::string *err)
{
    *fb = filebase();
    parser p = {text, 0, 1, err};
    fbfile *file = nullptr;
    while (p.pos < text.size()) {
        if (!parseline(p, fb, &file))
            return -1;
        // The last line may have no newline.
        if (p.pos < text.size())
            p.pos++;   // the line end
        p.line++;
    }
    return 0;
}

std::string fbdescribe(const filebase &fb)
{
    std::string out = "version " + std::to_string(fb.version) + "\n";
    // 160 bytes is more than the longest line: a file line with every field at its maximum needs
    // under 70.
    char line[160];
    for (const fbarea &a : fb.areas) {
        snprintf(line, sizeof line, "area word1=%u word2=%u flags=0x%02x\n", a.word1, a.word2, a.flags);
        out += line;
        for (int n = 0; n < 9; n++)
            describeblob(out, "  ", n + 1, a.blobs[n]);
        for (const fbfile &f : a.files) {
            snprintf(line, sizeof line, "  file value1=%u value2=%u value3=%u flags=0x%02x\n", f.value1, f.value2,
                     f.value3, f.flags);
            out += line;
            for (int n = 0; n < 3; n++)
                describeblob(out, "    ", n + 1, f.blobs[n]);
        }
    }
    return out;
}

// Invalid settings give an empty filebase, and the message is dropped. Otherwise the draws come in
// the same order as in fbsynthwrite, so fbdatbytes and fbdmpbytes of the result equal the files
// that fbsynthwrite writes.
filebase fbsynthesize(const fbsynth &s)
{
    filebase fb;
    std::string err;
    if (!validsynth(s, &err))
        return fb;
    std::vector<int32_t> counts = synthcounts(s);
    int64_t i = 0;
    for (int32_t a = 0; a < s.areas; a++) {
        fbarea area;
        syntharea(s, a, &area);
        for (int n = 0; n < 9; n++)
            synthblob(s, KAREABLOB, static_cast<uint64_t>(a), static_cast<uint64_t>(n), &area.blobs[n]);
        // i continues across areas, numbering files in .DAT order.
        for (int32_t j = 0; j < counts[a]; j++, i++) {
            fbfile f;
            synthfile(s, i, &f);
            for (int n = 0; n < 3; n++)
                synthblob(s, KFILEBLOB, static_cast<uint64_t>(i), static_cast<uint64_t>(n), &f.blobs[n]);
            area.files.push_back(f);
        }
        fb.areas.push_back(area);
    }
    return fb;
}

// Streams records straight to the .new files without building a filebase, so memory does not grow
// with the number of files. Both files are renamed only after both have been written and closed.
int fbsynthwrite(const fbsynth &s, const std::string &base, fbsynthstats *st, std::string *err)
{
    if (!validsynth(s, err))
        return -1;
    *st = fbsynthstats();
    std::vector<int32_t> counts = synthcounts(s);
    std::string datpath = base + ".DAT.new", dmppath = base + ".DMP.new";
    sink dat = {fopen(datpath.c_str(), "wb"), 0, {}};
    sink dmp = {fopen(dmppath.c_str(), "wb"), 0, {}};
    if (!dat.f || !dmp.f) {
        *err = (dat.f ? dmppath : datpath) + ": " + strerror(errno);
        if (dat.f)
            fclose(dat.f);
        if (dmp.f)
            fclose(dmp.f);
        return -1;
    }
    // The header matches fbdatbytes for version 8 and s.areas areas.
    put32(dat.buf, 8);
    put32(dat.buf, static_cast<uint32_t>(s.areas));
    std::string b;
    // One string b is reused for every blob, and the .DMP buffer is flushed as it grows.
    auto blob = [&](uint64_t kind, uint64_t index, uint64_t n) {
        synthblob(s, kind, index, n, &b);
        putblob(dmp.buf, b);
        st->blobbytes += static_cast<int64_t>(b.size());
        st->emptyblobs += b.empty();
        maybeflush(dmp);
    };
    // synthcounts gives each area's count up front, so the area records can precede the file
    // records without holding the files.
    for (int32_t a = 0; a < s.areas; a++) {
        fbarea area;
        syntharea(s, a, &area);
        putarea(dat.buf, area.word1, area.word2, counts[a], area.flags);
        st->emptyareas += counts[a] == 0;
        for (int n = 0; n < 9; n++)
            blob(KAREABLOB, static_cast<uint64_t>(a), static_cast<uint64_t>(n));
    }
    // blob1 and blob2 follow each file record, as in fbdmpbytes; blob3 of every file follows in
    // the loop after.
    for (int64_t i = 0; i < s.files; i++) {
        fbfile f;
        synthfile(s, i, &f);
        putfile(dat.buf, f.value1, f.value2, f.value3, f.flags);
        maybeflush(dat);
        blob(KFILEBLOB, static_cast<uint64_t>(i), 0);
        blob(KFILEBLOB, static_cast<uint64_t>(i), 1);
    }
    for (int64_t i = 0; i < s.files; i++)
        blob(KFILEBLOB, static_cast<uint64_t>(i), 2);
    flush(dat);
    flush(dmp);
    // A null f means a write failed in flush.
    bool ok = dat.f && dmp.f;
    if (dat.f && fclose(dat.f) != 0)
        ok = false;
    if (dmp.f && fclose(dmp.f) != 0)
        ok = false;
    if (!ok) {
        *err = "writing " + base + ".DAT/.DMP failed";
        remove(datpath.c_str());
        remove(dmppath.c_str());
        return -1;
    }
    if (!renamenew(dmppath, base + ".DMP", err) || !renamenew(datpath, base + ".DAT", err))
        return -1;
    // These counts equal the file sizes, since every write succeeded.
    st->datbytes = dat.bytes;
    st->dmpbytes = dmp.bytes;
    return 0;
}
