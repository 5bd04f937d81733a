#include "session.h"

#include "names.h"
#include "proxy.h"

#include <cassert>
#include <cstring>
#include <string_view>

const char *const IDLE_TEXT = "\r\nIdle time limit reached.\r\n";
const char *const DOWN_TEXT = "\r\nThe system is going down.\r\n";
const char *const WARN_TEXT = "\r\nOne minute left.\r\n";
const char *const TIMEUP_TEXT = "\r\nTime limit reached.\r\n";
const char *const FAILED_TEXT = "The door could not be started.";
const char *const UNKNOWN_TEXT = "Unknown door.";
const char *const BUSY_TEXT = "All nodes are busy, please call again later.\r\n";

namespace {

// What holds between any two calls: a gone caller has nothing waiting and
// is being closed; a door is wanted only while none runs; no signal is due
// for a door that does not run; keys are held only while the negotiation
// runs or a door starts.
void checkinvariants([[maybe_unused]] const session &s)
{
    assert(!s.callergone || (s.closecaller && s.tocaller.empty() && s.todoor.empty() && s.heldin.empty()));
    assert(s.wantdoor < 0 || (!s.doorrunning && static_cast<size_t>(s.wantdoor) < s.cfg.doors.size()));
    assert(s.doorrunning || s.signalat < 0);
    assert(s.heldin.empty() || s.phase == PHASE_NEGOTIATE || (s.phase == PHASE_DOOR && !s.doorrunning));
    assert(s.signal <= DOORSIG_KILL && s.nextsignal <= DOORSIG_KILL);
    assert(s.cfg.escwait >= 0 && s.cfg.idle >= 0 && s.cfg.timelimit >= 0);
    // The bounds, passed by at most one read (sessionwantscaller, sessionwantsdoor).
    assert(s.todoor.size() + s.heldin.size() <= SESSION_INMAX + 2 * SESSION_READMAX);
    assert(s.tocaller.size() <= SESSION_OUTMAX + 4 * SESSION_READMAX + 4096);
    assert(s.hangupby < 0 || s.closecaller);
    // Without a node there is no menu and no door yet.
    assert(s.node == NODE_HELD || s.phase == PHASE_LOGIN || s.phase == PHASE_NEGOTIATE || s.phase == PHASE_END);
}

void setreason(session &s, endreason r)
{
    if (s.reason == END_NONE)
        s.reason = r;
}

// Bytes as they go on the wire.
void queuewire(session &s, const std::string &bytes, int64_t now)
{
    if (s.callergone || bytes.empty())
        return;
    if (s.tocaller.empty())
        s.lastout = now;   // the stall clock starts with waiting output
    s.tocaller += bytes;
}

// Our own words to the caller (ASCII), or telnet's: a browser gets them in
// a text frame.
void queuecaller(session &s, const std::string &bytes, int64_t now)
{
    if (!s.cfg.web || bytes.empty() || s.ws.closesent) {
        queuewire(s, bytes, now);
        return;
    }
    std::string frame;
    wsframe(WSO_TEXT, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), frame);
    queuewire(s, frame, now);
}

// What the caller's screen gets, in code page 437: kept for spies, from
// the last clear on. What is kept holds a clear at most at its start, so
// only the new bytes (and the three before them, for a clear cut in two)
// are searched: this runs on every byte of door output.
void watch(session &s, const uint8_t *buf, size_t n)
{
    const char *p = reinterpret_cast<const char *>(buf);
    if (s.spying && s.spyout.size() + n <= SESSION_SPYMAX)
        s.spyout.append(p, n);
    // At most SESSION_SCREENMAX bytes once trimmed, trimmed only past twice
    // that; a write longer than that replaces the screen with its end.
    size_t tail = s.screen.size() < 3 ? s.screen.size() : 3;
    if (n >= SESSION_SCREENMAX) {
        s.screen.assign(p + n - SESSION_SCREENMAX, SESSION_SCREENMAX);
        tail = 0;
        n = SESSION_SCREENMAX;
    } else {
        s.screen.append(p, n);
    }
    // Forward, because find goes from ESC to ESC by memchr where rfind
    // compares at every byte.
    std::string_view fresh = std::string_view(s.screen).substr(s.screen.size() - n - tail);
    size_t clear = std::string_view::npos;
    for (size_t at = fresh.find("\x1b[2J"); at != std::string_view::npos; at = fresh.find("\x1b[2J", at + 1))
        clear = at;
    size_t from = s.screen.size() - fresh.size();
    if (clear != std::string_view::npos && from + clear > 0)
        s.screen.erase(0, from + clear);
    else if (s.screen.size() > 2 * SESSION_SCREENMAX)
        s.screen.erase(0, s.screen.size() - SESSION_SCREENMAX);
}

