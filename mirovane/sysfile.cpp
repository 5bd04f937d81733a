// Platform layer: files; see sysfile.h.
#include "sysfile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int sysappend(const char *path, const char *buf, size_t len)
{
    int fd;
    do fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    int rc = 0;
    while (len > 0) {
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
    close(fd);      // not retried: on Linux the descriptor is gone either way
    return rc;
}

long flen(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return -1;
    long n = -1;
    if ((getc(f) != EOF || !ferror(f)) && fseek(f, 0, SEEK_END) == 0)
        n = ftell(f);
    fclose(f);
    return n;
}

int sysopenread(const char *path)
{
    int fd;
    do fd = open(path, O_RDONLY | O_CLOEXEC); while (fd < 0 && errno == EINTR);
    return fd;
}

long sysreadblock(int fd, void *buf, size_t size)
{
    ssize_t n;
    do n = read(fd, buf, size); while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void sysclosefile(int fd)
{
    close(fd);      // not retried: on Linux the descriptor is gone either way
}
