// Signal-path system calls of the log; see logsys.h.
#include "logsys.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A fault on an overflowed stack can only be reported from a stack of its own.
alignas(16) char altstack[64 * 1024];

} // namespace

int sysinstallhandler(const int *sigs, int n, sighandler3 handler)
{
    stack_t ss = {};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    if (sigaltstack(&ss, nullptr) < 0)
        return errno;
    struct sigaction sa = {};
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < n; i++)
        sigaddset(&sa.sa_mask, sigs[i]);
    for (int i = 0; i < n; i++)
        if (sigaction(sigs[i], &sa, nullptr) < 0)
            return errno;
    return 0;
}

void sysreraise(int sig)
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    raise(sig);     // pending until the handler returns, then the default
}

void sysappend(const char *path, const char *buf, size_t len)
{
    int fd;
    do fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return;
    while (len > 0) {
        ssize_t w = write(fd, buf, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        buf += w;
        len -= static_cast<size_t>(w);
    }
    close(fd);
}

time_t sysnow()
{
    return time(nullptr);
}

int syssaveerrno()
{
    return errno;
}

void sysrestoreerrno(int e)
{
    errno = e;
}
