// The per-process state every function shares, and the variable and
// caller-gone rules built on the interpreter seam.
#include "ansiout.h"
#include "kavro.h"
#include "syssignal.h"

#include <cstring>

// Mode 1 is the one in which RXSCREEN asks the local terminal for its size, and in which
// iscallergone ignores portgone.
uint16_t portmode = 1;
uint16_t mixedflag = 0;
uint16_t porthandle = 0;
char outbuf[200];
uint16_t dropcount = 0;
bool portgone = false;
char keyname[10];
uint16_t mouserow = 0;
uint16_t mousecol = 0;
uint16_t mouseactive = 0;
uint16_t mousehandle = 0;
uint16_t noptrrect[4] = {0, 0, 24, 79};
unsigned char linechars[7] = {cp437single[0], cp437single[1], cp437single[2], cp437single[3],
                              cp437single[4], cp437single[5], cp437single[6]};
char varname[100];
char varvalue[100];

USHORT setvariable(const char *name, const char *value)
{
    // Each buffer is cleared and then takes at most 99 bytes, so it always ends in a NUL. A longer
    // name or value is cut short.
    memset(varname, 0, sizeof varname);
    strncpy(varname, name, sizeof varname - 1);
    memset(varvalue, 0, sizeof varvalue);
    strncpy(varvalue, value, sizeof varvalue - 1);
    return setrexxvar();
}

APIRET callergone()
{
    // The result of setvariable is dropped: CALLER_GONE comes back whether or not LASTKEY was set.
    setvariable("LASTKEY", "USER GONE");
    return CALLER_GONE;
}

// True only when dropcount is exactly 2. For example, with dropcount 2, porthandle 0, portmode 1
// and portgone true, the answer is still false.
bool iscallergone() { return dropcount == 2 && (porthandle != 0 || (portmode != 1 && portgone)); }

void callbegin() { signalscallbegin(); }

void callend() { signalscallend(); }
