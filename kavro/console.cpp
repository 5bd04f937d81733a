// The local console on a Linux terminal (see console.h).
//
// Key mode is kept from the loading of the library until the process ends,
// as curses programs keep it: switching back after every read would echo keys
// typed ahead while the script draws and turn Enter into a line feed. The
// settings found when key mode began come back at exit (the interpreter ends
// the same way after a REXX error or a caller-gone answer) and in the
// handlers of the signals that end a process; those handlers then chain to
// whatever handler was there before, which for Regina raises HALT.
#include "console.h"
#include "keydecode.h"
#include "port.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/auxv.h>
#include <termios.h>
#include <unistd.h>

// ---- terminal and signal system calls ----

static bool gettermios(struct termios *t)
{
    return tcgetattr(STDIN_FILENO, t) == 0;
}

// Async-signal-safe; EINTR retried.
static void settermios(const struct termios *t)
{
    while (tcsetattr(STDIN_FILENO, TCSANOW, t) != 0 && errno == EINTR) {
    }
}

// True when standard input is a terminal that this process may change
// without being stopped for it: a background job on its controlling
// terminal would get SIGTTOU. (A terminal that is not the controlling one
// has no foreground group for us, and never stops us.)
static bool terminalisours()
{
    struct termios t;
    if (!gettermios(&t))
        return false;
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group == -1 || group == getpgrp();
}

static void writeconsole(const char *s)
{
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t rc = write(STDOUT_FILENO, s, n);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return;
        s += rc;
        n -= (size_t)rc;
    }
}

// ---- state ----

static struct termios savedtermios;
static struct termios rawtermios;
static volatile sig_atomic_t havesaved = 0;     // savedtermios holds the original
static volatile sig_atomic_t inkeymode = 0;
static volatile sig_atomic_t mousereports = 0;
static volatile sig_atomic_t waiting = 0;
static volatile sig_atomic_t interrupted = 0;
static bool hooked = false;
static bool decoderready = false;
static int escdelayms = 50;

static const int endsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
static struct sigaction chained[NSIG];

// Bytes from the terminal not yet decoded, and codes decoded but not taken.
static unsigned char inbuf[256];
static size_t inlen = 0;
static int64_t againsince = -1;      // when the front of inbuf became AGAIN
static uint8_t codes[4];
static unsigned ncodes = 0;
static bool consoledead = false;     // end of file or hang-up on standard input

// ---- restoring ----

// Async-signal-safe: only tcsetattr and write.
static void restorenow()
{
    portrestore();
    if (mousereports) {
        mousereports = 0;
        writeconsole("\x1b[?1006l\x1b[?1000l");
    }
    if (inkeymode && havesaved) {
        settermios(&savedtermios);
        inkeymode = 0;
    }
}

void consolerestore()
{
    restorenow();
}

static void atexitrestore()
{
    restorenow();
}

static void chain(int sig, siginfo_t *info, void *context)
{
    const struct sigaction &old = chained[sig];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction)
            old.sa_sigaction(sig, info, context);
        return;
    }
    if (old.sa_handler == SIG_IGN)
        return;
    if (old.sa_handler == SIG_DFL) {
        // The default ends (or stops) the process: let it, now that the
        // terminal is back.
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
        return;
    }
    old.sa_handler(sig);
}

static void onendsignal(int sig, siginfo_t *info, void *context)
{
    int savederrno = errno;
    restorenow();
    if (waiting)
        interrupted = 1;
    chain(sig, info, context);
    errno = savederrno;
}

static void hooksignal(int sig);

// Ctrl+Z: the shell gets its terminal back as it was while the script is
// stopped, and key mode and mouse reports come back when it continues.
static void onstop(int sig, siginfo_t *info, void *context)
{
    int savederrno = errno;
    bool keys = inkeymode, mouse = mousereports;
    restorenow();
    const struct sigaction &old = chained[sig];
    bool stopsnow = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
    chain(sig, info, context);   // the default stops the process right here
    if (stopsnow) {
        hooksignal(sig);
        if (keys && havesaved) {
            settermios(&rawtermios);
            inkeymode = 1;
        }
        if (mouse) {
            writeconsole("\x1b[?1000h\x1b[?1006h");
            mousereports = 1;
        }
    }
    errno = savederrno;
}

