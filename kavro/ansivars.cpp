// KAVROINIT: the colour and attribute variables, and the reset of the count
// of port events.
#include "ansiout.h"
#include "kavro.h"

#include <cstring>

struct ansivar {
    const char *name;
    const char *value;
};

// In the order they are set; every background also moves the cursor one
// column left again.
static const ansivar ansivars[24] = {
    {"HOME", ANSI_CSI "1;1H"},
    {"CLS", ANSI_CSI "2J"},
    {"BLACK", ANSI_CSI "30m"},
    {"RED", ANSI_CSI "31m"},
    {"GREEN", ANSI_CSI "32m"},
    {"YELLOW", ANSI_CSI "33m"},
    {"BLUE", ANSI_CSI "34m"},
    {"MAGENTA", ANSI_CSI "35m"},
    {"CYAN", ANSI_CSI "36m"},
    {"WHITE", ANSI_CSI "37m"},
    {"ON_BLACK", ANSI_CSI "40m" ANSI_CSI "1D"},
    {"ON_RED", ANSI_CSI "41m" ANSI_CSI "1D"},
    {"ON_GREEN", ANSI_CSI "42m" ANSI_CSI "1D"},
    {"ON_YELLOW", ANSI_CSI "43m" ANSI_CSI "1D"},
    {"ON_BLUE", ANSI_CSI "44m" ANSI_CSI "1D"},
    {"ON_MAGENTA", ANSI_CSI "45m" ANSI_CSI "1D"},
    {"ON_CYAN", ANSI_CSI "46m" ANSI_CSI "1D"},
    {"ON_WHITE", ANSI_CSI "47m" ANSI_CSI "1D"},
    {"SAVECUR", ANSI_CSI "s"},
    {"RESTCUR", ANSI_CSI "u"},
    {"BLINK", ANSI_CSI "5m"},
    {"INTENSE", ANSI_CSI "1m"},
    {"RESET", ANSI_CSI "0m"},
    {"INVERSE", ANSI_CSI "7m"},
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
        static_assert(sizeof ANSI_CSI "40m" ANSI_CSI "1D" <= 10, "values fit a 10-byte field");
        memset(varvalue, 0, sizeof varvalue);
        strcpy(varvalue, v.value);
        memset(varname, 0, sizeof varname);
        strcpy(varname, v.name);
        setrexxvar();
    }
    return setresult(retstr, "OK");
}
