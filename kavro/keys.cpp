// Key input: waitinput, readkey and RXGETCHAR.
//
// A key wait that a signal interrupts (Ctrl+C, SIGTERM, SIGHUP) answers
// "ESCAPE": every key loop of the library ends on it, so the function
// returns promptly and the interpreter acts on the signal (Regina raises
// HALT) instead of waiting for one more key. Every later wait of the same
// call ends at once.
#include "consolekeys.h"
#include "kavro.h"
#include "mousequeue.h"
#include "port.h"
#include "syssignal.h"
#include "sysio.h"

#include <cstdio>
#include <cstring>

// The deadline of the key read in progress (monotonicms), or none. It holds
// only until the key's first code or byte: the rest of a key is read as
// without one, so a key answers the same with a deadline as without.
constexpr int64_t NODEADLINE = -1;
static int64_t keydeadline = NODEADLINE;
static bool keytimedout = false;   // the deadline passed before a key came

static bool deadlinepassed() { return keydeadline != NODEADLINE && monotonicms() >= keydeadline; }

// A wait of at most slice ms, cut to the time left before the deadline.
static int waitbefore(int slice)
{
    if (keydeadline == NODEADLINE)
        return slice;
    int64_t left = keydeadline - monotonicms();
    return left <= 0 ? 0 : left < slice ? (int)left : slice;
}

static void setkeyname(const char *name)
{
    // Only the name and its terminator are written; older bytes behind it stay.
    size_t n = strlen(name);
    if (n > sizeof keyname - 1)
        n = sizeof keyname - 1;
    memcpy(keyname, name, n);
    keyname[n] = '\0';
}

static void setkeychar(unsigned char c)
{
    keyname[0] = (char)c;
    keyname[1] = '\0';
}

// Row and column plus 1, each as a signed 16-bit number (65535 + 1 is 0).
static void setmousevars()
{
    char text[8];
    snprintf(text, sizeof text, "%d", (int)(int16_t)(uint16_t)(mouserow + 1));
    setvariable("MOUSE_X", text);
    snprintf(text, sizeof text, "%d", (int)(int16_t)(uint16_t)(mousecol + 1));
    setvariable("MOUSE_Y", text);
}

// Console polling: a waiting key first, then a mouse press, else a pause of
// 35 ms (less when the deadline is nearer) spent waiting on the terminal
// rather than sleeping blindly.
USHORT waitinput()
{
    keywaitbegin();
    // A script that goes on after a trapped HALT has its mouse back.
    if (mouseactive == 1 && !mousereportsareon())
        mousereports(true);
    int c;
    for (;;) {
        if (keywaitinterrupted()) {
            c = 27;
            break;
        }
        c = consolekeycode();
        if (c >= 0)
            break;
        mousepress press;
        if (mouseactive == 1 && mousequeuepop(&press)) {
            setkeyname(press.button == 1 ? "BUTTON_1" : "BUTTON_2");
            mouserow = press.row;
            mousecol = press.col;
            c = 255;
            break;
        }
        if (mouseactive != 1)
            mousequeueclear();   // presses made while the mouse was off are stale
        if (deadlinepassed()) {
            c = KEY_TIMEDOUT;
            break;
        }
        consolewait(waitbefore(35));
    }
    setmousevars();
    return (USHORT)c;
}

// PC scan codes of the extended keys that have names; all others are "ERROR".
static const char *scanname(unsigned scan)
{
    static const char *const cursorblock[] = {
        "HOME",  "UP",  "PAGEUP", nullptr,    "LEFT",   nullptr,  "RIGHT",
        nullptr, "END", "DOWN",   "PAGEDOWN", "INSERT", "DELETE",
    };
    static const char *const fkeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
    if (scan >= 59 && scan <= 68)
        return fkeys[scan - 59];
    if (scan >= 71 && scan <= 83 && cursorblock[scan - 71])
        return cursorblock[scan - 71];
    if (scan == 133)
        return "F11";
    if (scan == 134)
        return "F12";
    return "ERROR";
}

static void readconsolekey()
{
    USHORT c = waitinput();
    if (c == KEY_TIMEDOUT) {
        keytimedout = true;
        return;
    }
    keydeadline = NODEADLINE;
    if (c == 255)
        return;
    if (c == 0 || c == 224) {
        USHORT s = waitinput();
        if (s == 255)
            return;
        setkeyname(scanname(s));
        return;
    }
    if (c == 27)
        setkeyname("ESCAPE");
    else if (c == 8)
        setkeyname("BACKSPACE");
    else if (c == 13)
        setkeyname("ENTER");
    else
        setkeychar((unsigned char)c);
}

// One byte from the port: the event word is asked before every attempt. A
// byte that has come is taken at once; otherwise the attempt waits for a
// byte or a hang-up, at most PORT_ASKMS at a time, and the next one asks for
// the events again. A read that ends on an event takes as long as a wait, so
// that a script that reads on after its caller has gone does not spin. A
// deadline ends the read when no byte or event has come by then.
enum { PORT_EVENT = -1, PORT_INTERRUPTED = -2, PORT_TIMEDOUT = -3 };
constexpr int PORT_ASKMS = 100;

static int portbyte()
{
    for (;;) {
        if (keywaitinterrupted())
            return PORT_INTERRUPTED;
        int b = portnext(porthandle, waitbefore(PORT_ASKMS));
        if (b == PORTNEXT_EVENT) {
            dropcount++;
            portgone = portisgone(porthandle);
            sleepms(PORT_ASKMS);
            return PORT_EVENT;
        }
        if (b >= 0)
            return b;
        if (deadlinepassed())
            return PORT_TIMEDOUT;
    }
}

static void readportkey()
{
    int b = portbyte();
    if (b == PORT_TIMEDOUT) {
        keytimedout = true;
        return;
    }
    keydeadline = NODEADLINE;
    if (b == PORT_INTERRUPTED) {
        setkeyname("ESCAPE");
        return;
    }
    if (b == PORT_EVENT)
        b = 255;
    if (b != 27) {
        if (b == 127)
            setkeyname("DEL");
        else if (b == 8)
            setkeyname("BACKSPACE");
        else if (b == 10 || b == 13)
            setkeyname("ENTER");
        else
            setkeychar((unsigned char)b);
        return;
    }
    b = portbyte();
    if (b == PORT_INTERRUPTED || b == 27) {
        setkeyname("ESCAPE");
        return;
    }
    if (b != '[')
        return;   // the previous name stays
    b = portbyte();
    if (b == PORT_INTERRUPTED) {
        setkeyname("ESCAPE");
        return;
    }
    static const struct {
        int byte;
        const char *name;
    } ansikeys[] = {
        {'A', "UP"}, {'B', "DOWN"}, {'C', "RIGHT"}, {'D', "LEFT"}, {'H', "HOME"}, {'K', "END"},
    };
    for (const auto &k : ansikeys) {
        if (k.byte == b) {
            setkeyname(k.name);
            return;
        }
    }
    setkeyname("ANSI");
}

bool readkeyby(int64_t deadline)
{
    keydeadline = deadline;
    keytimedout = false;
    if (portmode == 1) {
        readconsolekey();
    } else {
        keywaitbegin();
        readportkey();
    }
    keydeadline = NODEADLINE;
    return !keytimedout;
}

void readkey() { readkeyby(NODEADLINE); }

KAVRO_FUNCTION(RXGETCHAR)
{
    (void)fname;
    (void)qname;
    (void)argc;
    (void)argv;
    readkey();
    if (iscallergone())
        return callergone();
    return setresult(retstr, keyname, strnlen(keyname, sizeof keyname));
}