// Screen output (a door's, the menu's, our texts) in the caller's charset
// and line protocol, straight onto what waits for the caller. UTF-8 never
// has a byte 255, so it needs no telnet escaping.
void screenout(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.callergone || n == 0)
        return;
    watch(s, buf, n);
    if (s.tocaller.empty())
        s.lastout = now;
    if (s.cfg.web) {
        // Whole characters in each frame: a text frame must be UTF-8 by itself.
        std::string text;
        cp437toutf8(buf, n, text);
        wsframe(WSO_TEXT, reinterpret_cast<const uint8_t *>(text.data()), text.size(), s.tocaller);
    } else if (s.charset == CHARSET_UTF8)
        cp437toutf8(buf, n, s.tocaller);
    else if (s.cfg.telnet)
        telnetescape(buf, n, s.tocaller);
    else
        s.tocaller.append(reinterpret_cast<const char *>(buf), n);
}

void say(session &s, const std::string &text, int64_t now)
{
    screenout(s, reinterpret_cast<const uint8_t *>(text.data()), text.size(), now);
}

// The caller is to go: output first, then the line. A browser is told why
// in the closing handshake.
void hangupcaller(session &s, int64_t now, uint16_t status = WSS_NORMAL, const char *why = "")
{
    if (s.cfg.web && !s.callergone && !s.ws.closesent) {
        std::string frame;
        wsclose(s.ws, status, why, frame);
        queuewire(s, frame, now);
    }
    if (!s.closecaller && s.tocaller.empty())
        s.hangupat = now + SESSION_LINGER;
    s.closecaller = true;
    s.phase = PHASE_END;
    s.wantdoor = -1;
    s.heldin.clear();
}

// The door's port closes; the door gets a grace time, then signals.
void releasedoor(session &s, int64_t now, int64_t grace)
{
    s.closeport = true;
    if (s.doorrunning && s.signalat < 0) {
        s.signalat = now + grace;
        s.nextsignal = DOORSIG_HANGUP;
    }
}

// A limit is reached: the door is no longer read, the caller gets text and
// is hung up once it is out, or SESSION_HANGUPMAX later whatever it does.
void limitreached(session &s, int64_t now, endreason r, const char *text, const char *why)
{
    setreason(s, r);
    queuecaller(s, text, now);
    hangupcaller(s, now, WSS_NORMAL, why);
    s.hangupby = now + SESSION_HANGUPMAX;
    releasedoor(s, now, SESSION_HANGUPWAIT);
}

void showmenu(session &s, int64_t now)
{
    s.phase = PHASE_MENU;
    std::string out;
    menudraw(s.m, s.cfg.doors, out);
    say(s, out, now);
}

void menuinput(session &s, const std::string &keys, int64_t now)
{
    for (char k : keys) {
        std::string out;
        menuaction a = menukey(s.m, static_cast<uint8_t>(k), s.cfg.doors, out);
        say(s, out, now);
        if (a == MENU_LEAVE) {
            setreason(s, END_HANGUP);
            say(s, "\x1b[0m\r\n", now);
            hangupcaller(s, now);
            return;
        }
        if (a == MENU_START) {
            s.phase = PHASE_DOOR;
            s.wantdoor = static_cast<int>(s.m.selected);
            return;   // keys typed on go to the door
        }
    }
}

