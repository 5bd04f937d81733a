// A real terminal emulator for screen tests: a tmux server of its own (its
// own socket) with one 80 x 24 pane and no status line, running a REXX
// script in remote mode behind screen_relay, which plays the caller's line
// and translates the library's code page 437 bytes for the UTF-8 emulator.
#pragma once

#include "files.h"

#include <string>

struct tmuxscreen {
    tempfile conf, script;
    std::string socket;

    // Starts body (after the registration prologue) in the pane; the script
    // finds the caller's line on descriptor 3.
    void start(const std::string &body);

    // Starts body on the local console of a UTF-8 terminal, without the
    // relay: the library itself must show its code page 437 as UTF-8.
    void startlocal(const std::string &body);

    std::string capture();      // the screen as text
    std::string attributes();   // the screen with its attributes as SGR sequences
    std::string cursor();       // "x,y\n", both from 0

    // Types bytes given in hex, separated by blanks ("1b 5b 42").
    void sendhex(const std::string &hexbytes);

    // Waits until the screen's first rows read as picture and, unless
    // cursorxy is empty, the cursor stands there; seen is the last capture.
    bool waitfor(const std::string &picture, const std::string &cursorxy, std::string &seen);

    ~tmuxscreen();
};

// Row n (from 1) of a capture.
std::string screenrow(const std::string &screen, int n);
