// RXMOUSE: the local console's mouse is the terminal's own mouse reporting.
// Switching on asks the terminal for button-press reports with extended
// coordinates; the key decoder hands the presses to the mouse queue that
// waitinput polls while mouseactive is 1. The signal module's restore turns
// the reports off on every way out of the process, which takes the place of
// an exit routine of our own.
#include <cstdio>
#include <cstdlib>

#include "kavro.h"
#include "syssignal.h"
#include "sysio.h"
#include "systerm.h"

namespace {

// Without a terminal there is no mouse: the message goes to the process's
// standard output, never to a remote caller, and the process ends through
// the normal exit, which flushes what the interpreter has buffered first.
[[noreturn]] void nomouse()
{
    fputs("\nMouse not available\n", stdout);
    exit(1);
}

void mouseon()
{
    // The reports arrive on the input, the switch sequences go to the output.
    if (!termis(CONSOLE_IN) || !termis(CONSOLE_OUT))
        nomouse();
    signalshook();
    mousereports(true);
    mouseactive = 1;
    mouserow = 0;
    mousecol = 0;
}

// Reports are turned off only when this process turned them on, so that
// switching off a mouse that was never on sends nothing to the console.
void mouseoff()
{
    bool wason = mouseactive == 1;
    mouseactive = 0;
    if (wason) {
        signalshook();
        mousereports(false);
    }
}

}   // namespace

KAVRO_FUNCTION(RXMOUSE)
{
    (void)fname;
    (void)qname;
    if (argkeyword(argc, argv, 1, "ON"))
        mouseon();
    else
        mouseoff();
    return setresult(retstr, "OK");
}
