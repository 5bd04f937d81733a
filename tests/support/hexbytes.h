// Bytes as hex pairs ("1b 5b 41 "), for failure messages and byte-for-byte
// comparisons of protocol streams.
#pragma once

#include <cstdio>
#include <string>

inline std::string hexbytes(const std::string &s)
{
    std::string h;
    char b[4];
    for (unsigned char c : s) {
        snprintf(b, sizeof b, "%02x ", c);
        h += b;
    }
    return h;
}
