// The interpreter seam: the result buffer and the variable pool. Everything
// else a function needs of the interpreter goes through these two.
#include "kavro.h"

#include <cstring>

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

APIRET setresult(PRXSTRING retstr, const char *text) { return setresult(retstr, text, strlen(text)); }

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
