// The console key decoder (see termkeys.h).
//
// Sequences map to logical keys through byte-indexed tables filled by
// one-line registrations; a logical key plus the modifiers a sequence
// carries maps to PC codes through the scan-code table. The grammar covers
// what xterm, VTE, the Linux console, PuTTY and SyncTERM send; sequences
// learnt from terminfo are tried first.
#include "termkeys.h"
#include "codepage.h"

#include <cassert>
#include <cstring>

namespace {

enum keyid : uint8_t {
    K_NONE,
    K_F1,
    K_F2,
    K_F3,
    K_F4,
    K_F5,
    K_F6,
    K_F7,
    K_F8,
    K_F9,
    K_F10,
    K_F11,
    K_F12,
    K_HOME,
    K_UP,
    K_PGUP,
    K_LEFT,
    K_CENTER,
    K_RIGHT,
    K_END,
    K_DOWN,
    K_PGDN,
    K_INS,
    K_DEL,
    K_BACKTAB,
    K_COUNT
};

enum : uint8_t { M_SHIFT = 1, M_ALT = 2, M_CTRL = 4 };

// PC keyboard: prefix, then the scan code plain, with Shift, Ctrl and Alt.
// The PC has no code of its own for a shifted arrow, Home or End: scan code
// 0, which names no key, so that every modified cursor key reads as ERROR.
// Shift does not change the rest of the cursor block.
struct keyscan {
    uint8_t prefix, plain, shift, ctrl, alt;
};
const keyscan scans[K_COUNT] = {
    /* K_NONE */ {0, 0, 0, 0, 0},
    {0, 59, 84, 94, 104},
    {0, 60, 85, 95, 105},
    {0, 61, 86, 96, 106},
    {0, 62, 87, 97, 107},
    {0, 63, 88, 98, 108},
    {0, 64, 89, 99, 109},
    {0, 65, 90, 100, 110},
    {0, 66, 91, 101, 111},
    {0, 67, 92, 102, 112},
    {0, 68, 93, 103, 113},
    {0, 133, 135, 137, 139},
    {0, 134, 136, 138, 140},
    /* K_HOME */ {224, 71, 0, 119, 151},
    /* K_UP */ {224, 72, 0, 141, 152},
    /* K_PGUP */ {224, 73, 73, 132, 153},
    /* K_LEFT */ {224, 75, 0, 115, 155},
    /* K_CENTER */ {0, 76, 76, 143, 76},
    /* K_RIGHT */ {224, 77, 0, 116, 157},
    /* K_END */ {224, 79, 0, 117, 159},
    /* K_DOWN */ {224, 80, 0, 145, 160},
    /* K_PGDN */ {224, 81, 81, 118, 161},
    /* K_INS */ {224, 82, 82, 146, 162},
    /* K_DEL */ {224, 83, 83, 147, 163},
    /* K_BACKTAB */ {0, 15, 15, 148, 165},
};

// What a table entry stands for: a logical key, or a plain character
// (keypad keys that send one).
struct target {
    uint8_t key;
    uint8_t ch;
    uint8_t mods;   // modifiers the sequence itself stands for
};

struct tables {
    target csifinal[128];    // ESC [ params final
    target csitilde[64];     // ESC [ number ~
    target ss3final[128];    // ESC O final
    target linuxfkey[128];   // ESC [ [ final
    uint8_t altscan[128];    // ESC c: Alt and the character
};

tables buildtables()
{
    tables t;
    memset(&t, 0, sizeof t);
    auto csi = [&](char f, uint8_t k) { t.csifinal[(uint8_t)f] = {k, 0, 0}; };
    auto tilde = [&](unsigned n, uint8_t k, uint8_t m = 0) { t.csitilde[n] = {k, 0, m}; };
    auto ss3 = [&](char f, uint8_t k, uint8_t ch = 0) { t.ss3final[(uint8_t)f] = {k, ch, 0}; };
    auto alt = [&](char c, uint8_t scan) { t.altscan[(uint8_t)c] = scan; };

    // xterm, VTE, PuTTY: cursor keys, Home/End, F1-F4 with modifiers.
    csi('A', K_UP);
    csi('B', K_DOWN);
    csi('C', K_RIGHT);
    csi('D', K_LEFT);
    csi('H', K_HOME);
    csi('F', K_END);
    csi('E', K_CENTER);
    csi('G', K_CENTER);
    csi('P', K_F1);
    csi('Q', K_F2);
    csi('R', K_F3);
    csi('S', K_F4);
    csi('Z', K_BACKTAB);
    // SyncTERM and other BBS terminals.
    csi('K', K_END);
    csi('@', K_INS);
    csi('V', K_PGUP);
    csi('U', K_PGDN);

    // VT220 numbers: editing block, function keys; rxvt Home/End 7/8;
    // the Linux console's shifted F1-F8 as F13-F20.
    tilde(1, K_HOME);
    tilde(2, K_INS);
    tilde(3, K_DEL);
    tilde(4, K_END);
    tilde(5, K_PGUP);
    tilde(6, K_PGDN);
    tilde(7, K_HOME);
    tilde(8, K_END);
    tilde(11, K_F1);
    tilde(12, K_F2);
    tilde(13, K_F3);
    tilde(14, K_F4);
    tilde(15, K_F5);
    tilde(17, K_F6);
    tilde(18, K_F7);
    tilde(19, K_F8);
    tilde(20, K_F9);
    tilde(21, K_F10);
    tilde(23, K_F11);
    tilde(24, K_F12);
    tilde(25, K_F1, M_SHIFT);
    tilde(26, K_F2, M_SHIFT);
    tilde(28, K_F3, M_SHIFT);
    tilde(29, K_F4, M_SHIFT);
    tilde(31, K_F5, M_SHIFT);
    tilde(32, K_F6, M_SHIFT);
    tilde(33, K_F7, M_SHIFT);
    tilde(34, K_F8, M_SHIFT);

    // SS3: application cursor keys, F1-F4, keypad; SyncTERM's F5-F10.
    ss3('A', K_UP);
    ss3('B', K_DOWN);
    ss3('C', K_RIGHT);
    ss3('D', K_LEFT);
    ss3('H', K_HOME);
    ss3('F', K_END);
    ss3('E', K_CENTER);
    ss3('P', K_F1);
    ss3('Q', K_F2);
    ss3('R', K_F3);
    ss3('S', K_F4);
    ss3('t', K_F5);
    ss3('u', K_F6);
    ss3('v', K_F7);
    ss3('l', K_F8);
    ss3('w', K_F9);
    ss3('x', K_F10);
    ss3('M', K_NONE, 13);
    ss3('j', K_NONE, '*');
    ss3('k', K_NONE, '+');
    ss3('m', K_NONE, '-');
    ss3('o', K_NONE, '/');

    // Linux console F1-F5.
    for (uint8_t k = K_F1; k <= K_F5; k++)
        t.linuxfkey['A' + k - K_F1] = {k, 0, 0};

    // Alt and a character: PC scan codes of the main block.
    const char *rows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
    const uint8_t firstscan[] = {16, 30, 43};
    for (int r = 0; r < 3; r++) {
        for (int i = 0; rows[r][i]; i++) {
            char c = rows[r][i];
            alt(c, (uint8_t)(firstscan[r] + i));
            if (c >= 'a' && c <= 'z')
                alt((char)(c - 32), (uint8_t)(firstscan[r] + i));
        }
    }
    for (int d = 1; d <= 9; d++)
        alt((char)('0' + d), (uint8_t)(119 + d));
    alt('0', 129);
    alt('-', 130);
    alt('=', 131);
    alt(27, 1);
    alt(8, 14);
    alt(127, 14);
    alt(9, 165);
    alt(13, 28);
    return t;
}

const tables tab = buildtables();

// Sequences learnt from terminfo.
struct learntseq {
    unsigned char seq[16];
    uint8_t len;
    target what;
};
learntseq learnt[40];
unsigned nlearnt = 0;
unsigned char erasebyte = 127;
bool utf8input = false;

// What the grammar found, before it becomes PC codes.
struct logical {
    termkeystatus status;
    uint8_t used;
    target what;   // KEY: a key, or a character when what.key is K_NONE
    uint8_t mods;
    uint8_t button;   // MOUSE
    uint16_t row, col;
};

logical answer(termkeystatus s, size_t used)
{
    assert(used <= TERMKEY_MAXSEQ);
    logical l;
    memset(&l, 0, sizeof l);
    l.status = s;
    l.used = (uint8_t)used;
    return l;
}

logical keyanswer(target what, uint8_t mods, size_t used)
{
    logical l = answer(TERMKEY_KEY, used);
    l.what = what;
    l.mods = (uint8_t)(what.mods | mods);
    return l;
}

logical charanswer(unsigned ch, uint8_t mods, size_t used)
{
    if (ch > 255)
        return answer(TERMKEY_NONE, used);
    return keyanswer(target{K_NONE, (uint8_t)ch, 0}, mods, used);
}

// A character given by its Unicode code point (xterm's modifyOtherKeys and
// the CSI u form report those): its CP437 byte, where there is one.
logical unicodeanswer(unsigned cp, uint8_t mods, size_t used)
{
    int c = cp437fromunicode(cp);
    if (c < 0)
        return answer(TERMKEY_NONE, used);
    return charanswer((unsigned)c, mods, used);
}

// xterm's modifier parameter: 1 + Shift 1, Alt 2, Ctrl 4, Meta 8 (as Alt).
uint8_t modsfromparam(unsigned p)
{
    if (p < 2)
        return 0;
    unsigned bits = p - 1;
    uint8_t m = 0;
    if (bits & 1)
        m |= M_SHIFT;
    if (bits & (2 | 8))
        m |= M_ALT;
    if (bits & 4)
        m |= M_CTRL;
    return m;
}

// ESC and one more byte: Alt and that character where the PC has a code for
// it; otherwise ESC alone, and the byte is decoded afresh.
logical altchar(unsigned char c)
{
    if (c < 128 && tab.altscan[c])
        return charanswer(c, M_ALT, 2);
    return charanswer(27, 0, 1);
}

// What comes when bytes end inside a sequence.
logical incomplete(const unsigned char *b, size_t len, bool force)
{
    if (!force)
        return answer(TERMKEY_AGAIN, 0);
    if (len == 1)
        return charanswer(27, 0, 1);
    if (len == 2)
        return altchar(b[1]);
    return answer(TERMKEY_NONE, len);
}

struct params {
    unsigned p[8];
    unsigned n;          // parameters seen (at most 8 kept)
    uint8_t marker;      // private marker right after the introducer, or 0
    bool intermediate;   // an intermediate byte came
};

unsigned param(const params &ps, unsigned i, unsigned dflt)
{
    return i < ps.n && i < 8 && ps.p[i] != 0 ? ps.p[i] : dflt;
}

// Scans parameters from b[i] to a final byte. Returns the final byte's
// index, or len when bytes ran out, or -(index) of a byte that breaks the
// sequence.
long scanparams(const unsigned char *b, size_t len, size_t i, params *ps)
{
    memset(ps, 0, sizeof *ps);
    if (i < len && b[i] >= 0x3C && b[i] <= 0x3F)
        ps->marker = b[i++];
    unsigned cur = 0;
    bool sub = false;   // inside a ':' sub-parameter, which is skipped
    for (; i < len; i++) {
        unsigned char c = b[i];
        if (i >= TERMKEY_MAXSEQ - 1 && !(c >= 0x40 && c <= 0x7E))
            return -(long)i;   // too long to be a key: give up here
        if (c >= '0' && c <= '9') {
            if (!sub && cur < 100000)
                cur = cur * 10 + (c - '0');
        } else if (c == ';') {
            if (ps->n < 8)
                ps->p[ps->n] = cur;
            ps->n++;
            cur = 0;
            sub = false;
        } else if (c == ':') {
            sub = true;
        } else if (c >= 0x20 && c <= 0x2F) {
            ps->intermediate = true;
        } else if (c >= 0x40 && c <= 0x7E) {
            if (ps->n < 8)
                ps->p[ps->n] = cur;
            ps->n++;
            return (long)i;
        } else if (c >= 0x3C && c <= 0x3F) {
            ps->intermediate = true;   // a marker in the middle: not a key
        } else {
            return -(long)i;   // ESC, a control or a high byte
        }
    }
    return (long)len;
}

logical sgrmouse(const params &ps, unsigned char final, size_t used)
{
    logical l = answer(TERMKEY_MOUSE, used);
    if (ps.n < 3)
        return answer(TERMKEY_NONE, used);
    unsigned b = ps.p[0];
    bool press = final == 'M' && !(b & (32 | 64)) && (b & 3) != 3;
    if (press && (b & 3) == 0)
        l.button = 1;
    else if (press && (b & 3) == 2)
        l.button = 2;
    l.col = (uint16_t)(ps.p[1] > 0 ? (ps.p[1] - 1 > 65535 ? 65535 : ps.p[1] - 1) : 0);
    l.row = (uint16_t)(ps.p[2] > 0 ? (ps.p[2] - 1 > 65535 ? 65535 : ps.p[2] - 1) : 0);
    return l;
}

// ESC [ M b x y: the older mouse report, each value offset by 32.
logical x10mouse(const unsigned char *b, size_t len, bool force)
{
    if (len < 6)
        return incomplete(b, len, force);
    logical l = answer(TERMKEY_MOUSE, 6);
    unsigned bits = b[3] >= 32 ? b[3] - 32u : 0u;
    bool press = !(bits & (32 | 64)) && (bits & 3) != 3;
    if (press && (bits & 3) == 0)
        l.button = 1;
    else if (press && (bits & 3) == 2)
        l.button = 2;
    l.col = (uint16_t)(b[4] > 32 ? b[4] - 33 : 0);
    l.row = (uint16_t)(b[5] > 32 ? b[5] - 33 : 0);
    return l;
}

// Final bytes of the cursor keys (arrows, Home, End, keypad centre).
bool iscursorfinal(unsigned char f)
{
    return f == 'A' || f == 'B' || f == 'C' || f == 'D' || f == 'H' || f == 'F' || f == 'E';
}

logical csi(const unsigned char *b, size_t len, bool force)
{
    assert(len >= 2 && b[0] == 27 && b[1] == '[');
    if (len == 2)
        return incomplete(b, len, force);
    if (b[2] == '[') {   // Linux console F1-F5
        if (len < 4)
            return incomplete(b, len, force);
        if (b[3] < 128 && tab.linuxfkey[b[3]].key)
            return keyanswer(tab.linuxfkey[b[3]], 0, 4);
        return answer(TERMKEY_NONE, b[3] >= 0x40 && b[3] <= 0x7E ? 4 : 3);
    }
    if (b[2] == 'M')
        return x10mouse(b, len, force);
    params ps;
    long end = scanparams(b, len, 2, &ps);
    if (end < 0)
        return answer(TERMKEY_NONE, (size_t)-end);
    if ((size_t)end == len)
        return incomplete(b, len, force);
    unsigned char final = b[end];
    size_t used = (size_t)end + 1;
    if (ps.marker == '<' && (final == 'M' || final == 'm') && !ps.intermediate)
        return sgrmouse(ps, final, used);
    // xterm's modifyCursorKeys 3 marks a modified cursor key: ESC [ > 1 ; m A.
    if (ps.marker == '>' && !ps.intermediate && iscursorfinal(final) && tab.csifinal[final].key)
        return keyanswer(tab.csifinal[final], modsfromparam(param(ps, 1, 1)), used);
    if (ps.marker || ps.intermediate)
        return answer(TERMKEY_NONE, used);   // a report or a private sequence
    if (final == '~') {
        unsigned n = param(ps, 0, 0);
        if (n == 27)   // xterm's modified character: ESC [ 27 ; m ; c ~
            return unicodeanswer(param(ps, 2, 0), modsfromparam(param(ps, 1, 1)), used);
        if (n < 64 && tab.csitilde[n].key)
            return keyanswer(tab.csitilde[n], modsfromparam(param(ps, 1, 1)), used);
        return answer(TERMKEY_NONE, used);
    }
    if (final == 'u')   // a character with modifiers: ESC [ c ; m u
        return unicodeanswer(param(ps, 0, 0), modsfromparam(param(ps, 1, 1)), used);
    target t = tab.csifinal[final];
    if (!t.key)
        return answer(TERMKEY_NONE, used);
    // xterm's modifyCursorKeys 1 puts the modifier first: ESC [ m A.
    if (ps.n == 1 && iscursorfinal(final))
        return keyanswer(t, modsfromparam(param(ps, 0, 1)), used);
    // F1-F4 come as ESC [ 1 ; m P; a cursor position report looks alike.
    if (final >= 'P' && final <= 'S' && ps.n >= 2 && param(ps, 0, 1) != 1)
        return answer(TERMKEY_NONE, used);
    return keyanswer(t, modsfromparam(ps.n >= 2 ? param(ps, 1, 1) : 1), used);
}

logical ss3(const unsigned char *b, size_t len, bool force)
{
    assert(len >= 2 && b[0] == 27 && b[1] == 'O');
    if (len == 2)
        return incomplete(b, len, force);
    params ps;
    long end = scanparams(b, len, 2, &ps);
    if (end < 0)
        return answer(TERMKEY_NONE, (size_t)-end);
    if ((size_t)end == len)
        return incomplete(b, len, force);
    unsigned char final = b[end];
    size_t used = (size_t)end + 1;
    target t = tab.ss3final[final];
    if (ps.marker || ps.intermediate || (!t.key && !t.ch))
        return answer(TERMKEY_NONE, used);
    // Older xterms put the modifier right after O: ESC O 2 P.
    return keyanswer(t, modsfromparam(param(ps, ps.n - 1, 1)), used);
}

// Learnt sequences: the longest that matches whole; AGAIN while the bytes
// are the start of one.
bool learntmatch(const unsigned char *b, size_t len, bool force, logical *out)
{
    size_t best = 0;
    bool prefix = false;
    for (unsigned i = 0; i < nlearnt; i++) {
        const learntseq &s = learnt[i];
        if (len >= s.len && memcmp(b, s.seq, s.len) == 0 && s.len > best) {
            best = s.len;
            *out = keyanswer(s.what, 0, s.len);
        } else if (len < s.len && memcmp(b, s.seq, len) == 0) {
            prefix = true;
        }
    }
    if (prefix && !force) {
        *out = answer(TERMKEY_AGAIN, 0);
        return true;
    }
    return best > 0;
}

logical decodelogical(const unsigned char *b, size_t len, bool force);

logical escape(const unsigned char *b, size_t len, bool force)
{
    assert(len >= 1 && b[0] == 27);
    logical l;
    if (learntmatch(b, len, force, &l))
        return l;
    if (len == 1)
        return incomplete(b, len, force);
    if (b[1] == '[')
        return csi(b, len, force);
    if (b[1] == 'O')
        return ss3(b, len, force);
    if (b[1] == 27) {
        // ESC ESC ESC is never Alt with a key: the first ESC is one at once,
        // so that a flood of ESCs costs no waits.
        if (len >= 3 && b[2] == 27)
            return charanswer(27, 0, 1);
        // ESC before a whole sequence is Alt with that key (PuTTY, rxvt).
        logical inner = decodelogical(b + 1, len - 1, force);
        if (inner.status == TERMKEY_AGAIN)
            return inner;
        if (inner.status == TERMKEY_KEY && inner.used > 1 && inner.what.key && inner.used < TERMKEY_MAXSEQ) {
            inner.mods |= M_ALT;
            inner.used++;
            return inner;
        }
        return charanswer(27, 0, 1);
    }
    return altchar(b[1]);
}

// A UTF-8 character typed on a UTF-8 console: its CP437 byte where code
// page 437 has one; other characters and broken sequences name no key.
logical utf8char(const unsigned char *b, size_t len, bool force)
{
    unsigned need = b[0] >= 0xC2 && b[0] <= 0xDF   ? 2
                    : b[0] >= 0xE0 && b[0] <= 0xEF ? 3
                    : b[0] >= 0xF0 && b[0] <= 0xF4 ? 4
                                                   : 0;
    if (need == 0)
        return answer(TERMKEY_NONE, 1);
    uint32_t cp = b[0] & (0x7F >> need);
    for (unsigned i = 1; i < need; i++) {
        if (i >= len)
            return force ? answer(TERMKEY_NONE, len) : answer(TERMKEY_AGAIN, 0);
        if ((b[i] & 0xC0) != 0x80)
            return answer(TERMKEY_NONE, i);   // that byte begins the next key
        cp = cp << 6 | (b[i] & 0x3F);
    }
    if (cp < 0x80)
        return answer(TERMKEY_NONE, need);
    return unicodeanswer(cp, 0, need);
}

logical decodelogical(const unsigned char *b, size_t len, bool force)
{
    if (b[0] == 27)
        return escape(b, len, force);
    if (utf8input && b[0] >= 0x80)
        return utf8char(b, len, force);
    return charanswer(b[0], 0, 1);
}

termkey extendedkey(uint8_t prefix, uint8_t scan)
{
    termkey r;
    memset(&r, 0, sizeof r);
    r.status = TERMKEY_KEY;
    r.extended = true;
    r.code = prefix;
    r.scan = scan;
    return r;
}

termkey plainkey(uint8_t code)
{
    termkey r;
    memset(&r, 0, sizeof r);
    r.status = TERMKEY_KEY;
    r.code = code;
    return r;
}

// A character with modifiers, as a PC keyboard delivers it.
termkey charcodes(uint8_t ch, uint8_t mods, bool raw)
{
    if (raw) {
        // A byte straight from the terminal.
        if (ch == erasebyte)
            return plainkey(8);
        if (ch == 8)
            return plainkey(127);
        if (ch == 0)
            return extendedkey(0, 3);   // Ctrl+@ on a PC
        if (ch == 224)
            return extendedkey(224, 0);   // never a prefix that eats the next key
        return plainkey(ch);
    }
    if ((mods & M_ALT) && ch < 128 && tab.altscan[ch])
        return extendedkey(0, tab.altscan[ch]);
    if (mods & M_CTRL) {
        if (ch == 13)
            return plainkey(10);
        if (ch == 8 || ch == 127)
            return plainkey(127);
        if (ch == 9)
            return extendedkey(0, 148);
        if ((ch >= 'a' && ch <= 'z') || (ch >= '@' && ch <= '_'))
            return plainkey((uint8_t)(ch & 31));
    }
    return charcodes(ch, 0, true);
}

termkey tocodes(const logical &l)
{
    termkey r;
    if (l.status == TERMKEY_KEY) {
        if (l.what.key) {
            const keyscan &k = scans[l.what.key];
            uint8_t scan = (l.mods & M_ALT)     ? k.alt
                           : (l.mods & M_CTRL)  ? k.ctrl
                           : (l.mods & M_SHIFT) ? k.shift
                                                : k.plain;
            r = extendedkey(k.prefix, scan);
        } else {
            // A character from a sequence; a lone byte is decoded as raw.
            bool raw = l.used == 1 && l.mods == 0;
            r = charcodes(l.what.ch, l.mods, raw);
        }
    } else {
        memset(&r, 0, sizeof r);
        r.status = l.status;
        r.button = l.button;
        r.row = l.row;
        r.col = l.col;
    }
    r.used = l.used;
    return r;
}

}   // namespace

