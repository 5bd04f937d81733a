// Platform layer: clocks and sleeping; see systime.h.
#include "systime.h"

#include <cassert>
#include <cerrno>
#include <time.h>

int64_t sysepochseconds() { return static_cast<int64_t>(time(nullptr)); }

int syslocaltime(int64_t t, struct tm *tm, long *utcoffset)
{
    time_t tt = static_cast<time_t>(t);
    struct tm out;
    if (!localtime_r(&tt, &out))
        return -1;
    *tm = out;
    *utcoffset = out.tm_gmtoff;
    return 0;
}

void syssleepms(int ms)
{
    assert(ms >= 0);
    // 1500 ms gives one second and 500000000 ns, since nanosleep refuses a nanosecond field of a
    // full second or more.
    struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // Passing t as both the request and the remainder makes each retry after EINTR sleep only what
    // is left.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
