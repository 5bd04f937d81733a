// The server's console keys: one key per serving period, taken without
// waiting. Only ESC has a meaning; a terminal key sequence (an arrow, a
// function key) counts as one other key, never as ESC.
#pragma once

#include <cstddef>

// Key codes of serverkey() and serverkeydecode().
constexpr int KEYNONE = -1;     // nothing typed (or end of input)
constexpr int KEYESC = 27;      // the ESC key, the only key with a meaning
constexpr int KEYOTHER = 256;   // a key sequence of the terminal (arrows, F-keys)

// Take at most one key without waiting: KEYNONE, KEYESC, a byte value, or
// KEYOTHER for a whole escape sequence of a terminal key. From a pipe every
// byte is a key and 27 is ESC, whatever follows it.
int serverkey();

// Takes one key from the n bytes at buf of a terminal and sets *used to the
// bytes it consumed. ESC followed by '[' or 'O' starts a terminal key
// sequence that is consumed whole (an arrow key must not end the server); an
// incomplete sequence still counts as one key.
int serverkeydecode(const unsigned char *buf, size_t n, size_t *used);
