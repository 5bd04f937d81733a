// The queue of mouse presses (see mousequeue.h).
#include "mousequeue.h"

#include <cstring>

static mousepress mousequeue[16];
static unsigned mousecount = 0;

bool mousequeuepush(const mousepress &press)
{
    // A full queue of 16 presses keeps the oldest and drops the newest.
    if (mousecount == sizeof mousequeue / sizeof mousequeue[0])
        return false;
    mousequeue[mousecount++] = press;
    return true;
}

bool mousequeuepop(mousepress *press)
{
    if (mousecount == 0)
        return false;
    *press = mousequeue[0];
    // Shifts the rest down so index 0 stays the oldest: with 3 queued, the count drops to 2 and
    // two presses move.
    memmove(mousequeue, mousequeue + 1, --mousecount * sizeof mousequeue[0]);
    return true;
}

void mousequeueclear() { mousecount = 0; }