termkey termkeydecode(const unsigned char *buf, size_t len, bool force)
{
    assert(buf != nullptr && len >= 1);
    termkey r = tocodes(decodelogical(buf, len, force));
    assert(r.status == TERMKEY_AGAIN ? r.used == 0 : r.used >= 1 && r.used <= len);
    assert(!(force && r.status == TERMKEY_AGAIN));
    return r;
}

void termkeyerase(unsigned char verase) { erasebyte = verase; }

void termkeyutf8(bool on) { utf8input = on; }

void termkeyreset()
{
    nlearnt = 0;
    erasebyte = 127;
    utf8input = false;
}

// ---- sequences learnt from terminfo ----

namespace {

struct capkey {
    const char *cap;
    target what;
};
const capkey capkeys[] = {
    {"kcuu1", {K_UP, 0, 0}},   {"kcud1", {K_DOWN, 0, 0}}, {"kcub1", {K_LEFT, 0, 0}}, {"kcuf1", {K_RIGHT, 0, 0}},
    {"khome", {K_HOME, 0, 0}}, {"kend", {K_END, 0, 0}},   {"kich1", {K_INS, 0, 0}},  {"kdch1", {K_DEL, 0, 0}},
    {"kpp", {K_PGUP, 0, 0}},   {"knp", {K_PGDN, 0, 0}},   {"kb2", {K_CENTER, 0, 0}}, {"kcbt", {K_BACKTAB, 0, 0}},
    {"kent", {K_NONE, 13, 0}}, {"kf1", {K_F1, 0, 0}},     {"kf2", {K_F2, 0, 0}},     {"kf3", {K_F3, 0, 0}},
    {"kf4", {K_F4, 0, 0}},     {"kf5", {K_F5, 0, 0}},     {"kf6", {K_F6, 0, 0}},     {"kf7", {K_F7, 0, 0}},
    {"kf8", {K_F8, 0, 0}},     {"kf9", {K_F9, 0, 0}},     {"kf10", {K_F10, 0, 0}},   {"kf11", {K_F11, 0, 0}},
    {"kf12", {K_F12, 0, 0}},
};

}   // namespace

const char *termkeycap(unsigned i) { return i < sizeof capkeys / sizeof capkeys[0] ? capkeys[i].cap : nullptr; }

bool termkeylearn(unsigned i, const char *seq)
{
    assert(i < sizeof capkeys / sizeof capkeys[0] && seq != nullptr);
    size_t n = strlen(seq);
    // Only escape sequences: single bytes keep their own meaning.
    if (n < 2 || n >= sizeof learnt[0].seq || seq[0] != 27)
        return false;
    if (nlearnt == sizeof learnt / sizeof learnt[0])
        return false;
    learntseq &s = learnt[nlearnt++];
    memcpy(s.seq, seq, n);
    s.len = (uint8_t)n;
    s.what = capkeys[i].what;
    return true;
}