// Keys (after telnet or RLogin) to whoever takes them now.
void keysin(session &s, const std::string &data, int64_t now)
{
    std::string keys;
    for (char c : data)
        keymappush(s.keys, static_cast<uint8_t>(c), keys);
    std::string cp437;
    if (s.charset == CHARSET_UTF8) {
        for (char c : keys)
            utf8tocp437(s.utf8, static_cast<uint8_t>(c), cp437);
    } else {
        cp437 = keys;
    }
    if (s.phase == PHASE_MENU)
        menuinput(s, cp437, now);
    else if (s.phase == PHASE_DOOR && s.doorrunning && !s.closeport) {
        s.todoor += cp437;
        s.doorkeyed = s.doorkeyed || !cp437.empty();
    } else if (s.phase == PHASE_DOOR && !s.doorrunning) {
        s.heldin += cp437;   // the door is starting
    }
}

// The negotiation is over: the menu, or the door.
void ready(session &s, int64_t now)
{
    assert(s.phase == PHASE_NEGOTIATE && s.charset != CHARSET_AUTO);
    std::string held;
    held.swap(s.heldin);
    if (s.usemenu) {
        menuinit(s.m, s.cfg.doors.size());
        showmenu(s, now);
        keysin(s, held, now);
        return;
    }
    s.phase = PHASE_DOOR;
    if (s.door < 0)
        s.door = 0;
    s.wantdoor = s.door;
    keysin(s, held, now);
}

void decide(session &s, charsetchoice c) { s.charset = c; }

// The charset as soon as it can be known, and the end of negotiation.
void trydecide(session &s, int64_t now)
{
    if (s.phase != PHASE_NEGOTIATE)
        return;
    const telnet &t = s.tn;
    if (s.charset == CHARSET_AUTO) {
        if (t.ttypestate == TNT_KNOWN)
            decide(s, bbsterminal(t.ttype) ? CHARSET_CP437 : CHARSET_UTF8);
        else if (t.ttypestate != TNT_WAITING && (!s.cfg.telnet || !s.cfg.negotiate))
            decide(s, CHARSET_CP437);
        else if (t.ttypestate == TNT_REFUSED || now >= s.readyby)
            decide(s, CHARSET_CP437);
    }
    if (s.charset == CHARSET_AUTO)
        return;
    if (s.node == NODE_POOL && (!s.askedsilent || now >= s.started + SESSION_SPEAKWAIT))
        s.node = NODE_WANTED;   // silent so far: a node if one is free
    if (s.node != NODE_HELD)
        return;
    // An RLogin caller's window comes by its own control after our ask.
    if (s.cfg.rlogin && !s.rl.windowtold && now < s.readyby)
        return;
    ready(s, now);
}

void settype(session &s, const std::string &ttype)
{
    std::string t = safename(ttype).substr(0, TN_TTYPEMAX);
    memcpy(s.tn.ttype, t.c_str(), t.size() + 1);
    s.tn.ttypestate = t.empty() ? TNT_REFUSED : TNT_KNOWN;
}

// RLogin's first packet is complete: who, which terminal, which door.
void loggedin(session &s, int64_t now)
{
    rloginlogin l = rloginwho(s.rl);
    s.user = l.user.empty() ? "guest" : l.user;
    settype(s, l.ttype);
    queuewire(s, std::string(1, '\0'), now);
    s.askwindow = true;
    s.phase = PHASE_NEGOTIATE;
    s.readyby = now + SESSION_TTYPEWAIT;
    if (!l.doorcode.empty()) {
        s.usemenu = false;
        s.door = -1;
        for (size_t i = 0; i < s.cfg.codes.size(); i++)
            if (s.cfg.codes[i] == l.doorcode)
                s.door = static_cast<int>(i);
        if (s.door < 0) {
            decide(s, s.charset == CHARSET_AUTO ? CHARSET_CP437 : s.charset);
            say(s, std::string(UNKNOWN_TEXT) + "\r\n", now);
            setreason(s, END_REFUSED);
            hangupcaller(s, now);
            return;
        }
    }
}

// A connection that never spoke goes at once, and its door with it.
void drop(session &s, int64_t now, const char *why)
{
    setreason(s, END_REFUSED);
    s.why = why;
    hangupcaller(s, now);
    s.hangupby = now;
    releasedoor(s, now, 0);
}

