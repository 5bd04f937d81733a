/*
 * Drives a private tmux server through its command-line client. Each request runs a fresh tmux
 * client with the socket and configuration named in dir, waits for it to end, and returns its
 * standard output. start must come first: it writes the configuration and creates the detached
 * session "t" that every later call targets. The destructor sends kill-server only if start ran.
 */
#include "tmux.h"

#include "proc.h"

#include <sstream>

#ifndef TMUX_PATH
#error "TMUX_PATH must name the program"
#endif

// Runs tmux on this pane's server; its standard output.
std::string tmuxpane::tmux(std::vector<std::string> args) const
{
    args.insert(args.begin(), {TMUX_PATH, "-u", "-S", dir.at("sock"), "-f", dir.at("conf")});
    spawnopts o;
    // stderr is kept out of the returned text, so a capture holds only the screen; the exit status
    // is ignored.
    o.stderrtoo = false;
    int status;
    return runproc(args, o, &status);
}

void tmuxpane::start(const std::string &command)
{
    // tmux reads the -f file when the server starts, so the file must exist before new-session;
    // remain-on-exit keeps the last screen readable.
    writefile(dir.at("conf"), "set -g status off\nset -g remain-on-exit on\n");
    // Set before the session command, so the destructor still sends kill-server if that command
    // fails.
    started = true;
    tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), command});
}

std::string tmuxpane::capture() const { return tmux({"capture-pane", "-p", "-t", "t"}); }

std::string tmuxpane::attributes() const { return tmux({"capture-pane", "-p", "-e", "-t", "t"}); }

std::string tmuxpane::cursor() const { return tmux({"display-message", "-p", "-t", "t", "#{cursor_x},#{cursor_y}"}); }

void tmuxpane::keys(const std::string &names) const
{
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    // Names are split on whitespace into separate send-keys arguments, so "Up Enter" is two keys;
    // text with blanks goes through text().
    std::istringstream in(names);
    for (std::string name; in >> name;)
        args.push_back(name);
    tmux(args);
}

// -l skips key-name lookup: "Enter" types five letters.
void tmuxpane::text(const std::string &literal) const { tmux({"send-keys", "-t", "t", "-l", literal}); }

void tmuxpane::sendhex(const std::string &hexbytes) const
{
    // With -H each argument is one byte in hex: "1b 5b 42" becomes three arguments.
    std::vector<std::string> args = {"send-keys", "-t", "t", "-H"};
    std::istringstream in(hexbytes);
    for (std::string byte; in >> byte;)
        args.push_back(byte);
    tmux(args);
}

void tmuxpane::resize(int newcols, int newrows) const
{
    tmux({"resize-window", "-t", "t", "-x", std::to_string(newcols), "-y", std::to_string(newrows)});
}

bool tmuxpane::waitfor(const std::string &what, std::string &seen, int ms) const
{
    // seen is refreshed on every poll, so after a timeout it holds the last screen.
    return waituntil([&] { return (seen = capture()).find(what) != std::string::npos; }, ms);
}

bool tmuxpane::waitscreen(const std::string &picture, const std::string &cursorxy, std::string &seen) const
{
    return waituntil(
        [&] {
            seen = capture();
            // A prefix match, so only the first rows must equal picture; the cursor is queried
            // only once the text matches.
            return seen.compare(0, picture.size(), picture) == 0 && (cursorxy.empty() || cursor() == cursorxy);
        },
        10000);
}

tmuxpane::~tmuxpane()
{
    if (started)
        tmux({"kill-server"});
}

std::string screenrow(const std::string &screen, int n)
{
    size_t at = 0;
    // Skips n-1 newlines; "ab\ncd" with n=2 leaves at=3 and gives "cd", while n<=1 gives the first
    // row.
    for (int i = 1; i < n && at != std::string::npos; i++) {
        at = screen.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos)
        return "";
    // On the last row without a newline, find returns npos and substr takes the rest.
    return screen.substr(at, screen.find('\n', at) - at);
}
