// RXSCREEN: the caller's screen size. The local terminal is asked at every
// call, so a resized window counts at once; a remote caller's size is the
// one the door was started with, which the door server puts into COLUMNS
// and LINES.
#include "kavro.h"
#include "sysio.h"
#include "systerm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned DEFAULT_COLS = 80, DEFAULT_ROWS = 25;
// The largest size a terminal can report.
constexpr unsigned MAX_SIZE = 65535;

// The environment's value of name when it is a size (1 to MAX_SIZE),
// else fallback.
unsigned envsize(const char *name, unsigned fallback)
{
    const char *v = getenv(name);
    unsigned n;
    if (v == nullptr || !strtounsigned(v, strlen(v), MAX_SIZE, &n) || n == 0)
        return fallback;
    return n;
}

}   // namespace

KAVRO_FUNCTION(RXSCREEN)
{
    (void)fname;
    (void)qname;
    (void)argc;
    (void)argv;
    unsigned cols, rows;
    bool asked = portmode == 1 && (termwinsize(CONSOLE_OUT, &cols, &rows) || termwinsize(CONSOLE_IN, &cols, &rows));
    if (!asked) {
        cols = envsize("COLUMNS", DEFAULT_COLS);
        rows = envsize("LINES", DEFAULT_ROWS);
    }
    char answer[16];
    snprintf(answer, sizeof answer, "%u %u", cols, rows);
    return setresult(retstr, answer);
}
