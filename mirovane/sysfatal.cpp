// Platform layer: signals; see sysfatal.h.
#include "sysfatal.h"

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace {

struct fatalsignal {
    int sig;
    fatalkind kind;
    bool fault;   // raised by the process's own fault
};

const fatalsignal FATALSIGNALS[] = {
    {SIGSEGV, FATALACCESS, true}, {SIGBUS, FATALACCESS, true}, {SIGINT, FATALINTR, false},
    {SIGTERM, FATALKILL, false},  {SIGHUP, FATALKILL, false},  {SIGQUIT, FATALBREAK, false},
};

fatalhook volatile hooks[NFATALHOOKS];

// A fault on an overflowed stack can only be reported from a stack of its own.
alignas(16) char altstack[64 * 1024];

void onfatal(int sig)
{
    int saved = errno;
    for (const fatalsignal &f : FATALSIGNALS)
        if (f.sig == sig)
            for (fatalhook h : hooks)
                if (h)
                    h(f.kind);
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);   // pending until the handler returns, then the default
    errno = saved;
}

}   // namespace

void setfatalhook(fatalhookslot slot, fatalhook fn) { hooks[slot] = fn; }

int catchfatalsignals(int faults)
{
    stack_t ss = {};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    if (sigaltstack(&ss, nullptr) < 0)
        return errno;
    struct sigaction sa = {};
    sa.sa_handler = onfatal;
    sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (const fatalsignal &f : FATALSIGNALS)
        sigaddset(&sa.sa_mask, f.sig);
    for (const fatalsignal &f : FATALSIGNALS)
        if ((faults || !f.fault) && sigaction(f.sig, &sa, nullptr) < 0)
            return errno;
    return 0;
}

void holdfatalsignals(int hold)
{
    sigset_t set;
    sigemptyset(&set);
    for (const fatalsignal &f : FATALSIGNALS)
        if (!f.fault)
            sigaddset(&set, f.sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void ignorebrokenpipe() { signal(SIGPIPE, SIG_IGN); }
