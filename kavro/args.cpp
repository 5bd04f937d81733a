// Argument reading: pure functions of the arguments the interpreter passed,
// so that they can be tested and reused without an interpreter.
#include "kavro.h"

#include <cassert>
#include <cctype>
#include <cstring>

bool argomitted(ULONG argc, const RXSTRING *argv, unsigned i)
{
    assert(i >= 1);
    return i > argc || argv == nullptr || argv[i - 1].strptr == nullptr;
}

void argtext(char *field, size_t n, ULONG argc, const RXSTRING *argv, unsigned i)
{
    assert(n >= 1);
    memset(field, 0, n);
    if (argomitted(argc, argv, i))
        return;
    size_t len = argv[i - 1].strlength;
    if (len > n - 1)
        len = n - 1;
    memcpy(field, argv[i - 1].strptr, len);
}

int16_t strtoint16(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    // Accumulate in unsigned arithmetic: the result is cut to 16 bits, as a
    // 16-bit conversion would, and no digit string can overflow.
    uint32_t value = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        value = value * 10u + (uint32_t)(*s - '0');
    if (negative)
        value = 0u - value;
    return (int16_t)(uint16_t)value;
}

int16_t argnumber(ULONG argc, const RXSTRING *argv, unsigned i, size_t fieldsize)
{
    char field[16];
    assert(fieldsize >= 1 && fieldsize <= sizeof field);
    argtext(field, fieldsize, argc, argv, i);
    return strtoint16(field);
}

bool strtounsigned(const char *s, size_t n, unsigned max, unsigned *value)
{
    size_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        i++;
    size_t first = i;
    unsigned v = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++) {
        unsigned d = (unsigned)(s[i] - '0');
        if (d > max || v > (max - d) / 10)
            return false;   // checked before it can pass max or wrap
        v = v * 10 + d;
    }
    if (i == first)
        return false;
    while (i < n && (s[i] == ' ' || s[i] == '\t'))
        i++;
    if (i != n)
        return false;
    *value = v;
    return true;
}

bool argunsigned(ULONG argc, const RXSTRING *argv, unsigned i, unsigned max, unsigned *value)
{
    if (argomitted(argc, argv, i))
        return false;
    return strtounsigned(argv[i - 1].strptr, argv[i - 1].strlength, max, value);
}

bool wordis(const char *text, const char *word)
{
    for (; *text && *word; text++, word++)
        if (tolower((unsigned char)*text) != *word)
            return false;
    return *text == *word;
}

bool argkeyword(ULONG argc, const RXSTRING *argv, unsigned i, const char *word)
{
    if (argomitted(argc, argv, i))
        return false;
    size_t n = strlen(word);
    return argv[i - 1].strlength >= n && memcmp(argv[i - 1].strptr, word, n) == 0;
}
