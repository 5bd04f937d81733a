// Platform layer: files; see sysfile.h. Opening is retried on EINTR; every
// open is non-blocking first, so that a FIFO in place of a file never hangs
// the server, and the descriptor is checked to be a regular file before it
// is used.
#include "sysfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int robustopen(const char *path, int flags, int *fd)
{
    int rc;
    do
        rc = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return errno;
    *fd = rc;
    return 0;
}

const char *kindof(mode_t m)
{
    if (S_ISDIR(m))
        return "a directory, not a regular file";
    if (S_ISFIFO(m))
        return "a FIFO, not a regular file";
    if (S_ISCHR(m) || S_ISBLK(m))
        return "a device, not a regular file";
    if (S_ISSOCK(m))
        return "a socket, not a regular file";
    return "not a regular file";
}

// fstat of fd, refusing what is not a regular file (ENODEV).
int regular(int fd, struct stat *st, const char **why)
{
    if (fstat(fd, st) < 0) {
        if (why)
            *why = strerror(errno);
        return errno;
    }
    if (!S_ISREG(st->st_mode)) {
        if (why)
            *why = kindof(st->st_mode);
        return ENODEV;
    }
    return 0;
}

// Back to blocking reads: a regular file never waits anyway, but the stream
// must not see EAGAIN.
int blocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    return fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0 ? errno : 0;
}

int64_t ns(const struct timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

void take(filebasefile *f, const struct stat &st)
{
    f->size = st.st_size;
    f->mtimens = ns(st.st_mtim);
    f->ctimens = ns(st.st_ctim);
    f->dev = st.st_dev;
    f->ino = st.st_ino;
}

}   // namespace

int sysappend(const char *path, const char *buf, size_t len)
{
    int fd = -1;
    int rc = robustopen(path, O_WRONLY | O_APPEND | O_CREAT, &fd);
    if (rc)
        return rc;
    struct stat st;
    rc = regular(fd, &st, nullptr);
    while (!rc && len > 0) {
        ssize_t w = write(fd, buf, len);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            rc = w < 0 ? errno : EIO;
            break;
        }
        buf += w;
        len -= static_cast<size_t>(w);
    }
    close(fd);   // not retried: on Linux the descriptor is gone either way
    return rc;
}

int fileopen(const char *path, filebasefile *f, const char **why)
{
    f->fd = -1;
    int fd = -1;
    int rc = robustopen(path, O_RDONLY, &fd);
    if (rc) {
        if (why)
            *why = strerror(rc);
        return rc;
    }
    struct stat st;
    rc = regular(fd, &st, why);
    if (!rc) {
        rc = blocking(fd);
        if (rc && why)
            *why = strerror(rc);
    }
    if (rc) {
        close(fd);
        return rc;
    }
    f->fd = fd;
    take(f, st);
    return 0;
}

int filemeasure(filebasefile *f)
{
    struct stat st;
    if (fstat(f->fd, &st) < 0)
        return errno;
    take(f, st);
    return 0;
}

int filereplaced(const char *path, const filebasefile *f)
{
    struct stat st;
    if (stat(path, &st) < 0 || !S_ISREG(st.st_mode))
        return 0;
    return st.st_dev != f->dev || st.st_ino != f->ino;
}

int procname(long pid, char *buf, size_t n)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/comm", pid);
    int fd = -1;
    if (n == 0 || robustopen(path, O_RDONLY, &fd) != 0)
        return -1;
    ssize_t got;
    do
        got = read(fd, buf, n - 1);
    while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0)
        return -1;
    buf[got] = '\0';
    buf[strcspn(buf, "\n")] = '\0';
    return 0;
}

void fileclose(filebasefile *f)
{
    if (f->fd >= 0)
        close(f->fd);
    f->fd = -1;
}

int sysopenread(const char *path)
{
    filebasefile f;
    return fileopen(path, &f, nullptr) == 0 ? f.fd : -1;
}

long long sysfileoffset(int fd)
{
    off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? -1 : static_cast<long long>(at);
}

long sysreadblock(int fd, void *buf, size_t size)
{
    ssize_t n;
    do
        n = read(fd, buf, size);
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void sysclosefile(int fd)
{
    close(fd);   // not retried: on Linux the descriptor is gone either way
}
