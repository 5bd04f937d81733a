/*
 * Runs a REXX script in a private tmux server with one session "k" of 80 x 24, and reads the
 * screen back through the tmux client. start and startlocal each write the configuration, put the
 * socket path beside it, write the script with its prologue, and create the session. start wraps
 * the interpreter in the relay program; startlocal runs it directly under a UTF-8 locale. Every
 * other call needs one of these first, and the destructor acts only once conf has a path.
 */
#include "tmuxscreen.h"

#include "proc.h"
#include "rexx.h"

#include <sstream>
#include <vector>

#if !defined(TMUX_PATH) || !defined(RELAY_PATH) || !defined(REGINA_PATH)
#error "TMUX_PATH, RELAY_PATH and REGINA_PATH must name the programs"
#endif

// Runs tmux on this screen's server; its standard output.
static std::string tmux(const tmuxscreen &t, std::vector<std::string> args)
{
    // Client flags first: -u for UTF-8, -S for this screen's socket, -f for its configuration.
    args.insert(args.begin(), {TMUX_PATH, "-u", "-S", t.socket, "-f", t.conf.path});
    spawnopts o;
    o.stderrtoo = false;
    int status;
    return runproc(args, o, &status);
}

void tmuxscreen::start(const std::string &body)
{
    conf = tempfile("set -g status off\nset -g remain-on-exit on\n");
    // The socket takes the configuration's path plus ".sock"; the destructor removes this file
    // itself.
    socket = conf.path + ".sock";
    script = writescript(body);
    // The last argument is one command line for the pane: env sets the library's variables, then
    // runs the relay with the interpreter and the script path as its arguments. These words are
    // unquoted, so a path containing a blank splits.
    tmux(*this, {"new-session", "-d", "-s", "k", "-x", "80", "-y", "24",
                 "env " + rexxenvwords() + " " + RELAY_PATH + " " + REGINA_PATH + " " + script.path});
}

void tmuxscreen::startlocal(const std::string &body)
{
    conf = tempfile("set -g status off\nset -g remain-on-exit on\n");
    socket = conf.path + ".sock";
    script = writescript(body);
    // env -u removes KAVRO_CONSOLE_CHARSET and the locale is forced to UTF-8, so the library's own
    // conversion is what the pane shows.
    tmux(*this, {"new-session", "-d", "-s", "k", "-x", "80", "-y", "24",
                 "env -u KAVRO_CONSOLE_CHARSET LANG=C.UTF-8 LC_ALL=C.UTF-8 " + rexxenvwords() + " " + REGINA_PATH +
                     " " + script.path});
}

std::string tmuxscreen::capture() { return tmux(*this, {"capture-pane", "-p", "-t", "k"}); }

std::string tmuxscreen::attributes() { return tmux(*this, {"capture-pane", "-p", "-e", "-t", "k"}); }

std::string tmuxscreen::cursor()
{
    return tmux(*this, {"display-message", "-p", "-t", "k", "#{cursor_x},#{cursor_y}"});
}

void tmuxscreen::sendhex(const std::string &hexbytes)
{
    std::vector<std::string> args = {"send-keys", "-t", "k", "-H"};
    std::istringstream in(hexbytes);
    for (std::string byte; in >> byte;)
        args.push_back(byte);
    tmux(*this, args);
}

bool tmuxscreen::waitfor(const std::string &picture, const std::string &cursorxy, std::string &seen)
{
    // 200 polls with 50 ms pauses, about 10 s plus the time tmux takes; seen keeps the last
    // capture.
    for (int i = 0; i < 200; i++) {
        seen = capture();
        // A prefix comparison: rows below picture are ignored, and the cursor is asked for only
        // when the text already matches.
        if (seen.compare(0, picture.size(), picture) == 0 && (cursorxy.empty() || cursor() == cursorxy))
            return true;
        pausems(50);
    }
    return false;
}

tmuxscreen::~tmuxscreen()
{
    // With no configuration path neither start ran, so there is no server and no socket to clean
    // up.
    if (conf.path.empty())
        return;
    tmux(*this, {"kill-server"});
    // The socket file is removed after the server is told to exit.
    removefile(socket);
}

std::string screenrow(const std::string &screen, int n)
{
    size_t at = 0;
    // Skips n-1 newlines; "ab\ncd" with n=3 runs out at the second search, so at is npos and the
    // result is "".
    for (int i = 1; i < n && at != std::string::npos; i++) {
        at = screen.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos)
        return "";
    return screen.substr(at, screen.find('\n', at) - at);
}
