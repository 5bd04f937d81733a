// Code page 437 as the C library's converter (iconv, IBM437) has it: the
// tests' oracle for what a UTF-8 terminal shows of code page 437 bytes,
// independent of the programs' own tables. Bytes below 0x80 (controls and
// escape sequences included) come out unchanged.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iconv.h>
#include <string>

// The UTF-8 text of CP437 bytes. A converter that is missing or refuses a
// byte leaves the tests without their oracle: that ends the program.
inline std::string cp437utf8(const std::string &cp437)
{
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    if (cd == (iconv_t)-1) {
        perror("iconv_open IBM437");
        abort();
    }
    std::string out(3 * cp437.size(), '\0');
    char *ip = const_cast<char *>(cp437.data());
    char *op = &out[0];
    size_t il = cp437.size(), ol = out.size();
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (rc == (size_t)-1 || il != 0) {
        perror("iconv IBM437");
        abort();
    }
    out.resize(out.size() - ol);
    return out;
}