void refuse(session &s, int64_t now)
{
    setreason(s, END_REFUSED);
    s.closecaller = true;
    s.phase = PHASE_END;
    s.tocaller.clear();
    s.heldin.clear();
    s.hangupat = now;
}

}   // namespace

const char *endreasonname(endreason r)
{
    switch (r) {
    case END_NONE: return "-";
    case END_HANGUP: return "hangup";
    case END_DOOREXIT: return "door-exit";
    case END_IDLE: return "idle";
    case END_TIMELIMIT: return "time-limit";
    case END_STALLED: return "stalled";
    case END_SHUTDOWN: return "shutdown";
    case END_KICKED: return "kicked";
    case END_DOORFAILED: return "door-failed";
    case END_BUSY: return "busy";
    case END_REFUSED: return "refused";
    }
    return "-";
}

void sessionbegin(session &s, const sessionconfig &cfg, int64_t now)
{
    assert(!cfg.doors.empty() && cfg.doors.size() == cfg.codes.size());
    s.cfg = cfg;
    s.phase = cfg.rlogin ? PHASE_LOGIN : PHASE_NEGOTIATE;
    s.usemenu = cfg.doors.size() > 1;
    s.m = {};
    rlogininit(s.rl);
    s.askwindow = false;
    s.firstinput = true;
    s.user = cfg.user;
    s.wantdoor = s.door = -1;
    s.doorrunning = s.doorkeyed = s.doorfailed = s.warned = false;
    s.doorstart = 0;
    s.reason = END_NONE;
    s.spyout.clear();
    s.spying = false;
    s.screen.clear();
    telnetinit(s.tn);
    keymapinit(s.keys, cfg.keepdel);
    s.utf8 = {};
    s.charset = cfg.charset;
    s.tocaller.clear();
    s.todoor.clear();
    s.heldin.clear();
    s.started = s.lastin = s.lastkey = s.lastout = s.lastheard = now;
    s.pingedat = -1;
    wsinit(s.ws);
    s.readyby = now + SESSION_TTYPEWAIT;
    s.closecaller = s.callergone = s.closeport = false;
    s.hangupat = 0;
    s.hangupby = -1;
    s.doorstatus = 0;
    s.signalat = -1;
    s.nextsignal = s.signal = DOORSIG_NONE;
    s.node = cfg.node;
    s.askedsilent = false;
    s.why = "";
    if (!cfg.telnet && !cfg.rlogin && !cfg.ttype.empty())
        settype(s, cfg.ttype);
    if (cfg.web) {
        // The page's terminal reads UTF-8 and nothing else.
        s.cfg.telnet = false;
        s.charset = CHARSET_UTF8;
        queuewire(s, cfg.handshake, now);
    }
    if (s.cfg.telnet && cfg.negotiate) {
        std::string offers;
        telnetoffer(s.tn, offers);
        queuecaller(s, offers, now);
    }
    trydecide(s, now);
    checkinvariants(s);
}

void sessionnode(session &s, bool granted, int64_t now)
{
    assert(s.node == NODE_WANTED);
    if (granted) {
        s.node = NODE_HELD;
        trydecide(s, now);
        checkinvariants(s);
        return;
    }
    if (s.closecaller)
        return;
    setreason(s, END_BUSY);
    if (s.charset == CHARSET_AUTO)
        decide(s, CHARSET_CP437);
    queuecaller(s, BUSY_TEXT, now);
    hangupcaller(s, now, WSS_TRYLATER, "all nodes are busy");
    if (s.hangupby < 0 || s.hangupby > now + SESSION_HANGUPMAX)
        s.hangupby = now + SESSION_HANGUPMAX;   // a caller who does not read holds no place
    checkinvariants(s);
}

void sessionnodenotyet(session &s)
{
    assert(s.node == NODE_WANTED);
    s.askedsilent = true;
    // A caller who has spoken meanwhile asks again at once, as one who has.
    s.node = s.firstinput ? NODE_POOL : NODE_WANTED;
    checkinvariants(s);
}

void sessionevict(session &s, int64_t now)
{
    if (!s.closecaller)
        drop(s, now, "silent, its node went to a caller");
    checkinvariants(s);
}

