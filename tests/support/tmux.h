// A real terminal emulator for the end-to-end tests: a tmux server of its
// own (its own socket, removed with the object) with one pane and no status
// line, running a shell command line as a caller's or a sysop's terminal
// would. The pane stays after the command ends, so its last screen can be
// read.
#pragma once

#include "files.h"

#include <string>
#include <vector>

struct tmuxpane {
    int cols = 80, rows = 24;   // the pane's size, set before start
    tempdir dir;                // the server's socket and configuration

    // Runs command (a line for sh) in the pane.
    void start(const std::string &command);

    std::string capture() const;      // the screen as text
    std::string attributes() const;   // the screen with its attributes as SGR sequences
    std::string cursor() const;       // "x,y\n", both from 0

    void keys(const std::string &names) const;         // tmux key names, separated by blanks
    void text(const std::string &literal) const;       // typed as it is
    void sendhex(const std::string &hexbytes) const;   // bytes in hex, separated by blanks ("1b 5b 42")
    void resize(int newcols, int newrows) const;

    // Waits up to ms until the screen shows what anywhere; seen is the last
    // capture.
    bool waitfor(const std::string &what, std::string &seen, int ms = 15000) const;
    // Waits up to 10 s until the screen's first rows read as picture and,
    // unless cursorxy is empty, the cursor stands there.
    bool waitscreen(const std::string &picture, const std::string &cursorxy, std::string &seen) const;

    tmuxpane() = default;
    tmuxpane(const tmuxpane &) = delete;
    tmuxpane &operator=(const tmuxpane &) = delete;
    ~tmuxpane();

  private:
    bool started = false;
    std::string tmux(std::vector<std::string> args) const;
};

// Row n (from 1) of a capture.
std::string screenrow(const std::string &screen, int n);
