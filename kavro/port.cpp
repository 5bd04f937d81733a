// The remote port's input (see port.h).
#include "port.h"
#include "sysio.h"
#include "systerm.h"

#include <cassert>

namespace {

// Bytes read from the port and not yet taken; enough for a few keys that
// come together (a cursor key's sequence, keys typed ahead).
constexpr unsigned PORT_BUFFER = 64;

// What the attempts learnt about the port. A new handle starts afresh: its
// first attempt only takes the counters as the baseline.
struct portstate {
    int fd = -1;
    bool counted = false;      // the counters hold a baseline
    bool nocounters = false;   // the driver keeps no transition counters
    bool gone = false;         // a read found the end for good
    bool console = false;      // the console's own input: read byte by byte
    uint32_t dcd = 0, dsr = 0;
    unsigned char buf[PORT_BUFFER];
    unsigned start = 0, len = 0;   // the bytes not yet taken: buf[start, start + len)
};
portstate port;

portstate &portfor(int fd)
{
    if (port.fd != fd) {
        port = portstate();
        port.fd = fd;
        port.console = portisconsole((unsigned)fd);
    }
    return port;
}

// The peer has gone when the descriptor reports a hang-up, an error or the
// peer's end of writing: at once, even with bytes still queued, which stay
// for later reads.
bool peergone(int fd)
{
    fdlook l = fdwaitlook(fd, 0);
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

// The part of the event word a serial line's transition counters give.
uint16_t lineevents(portstate &s)
{
    uint16_t word = 0;
    uint32_t dcd, dsr;
    if (s.nocounters)
        return 0;
    if (!fdlinecounters(s.fd, &dcd, &dsr)) {
        s.nocounters = true;
        return 0;
    }
    if (s.counted && dcd != s.dcd)
        word |= COMEVENT_DCD;
    if (s.counted && dsr != s.dsr)
        word |= COMEVENT_DSR;
    s.dcd = dcd;
    s.dsr = dsr;
    s.counted = true;
    return word;
}

// Reads what the port has into the empty buffer.
void fill(portstate &s)
{
    assert(s.len == 0);
    ptrdiff_t rc = fdreadsome(s.fd, s.buf, s.console ? 1 : PORT_BUFFER);
    if (rc > 0) {
        s.start = 0;
        s.len = (unsigned)rc;
        return;
    }
    // End of file on a pipe or socket, or a read error, is for good. A
    // terminal may answer 0 without data (no minimum count set), so there
    // only a hang-up, which poll reports, counts.
    if (rc == -2 || (rc == 0 && !termis(s.fd)))
        s.gone = true;
}

}   // namespace

int portnext(unsigned handle, int ms)
{
    int fd = portinputfd(handle);
    portkeymode(fd);
    portstate &s = portfor(fd);
    uint16_t word = lineevents(s);
    if (s.gone)
        word |= COMEVENT_DCD;
    if (word & COMEVENT_ENDREAD)
        return PORTNEXT_EVENT;
    // One look at the descriptor: at once when a byte is already here, else
    // the wait itself, which wakes for bytes and for a hang-up alike.
    fdlook l = fdwaitlook(fd, s.len > 0 ? 0 : ms);
    if (l.invalid || l.hangup)
        return PORTNEXT_EVENT;
    if (s.len == 0 && l.readable)
        fill(s);
    if (s.len == 0)
        return PORTNEXT_NONE;
    assert(s.start + s.len <= PORT_BUFFER);
    s.len--;
    return s.buf[s.start++];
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
