// What a caller sees: a script draws a box, two lines and an input field on
// a real terminal emulator (tmux), the test types into the field and
// compares the captured screen with the expected picture.
//
// The script runs in remote mode behind screen_relay, which plays the
// caller's line: the terminal is the caller's, and the relay translates the
// library's code page 437 bytes for the UTF-8 emulator.
#include "rexxharness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>
#include <vector>

#ifndef TMUX_PATH
#error "TMUX_PATH must name the terminal multiplexer"
#endif

namespace {

// Runs argv and returns its standard output; "" when it cannot run.
std::string command(const std::vector<std::string> &args)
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

// One tmux server of our own (its own socket), one 80 x 24 window with
// no status line, so that the pane is the whole screen.
struct tmuxscreen {
    std::string socket, conf;

    std::string tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {TMUX_PATH, "-u", "-S", socket, "-f", conf});
        return command(args);
    }

    void start(const std::string &shellcommand)
    {
        char path[] = "/tmp/kavro-screen-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        sendbytes(fd, "set -g status off\nset -g remain-on-exit on\n");
        close(fd);
        conf = path;
        socket = conf + ".sock";
        tmux({"new-session", "-d", "-s", "k", "-x", "80", "-y", "24", shellcommand});
    }

    std::string capture() { return tmux({"capture-pane", "-p", "-t", "k"}); }
    std::string cursor() { return tmux({"display-message", "-p", "-t", "k", "#{cursor_x},#{cursor_y}"}); }
    void sendhex(const std::vector<std::string> &bytes)
    {
        std::vector<std::string> args = {"send-keys", "-t", "k", "-H"};
        args.insert(args.end(), bytes.begin(), bytes.end());
        tmux(args);
    }

    // Waits until the screen's first rows read as picture and the cursor
    // stands at cursorxy (0-based "x,y\n"); returns the last capture.
    bool waitfor(const std::string &picture, const std::string &cursorxy, std::string &seen)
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

    ~tmuxscreen()
    {
        if (!conf.empty()) {
            tmux({"kill-server"});
            unlink(socket.c_str());
            unlink(conf.c_str());
        }
    }
};

const char *const SCRIPT = R"(
call RXMODE 'REMOTE', 3
call RXBOX 2, 3, 8, 30, 'FILL'
call RXLINETYPE 'D', 'D'
call RXLINE 10, 3, 10, 31, 7
call RXLINE 2, 40, 8, 40, 3
r = RXGETCHARS(5, 6, 12, 'hello')
k = LASTKEY
call RXGETCHAR
call RXGOTO 12, 3
call RXPUTCHARS '['r'] 'k
call RXGETCHAR
)";

const std::string FRAME_TOP =
    "\n"
    "  ┌──────────────────────────┐         ║\n"
    "  │                          │         ╬\n"
    "  │                          │         ║\n";
const std::string FRAME_BOTTOM =
    "  │                          │         ╬\n"
    "  │                          │         ║\n"
    "  └──────────────────────────┘         ║\n"
    "\n"
    "  ╬══════╬══════╬══════╬══════\n"
    "\n";

TEST(Screen, BoxLinesAndFieldAsSeen)
{
    std::string script = writescript(SCRIPT);
    std::string env = std::string("LD_LIBRARY_PATH=") + KAVRO_LIBDIR;
    if (KAVRO_PRELOAD[0])
        env += std::string(" LD_PRELOAD=") + KAVRO_PRELOAD + " ASAN_OPTIONS=detect_leaks=0";
    tmuxscreen t;
    t.start("env " + env + " " + RELAY_PATH + " " + REGINA_PATH + " " + script);

    std::string seen;
    std::string drawn = FRAME_TOP + "  │  hello                   │         ║\n" + FRAME_BOTTOM;
    // The field is drawn with the cursor back on its first cell (row 5,
    // column 6).
    ASSERT_TRUE(t.waitfor(drawn, "5,4\n", seen)) << seen;

    // END, " you", LEFT, LEFT, BACKSPACE, ENTER as the caller's terminal
    // sends them.
    t.sendhex({"1b", "5b", "4b", "20", "79", "6f", "75", "1b", "5b", "44", "1b", "5b", "44", "08",
               "0d"});
    std::string edited =
        FRAME_TOP + "  │  hello  ou               │         ║\n" + FRAME_BOTTOM;
    EXPECT_TRUE(t.waitfor(edited, "11,4\n", seen)) << seen << t.cursor();

    t.sendhex({"78"});
    EXPECT_TRUE(t.waitfor(edited + "  [hello  ou   ] ENTER\n", "", seen)) << seen;
    unlink(script.c_str());
}

} // namespace
