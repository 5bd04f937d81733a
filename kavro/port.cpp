// The remote port's input (see port.h).
#include "port.h"
#include "sysio.h"
#include "systerm.h"

namespace {

// What the last event request learnt about the port. A new handle starts
// afresh: its first request only takes the counters as the baseline.
struct portstate {
    int fd = -1;
    bool counted = false;      // the counters hold a baseline
    bool nocounters = false;   // the driver keeps no transition counters
    bool gone = false;         // a read found the end for good
    uint32_t dcd = 0, dsr = 0;
};
portstate port;

portstate &portfor(int fd)
{
    if (port.fd != fd) {
        port = portstate();
        port.fd = fd;
    }
    return port;
}

// The peer has gone when the descriptor reports a hang-up, an error or the
// peer's end of writing: at once, even with bytes still queued, which stay
// for later reads.
bool peergone(int fd)
{
    fdlook l = fdlooknow(fd);
    return l.invalid || l.hangup;
}

// A terminal passed down as the port is read byte by byte, as a serial
// line: its line editing, echo and signal keys are off while the library
// reads it, and what it had comes back at the end. Handle 0 and the
// console's own terminal are the console's, which keeps them in key mode
// itself.
void portkeymode(int fd)
{
    static int leftalone = -1;   // the last port found to be no terminal of ours
    if (fd == termheld(TERM_PORT) || fd == leftalone)
        return;
    if (portisconsole((unsigned)fd) || !termis(fd)) {
        leftalone = fd;   // not a terminal: bytes come as they are
        return;
    }
    termforget(TERM_PORT);
    if (!termkeymode(TERM_PORT, fd))
        leftalone = fd;
}

}   // namespace

uint16_t portevents(unsigned handle)
{
    int fd = portinputfd(handle);
    if (!fdisopen(fd))
        return COMEVENT_DCD;
    portkeymode(fd);
    portstate &s = portfor(fd);
    uint16_t word = 0;
    uint32_t dcd, dsr;
    if (!s.nocounters && fdlinecounters(fd, &dcd, &dsr)) {
        if (s.counted && dcd != s.dcd)
            word |= COMEVENT_DCD;
        if (s.counted && dsr != s.dsr)
            word |= COMEVENT_DSR;
        s.dcd = dcd;
        s.dsr = dsr;
        s.counted = true;
    } else {
        s.nocounters = true;
    }
    if (s.gone || peergone(fd))
        word |= COMEVENT_DCD;
    return word;
}

bool portisconsole(unsigned handle)
{
    int fd = portinputfd(handle);
    return fd == CONSOLE_IN || termsame(fd, CONSOLE_IN);
}

bool portisgone(unsigned handle)
{
    int fd = portinputfd(handle);
    return !fdisopen(fd) || portfor(fd).gone || peergone(fd);
}

void portwait(unsigned handle, int ms) { fdwaitreadable(portinputfd(handle), ms); }

int portreadbyte(unsigned handle)
{
    int fd = portinputfd(handle);
    if (fdwaitreadable(fd, 0) != 1)
        return -1;
    unsigned char b;
    ptrdiff_t rc = fdread(fd, &b, 1);
    if (rc == 1)
        return b;
    // End of file on a pipe or socket, or a read error, is for good. A
    // terminal may answer 0 without data (no minimum count set), so there
    // only a hang-up, which poll reports, counts.
    if (rc == -2 || (rc == 0 && !termis(fd)))
        portfor(fd).gone = true;
    return -1;
}
