// The key translator: turns what today's terminals send into the serial-line
// dialect that doors understand (ESC [ A-D, ESC [ H, ESC [ K, ESC ESC, 8,
// 127). Bytes are pushed one at a time; escape sequences are collected by a
// small state machine and looked up whole in a table, so a sequence is
// either translated or dropped, never leaked as characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t KEYMAP_MAXSEQ = 16;   // longest sequence kept; longer ones are dropped whole

struct keymap {
    uint8_t phase;                // keymap.cpp
    uint8_t seq[KEYMAP_MAXSEQ];   // the sequence so far, ESC first
    size_t len;
    bool toolong;
    uint8_t skip;   // bytes still to drop (mouse report, Linux F-key)
    bool keepdel;   // 127 stays 127 instead of becoming Backspace
};

void keymapinit(keymap &k, bool keepdel);

// One byte from the caller; what the door is to get is appended to out.
void keymappush(keymap &k, uint8_t b, std::string &out);

// Whether a sequence is open: then, once the ESC wait has passed without a
// further byte, keymapexpire must be called.
bool keymappending(const keymap &k);

// The ESC wait has passed: a lone ESC becomes ESC ESC, an unfinished
// sequence is dropped.
void keymapexpire(keymap &k, std::string &out);
