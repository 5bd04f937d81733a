#include "tmuxscreen.h"

#include "rexxharness.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if !defined(TMUX_PATH) || !defined(RELAY_PATH) || !defined(REGINA_PATH)
#error "TMUX_PATH, RELAY_PATH and REGINA_PATH must name the programs"
#endif

// Runs argv and returns its standard output; "" when it cannot run.
static std::string command(const std::vector<std::string> &args)
{
    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, (size_t)n);
    }
    close(out[0]);
    int status;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return text;
}

static std::string tmux(const tmuxscreen &t, std::vector<std::string> args)
{
    args.insert(args.begin(), {TMUX_PATH, "-u", "-S", t.socket, "-f", t.conf});
    return command(args);
}

void tmuxscreen::start(const std::string &body)
{
    char path[] = "/tmp/kavro-screen-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    sendbytes(fd, "set -g status off\nset -g remain-on-exit on\n");
    close(fd);
    conf = path;
    socket = conf + ".sock";
    script = writescript(body);
    std::string env = std::string("LD_LIBRARY_PATH=") + KAVRO_LIBDIR;
    if (KAVRO_PRELOAD[0])
        env += std::string(" LD_PRELOAD=") + KAVRO_PRELOAD + " ASAN_OPTIONS=detect_leaks=0";
    tmux(*this, {"new-session", "-d", "-s", "k", "-x", "80", "-y", "24",
                 "env " + env + " " + RELAY_PATH + " " + REGINA_PATH + " " + script});
}

std::string tmuxscreen::capture() { return tmux(*this, {"capture-pane", "-p", "-t", "k"}); }

std::string tmuxscreen::attributes()
{
    return tmux(*this, {"capture-pane", "-p", "-e", "-t", "k"});
}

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

bool tmuxscreen::waitfor(const std::string &picture, const std::string &cursorxy,
                         std::string &seen)
{
    for (int i = 0; i < 200; i++) {
        seen = capture();
        if (seen.compare(0, picture.size(), picture) == 0 &&
            (cursorxy.empty() || cursor() == cursorxy))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

tmuxscreen::~tmuxscreen()
{
    if (conf.empty())
        return;
    tmux(*this, {"kill-server"});
    unlink(socket.c_str());
    unlink(conf.c_str());
    unlink(script.c_str());
}

std::string screenrow(const std::string &screen, int n)
{
    size_t at = 0;
    for (int i = 1; i < n && at != std::string::npos; i++) {
        at = screen.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos)
        return "";
    return screen.substr(at, screen.find('\n', at) - at);
}
