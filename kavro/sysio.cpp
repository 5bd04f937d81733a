// Operating-system output (see sysio.h).
#include "sysio.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

int handlefd(unsigned handle)
{
    return handle == 0 ? STDOUT_FILENO : (int)handle;
}

// A write to a pipe, pty or socket whose reader has gone raises SIGPIPE,
// which would end the script. Block it for the write; if this write raised
// it, take it back out of the pending set so it is never delivered.
static ssize_t writenopipe(int fd, const char *buf, size_t n)
{
    sigset_t pipeset, oldset, pending;
    sigemptyset(&pipeset);
    sigaddset(&pipeset, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeset, &oldset);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);

    ssize_t rc = write(fd, buf, n);
    int saved = errno;

    if (rc < 0 && saved == EPIPE && !wasPending) {
        static const struct timespec nowait = {0, 0};
        while (sigtimedwait(&pipeset, nullptr, &nowait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldset, nullptr);
    errno = saved;
    return rc;
}

int syswrite(unsigned handle, const char *buf, size_t n)
{
    int fd = handlefd(handle);
    if (n == 0) {
        // An empty output is still one write call, as the caller asked.
        return writenopipe(fd, buf, 0) < 0 ? errno : 0;
    }
    while (n > 0) {
        ssize_t rc = writenopipe(fd, buf, n);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        buf += rc;
        n -= (size_t)rc;
    }
    return 0;
}
