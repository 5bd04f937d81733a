// Signals and the restore at exit (see syssignal.h).
//
// The settings found when key mode began come back at exit (the interpreter
// ends the same way after a REXX error or a caller-gone answer) and in the
// handlers of the signals that end a process; those handlers then chain to
// whatever handler was there before, which for Regina raises HALT.
#include "syssignal.h"
#include "sysio.h"
#include "systerm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t interrupted = 0;   // the current call's waits end
bool hooked = false;
bool lookagain = false;   // the interpreter forked since the handlers went in

// Signals that end the waits of a call (and, by default, the process).
const int waitsignals[] = {SIGINT, SIGTERM, SIGHUP};
// Every other catchable signal whose default action ends the process.
const int endsignals[] = {SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGABRT,
                          SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// The process that hooked: a child the interpreter forks (for a command)
// inherits the handlers and the exit hook but owns no terminal mode.
volatile pid_t owner = 0;
struct sigaction chained[NSIG];

// What was in force when the hooks ran, to be put back after a stop.
struct inforce {
    int termfd[TERM_SLOTS];
    bool mouse;
};

// Async-signal-safe: the hooks listed in syssignal.h.
inforce restorenow()
{
    inforce was;
    was.mouse = false;
    for (int s = TERM_CONSOLE; s < TERM_SLOTS; s++)
        was.termfd[s] = -1;
    if (getpid() != owner)
        return was;
    was.mouse = mousereportsoff();
    for (int s = TERM_PORT; s >= TERM_CONSOLE; s--) {
        was.termfd[s] = termheld((termslot)s);
        termrestore((termslot)s);
    }
    return was;
}

void resume(const inforce &was)
{
    for (int s = TERM_CONSOLE; s < TERM_SLOTS; s++)
        if (was.termfd[s] >= 0)
            termkeymode((termslot)s, was.termfd[s]);
    if (was.mouse)
        mousereports(true);
}

void atexitrestore() { restorenow(); }

void chain(int sig, siginfo_t *info, void *context)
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

// Puts the terminal back and ends as the signal would: through the
// interpreter's handler where it has one (which, for the signals that end
// waits, raises HALT; the script may go on, and key mode and the mouse
// come back at its next key read), else by the default action.
void onendsignal(int sig, siginfo_t *info, void *context)
{
    int savederrno = errno;
    restorenow();
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP)
        interrupted = 1;
    chain(sig, info, context);
    errno = savederrno;
}

void hooksignal(int sig);

// Ctrl+Z: the shell gets its terminal back as it was while the script is
// stopped, and key mode and mouse reports come back when it continues.
void onstop(int sig, siginfo_t *info, void *context)
{
    int savederrno = errno;
    inforce was = restorenow();
    const struct sigaction &old = chained[sig];
    bool stopsnow = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
    chain(sig, info, context);   // the default stops the process right here
    if (stopsnow) {
        hooksignal(sig);
        resume(was);
    }
    errno = savederrno;
}

// Installs the handler for sig unless it is already ours; whatever was there
// becomes the handler to chain to.
void hooksignal(int sig)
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
    bool restart = (cur.sa_flags & SA_SIGINFO) || cur.sa_handler != SIG_DFL ? (cur.sa_flags & SA_RESTART) != 0 : true;
    mine.sa_flags = SA_SIGINFO | (restart ? SA_RESTART : 0);
    sigemptyset(&mine.sa_mask);
    for (int s : waitsignals)
        sigaddset(&mine.sa_mask, s);
    chained[sig] = cur;
    sigaction(sig, &mine, nullptr);
}

}   // namespace

// Runs in the interpreter's process after it forked a child (not in a
// vfork or posix_spawn, which run no handlers).
static void forked() { lookagain = true; }

void signalshook()
{
    if (hooked && !lookagain)
        return;
    if (!hooked) {
        hooked = true;
        owner = getpid();
        atexit(atexitrestore);
        pthread_atfork(nullptr, forked, nullptr);
    }
    lookagain = false;
    for (int s : waitsignals)
        hooksignal(s);
    for (int s : endsignals)
        hooksignal(s);
    hooksignal(SIGTSTP);
}

void signalscallbegin() { interrupted = 0; }

void signalscallend() { pipeguardoff(); }

void signalinterrupt() { raise(SIGINT); }

void keywaitbegin()
{
    signalshook();
    pipeguardoff();
}

bool keywaitinterrupted() { return interrupted != 0; }

namespace {

bool guarded = false;         // SIGPIPE blocked by the guard
bool blockedbefore = false;   // it was blocked already when the guard began
bool pendingbefore = false;   // and pending
bool raised = false;          // a write under the guard failed with EPIPE

sigset_t pipeonly()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}   // namespace

void pipeguardon()
{
    if (guarded)
        return;
    sigset_t pipeset = pipeonly(), old;
    if (pthread_sigmask(SIG_BLOCK, &pipeset, &old) != 0)
        return;
    guarded = true;
    raised = false;
    blockedbefore = sigismember(&old, SIGPIPE) == 1;
    pendingbefore = false;
    sigset_t pending;
    if (blockedbefore && sigpending(&pending) == 0)
        pendingbefore = sigismember(&pending, SIGPIPE) == 1;
}

void pipeguardraised() { raised = true; }

void pipeguardoff()
{
    if (!guarded)
        return;
    sigset_t pipeset = pipeonly();
    if (raised && !pendingbefore) {
        static const struct timespec nowait = {0, 0};
        while (sigtimedwait(&pipeset, nullptr, &nowait) < 0 && errno == EINTR) {
        }
    }
    if (!blockedbefore)
        pthread_sigmask(SIG_UNBLOCK, &pipeset, nullptr);
    guarded = false;
    raised = false;
}
