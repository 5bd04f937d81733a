#include "session.h"

#include <cassert>
#include <cstring>

const char *const IDLE_TEXT = "\r\nIdle time limit reached.\r\n";
const char *const DOWN_TEXT = "\r\nThe system is going down.\r\n";

namespace {

// What holds between any two calls: held data only while the charset is
// open; a gone caller has nothing waiting and is being closed; an ended
// door has its port closed and is sent no more signals.
void checkinvariants([[maybe_unused]] const session &s)
{
    assert(s.charset == CHARSET_AUTO || (s.heldin.empty() && s.heldout.empty()));
    assert(!s.callergone || (s.closecaller && s.tocaller.empty() && s.todoor.empty()));
    assert(!s.doorended || (s.closeport && s.signalat < 0));
    assert(s.signal <= DOORSIG_KILL && s.nextsignal <= DOORSIG_KILL);
    assert(s.cfg.escwait >= 0 && s.cfg.idle >= 0 && s.cfg.timelimit >= 0);
}

// Caller data, after telnet, on its way to the door.
void keysin(session &s, const std::string &data)
{
    std::string keys;
    for (char c : data)
        keymappush(s.keys, static_cast<uint8_t>(c), keys);
    if (s.charset == CHARSET_UTF8) {
        for (char c : keys)
            utf8tocp437(s.utf8, static_cast<uint8_t>(c), s.todoor);
    } else {
        s.todoor += keys;
    }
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

// Door output in the caller's charset and line protocol, straight onto
// what waits for the caller. UTF-8 never has a byte 255, so it needs no
// telnet escaping.
void screenout(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.callergone || n == 0)
        return;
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

void decide(session &s, charsetchoice c, int64_t now)
{
    s.charset = c;
    std::string in, out;
    in.swap(s.heldin);
    out.swap(s.heldout);
    keysin(s, in);
    screenout(s, reinterpret_cast<const uint8_t *>(out.data()), out.size(), now);
}

// The charset as soon as it can be known.
void trydecide(session &s, int64_t now)
{
    if (s.charset != CHARSET_AUTO)
        return;
    const telnet &t = s.tn;
    if (t.ttypestate == TNT_KNOWN)
        decide(s, bbsterminal(t.ttype) ? CHARSET_CP437 : CHARSET_UTF8, now);
    else if (t.ttypestate != TNT_WAITING && (!s.cfg.telnet || !s.cfg.negotiate))
        decide(s, CHARSET_CP437, now);
    else if (t.ttypestate == TNT_REFUSED || now - s.started >= SESSION_TTYPEWAIT)
        decide(s, CHARSET_CP437, now);
}

// The caller is to go: output first, then the line. A browser is told why
// in the closing handshake.
void hangupcaller(session &s, int64_t now, uint16_t status, const char *why)
{
    if (s.cfg.web && !s.callergone && !s.ws.closesent) {
        std::string frame;
        wsclose(s.ws, status, why, frame);
        queuewire(s, frame, now);
    }
    if (!s.closecaller && s.tocaller.empty())
        s.hangupat = now + SESSION_LINGER;
    s.closecaller = true;
}

// The door's port closes; the door gets a grace time, then signals.
void releasedoor(session &s, int64_t now, int64_t grace)
{
    s.closeport = true;
    if (!s.doorended && s.signalat < 0) {
        s.signalat = now + grace;
        s.nextsignal = DOORSIG_HANGUP;
    }
}

}   // namespace

void sessionbegin(session &s, const sessionconfig &cfg, int64_t now)
{
    s.cfg = cfg;
    telnetinit(s.tn);
    keymapinit(s.keys, cfg.keepdel);
    s.utf8 = {};
    s.charset = cfg.charset;
    s.tocaller.clear();
    s.todoor.clear();
    s.heldin.clear();
    s.heldout.clear();
    s.started = s.lastin = s.lastkey = s.lastout = s.lastheard = now;
    s.pingedat = -1;
    wsinit(s.ws);
    s.closecaller = s.callergone = s.closeport = s.doorended = false;
    s.hangupat = 0;
    s.doorstatus = 0;
    s.signalat = -1;
    s.nextsignal = s.signal = DOORSIG_NONE;
    if (!cfg.telnet && !cfg.ttype.empty()) {
        std::string t = cfg.ttype.substr(0, TN_TTYPEMAX);
        memcpy(s.tn.ttype, t.c_str(), t.size() + 1);
        s.tn.ttypestate = TNT_KNOWN;
    }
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

void sessioncaller(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.callergone || s.closecaller)
        return;
    std::string data, reply;
    if (s.cfg.web) {
        s.lastheard = now;
        s.pingedat = -1;
        wsinput(s.ws, buf, n, data, reply);
        queuewire(s, reply, now);
        if (!data.empty())
            s.lastin = now;   // pongs and pings are no sign of a person
    } else {
        s.lastin = now;
        if (s.cfg.telnet)
            telnetinput(s.tn, buf, n, data, reply);
        else
            data.assign(reinterpret_cast<const char *>(buf), n);
        queuecaller(s, reply, now);
    }
    if (!data.empty())
        s.lastkey = now;
    if (s.cfg.web && s.ws.phase == WSP_CLOSED) {
        // The browser closed (the tab, the page) or broke the protocol: a
        // hang-up, once our close frame is out. Its last keys still count.
        if (!s.closeport)
            keysin(s, data);
        s.closecaller = true;
        s.hangupat = now;
        releasedoor(s, now, SESSION_HANGUPWAIT);
        return;
    }
    if (s.closeport)
        return;   // the door no longer listens
    if (s.charset == CHARSET_AUTO) {
        s.heldin += data;
        trydecide(s, now);
    } else {
        keysin(s, data);
    }
    checkinvariants(s);
}

void sessiondoor(session &s, const uint8_t *buf, size_t n, int64_t now)
{
    if (s.charset == CHARSET_AUTO)
        s.heldout.append(reinterpret_cast<const char *>(buf), n);
    else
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
    s.callergone = true;
    s.closecaller = true;
    s.tocaller.clear();
    s.todoor.clear();
    s.heldin.clear();   // keys held for the charset no longer have a door to go to
    releasedoor(s, now, SESSION_HANGUPWAIT);
    checkinvariants(s);
}

void sessiondoorexit(session &s, int status, int64_t now)
{
    s.doorended = true;
    s.doorstatus = status;
    s.signalat = -1;
    s.closeport = true;
    if (s.charset == CHARSET_AUTO)
        decide(s, CHARSET_CP437, now);   // its last words still go out
    hangupcaller(s, now, WSS_NORMAL, "the door has ended");
    checkinvariants(s);
}

void sessionstop(session &s, int64_t now)
{
    if (!s.closecaller)
        queuecaller(s, DOWN_TEXT, now);
    hangupcaller(s, now, WSS_GOINGAWAY, "the system is going down");
    if (!s.doorended) {
        s.signal = DOORSIG_HANGUP;
        s.signalat = now + SESSION_KILLWAIT;
        s.nextsignal = DOORSIG_KILL;
    }
    s.closeport = true;
    checkinvariants(s);
}

void sessiontick(session &s, int64_t now)
{
    trydecide(s, now);
    if (keymappending(s.keys) && now - s.lastkey >= s.cfg.escwait && s.charset != CHARSET_AUTO) {
        std::string keys;
        keymapexpire(s.keys, keys);
        if (!s.closeport)
            s.todoor += keys;
    }
    if (!s.closecaller) {
        if (s.cfg.idle > 0 && now - s.lastin >= s.cfg.idle) {
            queuecaller(s, IDLE_TEXT, now);
            hangupcaller(s, now, WSS_NORMAL, "idle time limit reached");
        } else if (s.cfg.timelimit > 0 && now - s.started >= s.cfg.timelimit) {
            hangupcaller(s, now, WSS_NORMAL, "time limit reached");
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
    if (!s.callergone && !s.tocaller.empty() && now - s.lastout >= SESSION_STALL)
        sessioncallergone(s, now);
    if (s.signalat >= 0 && now >= s.signalat && !s.doorended) {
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
    if (s.charset == CHARSET_AUTO)
        nearer(d, s.started + SESSION_TTYPEWAIT);
    else if (keymappending(s.keys))
        nearer(d, s.lastkey + s.cfg.escwait);
    if (!s.closecaller) {
        if (s.cfg.idle > 0)
            nearer(d, s.lastin + s.cfg.idle);
        if (s.cfg.timelimit > 0)
            nearer(d, s.started + s.cfg.timelimit);
        if (s.cfg.web && !s.callergone)
            nearer(d, s.pingedat >= 0 ? s.pingedat + SESSION_PONGWAIT : s.lastheard + SESSION_PINGAFTER);
    }
    if (!s.callergone && !s.tocaller.empty())
        nearer(d, s.lastout + SESSION_STALL);
    if (s.signalat >= 0 && !s.doorended)
        nearer(d, s.signalat);
    if (s.closecaller && !s.callergone && s.tocaller.empty())
        nearer(d, s.hangupat);
    return d;
}

bool sessionwantsdoor(const session &s)
{
    return !s.doorended && s.tocaller.size() + s.heldout.size() < SESSION_OUTMAX;
}

bool sessionhangupdue(const session &s, int64_t now)
{
    return s.callergone || (s.closecaller && s.tocaller.empty() && now >= s.hangupat);
}

bool sessionfinished(const session &s) { return s.doorended && s.callergone; }

const char *sessioncharsetname(const session &s)
{
    return s.charset == CHARSET_UTF8 ? "utf8" : s.charset == CHARSET_CP437 ? "cp437" : "-";
}