void sessiondoorstarted(session &s, int64_t now)
{
    assert(s.wantdoor >= 0 && !s.doorrunning);
    s.door = s.wantdoor;
    s.wantdoor = -1;
    s.doorrunning = true;
    s.doorstart = now;
    s.doorkeyed = s.doorfailed = false;
    s.closeport = false;
    s.signalat = -1;
    s.nextsignal = s.signal = DOORSIG_NONE;
    s.todoor.clear();
    // The keymap goes on: a sequence begun while the door started (an ESC
    // whose rest is on its way) is the door's.
    std::string held;
    held.swap(s.heldin);
    s.todoor = held;
    s.doorkeyed = !held.empty();
    checkinvariants(s);
}

void sessiondoorfull(session &s, int64_t now)
{
    assert(s.wantdoor >= 0);
    s.wantdoor = -1;
    s.heldin.clear();
    if (!s.usemenu) {
        // The one door, or the door of a code: nothing else to choose.
        setreason(s, END_BUSY);
        say(s, std::string("\r\n") + MENU_FULL_TEXT + "\r\n", now);
        hangupcaller(s, now, WSS_TRYLATER, "that door is full");
        return;
    }
    s.phase = PHASE_MENU;
    std::string out;
    menusay(s.m, MENU_FULL_TEXT, out);
    say(s, out, now);
    checkinvariants(s);
}

void sessionkick(session &s, const std::string &text, int64_t now)
{
    if (s.closecaller)
        return;
    setreason(s, END_KICKED);
    if (s.charset == CHARSET_AUTO)
        decide(s, CHARSET_CP437);
    say(s, "\r\n" + text + "\r\n", now);
    hangupcaller(s, now, WSS_NORMAL, "disconnected by the sysop");
    checkinvariants(s);
}

void sessionspy(session &s)
{
    s.spying = true;
    s.spyout = s.screen;
}

void sessionwindow(const session &s, unsigned &cols, unsigned &rows)
{
    cols = s.cfg.rlogin ? s.rl.cols : s.tn.cols;
    rows = s.cfg.rlogin ? s.rl.rows : s.tn.rows;
}

void sessioncaller(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.callergone || s.closecaller || n == 0)
        return;
    if (s.firstinput && s.cfg.sniffproxy && !s.cfg.web && proxylooksheader(buf, n)) {
        refuse(s, now);   // a header from a peer not trusted with one
        return;
    }
    s.firstinput = false;
    if (s.node == NODE_POOL)
        s.node = NODE_WANTED;
    std::string data, reply;
    if (s.cfg.web) {
        s.lastheard = now;
        s.pingedat = -1;
        wsinput(s.ws, buf, n, data, reply);
        queuewire(s, reply, now);
        if (!data.empty())
            s.lastin = now;   // pongs and pings are no sign of a person
    } else if (s.cfg.rlogin) {
        s.lastin = now;
        bool before = s.phase == PHASE_LOGIN;
        rloginstate st = rlogininput(s.rl, buf, n, data);
        if (st == RLS_BAD) {
            refuse(s, now);
            return;
        }
        if (before && st == RLS_DATA)
            loggedin(s, now);
        if (s.phase == PHASE_LOGIN || s.phase == PHASE_END)
            return;
    } else {
        s.lastin = now;
        if (s.cfg.telnet)
            telnetinput(s.tn, buf, n, data, reply);
        else
            data.assign(reinterpret_cast<const char *>(buf), n);
        queuecaller(s, reply, now);
    }
    if (!data.empty())
        s.lastkey = now;   // negotiation, NOP, AYT, pings and pongs are no sign of a person
    if (s.cfg.web && s.ws.phase == WSP_CLOSED) {
        // The browser closed (the tab, the page) or broke the protocol: a
        // hang-up, once our close frame is out. Its last keys still count.
        keysin(s, data, now);
        setreason(s, END_HANGUP);
        s.closecaller = true;
        s.phase = PHASE_END;
        s.wantdoor = -1;
        s.hangupat = now;
        releasedoor(s, now, SESSION_HANGUPWAIT);
        return;
    }
    if (s.phase == PHASE_NEGOTIATE) {
        s.heldin += data;   // raw until the charset is known
        trydecide(s, now);
        return;
    }
    keysin(s, data, now);
    checkinvariants(s);
}

