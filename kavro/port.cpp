// Input descriptors for key reading (see port.h).
#include "port.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// What the last event request learnt about the port. A new handle starts
// afresh: its first request only takes the counters as the baseline.
struct portstate {
    int fd = -1;
    bool counted = false;        // counts holds a baseline
    bool nocounters = false;     // the driver keeps no transition counters
    bool gone = false;           // a read found the end for good
    struct serial_icounter_struct counts = {};
};
static portstate port;

// A terminal passed down as the port is read byte by byte, as a serial
// line: its line editing, echo and signal keys are off while the library
// reads it, and what it had comes back at the end.
static volatile sig_atomic_t rawfd = -1;
static struct termios rawsaved;

int portinputfd(unsigned handle)
{
    return handle == 0 ? STDIN_FILENO : (int)handle;
}

static portstate &portfor(int fd)
{
    if (port.fd != fd) {
        port = portstate();
        port.fd = fd;
    }
    return port;
}

// ---- system call wrappers: EINTR is handled here and only here ----

static int syspoll(int fd, short events, int ms, short *revents)
{
    struct pollfd pfd = {fd, events, 0};
    int rc = poll(&pfd, 1, ms);
    *revents = rc > 0 ? pfd.revents : 0;
    if (rc < 0 && errno == EINTR)
        return 0;   // a signal came first: the caller's loop looks at why
    return rc;
}

static bool fdisopen(int fd)
{
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

static int bytesqueued(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

static bool readcounters(int fd, struct serial_icounter_struct *c)
{
    return ioctl(fd, TIOCGICOUNT, c) == 0;
}

static bool getterm(int fd, struct termios *t)
{
    return tcgetattr(fd, t) == 0;
}

// Async-signal-safe; EINTR retried.
static void setterm(int fd, const struct termios *t)
{
    while (tcsetattr(fd, TCSANOW, t) != 0 && errno == EINTR) {
    }
}

// Whether two descriptors are the same terminal device.
static bool sameterminal(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

static ssize_t sysread(int fd, unsigned char *buf, size_t n, bool *fatal)
{
    ssize_t rc;
    do
        rc = read(fd, buf, n);
    while (rc < 0 && errno == EINTR);
    *fatal = rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    return rc;
}

void sleepms(int ms)
{
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);   // a signal ends it early; callers loop anyway
}

int64_t monotonicms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// ---- the port ----

// The peer has gone when the descriptor reports a hang-up, an error or the
// peer's end of writing, and nothing is left to read before that end.
static bool peergone(int fd)
{
    short rev = 0;
    if (syspoll(fd, POLLIN | POLLRDHUP, 0, &rev) < 0)
        return true;
    if (rev & POLLNVAL)
        return true;
    if (rev & (POLLHUP | POLLERR | POLLRDHUP))
        return bytesqueued(fd) == 0;
    return false;
}

void portrestore()
{
    int fd = rawfd;
    if (fd >= 0) {
        setterm(fd, &rawsaved);
        rawfd = -1;
    }
}

// Handle 0 and the console's own terminal are the console's, which keeps
// them in key mode itself.
static void portkeymode(int fd)
{
    static int leftalone = -1;   // the last port found to be no terminal of ours
    if (fd == rawfd || fd == leftalone)
        return;
    struct termios t;
    if (fd == STDIN_FILENO || sameterminal(fd, STDIN_FILENO) || !getterm(fd, &t)) {
        leftalone = fd;   // not a terminal: bytes come as they are
        return;
    }
    portrestore();
    rawsaved = t;
    std::atomic_signal_fence(std::memory_order_seq_cst);   // saved before a handler can see it
    rawfd = fd;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    setterm(fd, &t);
}

uint16_t portevents(unsigned handle)
{
    int fd = portinputfd(handle);
    if (!fdisopen(fd))
        return COMEVENT_DCD;
    portkeymode(fd);
    portstate &s = portfor(fd);
    uint16_t word = 0;
    struct serial_icounter_struct now;
    if (!s.nocounters && readcounters(fd, &now)) {
        if (s.counted && now.dcd != s.counts.dcd)
            word |= COMEVENT_DCD;
        if (s.counted && now.dsr != s.counts.dsr)
            word |= COMEVENT_DSR;
        s.counts = now;
        s.counted = true;
    } else {
        s.nocounters = true;
    }
    if (s.gone || peergone(fd))
        word |= COMEVENT_DCD;
    return word;
}

int portreadbyte(unsigned handle)
{
    int fd = portinputfd(handle);
    short rev = 0;
    if (syspoll(fd, POLLIN, 0, &rev) <= 0 || !(rev & (POLLIN | POLLHUP | POLLERR)))
        return -1;
    unsigned char b;
    bool fatal = false;
    ssize_t rc = sysread(fd, &b, 1, &fatal);
    if (rc == 1)
        return b;
    // End of file on a pipe or socket, or a read error, is for good. A
    // terminal may answer 0 without data (no minimum count set), so there
    // only a hang-up, which poll reports, counts.
    if (fatal || (rc == 0 && !isatty(fd)))
        portfor(fd).gone = true;
    return -1;
}

// ---- the console's descriptor ----

int waitreadable(int fd, int ms)
{
    short rev = 0;
    int rc = syspoll(fd, POLLIN, ms, &rev);
    if (rc < 0 || (rev & POLLNVAL))
        return -1;
    return rc > 0 && (rev & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
}

ssize_t readavailable(int fd, unsigned char *buf, size_t n)
{
    bool fatal = false;
    ssize_t rc = sysread(fd, buf, n, &fatal);
    if (rc >= 0)
        return rc;
    return fatal ? -2 : -1;
}
