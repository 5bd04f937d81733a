// Bytes as hex pairs ("1b 5b 41 "), for failure messages and byte-for-byte
// comparisons of protocol streams, or as REXX's c2x shows them ("1B5B41"),
// to compare with what a script printed.
#pragma once

#include <string>

inline std::string hexbytes(const std::string &s, bool asc2x = false)
{
    const char *digits = asc2x ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
        if (!asc2x)
            h += ' ';
    }
    return h;
}

inline std::string c2x(const std::string &s) { return hexbytes(s, true); }