void sessiondoor(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.doorrunning)
        screenout(s, buf, n, now);
    checkinvariants(s);
}

void sessionwrote(session &s, size_t n, int64_t now)
{
    assert(n <= s.tocaller.size());
    s.tocaller.erase(0, n);
    s.lastout = now;
    if (s.tocaller.empty())
        s.hangupat = now + SESSION_LINGER;
    checkinvariants(s);
}

void sessioncallergone(session &s, int64_t now)
{
    setreason(s, END_HANGUP);
    s.callergone = true;
    s.closecaller = true;
    s.phase = PHASE_END;
    s.wantdoor = -1;
    s.tocaller.clear();
    s.todoor.clear();
    s.heldin.clear();   // keys held for the charset no longer have a door to go to
    releasedoor(s, now, SESSION_HANGUPWAIT);
    checkinvariants(s);
}

void sessiondoorexit(session &s, int status, int64_t now)
{
    assert(s.doorrunning);
    s.doorrunning = false;
    s.doorstatus = status;
    s.signalat = -1;
    s.closeport = true;
    s.todoor.clear();
    s.doorfailed = status != 0 && !s.doorkeyed && now - s.doorstart < SESSION_FAILWAIT;
    if (s.closecaller)
        return;   // the call was ending anyway
    if (s.doorfailed && !s.usemenu) {
        setreason(s, END_DOORFAILED);
        say(s, std::string("\r\n") + FAILED_TEXT + "\r\n", now);
        hangupcaller(s, now, WSS_NORMAL, "the door could not be started");
        return;
    }
    if (!s.usemenu) {
        setreason(s, END_DOOREXIT);
        hangupcaller(s, now, WSS_NORMAL, "the door has ended");
        return;
    }
    keymapinit(s.keys, s.cfg.keepdel);
    showmenu(s, now);
    if (s.doorfailed) {
        std::string out;
        menusay(s.m, FAILED_TEXT, out);
        say(s, out, now);
    }
    checkinvariants(s);
}

void sessionstop(session &s, int64_t now)
{
    setreason(s, END_SHUTDOWN);
    if (!s.closecaller)
        queuecaller(s, DOWN_TEXT, now);
    hangupcaller(s, now, WSS_GOINGAWAY, "the system is going down");
    if (s.hangupby < 0 || s.hangupby > now + SESSION_HANGUPMAX)
        s.hangupby = now + SESSION_HANGUPMAX;
    if (s.doorrunning) {
        s.signal = DOORSIG_HANGUP;
        s.signalat = now + SESSION_KILLWAIT;
        s.nextsignal = DOORSIG_KILL;
    }
    s.closeport = true;
    checkinvariants(s);
}

