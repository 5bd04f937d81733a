#include "keymap.h"

#include <cassert>
#include <cstring>

namespace {

enum : uint8_t { KM_IDLE, KM_ESC, KM_CSI, KM_SS3, KM_SKIP };

const uint8_t ESC = 27;

// Every sequence that has a form in the door's dialect; all others are
// dropped. Modified keys (ESC [ 1 ; 5 A) do not match and are dropped too.
struct keyrow {
    const char *from, *to;
};
const keyrow keytable[] = {
    {"\x1b[A", "\x1b[A"},  {"\x1b[B", "\x1b[B"}, {"\x1b[C", "\x1b[C"}, {"\x1b[D", "\x1b[D"},  {"\x1bOA", "\x1b[A"},
    {"\x1bOB", "\x1b[B"},  {"\x1bOC", "\x1b[C"}, {"\x1bOD", "\x1b[D"}, {"\x1b[H", "\x1b[H"},  {"\x1b[1~", "\x1b[H"},
    {"\x1b[7~", "\x1b[H"}, {"\x1bOH", "\x1b[H"}, {"\x1b[F", "\x1b[K"}, {"\x1b[4~", "\x1b[K"}, {"\x1b[8~", "\x1b[K"},
    {"\x1bOF", "\x1b[K"},  {"\x1b[K", "\x1b[K"}, {"\x1b[3~", "\x7f"},   // Delete: the dialect's DEL
};

void lookup(const keymap &k, std::string &out)
{
    if (k.toolong)
        return;
    for (const keyrow &r : keytable) {
        if (strlen(r.from) == k.len && memcmp(r.from, k.seq, k.len) == 0) {
            out += r.to;
            return;
        }
    }
}

void add(keymap &k, uint8_t b)
{
    if (k.len < KEYMAP_MAXSEQ)
        k.seq[k.len++] = b;
    else
        k.toolong = true;
}

void start(keymap &k)
{
    k.phase = KM_ESC;
    k.len = 0;
    k.toolong = false;
    add(k, ESC);
}

void idle(keymap &k, uint8_t b, std::string &out)
{
    if (b == ESC)
        start(k);
    else if (b == 127 && !k.keepdel)
        out += '\b';
    else
        out += static_cast<char>(b);
}

}   // namespace

void keymapinit(keymap &k, bool keepdel)
{
    memset(&k, 0, sizeof k);
    k.phase = KM_IDLE;
    k.keepdel = keepdel;
}

void keymappush(keymap &k, uint8_t b, std::string &out)
{
    // An open sequence starts with its ESC and stays within seq.
    assert(k.phase <= KM_SKIP && k.len <= KEYMAP_MAXSEQ);
    assert(k.phase == KM_IDLE || k.phase == KM_SKIP || (k.len >= 1 && k.seq[0] == ESC));
    switch (k.phase) {
    case KM_IDLE: idle(k, b, out); return;
    case KM_ESC:
        if (b == '[' || b == 'O') {
            add(k, b);
            k.phase = b == '[' ? KM_CSI : KM_SS3;
        } else if (b == ESC) {
            out += "\x1b\x1b";   // the first was a lone ESC; the second starts afresh
            start(k);
        } else {
            k.phase = KM_IDLE;   // Alt and a key: no such key in the dialect
        }
        return;
    case KM_CSI:
    case KM_SS3:
        if (k.phase == KM_CSI && k.len == 2 && (b == 'M' || b == '[')) {
            // X10 mouse report (three more bytes) or Linux console F1-F5 (one)
            k.skip = b == 'M' ? 3 : 1;
            k.phase = KM_SKIP;
        } else if (b >= 0x20 && b <= 0x3f) {
            add(k, b);
        } else if (b >= 0x40 && b <= 0x7e) {
            add(k, b);
            lookup(k, out);
            k.phase = KM_IDLE;
        } else {
            // Not part of a sequence: the broken one is dropped, the byte is a key.
            k.phase = KM_IDLE;
            idle(k, b, out);
        }
        return;
    case KM_SKIP:
        assert(k.skip > 0);
        if (--k.skip == 0)
            k.phase = KM_IDLE;
        return;
    }
}

bool keymappending(const keymap &k) { return k.phase != KM_IDLE; }

void keymapexpire(keymap &k, std::string &out)
{
    if (k.phase == KM_ESC)
        out += "\x1b\x1b";
    k.phase = KM_IDLE;
}
