// Output channel and modes: RXMODE and writeout, the output seam.
#include "codepage.h"
#include "consolekeys.h"
#include "kavro.h"
#include "port.h"
#include "sysio.h"
#include "syssignal.h"

#include <cerrno>
#include <cstring>

// One logical write of all n bytes to handle, blocking until they are taken:
// short writes, signals and a full descriptor continue the same write, which
// waits for the descriptor to take more. A signal that ends the call's waits
// (see syssignal.h) ends it with EINTR; any error ends it silently. Returns
// 0, or the errno of the failure. A piece costs one send on a socket, else a
// wait and a write, with SIGPIPE blocked once for the whole call.
static int writeall(unsigned handle, const char *buf, size_t n)
{
    int fd = handlefd(handle);
    bool once = false;   // an empty piece is still one write, as the caller asked
    while (n > 0 || !once) {
        if (keywaitinterrupted())
            return EINTR;
        bool sending = fdwritesbysend(fd);
        // A write could block: wait until fd takes output. A piece is at most
        // 199 bytes, less than any pipe or terminal takes once it says it has
        // room. The wait is looked at again every 100 ms, so that a signal
        // that came just before it still ends it.
        if (!sending) {
            pipeguardon();
            if (n > 0 && fdwaitwritable(fd, 100) == 0)
                continue;
        }
        int err = 0;
        ptrdiff_t rc = fdwritesome(fd, buf, n, &err);
        if (rc == -2) {
            if (!sending && err == EPIPE)
                pipeguardraised();
            return err;
        }
        if (rc == -1) {
            if (sending && fdwritesbysend(fd))
                fdwaitwritable(fd, 100);   // a full socket: wait for room
            continue;
        }
        once = true;
        buf += rc;
        n -= (size_t)rc;
    }
    return 0;
}

// Output for the console, in its character set; the port is never
// translated.
static int writeconsole(const char *buf, size_t n)
{
    if (!consoleisutf8())
        return writeall(0, buf, n);
    char utf8[3 * sizeof outbuf];
    return writeall(0, utf8, cp437toutf8(buf, n, utf8));
}

USHORT writeout()
{
    size_t n = strnlen(outbuf, sizeof outbuf);
    // While local, porthandle is 0: the console.
    int rc = portmode == 1 ? writeconsole(outbuf, n) : writeall(porthandle, outbuf, n);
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
