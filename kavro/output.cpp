// Output channel and modes: RXMODE and writeout, the output seam.
#include "codepage.h"
#include "consolekeys.h"
#include "kavro.h"
#include "port.h"
#include "sysio.h"

#include <cstring>

// Output for the console, in its character set; the port is never
// translated.
static int writeconsole(const char *buf, size_t n)
{
    if (!consoleisutf8())
        return syswrite(0, buf, n);
    char utf8[3 * sizeof outbuf];
    return syswrite(0, utf8, cp437toutf8(buf, n, utf8));
}

USHORT writeout()
{
    size_t n = strnlen(outbuf, sizeof outbuf);
    // While local, porthandle is 0: the console.
    int rc = portmode == 1 ? writeconsole(outbuf, n) : syswrite(porthandle, outbuf, n);
    if (mixedflag == 1)
        rc = writeconsole(outbuf, n);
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
        consolekeysource(true);
        return setresult(retstr, "OK");
    }
    if (!argkeyword(argc, argv, 1, "REMOTE") && !argkeyword(argc, argv, 1, "MIXED"))
        return setresult(retstr, "ERROR");
    if (argc != 2)
        return setresult(retstr, "ERROR");
    portmode = 2;
    porthandle = (uint16_t)argnumber(argc, argv, 2, 5);
    // Keys now come from the port: the console is handed back, unless the
    // port is the console's own terminal.
    consolekeysource(portisconsole(porthandle));
    return setresult(retstr, "OK");
}
