// Log lines and exception reports.
#include "log.h"

#include "sysconsole.h"
#include "sysfile.h"
#include "sysfatal.h"
#include "systime.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

const char *logfilename = "Vizere.log";

namespace {

const char LINEFORMAT[] = "%s Port xx :%s%s%s\n";
const char LINEMIDDLE[] = " Port xx :";

const char WEEKDAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char MONTHS[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char MSGACCESS[] = "* Error: Mirovane aborted with an Access Violation ! "
                         "Try to check out when it appears, and notify Halvren.";
const char MSGINTR[] = "* Error: Mirovane aborted by Ctrl+C/Break";
const char MSGKILL[] = "* Error: Mirovane Session killed (Torvex ?\?, Carrier lost ?\?)";
const char MSGBREAK[] = "* Error: Mirovane Session aborted by Ctrl+Break";

// What each fatal event reports, by fatalkind.
const char *const FATALMESSAGES[] = {MSGACCESS, MSGINTR, MSGKILL, MSGBREAK};
static_assert(sizeof FATALMESSAGES / sizeof *FATALMESSAGES == FATALBREAK + 1, "one message a kind");

// Local time offset for the signal path, which cannot call localtime: taken
// at installation and refreshed with every ordinary time text.
volatile long utcoffset;

// Two digits with a leading zero.
char *put2(char *p, int v)
{
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

char *putstr(char *p, const char *s)
{
    while (*s)
        *p++ = *s++;
    return p;
}

// Seconds since the epoch to calendar fields (proleptic Gregorian).
void breaktime(int64_t secs, struct tm *t)
{
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        days--;
    }
    t->tm_hour = static_cast<int>(rem / 3600);
    t->tm_min = static_cast<int>(rem / 60 % 60);
    t->tm_sec = static_cast<int>(rem % 60);
    t->tm_wday = static_cast<int>(((days % 7) + 11) % 7);   // 1970-01-01: Thursday
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    t->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t->tm_mon = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);
    t->tm_year = static_cast<int>(yoe + era * 400 + (t->tm_mon <= 1) - 1900);
}

// Build the line for message into buf (n bytes); async-signal-safe.
size_t signalline(const char *message, char *buf, size_t n)
{
    struct tm t;
    char timetext[TIMETEXTSIZE];
    breaktime(sysepochseconds() + utcoffset, &t);
    formattime(&t, timetext);
    size_t need = strlen(timetext) + sizeof LINEMIDDLE - 1 + strlen(message) + 1;
    if (need > n)
        return 0;
    char *p = putstr(buf, timetext);
    p = putstr(p, LINEMIDDLE);
    p = putstr(p, message);
    *p++ = '\n';
    return static_cast<size_t>(p - buf);
}

}   // namespace

char *formattime(const struct tm *t, char *buf)
{
    char *p = buf;
    p = putstr(p, WEEKDAYS[(t->tm_wday % 7 + 7) % 7]);
    *p++ = ' ';
    p = putstr(p, MONTHS[(t->tm_mon % 12 + 12) % 12]);
    *p++ = ' ';
    p = put2(p, t->tm_mday);
    *p++ = ' ';
    p = put2(p, t->tm_hour);
    *p++ = ':';
    p = put2(p, t->tm_min);
    *p++ = ':';
    p = put2(p, t->tm_sec);
    *p++ = ' ';
    int year = t->tm_year + 1900;
    if (year < 0 || year > 9999)   // keeps the text at 24 characters
        year = year < 0 ? 0 : 9999;
    p = put2(p, year / 100);
    p = put2(p, year % 100);
    *p = '\0';
    return buf;
}

char *timedatestr(char *buf)
{
    int64_t now = sysepochseconds();
    struct tm t;
    long offset = 0;
    if (syslocaltime(now, &t, &offset) != 0)
        breaktime(now, &t);
    utcoffset = offset;
    return formattime(&t, buf);
}

void writetolog(const char *text1, const char *text2, const char *text3)
{
    if (!logfilename || !*logfilename)
        return;
    char timetext[40];
    timedatestr(timetext);
    int n = snprintf(nullptr, 0, LINEFORMAT, timetext, text1, text2, text3);
    if (n < 0)
        return;
    std::string line(static_cast<size_t>(n) + 1, '\0');
    snprintf(&line[0], line.size(), LINEFORMAT, timetext, text1, text2, text3);
    // Created if missing, else appended to, never truncated. A line that
    // cannot go there (a FIFO or device in the log's place, a directory
    // that cannot be written) is shown on standard error instead.
    if (sysappend(logfilename, line.data(), static_cast<size_t>(n)) != 0)
        consoleerror("mirovane: not logged to %s: %s", logfilename, line.c_str());
}

const char *exceptmessage(fatalkind kind) { return FATALMESSAGES[kind]; }

void ExceptRoutine(fatalkind kind)
{
    const char *path = logfilename;
    if (!path || !*path)
        return;
    char line[256];
    size_t len = signalline(exceptmessage(kind), line, sizeof line);
    if (len == 0 || sysappend(path, line, len) == 0)
        return;
    // Where the log cannot take it (a FIFO or device in its place), the
    // line goes to standard error as the other lines do.
    char text[sizeof line + 64];
    char *p = putstr(text, "mirovane: not logged to ");
    size_t room = sizeof text - static_cast<size_t>(p - text) - 2 - len;
    size_t plen = strlen(path);
    if (plen > room)
        plen = room;
    memcpy(p, path, plen);
    p += plen;
    p = putstr(p, ": ");
    memcpy(p, line, len);
    consoleerrorsafe(text, static_cast<size_t>(p - text) + len);
}

int installexcept()
{
    char timetext[40];
    timedatestr(timetext);   // primes the local time offset
    setfatalhook(HOOKLOG, ExceptRoutine);
    return catchfatalsignals(1);
}
