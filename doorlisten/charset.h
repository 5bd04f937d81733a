// Code page 437, the doors' character set, and UTF-8, today's terminals':
// all 256 bytes have a Unicode character (the control range stays controls),
// and a caller's UTF-8 character becomes its code page 437 byte where one
// exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern const uint16_t cp437unicode[256];

// Door output for a UTF-8 caller, appended to out.
void cp437toutf8(const uint8_t *buf, size_t n, std::string &out);
// The same, a byte at a time: the portable path (and the fast one's tail).
void cp437toutf8bytes(const uint8_t *buf, size_t n, std::string &out);

// A UTF-8 character being read from the caller.
struct utf8reader {
    uint32_t code;   // bits so far
    uint8_t need;    // continuation bytes still to come
    uint8_t len;     // length of the whole sequence
};

// One byte from a UTF-8 caller; a finished character that code page 437 has
// is appended to out as that byte. Malformed sequences (stray continuation
// bytes, overlong forms, surrogates) and characters without a byte are
// dropped.
void utf8tocp437(utf8reader &r, uint8_t b, std::string &out);

// The code page 437 byte of a character, or -1.
int cp437byte(uint32_t code);

// Whether a terminal type names a BBS terminal, which shows code page 437 as
// it is (ANSI, ANSI-BBS, PC-ANSI, SYNCTERM, ...), compared without case.
bool bbsterminal(const char *ttype);
