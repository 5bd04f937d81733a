// The library frame: per-process state, argument reading, results and
// REXX variable access.
#include "kavro.h"

#include <cassert>
#include <cstring>

uint16_t portmode = 1;
uint16_t mixedflag = 0;
uint16_t porthandle = 0;
char outbuf[200];
uint16_t dropcount = 0;
char keyname[10];
uint16_t mouserow = 0;
uint16_t mousecol = 0;
uint16_t mouseactive = 0;
uint16_t mousehandle = 0;
uint16_t noptrrect[4] = {0, 0, 24, 79};
unsigned char linechars[7] = {0xB3, 0xC4, 0xC5, 0xDA, 0xC0, 0xBF, 0xD9};
char varname[100];
char varvalue[100];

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

bool argkeyword(ULONG argc, const RXSTRING *argv, unsigned i, const char *word)
{
    if (argomitted(argc, argv, i))
        return false;
    size_t n = strlen(word);
    return argv[i - 1].strlength >= n && memcmp(argv[i - 1].strptr, word, n) == 0;
}

APIRET setresult(PRXSTRING retstr, const char *text, size_t len)
{
    // The interpreter hands a 256-byte buffer; should a host ever hand less,
    // take a buffer from it rather than write past the one given.
    if (retstr->strptr == nullptr || retstr->strlength < len) {
        char *p = (char *)RexxAllocateMemory(len ? len : 1);
        if (p == nullptr) {
            retstr->strlength = 0;
            return 0;
        }
        retstr->strptr = p;
    }
    if (len)
        memcpy(retstr->strptr, text, len);
    retstr->strlength = len;
    return 0;
}

APIRET setresult(PRXSTRING retstr, const char *text)
{
    return setresult(retstr, text, strlen(text));
}

USHORT setrexxvar()
{
    SHVBLOCK block;
    memset(&block, 0, sizeof block);
    block.shvnext = nullptr;
    block.shvcode = RXSHV_SET;
    block.shvname.strptr = varname;
    block.shvname.strlength = strnlen(varname, sizeof varname);
    block.shvvalue.strptr = varvalue;
    block.shvvalue.strlength = strnlen(varvalue, sizeof varvalue);
    APIRET rc = RexxVariablePool(&block);
    if (rc == RXSHV_NEWV)
        rc = 0;
    return (USHORT)rc;
}

USHORT setvariable(const char *name, const char *value)
{
    memset(varname, 0, sizeof varname);
    strncpy(varname, name, sizeof varname - 1);
    memset(varvalue, 0, sizeof varvalue);
    strncpy(varvalue, value, sizeof varvalue - 1);
    return setrexxvar();
}

APIRET callergone()
{
    setvariable("LASTKEY", "USER GONE");
    return CALLER_GONE;
}

bool iscallergone()
{
    return dropcount == 2 && porthandle != 0;
}
