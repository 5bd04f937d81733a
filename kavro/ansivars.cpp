// KAVROINIT: the colour and attribute variables, and the reset of the count
// of port events.
#include "kavro.h"

#include <cstring>

struct ansivar {
    const char *name;
    const char *value;
};

// In the order they are set; every background also moves the cursor one
// column left again.
static const ansivar ansivars[24] = {
    {"HOME", "\x1b[1;1H"},
    {"CLS", "\x1b[2J"},
    {"BLACK", "\x1b[30m"},
    {"RED", "\x1b[31m"},
    {"GREEN", "\x1b[32m"},
    {"YELLOW", "\x1b[33m"},
    {"BLUE", "\x1b[34m"},
    {"MAGENTA", "\x1b[35m"},
    {"CYAN", "\x1b[36m"},
    {"WHITE", "\x1b[37m"},
    {"ON_BLACK", "\x1b[40m\x1b[1D"},
    {"ON_RED", "\x1b[41m\x1b[1D"},
    {"ON_GREEN", "\x1b[42m\x1b[1D"},
    {"ON_YELLOW", "\x1b[43m\x1b[1D"},
    {"ON_BLUE", "\x1b[44m\x1b[1D"},
    {"ON_MAGENTA", "\x1b[45m\x1b[1D"},
    {"ON_CYAN", "\x1b[46m\x1b[1D"},
    {"ON_WHITE", "\x1b[47m\x1b[1D"},
    {"SAVECUR", "\x1b[s"},
    {"RESTCUR", "\x1b[u"},
    {"BLINK", "\x1b[5m"},
    {"INTENSE", "\x1b[1m"},
    {"RESET", "\x1b[0m"},
    {"INVERSE", "\x1b[7m"},
};

KAVRO_FUNCTION(KAVROINIT)
{
    (void)fname;
    (void)qname;
    (void)argc;
    (void)argv;
    dropcount = 0;
    for (const ansivar &v : ansivars) {
        // Each value is copied with its terminator, so a shorter value never
        // carries the tail of a longer one.
        static_assert(sizeof "\x1b[40m\x1b[1D" <= 10, "values fit a 10-byte field");
        memset(varvalue, 0, sizeof varvalue);
        strcpy(varvalue, v.value);
        memset(varname, 0, sizeof varname);
        strcpy(varname, v.name);
        setrexxvar();
    }
    return setresult(retstr, "OK");
}
