// Code page 437, the library's character set, and Unicode: the glyph of
// every byte, and the byte of every character that has one.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes below 0x80 are ASCII, controls included: they stand for themselves.
// Bytes from 0x80 stand for the code point cp437unicode gives.
uint16_t cp437unicode(unsigned char c);

// The CP437 byte of code point cp, or -1 when code page 437 has none.
// Code points below 0x80 are their own byte.
int cp437fromunicode(uint32_t cp);

// The byte that draws code point cp: ASCII (controls included) as itself,
// else the byte whose glyph it is, the symbols of the control bytes included
// (U+263A is 1); -1 when code page 437 has none, or when its byte is a
// control terminals act on rather than draw (U+2190 would be ESC).
int cp437drawn(uint32_t cp);

// Reads the n bytes of UTF-8 at in as characters and writes the byte that
// draws each (cp437drawn) to out, at most room bytes: one byte per
// character, '?' for a character with none and for bytes that are no UTF-8
// (each maximal part of a broken character is one). Returns the count
// written, never more than n.
size_t utf8tocp437(const char *in, size_t n, char *out, size_t room);

// Appends the UTF-8 form of the CP437 bytes in to out, which has room for
// 3 * n bytes; bytes below 0x80 (controls and escape sequences included)
// pass unchanged. Returns the length written.
size_t cp437toutf8(const char *in, size_t n, char *out);
