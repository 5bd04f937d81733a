// Console platform layer: terminal mode, key polling, flushed output, sleep.
// The only file of the server that calls termios, poll, read on standard
// input and nanosleep; EINTR is retried here.
#include "console.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static struct termios savedterm;
static volatile sig_atomic_t termchanged;  // savedterm must be put back
static int stdinistty;
static int stdineof;                       // end of input seen: never read again
static int opened;
static unsigned char pending[64];          // bytes read but not yet taken as keys
static size_t npending;

static int robusttcsetattr(const struct termios *t) {
    int rc;
    do { rc = tcsetattr(0, TCSANOW, t); } while (rc < 0 && errno == EINTR);
    return rc;
}

void consolerestore() {
    // Only async-signal-safe calls here: the fatal-signal path comes through.
    if (termchanged) {
        termchanged = 0;
        robusttcsetattr(&savedterm);
    }
}

static void restoreatexit() { consolerestore(); }

void consolestdfds() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as those below it are open.
        int n;
        do { n = open("/dev/null", O_RDWR); } while (n < 0 && errno == EINTR);
        if (n >= 0 && n != fd) {
            dup2(n, fd);
            close(n);
        }
    }
}

void consoleopen() {
    if (opened)
        return;
    opened = 1;
    atexit(restoreatexit);
    // A console that nobody reads any more (its pipe's reader gone) loses
    // its texts; it must not end the server that sessions depend on.
    signal(SIGPIPE, SIG_IGN);
    if (tcgetattr(0, &savedterm) != 0)
        return;                  // not a terminal: poll it as it is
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
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);  // ISIG stays: Ctrl+C is a signal
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    termchanged = 1;             // set first, so a signal now still restores
    if (robusttcsetattr(&raw) != 0) {
        termchanged = 0;
        fprintf(stderr, "mirovane: tcsetattr: cannot switch the keyboard to single keys\n");
    }
}

// Whether standard input has a byte (or end of input) ready, without waiting.
static int inputready() {
    struct pollfd p = {0, POLLIN, 0};
    int rc;
    do { rc = poll(&p, 1, 0); } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Move what standard input has ready into pending[]. End of input or a
// read error stops all further reads: no key, and no busy loop on EOF.
static void fillpending() {
    if (stdineof || npending == sizeof pending || !inputready())
        return;
    ssize_t n;
    do { n = read(0, pending + npending, sizeof pending - npending); } while (n < 0 && errno == EINTR);
    if (n > 0)
        npending += (size_t)n;
    else if (n == 0 || errno != EAGAIN)
        stdineof = 1;
}

int keydecode(const unsigned char *buf, size_t n, size_t *used) {
    assert(buf != nullptr || n == 0);
    *used = 0;
    if (n == 0)
        return KEYNONE;
    *used = 1;
    if (buf[0] != 27)
        return buf[0];
    if (n == 1 || (buf[1] != '[' && buf[1] != 'O'))
        return KEYESC;
    // ESC O x, or ESC [ parameters final byte (0x40..0x7E).
    size_t i = 2;
    if (buf[1] == 'O') {
        *used = n > 2 ? 3 : 2;
        return KEYOTHER;
    }
    while (i < n && (buf[i] < 0x40 || buf[i] > 0x7e))
        i++;
    *used = i < n ? i + 1 : n;
    return KEYOTHER;
}

int consolekey() {
    consoleopen();
    fillpending();
    size_t used = 0;
    int key;
    if (stdinistty) {
        key = keydecode(pending, npending, &used);
    } else {
        // A pipe carries plain bytes: 27 is ESC, whatever follows it.
        key = npending ? pending[0] : KEYNONE;
        used = npending ? 1 : 0;
    }
    assert(used <= npending);
    for (size_t i = used; i < npending; i++)
        pending[i - used] = pending[i];
    npending -= used;
    return key;
}

static void (*fatalhook)();

static void onfatal(int sig) {
    if (fatalhook)
        fatalhook();
    signal(sig, SIG_DFL);
    raise(sig);   // delivered when the handler returns: ends as without it
}

static const int fatalsigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void holdfatalsignals(int hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : fatalsigs)
        sigaddset(&set, sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

int onfatalsignal(void (*fn)()) {
    const int *sigs = fatalsigs;
    fatalhook = fn;
    struct sigaction sa = {};
    sa.sa_handler = onfatal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof fatalsigs / sizeof *fatalsigs; i++)
        sigaddset(&sa.sa_mask, sigs[i]);
    for (size_t i = 0; i < sizeof fatalsigs / sizeof *fatalsigs; i++)
        if (sigaction(sigs[i], &sa, nullptr) != 0)
            return errno;
    return 0;
}

void consoleprint(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

void sleepms(int ms) {
    assert(ms >= 0);
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
