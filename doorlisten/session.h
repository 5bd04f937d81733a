// One caller's session: the relay between the caller's connection and the
// door's port as a state machine over bytes and time. The platform loop
// feeds it what arrived and the clock (milliseconds), carries out what it
// asks for (bytes to write, closing either side, a signal for the door) and
// sleeps until sessiondeadline.
#pragma once

#include "charset.h"
#include "keymap.h"
#include "telnet.h"
#include "websocket.h"

#include <cstdint>
#include <string>

enum charsetchoice : uint8_t { CHARSET_AUTO, CHARSET_CP437, CHARSET_UTF8 };
enum doorsignal : uint8_t { DOORSIG_NONE, DOORSIG_HANGUP, DOORSIG_KILL };

struct sessionconfig {
    bool telnet = true;      // false: a raw byte stream (--raw)
    bool negotiate = true;   // offer our options at connect
    bool keepdel = false;
    charsetchoice charset = CHARSET_AUTO;
    int64_t escwait = 50;    // ms
    int64_t idle = 0;        // ms without a byte from the caller; 0: no limit
    int64_t timelimit = 0;   // ms of session; 0: no limit
    std::string ttype;       // without telnet: the terminal type the line told (SSH), made safe (names.h)
    bool web = false;        // a browser: WebSocket frames both ways, always UTF-8
    std::string handshake;   // web: the handshake's answer, sent first as it is
};

// Limits of the relay, in ms and bytes.
constexpr int64_t SESSION_TTYPEWAIT = 1000;     // the terminal type decides the charset
constexpr int64_t SESSION_STALL = 60000;        // a caller not reading is dropped
constexpr int64_t SESSION_HANGUPWAIT = 10000;   // the door's grace after its caller left
constexpr int64_t SESSION_KILLWAIT = 5000;      // from SIGHUP to SIGKILL
constexpr size_t SESSION_OUTMAX = 262144;       // caller output held before the door waits
// The line stays up this long after the last byte went out: some clients
// (netkit telnet) drop what they have not shown yet when the end comes at once.
constexpr int64_t SESSION_LINGER = 300;
// A browser caller silent this long is pinged; without a byte within
// SESSION_PONGWAIT of the ping, the network is taken to be lost.
constexpr int64_t SESSION_PINGAFTER = 10000;
constexpr int64_t SESSION_PONGWAIT = 30000;

extern const char *const IDLE_TEXT;
extern const char *const DOWN_TEXT;

struct session {
    sessionconfig cfg;
    telnet tn;
    websock ws;
    keymap keys;
    utf8reader utf8;
    charsetchoice charset;         // CHARSET_AUTO until decided
    std::string tocaller;          // bytes for the caller's connection
    std::string todoor;            // bytes for the door's port
    std::string heldin, heldout;   // data of either side before the charset is decided
    int64_t started, lastin, lastkey, lastout;
    int64_t lastheard;   // web: the last byte from the browser
    int64_t pingedat;    // web: when the unanswered ping went out; -1: none
    bool closecaller;    // hang up once tocaller is written and hangupat has come
    int64_t hangupat;
    bool callergone;   // the connection is closed
    bool closeport;    // the door's port is to be (or is) closed
    bool doorended;
    int doorstatus;
    int64_t signalat;   // when the door gets its next signal; -1: none due
    doorsignal nextsignal;
    doorsignal signal;   // to send now; the platform sets it back to NONE
};

void sessionbegin(session &s, const sessionconfig &cfg, int64_t now);

// Bytes from the caller, from the door.
void sessioncaller(session &s, const uint8_t *buf, size_t n, int64_t now);
void sessiondoor(session &s, const uint8_t *buf, size_t n, int64_t now);

// n bytes at the front of tocaller went out.
void sessionwrote(session &s, size_t n, int64_t now);

// The caller's connection has ended (hang-up, error, or our own close).
void sessioncallergone(session &s, int64_t now);

// The door process has ended with an exit status.
void sessiondoorexit(session &s, int status, int64_t now);

// The server is going down.
void sessionstop(session &s, int64_t now);

// Acts on every deadline that has passed.
void sessiontick(session &s, int64_t now);

// The nearest deadline, or -1 when nothing is timed.
int64_t sessiondeadline(const session &s);

// Whether more door output may be read now.
bool sessionwantsdoor(const session &s);

// Whether the caller's line is to be closed now.
bool sessionhangupdue(const session &s, int64_t now);

// Both sides are done: the door has ended and the caller is hung up.
bool sessionfinished(const session &s);

// The charset in effect, for the log ("cp437", "utf8", "-" while undecided).
const char *sessioncharsetname(const session &s);
