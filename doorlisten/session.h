// One caller's session as a state machine over bytes and time: the RLogin
// login, the telnet negotiation, the door menu, and the relay between the
// caller's connection and a door's port. The platform loop feeds it what
// arrived and the clock (milliseconds), carries out what it asks for (bytes
// to write, a door to start, closing either side, a signal for the door)
// and sleeps until sessiondeadline.
#pragma once

#include "charset.h"
#include "keymap.h"
#include "menu.h"
#include "rlogin.h"
#include "telnet.h"
#include "websocket.h"

#include <cstdint>
#include <string>
#include <vector>

enum charsetchoice : uint8_t { CHARSET_AUTO, CHARSET_CP437, CHARSET_UTF8 };
enum doorsignal : uint8_t { DOORSIG_NONE, DOORSIG_HANGUP, DOORSIG_KILL };

// How a call ended, for the log ("hangup", "door-exit N", ...).
enum endreason : uint8_t {
    END_NONE,
    END_HANGUP,
    END_DOOREXIT,
    END_IDLE,
    END_TIMELIMIT,
    END_STALLED,
    END_SHUTDOWN,
    END_KICKED,
    END_DOORFAILED,
    END_BUSY,
    END_REFUSED,
};
const char *endreasonname(endreason r);

// Where a call stands.
enum sessionphase : uint8_t {
    PHASE_LOGIN,       // RLogin: the first packet has not come yet
    PHASE_NEGOTIATE,   // the terminal's type and window may still come
    PHASE_MENU,        // the caller chooses a door
    PHASE_DOOR,        // a door is chosen (wantdoor) or runs
    PHASE_END,         // the caller is being hung up
};

// Whether the call holds a node. A caller handed over (--fd) or a browser
// (whose request the listener has read) holds one from the start, an SSH
// caller once logged in; a telnet or RLogin connection asks for one with
// its first byte, or, still silent, when the negotiation is over. Until
// then it is in the listener's pool. A node given to a caller who has sent
// nothing may be taken back for one who has (sessionevict), so that silent
// connections never keep an honest caller out.
enum nodestate : uint8_t {
    NODE_HELD,
    NODE_POOL,     // not asked for yet
    NODE_WANTED,   // the loop is to ask the listener for one (sessionnode answers)
};

struct sessionconfig {
    bool telnet = true;        // false: a raw byte stream (--raw, SSH, RLogin)
    bool rlogin = false;       // the RLogin first packet comes first
    bool sniffproxy = false;   // a PROXY header as the first bytes is refused (a peer not trusted with one)
    bool negotiate = true;     // offer our options at connect
    bool keepdel = false;
    charsetchoice charset = CHARSET_AUTO;
    int64_t escwait = 50;             // ms
    int64_t idle = 0;                 // ms without a key from the caller; 0: no limit
    int64_t timelimit = 0;            // ms of session; 0: no limit
    std::string ttype;                // without telnet: the terminal type the line told (SSH)
    std::string user = "guest";       // the caller's name (SSH); RLogin's comes in its first packet
    std::vector<std::string> codes;   // the doors' codes
    std::vector<menuentry> doors;     // the doors as the menu shows them (callers kept current by the loop)
    bool web = false;                 // a browser: WebSocket frames both ways, always UTF-8
    std::string handshake;            // web: the handshake's answer, sent first as it is
    nodestate node = NODE_HELD;       // at the start
    int64_t firstbytewait = 30000;    // starting in NODE_POOL: ms for the caller's first byte
};

// Limits of the relay, in ms and bytes.
constexpr int64_t SESSION_TTYPEWAIT = 1000;   // the terminal type decides the charset
constexpr int64_t SESSION_LOGINWAIT = 9000;   // RLogin: the first packet within TTYPEWAIT + this
// A connection that has sent nothing and found no node free asks once
// more this long after it came (unless it speaks first), and only then
// hears that all are busy: what a caller sends at once may not have been
// read when it first asked.
constexpr int64_t SESSION_SPEAKWAIT = 250;
constexpr int64_t SESSION_STALL = 60000;        // a caller not reading is dropped
constexpr int64_t SESSION_HANGUPWAIT = 10000;   // the door's grace after its caller left
constexpr int64_t SESSION_KILLWAIT = 5000;      // from SIGHUP to SIGKILL
constexpr int64_t SESSION_GROUPWAIT = 2000;     // for what the door left running, from SIGHUP to SIGKILL
constexpr size_t SESSION_OUTMAX = 262144;       // caller output held before the door waits
constexpr size_t SESSION_INMAX = 65536;         // keys held for the door before the caller waits
// The platform reads at most this much from either side at a time, so the
// two bounds above are passed by at most one read's worth (its translation
// at most triples it).
constexpr size_t SESSION_READMAX = 65536;
// A caller hung up for a limit or a stop is gone this long after, whether
// or not it has read what was left for it.
constexpr int64_t SESSION_HANGUPMAX = 5000;
// The line stays up this long after the last byte went out: some clients
// (netkit telnet) drop what they have not shown yet when the end comes at once.
constexpr int64_t SESSION_LINGER = 300;
// A browser caller silent this long is pinged; without a byte within
// SESSION_PONGWAIT of the ping, the network is taken to be lost.
constexpr int64_t SESSION_PINGAFTER = 10000;
constexpr int64_t SESSION_PONGWAIT = 30000;

