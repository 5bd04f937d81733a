// Recording stand-ins for the seams of the library frame, so that the menus'
// drawing and key loops can be driven key by key and their output compared
// byte for byte.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "kavro.h"

KAVRO_DECLARE(RXVMENU);
KAVRO_DECLARE(RXHMENU);
using kavrofunction = decltype(&RXVMENU);

// One key as readkey would leave it: its name and, for buttons, the press
// position counted from 0. gone marks a read that ended with the caller gone.
struct fakekey {
    std::string name;
    int row = 0, col = 0;
    bool gone = false;
};

struct fakeframe {
    std::vector<std::string> writes;           // one entry per writeout
    std::deque<fakekey> keys;                  // what readkey hands out next
    std::map<std::string, std::string> vars;   // variables set in the script
    bool ranout = false;                       // readkey found no key left
};

extern fakeframe fake;

// Resets the library state and the fake to a freshly loaded process.
void fakereset();

// Calls an external function with text arguments (nullptr: left out) and
// returns its result; rc receives the return code.
std::string fakecall(kavrofunction fn, const std::vector<const char *> &args, APIRET *rc);
