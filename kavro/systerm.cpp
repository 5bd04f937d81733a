// Terminal modes (see systerm.h).
#include "systerm.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Zero-initialised with no constructor: the library's load-time key mode
// may run before this file's dynamic initialisers would.
struct slotstate {
    struct termios found;              // as this process found the terminal
    struct termios keys;               // the key mode it set
    volatile sig_atomic_t havefound;   // found is valid
    volatile sig_atomic_t held;        // fd is in key mode
    volatile sig_atomic_t fd;
};
slotstate slots[TERM_SLOTS];

bool getterm(int fd, struct termios *t) { return tcgetattr(fd, t) == 0; }

// Async-signal-safe; EINTR retried, other failures ignored.
void setterm(int fd, const struct termios *t)
{
    while (tcsetattr(fd, TCSANOW, t) != 0 && errno == EINTR) {
    }
}

// Non-canonical, no echo, no CR-to-NL, no XON/XOFF, no literal-next; the
// console keeps its signal keys as signals and its output processing; the
// port loses signal keys, break handling and stripping as well.
struct termios keymodeof(termslot s, const struct termios &found)
{
    struct termios t = found;
    if (s == TERM_CONSOLE) {
        t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
        t.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
    } else {
        t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

}   // namespace

bool termis(int fd) { return isatty(fd) == 1; }

bool termisours(int fd)
{
    struct termios t;
    if (!getterm(fd, &t))
        return false;
    pid_t group = tcgetpgrp(fd);
    return group == -1 || group == getpgrp();
}

bool termsame(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

bool termwinsize(int fd, unsigned *cols, unsigned *rows)
{
    struct winsize w;
    if (ioctl(fd, TIOCGWINSZ, &w) != 0 || w.ws_col == 0 || w.ws_row == 0)
        return false;
    *cols = w.ws_col;
    *rows = w.ws_row;
    return true;
}

bool termkeymode(termslot s, int fd)
{
    slotstate &st = slots[s];
    if (st.held && st.fd == fd)
        return true;
    if (!st.havefound) {
        struct termios t;
        if (!getterm(fd, &t))
            return false;
        st.found = t;
        // Saved before a handler can see the slot as held.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        st.havefound = 1;
    }
    st.keys = keymodeof(s, st.found);
    st.fd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    st.held = 1;
    setterm(fd, &st.keys);
    return true;
}

int termheld(termslot s) { return slots[s].held ? slots[s].fd : -1; }

unsigned char termerasebyte(termslot s) { return slots[s].havefound ? slots[s].found.c_cc[VERASE] : 127; }

static bool sameterm(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void termrestore(termslot s)
{
    slotstate &st = slots[s];
    if (!st.held || !st.havefound)
        return;
    st.held = 0;
    // Another process on the same terminal may have set modes of its own
    // since (a second script, a shell after a stop): those stay.
    struct termios now;
    if (getterm(st.fd, &now) && sameterm(now, st.keys))
        setterm(st.fd, &st.found);
}

int terminterruptchar(termslot s)
{
    const slotstate &st = slots[s];
    if (!st.held || !(st.keys.c_lflag & ISIG) || st.keys.c_cc[VINTR] == _POSIX_VDISABLE)
        return -1;
    return st.keys.c_cc[VINTR];
}

void termforget(termslot s)
{
    termrestore(s);
    slots[s].havefound = 0;
}
