// Platform layer: the server's console; see sysconsole.h. The one wrapper of
// tcsetattr and of reading standard input; EINTR is retried in each.
#include "sysconsole.h"

#include "sysfatal.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios savedterm;
volatile sig_atomic_t termchanged;   // savedterm must be put back
int stdinistty;
int stdineof;   // no input ever again
int opened;
volatile sig_atomic_t midline;   // the last text printed has no line end yet
int linesmode = -1;              // -1: not yet decided
char lastline[1024];             // in lines mode: the last line printed

// Retried on EINTR; 0 or -1 with errno.
int robusttcsetattr(const struct termios *t)
{
    int rc;
    do
        rc = tcsetattr(0, TCSANOW, t);
    while (rc < 0 && errno == EINTR);
    return rc;
}

void restoreatexit()
{
    consoleendline();
    keyboardrestore();
}

// Async-signal-safe: one byte, and only if standard output takes it at once.
void endlineonsignal()
{
    if (!midline)
        return;
    struct pollfd p = {1, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
        ssize_t w = write(1, "\n", 1);
        (void)w;
    }
    midline = 0;
}

void restoreonsignal(fatalkind)
{
    endlineonsignal();
    keyboardrestore();
}

// Whether standard input has a byte (or end of input) ready, without waiting.
int inputready()
{
    struct pollfd p = {0, POLLIN, 0};
    int rc;
    do
        rc = poll(&p, 1, 0);
    while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}   // namespace

void keyboardrestore()
{
    // Only async-signal-safe calls here: the fatal-signal path comes through.
    if (termchanged) {
        termchanged = 0;
        robusttcsetattr(&savedterm);
    }
}

void stdfdsopen()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as those below it are open.
        int n;
        do
            n = open("/dev/null", O_RDWR);
        while (n < 0 && errno == EINTR);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

void keyboardopen()
{
    if (opened)
        return;
    opened = 1;
    atexit(restoreatexit);
    setfatalhook(HOOKKEYBOARD, restoreonsignal);
    // A console that nobody reads any more (its pipe's reader gone) loses
    // its texts; it must not end the server that sessions depend on.
    ignorebrokenpipe();
    if (tcgetattr(0, &savedterm) != 0)
        return;   // not a terminal: poll it as it is
    pid_t group = tcgetpgrp(0);
    if (group != -1 && group != getpgrp()) {
        // Started in the background (mirovane &): touching the terminal would
        // stop the process with SIGTTOU/SIGTTIN. No keyboard then. (A
        // terminal that is not the controlling one has no foreground group
        // and never stops us: it is the keyboard.)
        stdineof = 1;
        return;
    }
    stdinistty = 1;
    struct termios raw = savedterm;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);   // ISIG stays: Ctrl+C is a signal
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    termchanged = 1;   // set first, so a signal now still restores
    if (robusttcsetattr(&raw) != 0) {
        termchanged = 0;
        fprintf(stderr, "mirovane: tcsetattr: cannot switch the keyboard to single keys\n");
    }
}

int keyboardisterminal() { return stdinistty; }

long keyboardread(unsigned char *buf, size_t n)
{
    if (stdineof)
        return -1;
    if (n == 0 || !inputready())
        return 0;
    ssize_t got;
    do
        got = read(0, buf, n);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<long>(got);
    if (got < 0 && errno == EAGAIN)
        return 0;
    stdineof = 1;   // end of input or an error: no busy loop on it
    return -1;
}

namespace {

// Whether standard output is the journal that JOURNAL_STREAM ("dev:ino")
// names, as a service manager passes it.
bool tojournal()
{
    const char *env = getenv("JOURNAL_STREAM");
    unsigned long long dev, ino;
    struct stat st;
    if (!env || sscanf(env, "%llu:%llu", &dev, &ino) != 2 || fstat(1, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

}   // namespace

int consolelines()
{
    if (linesmode < 0) {
        const char *env = getenv("MIROVANE_CONSOLE");
        linesmode = (env && strcmp(env, "lines") == 0) || tojournal();
    }
    return linesmode;
}

namespace {

// A text in lines mode: no carriage returns, no empty line where a text
// began a new line only to end the one before, every text its own line,
// and a line equal to the one before it not printed again.
void printlines(const char *text)
{
    char line[sizeof lastline];
    size_t n = 0;
    for (const char *p = text; *p && n + 2 < sizeof line; p++) {
        if (*p == '\r' || (*p == '\n' && n == 0))
            continue;
        line[n++] = *p;
    }
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\n'))
        n--;
    if (n == 0)
        return;
    line[n++] = '\n';
    line[n] = '\0';
    if (strcmp(line, lastline) == 0)
        return;
    memcpy(lastline, line, n + 1);
    fwrite(line, 1, n, stdout);
    fflush(stdout);
    midline = 0;
}

}   // namespace

void consoleprint(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if (consolelines()) {
        printlines(buf);
        return;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        fwrite(buf, 1, static_cast<size_t>(n), stdout);
    } else {
        va_start(ap, fmt);
        vfprintf(stdout, fmt, ap);
        va_end(ap);
    }
    fflush(stdout);
    if (n > 0)
        midline = static_cast<size_t>(n) <= sizeof buf - 1 ? buf[n - 1] != '\n' : 1;
}

void consoleendline()
{
    if (midline) {
        fputc('\n', stdout);
        fflush(stdout);
        midline = 0;
    }
}

void consoleerrorsafe(const char *text, size_t n)
{
    while (n > 0) {
        ssize_t w = write(2, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void consoleerror(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    const char *text = buf;
    if (consolelines()) {
        // The line end in front only ends a status line, which lines mode
        // has ended already.
        while (*text == '\n')
            text++;
    }
    if (static_cast<size_t>(n) < sizeof buf) {
        fputs(text, stderr);
    } else {
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }
}
