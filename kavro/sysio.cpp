// Console and port I/O (see sysio.h).
#include "sysio.h"
#include "ansiout.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// EINTR is a timeout here: a signal came first, and the caller's loop looks
// at why.
static int syspoll(int fd, short events, int ms, short *revents)
{
    struct pollfd pfd = {fd, events, 0};
    int rc = poll(&pfd, 1, ms);
    *revents = rc > 0 ? pfd.revents : 0;
    if (rc < 0 && errno == EINTR)
        return 0;   // a signal came first: the caller's loop looks at why
    return rc;
}

// ---- output ----

int handlefd(unsigned handle) { return handle == 0 ? CONSOLE_OUT : (int)handle; }

int fdwaitwritable(int fd, int ms)
{
    short rev = 0;
    // A failed poll (-1) also gives 1.
    return syspoll(fd, POLLOUT, ms, &rev) != 0 ? 1 : 0;   // a failed poll: the write says why
}

// Descriptors a send refused as no socket; those beyond the table always
// count as none.
constexpr int SENDKNOWN = 1024;
// One bit per descriptor, set once a send to it failed with ENOTSOCK. Descriptor 10, for example,
// is bit 2 of byte 1.
static unsigned char nosocket[SENDKNOWN / 8];

bool fdwritesbysend(int fd) { return fd >= 0 && fd < SENDKNOWN && !(nosocket[fd / 8] & (1u << fd % 8)); }

ptrdiff_t fdwritesome(int fd, const char *buf, size_t n, int *err)
{
    ssize_t rc;
    if (fdwritesbysend(fd)) {
        // MSG_NOSIGNAL keeps SIGPIPE from being raised, and MSG_DONTWAIT keeps a full socket from
        // blocking.
        rc = send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (rc < 0 && errno == ENOTSOCK) {
            // Once the bit is set, fdwritesbysend is false for this descriptor, so the caller's
            // next try goes through write.
            nosocket[fd / 8] |= (unsigned char)(1u << fd % 8);
            *err = errno;
            return -1;
        }
    } else {
        rc = write(fd, buf, n);
    }
    if (rc >= 0)
        return rc;
    *err = errno;
    // EINTR and EAGAIN mean the caller may try again (-1); any other errno is final (-2).
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
}

void consolewriteall(const char *s)
{
    size_t n = strlen(s);
    while (n > 0) {
        // Plain write is used here, not fdwritesome, because it touches no shared table. A return
        // of 0 or an error other than EINTR ends the loop with the rest unwritten.
        ssize_t rc = write(CONSOLE_OUT, s, n);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return;
        s += rc;
        n -= (size_t)rc;
    }
}

// volatile sig_atomic_t, because mousereportsoff reads and clears it from signal handlers.
static volatile sig_atomic_t mouseon = 0;

void mousereports(bool on)
{
    if (on) {
        consolewriteall(ANSI_MOUSEON);
        // The flag is set only after the sequence is written, and cleared before the off sequence
        // is written. A handler that runs during either write therefore finds nothing to switch
        // off.
        mouseon = 1;
    } else {
        mouseon = 0;
        consolewriteall(ANSI_MOUSEOFF);
    }
}

bool mousereportsareon() { return mouseon != 0; }

bool mousereportsoff()
{
    bool was = mouseon != 0;
    if (was)
        mousereports(false);
    return was;
}

// ---- input ----

int portinputfd(unsigned handle) { return handle == 0 ? CONSOLE_IN : (int)handle; }

// F_GETFD fails (EBADF) on a descriptor that is not open.
bool fdisopen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int fdwaitreadable(int fd, int ms)
{
    short rev = 0;
    int rc = syspoll(fd, POLLIN | POLLRDHUP, ms, &rev);
    if (rc < 0 || (rev & POLLNVAL))
        return -1;
    // POLLHUP and POLLERR count as ready, because a read then returns at once with 0 or an error.
    return rc > 0 && (rev & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) ? 1 : 0;
}

fdlook fdwaitlook(int fd, int ms)
{
    short rev = 0;
    fdlook l = {false, false, false};
    if (syspoll(fd, POLLIN | POLLRDHUP, ms, &rev) < 0 || (rev & POLLNVAL)) {
        l.invalid = true;
        return l;
    }
    // A peer that ended its writing with bytes still queued gives POLLIN and POLLRDHUP, so both
    // readable and hangup are set.
    l.readable = (rev & (POLLIN | POLLHUP | POLLERR)) != 0;
    l.hangup = (rev & (POLLHUP | POLLERR | POLLRDHUP)) != 0;
    return l;
}

ptrdiff_t fdreadsome(int fd, unsigned char *buf, size_t n)
{
    ssize_t rc;
    do
        rc = read(fd, buf, n);
    while (rc < 0 && errno == EINTR);
    if (rc >= 0)
        return rc;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
}

bool fdlinecounters(int fd, uint32_t *dcd, uint32_t *dsr)
{
    struct serial_icounter_struct c;
    // The ioctl fails on drivers that keep no counters, such as pseudo-terminals.
    if (ioctl(fd, TIOCGICOUNT, &c) != 0)
        return false;
    *dcd = (uint32_t)c.dcd;
    *dsr = (uint32_t)c.dsr;
    return true;
}

// ---- time ----

void sleepms(int ms)
{
    // For example, 1500 ms gives 1 s and 500000000 ns.
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);   // a signal ends it early; callers loop anyway
}

int64_t monotonicms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Nanoseconds are truncated to whole milliseconds.
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// ---- the process ----

bool inloadedlibrary()
{
    Dl_info self, program;
    // AT_PHDR lies inside the main executable, so dladdr on it gives the program's base address.
    // That base is compared with the base of the object holding this function.
    const void *programheaders = (const void *)getauxval(AT_PHDR);
    return dladdr((const void *)&inloadedlibrary, &self) && dladdr(programheaders, &program) &&
           self.dli_fbase != program.dli_fbase;
}

bool localeisutf8()
{
    // A separate locale object is built from the environment and freed after use.
    locale_t l = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (l == (locale_t)0)
        return false;   // no such locale: the C locale, which is not UTF-8
    bool utf8 = strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0;
    freelocale(l);
    return utf8;
}