// Installs the handler for sig unless it is already ours; whatever was there
// becomes the handler to chain to. Looked at before every wait, so that a
// handler the interpreter installs later is chained to as well.
static void hooksignal(int sig)
{
    struct sigaction cur;
    if (sigaction(sig, nullptr, &cur) != 0)
        return;
    void (*handler)(int, siginfo_t *, void *) = sig == SIGTSTP ? onstop : onendsignal;
    if ((cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == handler)
        return;
    if (!(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_IGN)
        return;   // a process meant to ignore it keeps ignoring it
    struct sigaction mine;
    memset(&mine, 0, sizeof mine);
    mine.sa_sigaction = handler;
    // System calls the interpreter makes go on being restarted as they were:
    // a default action never interrupted them, a handler of its own says so
    // in its flags. (Our own waits are never restarted.)
    bool restart = (cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL
                       ? (cur.sa_flags & SA_RESTART) != 0
                       : true;
    mine.sa_flags = SA_SIGINFO | (restart ? SA_RESTART : 0);
    sigemptyset(&mine.sa_mask);
    for (int s : endsignals)
        sigaddset(&mine.sa_mask, s);
    chained[sig] = cur;
    sigaction(sig, &mine, nullptr);
}

static void hookall()
{
    if (!hooked) {
        hooked = true;
        atexit(atexitrestore);
    }
    for (int s : endsignals)
        hooksignal(s);
    hooksignal(SIGTSTP);
}

// ---- terminfo, through the terminfo library where one is installed ----

typedef int (*setuptermfn)(const char *, int, int *);
typedef char *(*tigetstrfn)(const char *);
typedef void *(*setcurtermfn)(void *);
typedef int (*delcurtermfn)(void *);

static void *openterminfo()
{
    static const char *const names[] = {"libtinfo.so.6", "libtinfo.so", "libncursesw.so.6",
                                        "libncurses.so.6"};
    for (const char *n : names) {
        void *h = dlopen(n, RTLD_LAZY | RTLD_LOCAL);
        if (h)
            return h;
    }
    return nullptr;
}

int consoleterminfo(const char *term)
{
    void *lib = openterminfo();
    if (!lib)
        return 0;
    auto setup = (setuptermfn)dlsym(lib, "setupterm");
    auto getstr = (tigetstrfn)dlsym(lib, "tigetstr");
    auto setcur = (setcurtermfn)dlsym(lib, "set_curterm");
    auto delcur = (delcurtermfn)dlsym(lib, "del_curterm");
    int learnt = 0;
    if (setup && getstr && setcur && delcur) {
        // Leave whatever terminal the process had set up as it was.
        void *previous = setcur(nullptr);
        int err = 0;
        if (setup(term, STDOUT_FILENO, &err) == 0) {
            for (unsigned i = 0; keydecodecap(i); i++) {
                char *seq = getstr(keydecodecap(i));
                if (seq && seq != (char *)-1 && keydecodelearn(i, seq))
                    learnt++;
            }
            delcur(setcur(previous));
        } else {
            setcur(previous);
        }
    }
    // The library stays loaded: it may be in use elsewhere in the process.
    return learnt;
}

// ---- key mode ----

static void setupdecoder(unsigned char verase)
{
    keydecodereset();
    keydecodeerase(verase);
    const char *term = getenv("TERM");
    if (term && *term)
        consoleterminfo(term);
    const char *delay = getenv("ESCDELAY");
    if (delay && *delay)
        consolesetescdelay(atoi(delay));
    decoderready = true;
}

// Non-canonical, no echo, no CR-to-NL, no XON/XOFF, no literal-next; signal
// keys stay signals and output processing is left alone.
static void enterkeymode()
{
    static bool notterminal = false;
    if (inkeymode || notterminal)
        return;
    hookall();
    if (!havesaved) {
        struct termios t;
        if (!gettermios(&t)) {
            notterminal = true;   // bytes come as they are
            setupdecoder(127);
            return;
        }
        savedtermios = t;
        havesaved = 1;
    }
    if (!decoderready)
        setupdecoder(savedtermios.c_cc[VERASE]);
    rawtermios = savedtermios;
    rawtermios.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    rawtermios.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    rawtermios.c_cc[VMIN] = 1;
    rawtermios.c_cc[VTIME] = 0;
    inkeymode = 1;
    settermios(&rawtermios);
}

// Key mode starts when the interpreter loads the library, not at the first
// key read: keys typed before that read would otherwise meet the terminal's
// line editing, which echoes them, turns Enter into a line feed and takes
// the erase key for itself. Only in the shared library (unit tests link the
// same objects into their own program) and only for the foreground job.
__attribute__((constructor)) static void keymodeatload()
{
    Dl_info self, program;
    const void *programheaders = (const void *)getauxval(AT_PHDR);
    if (!dladdr((const void *)&keymodeatload, &self) || !dladdr(programheaders, &program) ||
        self.dli_fbase == program.dli_fbase)
        return;
    if (terminalisours())
        enterkeymode();
}

void consolesetescdelay(int ms)
{
    escdelayms = ms < 0 ? 0 : ms > 1000 ? 1000 : ms;
}

// ---- reading ----

// Appends what standard input has now; waits up to ms for it.
static void fillinput(int ms)
{
    if (consoledead) {
        if (ms > 0)
            sleepms(ms);   // no keyboard any more: a wait nobody ends by typing
        return;
    }
    if (inlen == sizeof inbuf)
        return;
    if (waitreadable(STDIN_FILENO, ms) != 1)
        return;
    ssize_t n = readavailable(STDIN_FILENO, inbuf + inlen, sizeof inbuf - inlen);
    if (n > 0)
        inlen += (size_t)n;
    else if (n == 0 || n == -2)
        consoledead = true;
}

static void takebytes(size_t n)
{
    assert(n <= inlen);
    memmove(inbuf, inbuf + n, inlen - n);
    inlen -= n;
    againsince = -1;
}

// Decodes the front of the input into codes or a mouse press. Returns true
// when it took something, false when nothing complete is there.
static bool decodeone()
{
    if (inlen == 0)
        return false;
    bool force = againsince >= 0 && monotonicms() - againsince >= escdelayms;
    keyresult r = keydecode(inbuf, inlen, force);
    if (r.status == KEYDEC_AGAIN) {
        if (againsince < 0)
            againsince = monotonicms();
        return false;
    }
    takebytes(r.used);
    if (r.status == KEYDEC_KEY) {
        codes[ncodes++] = r.code;
        if (r.extended)
            codes[ncodes++] = r.scan;
    } else if (r.status == KEYDEC_MOUSE && r.button != 0) {
        mousequeuepush(mousepress{r.button, r.row, r.col});
    }
    return true;
}

static int popcode()
{
    assert(ncodes > 0);
    int c = codes[0];
    memmove(codes, codes + 1, --ncodes);
    return c;
}

int consolekeycode()
{
    enterkeymode();
    if (ncodes > 0)
        return popcode();
    fillinput(0);
    for (;;) {
        if (!decodeone()) {
            if (againsince < 0 || inlen == 0)
                return -1;
            // The front may be a sequence: wait out the ESC delay for the rest.
            int64_t left = againsince + escdelayms - monotonicms();
            if (left > 0 && !interrupted)
                fillinput((int)left);
            if (interrupted)
                return -1;
            continue;
        }
        if (ncodes > 0)
            return popcode();
        // A mouse report or dropped bytes: let the caller look at the mouse
        // before later keys, so that input keeps its order.
        return -1;
    }
}

void consolewait(int ms)
{
    if (ncodes > 0 || (inlen > 0 && againsince < 0))
        return;
    fillinput(ms);
}

// ---- mouse ----

static mousepress mousequeue[16];
static unsigned mousecount = 0;

bool mousequeuepush(const mousepress &press)
{
    if (mousecount == sizeof mousequeue / sizeof mousequeue[0])
        return false;
    mousequeue[mousecount++] = press;
    return true;
}

bool mousequeuepop(mousepress *press)
{
    if (mousecount == 0)
        return false;
    *press = mousequeue[0];
    memmove(mousequeue, mousequeue + 1, --mousecount * sizeof mousequeue[0]);
    return true;
}

void mousequeueclear()
{
    mousecount = 0;
}

void consolemousereporting(bool on)
{
    hookall();
    if (on) {
        writeconsole("\x1b[?1000h\x1b[?1006h");
        mousereports = 1;
    } else {
        mousereports = 0;
        writeconsole("\x1b[?1006l\x1b[?1000l");
    }
}

// ---- waits ----

void keywaitbegin()
{
    hookall();
    interrupted = 0;
    waiting = 1;
}

void keywaitend()
{
    waiting = 0;
}

bool keywaitinterrupted()
{
    return interrupted != 0;
}