extern const char *const IDLE_TEXT;
extern const char *const DOWN_TEXT;
extern const char *const WARN_TEXT;
extern const char *const TIMEUP_TEXT;
extern const char *const FAILED_TEXT;
extern const char *const UNKNOWN_TEXT;
extern const char *const BUSY_TEXT;
constexpr int64_t SESSION_WARN = 60000;       // "One minute left." before the time limit
constexpr int64_t SESSION_FAILWAIT = 2000;    // a door ending this soon, unfed and unhappy, failed to start
constexpr size_t SESSION_SCREENMAX = 16384;   // the screen so far, for a spy that comes in later
constexpr size_t SESSION_SPYMAX = 65536;      // screen held for a spy; beyond, the spy misses some

struct session {
    sessionconfig cfg;
    sessionphase phase;
    bool usemenu;   // the caller came without a door code and there is more than one door
    menu m;
    rlogin rl;
    bool askwindow;    // RLogin: the urgent byte that asks for window changes is due
    bool firstinput;   // no byte from the caller yet
    std::string user;
    int wantdoor;       // the door the loop is to start; -1: none
    int door;           // the door chosen last; -1: none yet
    bool doorrunning;   // its process runs (between started and exit)
    int64_t doorstart;
    bool doorkeyed;    // a key went to the door
    bool doorfailed;   // the door that ended last could not start
    bool warned;       // "One minute left." said
    endreason reason;
    std::string spyout;   // what a spy is still to get
    bool spying;
    std::string screen;   // the caller's screen since its last clear, bounded
    telnet tn;
    websock ws;
    keymap keys;
    utf8reader utf8;
    charsetchoice charset;   // CHARSET_AUTO until decided
    std::string tocaller;    // bytes for the caller's connection
    std::string todoor;      // bytes for the door's port
    std::string heldin;      // the caller's keys before the menu or a door takes them
    int64_t started, lastin, lastout;
    int64_t lastkey;     // the last key (not negotiation, NOP, AYT, pings): the idle clock
    int64_t readyby;     // the end of the negotiation window
    int64_t lastheard;   // web: the last byte from the browser
    int64_t pingedat;    // web: when the unanswered ping went out; -1: none
    bool closecaller;    // hang up once tocaller is written and hangupat has come
    int64_t hangupat;
    int64_t hangupby;   // closecaller: hang up then even with output left; -1: no such limit
    bool callergone;    // the connection is closed
    bool closeport;     // the door's port is to be (or is) closed
    int doorstatus;     // of the door that ended last
    int64_t signalat;   // when the door gets its next signal; -1: none due
    doorsignal nextsignal;
    doorsignal signal;   // to send now; the platform sets it back to NONE
    nodestate node;
    bool askedsilent;   // asked once without a byte from the caller, and found none free
    const char *why;    // END_REFUSED: what for the log; "" when the line itself says
};

void sessionbegin(session &s, const sessionconfig &cfg, int64_t now);

// The listener's answer to NODE_WANTED: a node (the menu or the door may
// begin), or none free (the caller hears BUSY_TEXT and is hung up).
void sessionnode(session &s, bool granted, int64_t now);
// The answer to a first ask of a connection that has sent nothing, when no
// node is free: it asks again when it speaks, or at SESSION_SPEAKWAIT.
void sessionnodenotyet(session &s);

// The caller never spoke and its node is wanted by one who did: it is hung
// up at once, its door ended.
void sessionevict(session &s, int64_t now);

// The loop started the door s.wantdoor (its place in the door was taken).
void sessiondoorstarted(session &s, int64_t now);
// The door s.wantdoor is at its limit: the caller stays in the menu (or,
// without one, is told and hung up).
void sessiondoorfull(session &s, int64_t now);

// The sysop kicks the caller: text, then the hang-up.
void sessionkick(session &s, const std::string &text, int64_t now);

// A spy comes: it gets the screen so far, then what follows.
void sessionspy(session &s);

// The window size the caller told (telnet NAWS, RLogin window change); 0 when not told.
void sessionwindow(const session &s, unsigned &cols, unsigned &rows);

// Bytes from the caller, from the door.
void sessioncaller(session &s, const uint8_t *buf, size_t n, int64_t now);
void sessiondoor(session &s, const uint8_t *buf, size_t n, int64_t now);

// n bytes at the front of tocaller went out.
void sessionwrote(session &s, size_t n, int64_t now);

// The caller's connection has ended (hang-up, error, or our own close).
void sessioncallergone(session &s, int64_t now);

// The door process has ended with an exit status (127 when it could not be
// run at all). It failed to start when it ended within SESSION_FAILWAIT with
// a non-zero status before getting a key: the caller hears FAILED_TEXT and
// is back in the menu, or hung up. After any other end the caller is back
// in the menu, or hung up when there is none.
void sessiondoorexit(session &s, int status, int64_t now);

// The server is going down.
void sessionstop(session &s, int64_t now);

// Acts on every deadline that has passed.
void sessiontick(session &s, int64_t now);

// The nearest deadline, or -1 when nothing is timed.
int64_t sessiondeadline(const session &s);

// Whether more door output may be read now.
bool sessionwantsdoor(const session &s);

// Whether more caller bytes may be read now: not while the keys for the door
// or the output for the caller (where telnet's answers go) are at their bound.
bool sessionwantscaller(const session &s);

// Whether the caller's line is to be closed now.
bool sessionhangupdue(const session &s, int64_t now);

// Both sides are done: no door runs and the caller is hung up.
bool sessionfinished(const session &s);

// The charset in effect, for the log ("cp437", "utf8", "-" while undecided).
const char *sessioncharsetname(const session &s);
