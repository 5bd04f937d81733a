// Output channel and modes: RXMODE and writeout, the output seam.
#include "kavro.h"
#include "sysio.h"

#include <cstring>

USHORT writeout()
{
    size_t n = strnlen(outbuf, sizeof outbuf);
    int rc = syswrite(porthandle, outbuf, n);
    if (mixedflag == 1)
        rc = syswrite(0, outbuf, n);
    return (USHORT)rc;
}

KAVRO_FUNCTION(RXMODE)
{
    (void)fname;
    (void)qname;
    // The mixed flag follows the word before anything is validated, so a
    // refused call still changes it.
    mixedflag = argkeyword(argc, argv, 1, "MIXED") ? 1 : 0;

    if (argkeyword(argc, argv, 1, "LOCAL")) {
        portmode = 1;
        porthandle = 0;
        return setresult(retstr, "OK");
    }
    if (!argkeyword(argc, argv, 1, "REMOTE") && !argkeyword(argc, argv, 1, "MIXED"))
        return setresult(retstr, "ERROR");
    if (argc != 2)
        return setresult(retstr, "ERROR");
    portmode = 2;
    porthandle = (uint16_t)argnumber(argc, argv, 2, 5);
    return setresult(retstr, "OK");
}
