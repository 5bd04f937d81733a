// What a caller sees of both menus on a real terminal emulator (tmux), before
// and after a selection. The scripts run in remote mode behind screen_relay
// (the caller's line, translating code page 437 for the UTF-8 emulator).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rexxharness.h"

namespace {

std::string shellquote(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line and returns its standard output.
std::string run(const std::string &line) {
    std::string out;
    FILE *f = popen(line.c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// One tmux server of its own with one 80 x 24 pane running the script
// behind the relay.
struct menuscreen {
    std::string socket, script;

    std::string tmux(const std::string &args) {
        return run(std::string(TMUX_PATH) + " -u -S " + socket + " -f /dev/null " + args);
    }

    void start(const std::string &body) {
        script = writescript("call RXMODE 'REMOTE', 3\n" + body + "\ncall RXGETCHAR\n");
        socket = script + ".sock";
        std::string env = std::string("LD_LIBRARY_PATH=") + KAVRO_LIBDIR;
        if (KAVRO_PRELOAD[0])
            env += std::string(" LD_PRELOAD=") + KAVRO_PRELOAD + " ASAN_OPTIONS=detect_leaks=0";
        std::string cmd = "env " + env + " " + RELAY_PATH + " " + REGINA_PATH + " " + script;
        tmux("new-session -d -s m -x 80 -y 24 " + shellquote(cmd) +
             " \\; set-option -t m status off \\; set-option -t m remain-on-exit on");
    }

    // The screen as text, or with its attributes as SGR sequences.
    std::string text() { return tmux("capture-pane -p -t m"); }
    std::string attributes() { return tmux("capture-pane -p -e -t m"); }
    void keys(const std::string &hex) { tmux("send-keys -t m -H " + hex); }

    // Waits until the first rows of the screen read as picture.
    bool waitfor(const std::string &picture, std::string &seen) {
        for (int i = 0; i < 200; i++) {
            seen = text();
            if (seen.compare(0, picture.size(), picture) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    ~menuscreen() {
        if (socket.empty()) return;
        tmux("kill-server");
        unlink(socket.c_str());
        unlink(script.c_str());
    }
};

// Row n (from 1) of a capture.
std::string row(const std::string &screen, int n) {
    size_t at = 0;
    for (int i = 1; i < n && at != std::string::npos; i++) {
        at = screen.find('\n', at);
        if (at != std::string::npos) at++;
    }
    if (at == std::string::npos) return "";
    return screen.substr(at, screen.find('\n', at) - at);
}

// The text that stands in inverse video on a row of an attribute capture.
std::string inverse(const std::string &line) {
    size_t on = line.find("\x1b[7m");
    if (on == std::string::npos) return "";
    size_t from = on + 4, to = line.find('\x1b', from);
    return line.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const char *const DOWN = "1b 5b 42", *const RIGHT = "1b 5b 43", *const ENTER = "0d";

TEST(MenusScreen, VerticalMenuBeforeAndAfterASelection) {
    menuscreen s;
    s.start("r = RXVMENU(3, 5, 'Files', 'Mail', 'Logoff')\n"
            "call RXGOTO 12, 1\ncall RXPUTCHARS '['r'] 'lastkey");
    const std::string menu =
        "\n\n"
        "    ┌────────┐\n"
        "    │ Files  │\n"
        "    │ Mail   │\n"
        "    │ Logoff │\n"
        "    └────────┘\n";
    std::string seen;
    ASSERT_TRUE(s.waitfor(menu, seen)) << seen;
    EXPECT_EQ(inverse(row(s.attributes(), 4)), " Files  ");

    s.keys(DOWN);
    for (int i = 0; i < 100 && inverse(row(s.attributes(), 5)).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string shown = s.attributes();
    EXPECT_EQ(inverse(row(shown, 4)), "");
    EXPECT_EQ(inverse(row(shown, 5)), " Mail   ");
    EXPECT_TRUE(s.waitfor(menu, seen)) << seen;  // the text did not move

    s.keys(ENTER);
    // The menu is gone; the result and the key are shown below it.
    EXPECT_TRUE(s.waitfor("\n\n\n\n\n\n\n\n\n\n\n[Mail] ENTER", seen)) << seen;
    // Its rows are left on a black background.
    std::string after = s.attributes();
    for (int r = 3; r <= 7; r++) {
        SCOPED_TRACE(r);
        EXPECT_NE(row(after, r).find("\x1b[40m"), std::string::npos) << row(after, r);
    }
}

TEST(MenusScreen, HorizontalMenuBeforeAndAfterASelection) {
    menuscreen s;
    s.start("r = RXHMENU(2, 1, 'Alfa', 'Beta', 'Gamma')\n"
            "call RXGOTO 12, 1\ncall RXPUTCHARS '['r'] 'lastkey");
    const std::string bar = "\n    Alfa    Beta    Gamma\n";
    std::string seen;
    ASSERT_TRUE(s.waitfor(bar, seen)) << seen;
    EXPECT_EQ(inverse(row(s.attributes(), 2)), " Alfa ");

    s.keys(RIGHT);
    for (int i = 0; i < 100 && inverse(row(s.attributes(), 2)) != " Beta "; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(inverse(row(s.attributes(), 2)), " Beta ");
    EXPECT_TRUE(s.waitfor(bar, seen)) << seen;  // the items did not move

    s.keys(ENTER);
    // The bar stays, without a highlight.
    EXPECT_TRUE(s.waitfor(bar + "\n\n\n\n\n\n\n\n\n[Beta] ENTER", seen)) << seen;
    std::string after = s.attributes();
    EXPECT_EQ(inverse(row(after, 2)), "");
    EXPECT_NE(row(after, 2).find("\x1b[44m"), std::string::npos);  // still on blue
}

}  // namespace