void sessiontick(session &s, int64_t now)
{
    if (s.phase == PHASE_LOGIN && now >= s.readyby + SESSION_LOGINWAIT) {
        refuse(s, now);   // no first packet in time
    }
    if (s.cfg.node == NODE_POOL && s.firstinput && !s.closecaller && now - s.started >= s.cfg.firstbytewait)
        drop(s, now, "first-byte grace time over");
    trydecide(s, now);
    if (keymappending(s.keys) && now - s.lastkey >= s.cfg.escwait && s.charset != CHARSET_AUTO &&
        s.phase != PHASE_NEGOTIATE) {
        std::string keys;
        keymapexpire(s.keys, keys);
        if (s.phase == PHASE_MENU)
            menuinput(s, keys, now);
        else if (s.phase == PHASE_DOOR && s.doorrunning && !s.closeport)
            s.todoor += keys;
    }
    if (!s.closecaller) {
        if (s.cfg.idle > 0 && now - s.lastkey >= s.cfg.idle) {
            limitreached(s, now, END_IDLE, IDLE_TEXT, "idle time limit reached");
        } else if (s.cfg.timelimit > 0 && now - s.started >= s.cfg.timelimit) {
            limitreached(s, now, END_TIMELIMIT, TIMEUP_TEXT, "time limit reached");
        } else if (s.cfg.timelimit > 0 && !s.warned && now - s.started >= s.cfg.timelimit - SESSION_WARN) {
            s.warned = true;
            queuecaller(s, WARN_TEXT, now);
        }
    }
    if (s.cfg.web && !s.closecaller && !s.callergone) {
        if (s.pingedat >= 0 && now - s.pingedat >= SESSION_PONGWAIT) {
            sessioncallergone(s, now);   // the network is gone
        } else if (s.pingedat < 0 && now - s.lastheard >= SESSION_PINGAFTER) {
            std::string ping;
            wsframe(WSO_PING, nullptr, 0, ping);
            queuewire(s, ping, now);
            s.pingedat = now;
        }
    }
    if (!s.callergone && !s.tocaller.empty() && now - s.lastout >= SESSION_STALL) {
        setreason(s, END_STALLED);
        sessioncallergone(s, now);
    }
    if (!s.callergone && s.hangupby >= 0 && now >= s.hangupby)
        sessioncallergone(s, now);
    if (s.signalat >= 0 && now >= s.signalat && s.doorrunning) {
        s.signal = s.nextsignal;
        if (s.nextsignal == DOORSIG_HANGUP) {
            s.nextsignal = DOORSIG_KILL;
            s.signalat = now + SESSION_KILLWAIT;
        } else {
            s.signalat = -1;
        }
    }
    checkinvariants(s);
}

namespace {
void nearer(int64_t &best, int64_t t)
{
    if (best < 0 || t < best)
        best = t;
}
}   // namespace

int64_t sessiondeadline(const session &s)
{
    int64_t d = -1;
    if (s.phase == PHASE_LOGIN)
        nearer(d, s.readyby + SESSION_LOGINWAIT);
    else if (s.phase == PHASE_NEGOTIATE && (s.charset == CHARSET_AUTO || s.node == NODE_HELD))
        nearer(d, s.readyby);
    if (s.cfg.node == NODE_POOL && s.firstinput && !s.closecaller)
        nearer(d, s.started + s.cfg.firstbytewait);
    if (s.node == NODE_POOL && s.askedsilent && s.phase == PHASE_NEGOTIATE && s.charset != CHARSET_AUTO)
        nearer(d, s.started + SESSION_SPEAKWAIT);
    else if (keymappending(s.keys))
        nearer(d, s.lastkey + s.cfg.escwait);
    if (!s.closecaller) {
        if (s.cfg.idle > 0)
            nearer(d, s.lastkey + s.cfg.idle);
        if (s.cfg.timelimit > 0)
            nearer(d, s.started + s.cfg.timelimit - (s.warned ? 0 : SESSION_WARN));
        if (s.cfg.web && !s.callergone)
            nearer(d, s.pingedat >= 0 ? s.pingedat + SESSION_PONGWAIT : s.lastheard + SESSION_PINGAFTER);
    }
    if (!s.callergone && !s.tocaller.empty())
        nearer(d, s.lastout + SESSION_STALL);
    if (s.signalat >= 0 && s.doorrunning)
        nearer(d, s.signalat);
    if (s.closecaller && !s.callergone && s.tocaller.empty())
        nearer(d, s.hangupat);
    if (!s.callergone && s.hangupby >= 0)
        nearer(d, s.hangupby);
    return d;
}

bool sessionwantsdoor(const session &s) { return s.doorrunning && !s.closeport && s.tocaller.size() < SESSION_OUTMAX; }

bool sessionwantscaller(const session &s)
{
    return !s.callergone && !s.closecaller && s.todoor.size() + s.heldin.size() < SESSION_INMAX &&
           s.tocaller.size() < SESSION_OUTMAX;
}

bool sessionhangupdue(const session &s, int64_t now)
{
    return s.callergone || (s.closecaller && s.tocaller.empty() && now >= s.hangupat);
}

bool sessionfinished(const session &s) { return !s.doorrunning && s.callergone; }

const char *sessioncharsetname(const session &s)
{
    return s.charset == CHARSET_UTF8 ? "utf8" : s.charset == CHARSET_CP437 ? "cp437" : "-";
}
