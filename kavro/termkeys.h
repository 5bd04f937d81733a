// The terminal key decoder, pure (bytes in, key out; no system calls), for
// the console and any other reader of a terminal: turns the bytes a
// terminal sends into the key codes of a PC keyboard (ordinary codes as
// they are, extended keys as the prefix 0 or 224 and a scan code) and into
// mouse presses.
//
// It is fed the bytes not yet taken and answers one of four things, taking
// bytes only on an answer other than AGAIN:
//   KEY    a key; `used` bytes make it up
//   MOUSE  a mouse report; `used` bytes; presses carry a button of 1 or 2,
//          releases, motion and wheel a button of 0 (to be dropped)
//   NONE   `used` bytes that name no key (unknown or broken sequence); they
//          are dropped, and never a byte that may begin the next key
//   AGAIN  the bytes may be the start of a longer sequence: feed more, or,
//          once the ESC wait has passed, decode again with `force` set
#pragma once

#include <cstddef>
#include <cstdint>

enum termkeystatus : uint8_t { TERMKEY_KEY, TERMKEY_MOUSE, TERMKEY_NONE, TERMKEY_AGAIN };

struct termkey {
    termkeystatus status;
    uint8_t used;        // bytes the answer takes (0 with AGAIN)
    bool extended;       // KEY: the codes are prefix and scan
    uint8_t code;        // KEY: the code, or the prefix 0 or 224
    uint8_t scan;        // KEY, extended: the PC scan code
    uint8_t button;      // MOUSE: 1 or 2 for a press, 0 for anything else
    uint16_t row, col;   // MOUSE: counted from 0
};

// Longest sequence the decoder ever needs to see at once.
constexpr size_t TERMKEY_MAXSEQ = 32;

// Decodes the front of buf (len >= 1). With force set, AGAIN is never the
// answer: what has come is all there is.
termkey termkeydecode(const unsigned char *buf, size_t len, bool force);

// The byte the terminal sends for its erase key (termios VERASE): it is the
// PC Backspace, 8, and a terminal's 8 then stands for 127. 127 at start.
void termkeyerase(unsigned char verase);

// The terminfo key capabilities the decoder can learn: their names by index
// (nullptr past the last), and the learning of one terminal's sequence for
// capability i. Learnt sequences take precedence over the built-in grammar;
// only escape sequences are taken. Returns whether it was taken.
const char *termkeycap(unsigned i);
bool termkeylearn(unsigned i, const char *seq);

// Whether bytes from 0x80 are UTF-8 (a UTF-8 console): a character then
// gives its CP437 byte, and one that code page 437 lacks gives no key.
// Off at start: every byte is a CP437 character.
void termkeyutf8(bool on);

// Forgets learnt sequences, sets the erase byte back to 127 and UTF-8 off.
void termkeyreset();
