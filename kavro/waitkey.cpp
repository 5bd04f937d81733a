// RXWAITKEY: one key with a time limit, for countdowns, "are you still
// there?" and animation between keys. The key is read by the same path as
// RXGETCHAR's, with a deadline on its first code or byte.
#include "kavro.h"
#include "sysio.h"

#include <cstring>

namespace {

// The longest wait a script can ask for, in milliseconds.
constexpr unsigned MAX_WAITMS = 65535;

}   // namespace

// RXWAITKEY(ms): the key's name as RXGETCHAR answers it, or "TIMEOUT" (also
// in LASTKEY) when none began to come within ms milliseconds; 0 only looks.
// A caller counted as gone answers so even when no key came.
KAVRO_FUNCTION(RXWAITKEY)
{
    (void)fname;
    (void)qname;
    unsigned ms;
    if (!argunsigned(argc, argv, 1, MAX_WAITMS, &ms))
        return setresult(retstr, "ERROR");
    // The clock counts whole milliseconds from a start that is cut to one:
    // one more keeps a wait from ending early.
    int64_t deadline = monotonicms() + (ms > 0 ? ms + 1 : 0);
    bool read = readkeyby(deadline);
    if (iscallergone())
        return callergone();
    if (!read) {
        setvariable("LASTKEY", "TIMEOUT");
        return setresult(retstr, "TIMEOUT");
    }
    return setresult(retstr, keyname, strnlen(keyname, sizeof keyname));
}
