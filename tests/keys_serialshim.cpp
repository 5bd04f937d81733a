// Preloaded into a script's interpreter to stand for a serial driver: the
// modem-line transition counters (TIOCGICOUNT) of one descriptor are read
// from a file the test writes ("dcd dsr"); every other ioctl goes through.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    const char *file = getenv("KEYS_ICOUNT_FILE");
    const char *onfd = getenv("KEYS_ICOUNT_FD");
    if (request == TIOCGICOUNT && file && onfd && fd == atoi(onfd)) {
        struct serial_icounter_struct c;
        memset(&c, 0, sizeof c);
        FILE *f = fopen(file, "r");
        if (!f || fscanf(f, "%d %d", &c.dcd, &c.dsr) != 2) {
            if (f)
                fclose(f);
            return -1;
        }
        fclose(f);
        memcpy(arg, &c, sizeof c);
        return 0;
    }
    typedef int (*ioctlfn)(int, unsigned long, void *);
    static ioctlfn next = (ioctlfn)dlsym(RTLD_NEXT, "ioctl");
    return next(fd, request, arg);
}
