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

// Appends the UTF-8 form of the CP437 bytes in to out, which has room for
// 3 * n bytes; bytes below 0x80 (controls and escape sequences included)
// pass unchanged. Returns the length written.
size_t cp437toutf8(const char *in, size_t n, char *out);
