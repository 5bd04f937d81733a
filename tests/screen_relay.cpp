// screen_relay: stands in for a remote caller's line in screen tests.
//
//   screen_relay command [args...]
//
// Runs the command with file descriptor 3 as its end of a socket pair, the
// "port" a script hands to RXMODE('REMOTE', 3). What the command writes to
// the port is shown on this program's terminal with code page 437 bytes
// translated to UTF-8 (the terminal under test speaks UTF-8, the library
// sends CP437); what is typed on this terminal goes to the port unchanged.
// The terminal is put in raw mode while the command runs, as a caller's
// line would be, and restored afterwards. Exits with the command's status.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "cp437iconv.h"

namespace {

constexpr int PORTFD = 3;

ssize_t readretry(int fd, void *buf, size_t n)
{
    ssize_t r;
    do {
        r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Writes all n bytes; false when the descriptor fails.
bool writeall(int fd, const unsigned char *buf, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, buf, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        buf += w;
        n -= (size_t)w;
    }
    return true;
}

int pollretry(struct pollfd *fds, nfds_t n)
{
    int r;
    do {
        r = poll(fds, n, -1);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Moves bytes between the terminal and the port until the command closes
// its end of the port.
void relay(int port)
{
    struct pollfd fds[2] = {{0, POLLIN, 0}, {port, POLLIN, 0}};
    unsigned char in[512];
    for (;;) {
        if (pollretry(fds, 2) < 0) {
            perror("screen_relay: poll");
            return;
        }
        if (fds[0].revents != 0) {
            ssize_t n = readretry(0, in, sizeof in);
            if (n <= 0 || !writeall(port, in, (size_t)n))
                fds[0].fd = -1;   // terminal gone: keep showing output
        }
        if (fds[1].revents != 0) {
            ssize_t n = readretry(port, in, sizeof in);
            if (n <= 0)
                return;
            std::string shown = cp437utf8(std::string((const char *)in, (size_t)n));
            if (!writeall(1, (const unsigned char *)shown.data(), shown.size()))
                return;
        }
    }
}

}   // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: screen_relay command [args...]\n");
        return 2;
    }
    struct termios saved;
    bool isterm = tcgetattr(0, &saved) == 0;
    if (isterm) {
        struct termios raw = saved;
        cfmakeraw(&raw);
        if (tcsetattr(0, TCSANOW, &raw) != 0)
            perror("screen_relay: tcsetattr");
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        perror("screen_relay: socketpair");
        return 1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("screen_relay: fork");
        return 1;
    }
    if (pid == 0) {
        close(sv[0]);
        if (dup2(sv[1], PORTFD) < 0)
            _exit(127);
        if (sv[1] != PORTFD)
            close(sv[1]);
        execvp(argv[1], argv + 1);
        perror("screen_relay: exec");
        _exit(127);
    }
    close(sv[1]);
    relay(sv[0]);
    close(sv[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (isterm)
        tcsetattr(0, TCSANOW, &saved);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
