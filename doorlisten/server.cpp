#include "server.h"

#include "charset.h"
#include "control.h"
#include "dropfile.h"
#include "netaddr.h"
#include "proxy.h"
#include "session.h"
#include "names.h"
#include "sys.h"
#include "sysssh.h"
#include "webserve.h"

#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace {

const size_t CHUNK = SESSION_READMAX;
const int64_t PROXYWAIT = 10000;    // ms for a trusted peer's header
const int64_t CONTROLWAIT = 5000;   // ms for the sysop's command line
const size_t ERRLINEMAX = 200;      // the door's first line of errors, for the log
// What a door that has ended may still be read for: more than its socket
// pair holds, and not a background child writing on and on.
const size_t DRAINMAX = 4u << 20;

// ---- the log ----

// One line per call: time, node, address, transport, user, door, terminal
// type, charset, seconds, why it ended.
struct callrecord {
    std::string node = "-", addr, how, user = "-", door = "-", ttype = "-", charset = "-";
    int64_t seconds = 0;
    std::string reason, detail;
};

void logcall(const callrecord &c)
{
    std::string line = systime() + " node " + c.node + " " + c.addr + " " + c.how + " " + c.user + " " + c.door + " " +
                       c.ttype + " " + c.charset + " " + std::to_string(c.seconds) + "s " + c.reason;
    if (!c.detail.empty())
        line += ": " + c.detail;
    syslogline(line);
}

// Printable ASCII only, bounded: a door's words in the log.
std::string printable(const std::string &s)
{
    std::string t;
    for (char c : s.substr(0, ERRLINEMAX))
        t += c >= 32 && c < 127 ? c : '?';
    return t;
}

bool trusted(const std::string &peer, const std::vector<std::string> &list)
{
    ipaddr a, b;
    unsigned port;
    if (!endpointparse(peer, a, port))
        return false;
    for (const std::string &t : list)
        if (ipparse(t, b) && ipsame(a, b))
            return true;
    return false;
}

// ---- a door ----

// The door started last in this process (its group's leader), for an end
// that leaves no session to end it properly; -1: none.
int lastdoor = -1;

struct door {
    int pid = -1;
    int port = -1;   // our end of the socket pair, -1 once closed
    bool porteof = false;
    // Reaped, with what it wrote before still in the socket pair: ended
    // once that is read (or nobody reads it any more).
    bool exited = false;
    int status = 0;
    size_t afterexit = 0;   // bytes read since, bounded by DRAINMAX
    int err = -1;           // its standard error, -1 once closed
    std::string errline;    // its first line there
    bool errlinedone = false;
    std::string dropdir, dropfile;
};

void closeport(door &d)
{
    if (d.port >= 0)
        sysclose(d.port);
    d.port = -1;
}

// Reads what the door has written, up to what the session takes now;
// whether all there was has been read (false: the caller's output is full).
bool fromdoor(session &s, door &d, int64_t now)
{
    static uint8_t buf[CHUNK];
    while (d.port >= 0 && !d.porteof && sessionwantsdoor(s)) {
        long n = sysreadsome(d.port, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            d.porteof = true;
            return true;
        }
        d.afterexit += d.exited ? static_cast<size_t>(n) : 0;
        sessiondoor(s, buf, static_cast<size_t>(n), now);
    }
    return d.port < 0 || d.porteof || !s.doorrunning || s.closeport;
}

void todoor(session &s, door &d)
{
    if (d.port < 0 || s.todoor.empty())
        return;
    long n = syswritesome(d.port, reinterpret_cast<const uint8_t *>(s.todoor.data()), s.todoor.size());
    if (n < 0)
        s.todoor.clear();   // the door no longer reads: its keys are lost
    else
        s.todoor.erase(0, static_cast<size_t>(n));
}

// The door's errors go on to the log; the first line is kept.
void doorerrors(door &d)
{
    uint8_t buf[4096];
    while (d.err >= 0) {
        long n = sysreadsome(d.err, buf, sizeof buf);
        if (n == 0)
            return;
        if (n < 0) {
            sysclose(d.err);
            d.err = -1;
            return;
        }
        std::string text(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
        syswriteall(2, text);
        for (size_t i = 0; i < text.size() && !d.errlinedone; i++) {
            if (text[i] == '\n' || d.errline.size() >= ERRLINEMAX)
                d.errlinedone = true;
            else
                d.errline += text[i];
        }
    }
}

// ---- the caller's line, either kind ----

long lineread(callerline &l, uint8_t *buf, size_t n)
{
    return l.ssh != nullptr ? sshread(l.ssh, buf, n) : sysreadsome(l.fd, buf, n);
}

long linewrite(callerline &l, const uint8_t *buf, size_t n)
{
    return l.ssh != nullptr ? sshwrite(l.ssh, buf, n) : syswritesome(l.fd, buf, n);
}

// Hangs up; an SSH channel carries the last door's exit status when it has one.
void lineclose(callerline &l, const session &s)
{
    if (l.ssh != nullptr)
        sshclose(l.ssh, s.door >= 0 && !s.doorrunning ? s.doorstatus : -1);
    else
        sysclose(l.fd);
    l.ssh = nullptr;
    l.fd = -1;
}

void callerio(session &s, callerline &caller, bool readable, bool writable, int64_t now)
{
    static uint8_t buf[CHUNK];
    if (caller.ssh != nullptr && (readable || writable) && !sshservice(caller.ssh)) {
        sessioncallergone(s, now);
        return;
    }
    if (readable && sessionwantscaller(s)) {
        long n = lineread(caller, buf, sizeof buf);
        if (n < 0) {
            sessioncallergone(s, now);
            return;
        }
        if (n > 0)
            sessioncaller(s, buf, static_cast<size_t>(n), now);
    }
    if (writable && !s.tocaller.empty()) {
        long n = linewrite(caller, reinterpret_cast<const uint8_t *>(s.tocaller.data()), s.tocaller.size());
        if (n < 0)
            sessioncallergone(s, now);
        else if (n > 0)
            sessionwrote(s, static_cast<size_t>(n), now);
    }
}

// ---- one caller's session ----

struct call {
    const options &o;
    callerline &line;
    unsigned node;   // 0 until the listener gives one
    nodetable *nodes;
    int channel;
    int spy = -1;
    door d;
    session s;
    callrecord rec;
    bool asked = false;   // for a node
    bool spoke = false;   // the listener knows the caller has sent something
};

void record(call &c, int64_t now)
{
    const session &s = c.s;
    c.rec.user = safename(s.user);
    if (s.door >= 0)
        c.rec.door = c.o.doors[static_cast<size_t>(s.door)].code;
    c.rec.ttype = s.tn.ttype[0] != '\0' ? s.tn.ttype : "-";
    c.rec.charset = sessioncharsetname(s);
    c.rec.seconds = (now - s.started) / 1000;
    c.rec.reason = endreasonname(s.reason == END_NONE ? END_HANGUP : s.reason);
    if (s.reason == END_DOOREXIT)
        c.rec.reason += " " + std::to_string(s.doorstatus);
    if (s.reason == END_DOORFAILED)
        c.rec.detail = printable(c.d.errline);
    if (s.reason == END_REFUSED && s.why[0] != '\0')
        c.rec.detail = s.why;
}

// The door has ended: its place, its port, its drop file, its errors.
void doorended(call &c, int status, int64_t now)
{
    fromdoor(c.s, c.d, now);   // its last words
    doorerrors(c.d);
    sessiondoorexit(c.s, status, now);
    closeport(c.d);
    if (c.d.err >= 0)
        sysclose(c.d.err);
    c.d.err = -1;
    if (!c.d.dropfile.empty())
        sysremovedropfile(c.d.dropdir, c.d.dropfile);
    if (c.nodes != nullptr)
        nodeleave(*c.nodes, c.node);
    if (c.s.doorfailed && c.s.usemenu && c.s.reason == END_NONE) {
        // The call goes on in the menu; the failure gets a line of its own.
        callrecord r = c.rec;
        record(c, now);
        c.rec.reason = "door-failed";
        c.rec.detail = printable(c.d.errline);
        logcall(c.rec);
        c.rec = r;
    }
}

// A door learns its caller's window from COLUMNS and LINES. Every caller has
// a process of its own, which starts its doors, so its environment is
// theirs. A size not told is removed, so that no door takes the terminal
// doorlisten was started from for its caller's.
void doorwindow(unsigned cols, unsigned rows)
{
    syssetenv("COLUMNS", cols > 0 ? std::to_string(cols) : "");
    syssetenv("LINES", rows > 0 ? std::to_string(rows) : "");
}

// The session asks for a door: its place (within its limit), its port and
// drop file, its process.
void startdoor(call &c, int64_t now)
{
    session &s = c.s;
    const doorentry &e = c.o.doors[static_cast<size_t>(s.wantdoor)];
    if (c.nodes != nullptr && !nodeenter(*c.nodes, c.node, static_cast<unsigned>(s.wantdoor), e.nodes)) {
        sessiondoorfull(s, now);
        return;
    }
    door &d = c.d;
    d = door();
    int theirs;
    if (!syssocketpair(d.port, theirs)) {
        sessiondoorstarted(s, now);
        doorended(c, 127, now);
        return;
    }
    std::string name = safename(s.user);
    if (!c.o.dropdir.empty()) {
        d.dropdir = c.o.dropdir + "/node" + std::to_string(c.node);
        d.dropfile = d.dropdir + "/DOOR32.SYS";
        unsigned minutes = c.o.timemin > 0 ? c.o.timemin : 1440;
        if (!syswritedropfile(d.dropdir, "DOOR32.SYS", door32sys(theirs, "doorlisten", name, minutes, c.node)))
            d.dropfile.clear();
    }
    unsigned cols, rows;
    sessionwindow(s, cols, rows);
    if (c.line.ssh != nullptr || c.line.how == TRANSPORT_WEB) {
        cols = c.line.cols;   // told when the line was taken
        rows = c.line.rows;
    }
    doorwindow(cols, rows);
    doorvalues v = {theirs, c.node, d.dropfile, name, cols, rows, c.line.peer, e.code};
    d.pid = sysstartdoor(doorcommand(e.command, v), theirs, c.o.console, e.directory, d.err);
    lastdoor = d.pid;
    sysclose(theirs);
    sessiondoorstarted(s, now);
    if (d.pid < 0)
        doorended(c, 127, now);
}

// Carries out what the session asks for: a door, signals, closing either side.
void act(call &c, int64_t now)
{
    session &s = c.s;
    if (s.wantdoor >= 0 && !s.doorrunning)
        startdoor(c, now);
    if (s.signal != DOORSIG_NONE) {
        if (!c.d.exited)   // reaped, its number may be another process's by now
            syssignaldoor(c.d.pid, s.signal == DOORSIG_KILL);
        s.signal = DOORSIG_NONE;
    }
    if (s.closeport)
        closeport(c.d);
    if (c.line.fd >= 0 && sessionhangupdue(s, now)) {
        lineclose(c.line, s);
        if (!s.callergone)
            sessioncallergone(s, now);
        if (s.closeport)
            closeport(c.d);
    }
    if (s.askwindow && s.tocaller.empty() && c.line.fd >= 0) {
        sysurgent(c.line.fd, RLOGIN_WINDOWASK);
        s.askwindow = false;
    }
}

// The node the listener gave: this call's row in the table from now on.
void gotnode(call &c, const std::string &number, int64_t now)
{
    unsigned long n = 0;
    for (char ch : number)
        n = ch >= '0' && ch <= '9' && n < 100000 ? n * 10 + static_cast<unsigned long>(ch - '0') : 100000;
    if (c.s.node != NODE_WANTED || c.nodes == nullptr || n < 1 || n > c.nodes->nodes) {
        sessionnode(c.s, false, now);
        return;
    }
    c.node = static_cast<unsigned>(n);
    c.rec.node = number;
    nodebegin(*c.nodes, c.node, sysself(), c.line.how, c.line.peer, sysclock());
    if (c.spoke)
        nodespoke(*c.nodes, c.node);
    sessionnode(c.s, true, now);
}

// Tells the listener that the caller has sent something (an SSH caller has
// by logging in), then asks for a node once the session wants one.
void asknode(call &c, int64_t now)
{
    if (!c.spoke && (!c.s.firstinput || c.line.ssh != nullptr)) {
        c.spoke = true;
        if (c.node > 0 && c.nodes != nullptr)
            nodespoke(*c.nodes, c.node);
        else if (c.channel >= 0)
            syssendmsg(c.channel, "spoke", -1);
    }
    if (c.s.node != NODE_WANTED || c.asked)
        return;
    c.asked = true;
    if (c.channel < 0 || !syssendmsg(c.channel, "node", -1))
        sessionnode(c.s, false, now);   // no listener to give one
}

// The listener's messages: a node or none, the sysop kicks the caller, or a
// spy comes.
void fromlistener(call &c, int64_t now)
{
    std::string msg;
    int fd;
    for (long n; c.channel >= 0 && (n = sysrecvmsg(c.channel, msg, fd)) != 0;) {
        if (n < 0) {
            sysclose(c.channel);
            c.channel = -1;
            return;
        }
        if (msg.compare(0, 5, "node ") == 0 && c.asked)
            gotnode(c, msg.substr(5), now);
        if (msg == "busy" && c.asked && c.s.node == NODE_WANTED)
            sessionnode(c.s, false, now);
        if (msg == "notyet" && c.asked && c.s.node == NODE_WANTED) {
            sessionnodenotyet(c.s);
            c.asked = false;
        }
        if (msg == "evict")
            sessionevict(c.s, now);
        if (msg.compare(0, 5, "kick ") == 0)
            sessionkick(c.s, msg.substr(5), now);
        if (msg == "spy" && fd >= 0) {
            if (c.spy >= 0)
                sysclose(c.spy);
            c.spy = fd;
            sessionspy(c.s);
            fd = -1;
        }
        if (fd >= 0)
            sysclose(fd);
    }
}

void tospy(call &c)
{
    session &s = c.s;
    if (c.spy < 0 || s.spyout.empty())
        return;
    long n = syswritesome(c.spy, reinterpret_cast<const uint8_t *>(s.spyout.data()), s.spyout.size());
    if (n < 0) {
        sysclose(c.spy);
        c.spy = -1;
        s.spying = false;
        s.spyout.clear();
        return;
    }
    s.spyout.erase(0, static_cast<size_t>(n));
}

void spygone(call &c)
{
    uint8_t buf[256];
    if (c.spy >= 0 && sysreadsome(c.spy, buf, sizeof buf) < 0) {
        sysclose(c.spy);
        c.spy = -1;
        c.s.spying = false;
        c.s.spyout.clear();
    }
}

// A door has ended; what it left running in its process group (a
// background job, a child that outlived it) ends with it: SIGHUP, then
// SIGKILL after SESSION_GROUPWAIT. This process is their reaper.
void endgroup(int pid, int sigfd)
{
    if (!sysgroupalive(pid))
        return;
    syssignaldoor(pid, false);
    int64_t killat = sysmonotonicms() + SESSION_GROUPWAIT;
    int64_t giveup = killat + SESSION_GROUPWAIT;   // a zombie whose parent lives on counts until reaped
    bool killed = false;
    while (sysgroupalive(pid) && sysmonotonicms() < giveup) {
        waitfd w[1] = {{sigfd, true, false, false, false}};
        syswait(w, 1, killed ? giveup : killat);
        while (sysreadsignal(sigfd) != SYSSIG_NONE) {
        }
        int code;
        while (sysreap(code) > 0) {
        }
        if (!killed && sysmonotonicms() >= killat) {
            syssignaldoor(pid, true);
            killed = true;
        }
    }
}

// The relay between the caller and the menu and doors; the last door's exit code.
int relay(const options &o, callerline &caller, unsigned node, int sigfd, nodetable *nodes, int channel)
{
    syssubreaper();
    call c = {o, caller, node, nodes, channel, -1, door(), session(), callrecord()};
    if (node > 0)
        c.rec.node = std::to_string(node);
    c.rec.addr = caller.peer;
    c.rec.how = transportname(caller.how);
    sessionconfig cfg = o.session;
    for (const doorentry &e : o.doors) {
        cfg.codes.push_back(e.code);
        cfg.doors.push_back({menucp437(e.name), 0, e.nodes});
    }
    cfg.rlogin = caller.how == TRANSPORT_RLOGIN;
    cfg.sniffproxy = caller.sniffproxy;
    if (caller.how != TRANSPORT_TELNET)
        cfg.telnet = false;   // SSH's channel and RLogin carry the bytes as they are
    if (caller.ssh != nullptr) {
        cfg.ttype = caller.term;
        cfg.user = caller.user;
    }
    if (caller.how == TRANSPORT_WEB) {
        cfg.web = true;
        cfg.handshake = caller.handshake;
        cfg.ttype = "xterm.js";
    }
    // Without a node yet: SSH has logged in, the others have to speak first.
    if (node == 0)
        cfg.node = caller.ssh != nullptr ? NODE_WANTED : NODE_POOL;
    cfg.firstbytewait = o.logingrace;
    session &s = c.s;
    sessionbegin(s, cfg, sysmonotonicms());
    if (!caller.early.empty())
        sessioncaller(s, reinterpret_cast<const uint8_t *>(caller.early.data()), caller.early.size(), sysmonotonicms());
    int64_t lastinput = -1;
    std::string shownuser;
    while (!sessionfinished(s)) {
        int64_t now = sysmonotonicms();
        asknode(c, now);
        if (nodes != nullptr) {
            // The menu shows the callers in each door, also when drawn
            // right after the node came.
            for (size_t i = 0; i < s.cfg.doors.size(); i++)
                s.cfg.doors[i].callers = nodes->indoor[i].load();
        }
        if (nodes != nullptr && c.node > 0) {
            if (s.user != shownuser) {
                shownuser = s.user;   // RLogin's comes with its first packet
                nodeuser(*nodes, c.node, safename(s.user));
            }
            if (s.lastin != lastinput) {
                lastinput = s.lastin;
                nodeinput(*nodes, c.node, sysclock());
            }
        }
        act(c, now);
        if (sessionfinished(s))
            break;
        door &d = c.d;
        bool open = caller.fd >= 0;
        bool ssh = open && caller.ssh != nullptr;
        // An SSH socket is always read (window changes come that way; libssh
        // holds the caller's bytes within the window it gave) and written
        // while libssh holds output; a socket only while the session wants it.
        waitfd w[6] = {
            {sigfd, true, false, false, false},
            {ssh ? sshfd(caller.ssh) : caller.fd, ssh || (open && sessionwantscaller(s)),
             open && (!s.tocaller.empty() || (ssh && sshwantswrite(caller.ssh))), false, false},
            {d.port, d.port >= 0 && !d.porteof && sessionwantsdoor(s), d.port >= 0 && !s.todoor.empty(), false, false},
            {d.err, d.err >= 0, false, false, false},
            {c.channel, c.channel >= 0, false, false, false},
            {c.spy, c.spy >= 0, c.spy >= 0 && !s.spyout.empty(), false, false},
        };
        // libssh may hold caller bytes it read while writing: no sleeping then.
        bool held = ssh && sessionwantscaller(s) && sshavailable(caller.ssh);
        syswait(w, 6, held ? 0 : sessiondeadline(s));
        now = sysmonotonicms();
        if (held)
            w[1].readable = true;
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;) {
                if (sig == SYSSIG_STOP)
                    sessionstop(s, now);
            }
            int code;
            for (int pid; (pid = sysreap(code)) > 0;)
                if (pid == d.pid && s.doorrunning) {
                    d.exited = true;
                    d.status = code;
                }
        }
        if (w[3].readable)
            doorerrors(d);
        if (w[4].readable)
            fromlistener(c, now);
        if (w[5].readable)
            spygone(c);
        if (w[1].readable || (ssh && w[1].writable))
            callerio(s, caller, w[1].readable, false, now);
        if (w[2].readable)
            fromdoor(s, d, now);
        // A door's end comes after its last words: what it wrote before it
        // ended waits in the socket pair while its caller's output is full.
        if (d.exited && s.doorrunning && (fromdoor(s, d, now) || d.afterexit > DRAINMAX))
            doorended(c, d.status, now);
        // Writing needs no poll first: a full socket takes nothing, and what
        // was just read goes out without another round through poll.
        if (caller.fd >= 0 && !s.callergone)
            callerio(s, caller, false, true, now);
        todoor(s, d);
        tospy(c);
        sessiontick(s, now);
    }
    if (caller.fd >= 0)
        lineclose(caller, s);
    closeport(c.d);
    endgroup(c.d.pid, sigfd);
    if (c.spy >= 0)
        sysclose(c.spy);
    record(c, sysmonotonicms());
    // Busy callers are counted by the listener, not logged one by one.
    if (!(s.reason == END_BUSY && c.node == 0))
        logcall(c.rec);
    return s.doorstatus;
}

}   // namespace

int runsession(const options &o, callerline &caller, unsigned node, int sigfd, nodetable *nodes, int channel)
{
    try {
        return relay(o, caller, node, sigfd, nodes, channel);
    } catch (const std::bad_alloc &) {
        // Whatever was held is lost; the door and all it started go with the call.
        if (lastdoor > 0)
            syssignaldoor(lastdoor, true);
        syslogline(systime() + " node " + (node > 0 ? std::to_string(node) : "-") + " " + caller.peer +
                   " out of memory");
        return 1;
    }
}

namespace {

// ---- the listener ----

struct listening {
    int fd;
    transport how;
};

// Refused callers are counted and written at most once a minute per reason,
// so that a flood of them cannot flood the log.
const int64_t REFUSALEVERY = 60000;

struct refusals {
    const char *what;       // "callers refused: busy"
    unsigned count = 0;     // not written yet
    int64_t nextline = 0;   // no line for this reason before then
};

void writerefusals(refusals &r, int64_t now, bool force = false)
{
    if (r.count == 0 || (now < r.nextline && !force))
        return;
    syslogline(systime() + " " + std::to_string(r.count) + " " + r.what);
    r.count = 0;
    r.nextline = now + REFUSALEVERY;
}

void refuse(refusals &r, int64_t now)
{
    r.count++;
    writerefusals(r, now);
}

// When the counted refusals are due in the log; -1: none waiting.
int64_t refusalsdue(const refusals &r) { return r.count > 0 ? r.nextline : -1; }

// A connection that has not logged in (SSH) or sent its first byte
// (telnet, RLogin) yet: its process holds no node until it asks for one.
struct startup {
    int pid;
    int channel;        // the listener's end
    std::string host;   // its address without the port
    bool spoke;         // it has sent something (an SSH client's banner)
    bool leaving;       // told that all nodes are busy; it stays counted until it has gone
    bool notyet;        // asked, silent, and found no node free: it asks once more
};

// A caller who spoke and found every node taken, waiting for the node of
// one who never did, which is being hung up.
struct waiter {
    startup u;
    unsigned node;
};

struct listener {
    std::vector<listening> socks;
    webpool web;                // HTTP connections the listener serves itself
    std::vector<int> handing;   // web callers being given their session processes
    int control = -1;
    std::string controlpath;
    sshhost *host = nullptr;
    std::vector<int> pids;       // the session process of each node (index 0 unused), 0 when free
    std::vector<int> channels;   // the listener's end of each node's channel, -1 when none
    nodetable nodes = {};
    bool stopping = false;
    int lastcode = 0;   // of the session that ended last
    refusals busy = {"callers refused: busy"};
    refusals crowd = {"callers refused: per address"};
    refusals dropped = {"callers dropped: max startups"};
    std::vector<std::string> addrs;   // the caller's address (no port) of each node
    std::vector<startup> pool;        // at most max_startups, in the order they came: oldest first
    std::vector<waiter> waiting;
};

// An address without its port: "1.2.3.4:5" and "[::1]:5" give "1.2.3.4" and "[::1]".
std::string hostof(const std::string &peer)
{
    size_t colon = peer.rfind(':');
    return colon == std::string::npos ? peer : peer.substr(0, colon);
}

// Calls from host now, logged in or not.
unsigned callsfrom(const listener &l, const std::string &host)
{
    unsigned n = 0;
    for (size_t i = 1; i < l.pids.size(); i++)
        if (l.pids[i] != 0 && l.addrs[i] == host)
            n++;
    for (const startup &u : l.pool)
        if (u.host == host)
            n++;
    for (const waiter &w : l.waiting)
        if (w.u.host == host)
            n++;
    return n;
}

unsigned freenode(const listener &l)
{
    for (unsigned n = 1; n < l.pids.size(); n++)
        if (l.pids[n] == 0)
            return n;
    return 0;
}

bool anysession(const listener &l)
{
    for (int pid : l.pids)
        if (pid != 0)
            return true;
    return !l.pool.empty() || !l.waiting.empty();
}

bool anylistening(const listener &l)
{
    for (const listening &s : l.socks)
        if (s.fd >= 0)
            return true;
    return false;
}

void stoplistening(listener &l)
{
    for (listening &s : l.socks) {
        if (s.fd >= 0)
            sysclose(s.fd);
        s.fd = -1;
    }
    if (l.control >= 0) {
        sysclose(l.control);
        sysunlink(l.controlpath);
    }
    l.control = -1;
    webclear(l.web);
}

// In a child of the listener: what belongs to the listener and the other
// callers stays there (a caller's line must close when its own session
// closes it). keep is the child's own connection; the sysop's command keeps
// the channels to the nodes.
void leavelistener(listener &l, int keep, bool channels)
{
    for (listening &s : l.socks)
        if (s.fd >= 0)
            sysclose(s.fd);
    if (l.control >= 0)
        sysclose(l.control);
    l.control = -1;
    for (int &ch : l.channels)
        if (ch >= 0 && !channels)
            sysclose(ch);
    for (const startup &u : l.pool)
        sysclose(u.channel);
    for (const waiter &w : l.waiting)
        sysclose(w.u.channel);
    webclear(l.web);
    for (int fd : l.handing)
        if (fd != keep)
            sysclose(fd);
}

// A trusted peer's PROXY header, read to its last byte and no further;
// false with why when none came in time or it was not one.
bool readproxy(int fd, std::string &peer, std::string &why)
{
    uint8_t buf[PROXY_MAX];
    size_t got = 0, want = 0;
    proxyheader h;
    int64_t deadline = sysmonotonicms() + PROXYWAIT;
    for (;;) {
        proxyresult r = proxyparse(buf, got, h, want);
        if (r == PROXY_BAD) {
            why = "no PROXY header from a trusted peer";
            return false;
        }
        if (r == PROXY_DONE)
            break;
        if (want > sizeof buf - got)
            want = sizeof buf - got;
        waitfd w = {fd, true, false, false, false};
        syswait(&w, 1, deadline);
        long n = sysreadsome(fd, buf + got, want);
        if (n < 0 || (n == 0 && sysmonotonicms() >= deadline)) {
            why = n < 0 ? "hung up before its PROXY header" : "no PROXY header in time";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    if (!h.local)
        peer = endpointtext(h.src, h.srcport);
    return true;
}

// The caller's session process: the PROXY header, the trust of RLogin's
// peer and SSH's key exchange and login happen here, so a slow or hostile
// client holds up no one else. node is 0 until the listener gives one
// (a browser has one from the start).
[[noreturn]] void caller(const options &o, listener &l, int fd, const std::string &from, transport how, unsigned node,
                         int sigfd, int channel, const webcall *web)
{
    callerline line = {fd, nullptr, how, from, "", "", 0, 0, true};
    nodetable *nodes = &l.nodes;
    if (web != nullptr) {
        // Its request was read by the listener, its address is what a trusted
        // proxy said (X-Forwarded-For), and it is no telnet line.
        line.cols = web->cols;
        line.rows = web->rows;
        line.handshake = web->handshake;
        line.early = web->early;
        line.sniffproxy = false;
        nodebegin(*nodes, node, sysself(), how, from, sysclock());
        nodespoke(*nodes, node);
        sysexit(runsession(o, line, node, sigfd, nodes, channel));
    }
    callrecord refused;
    refused.addr = from;
    refused.how = transportname(how);
    refused.reason = "refused";
    if (trusted(from, o.proxytrusted)) {
        if (!readproxy(fd, line.peer, refused.detail)) {
            sysclose(fd);
            logcall(refused);
            sysexit(1);
        }
        line.sniffproxy = false;
        refused.addr = line.peer;
    }
    if (how == TRANSPORT_RLOGIN && !trusted(line.peer, o.rlogintrusted)) {
        sysclose(fd);
        refused.detail = "not a trusted RLogin peer";
        logcall(refused);
        sysexit(1);
    }
    if (how == TRANSPORT_SSH) {
        sshinfo info;
        sshlogin login;
        login.authfile = o.sshauthfile;
        login.passwordfailed = [&line](const std::string &user) {
            syslogline(systime() + " " + line.peer + " ssh wrong password for " + safename(user));
        };
        sysstopends(true);
        // A client that has said something is no longer the first to make
        // room in the listener's pool.
        int64_t start = sysmonotonicms();
        waitfd w = {fd, true, false, false, false};
        syswait(&w, 1, start + o.logingrace);
        if (w.readable)
            syssendmsg(channel, "spoke", -1);
        int64_t left = o.logingrace - (sysmonotonicms() - start);
        login.grace = left > 0 ? left : 1;
        line.ssh = sshaccept(l.host, fd, login, info);
        sysstopends(false);
        if (line.ssh == nullptr) {
            refused.user = info.user.empty() ? "-" : safename(info.user);
            refused.detail = logsafe(info.why);
            logcall(refused);
            sysexit(1);
        }
        line.user = safename(info.user);
        line.term = safename(info.term);
        line.cols = info.cols;
        line.rows = info.rows;
    }
    sysexit(runsession(o, line, 0, sigfd, nodes, channel));
}

// A new process for the connection fd with its channel; the pid, or -1.
int spawn(const options &o, listener &l, int sigfd, int fd, const std::string &peer, transport how, unsigned node,
          const webcall *web, int &ours)
{
    int theirs = -1;
    if (!syschannel(ours, theirs))
        return -1;
    int pid = sysfork();
    if (pid == 0) {
        leavelistener(l, fd, false);
        sysclose(ours);
        caller(o, l, fd, peer, how, node, sigfd, theirs, web);
    }
    sysclose(theirs);
    if (pid < 0)
        sysclose(ours);
    return pid;
}

// Makes room in the pool: the oldest connection that has sent nothing yet
// goes, else the oldest.
void dropstartup(listener &l, int64_t now)
{
    assert(!l.pool.empty());
    size_t victim = 0;
    for (size_t i = 0; i < l.pool.size(); i++)
        if (!l.pool[i].spoke) {
            victim = i;
            break;
        }
    syskill(l.pool[victim].pid);   // it holds no node and runs no door
    sysclose(l.pool[victim].channel);
    l.pool.erase(l.pool.begin() + static_cast<long>(victim));
    refuse(l.dropped, now);
}

// A browser, whose request the listener has read, on a node of its own at
// once, or told that all are busy in its page.
void startweb(const options &o, listener &l, int sigfd, webcall &web)
{
    int64_t now = sysmonotonicms();
    if (callsfrom(l, hostof(web.peer)) >= o.peraddress) {
        webbusy(web, BUSY_TEXT);
        refuse(l.crowd, now);
        return;
    }
    unsigned node = freenode(l);
    int ours = -1;
    int pid = node == 0 ? -1 : spawn(o, l, sigfd, web.fd, web.peer, TRANSPORT_WEB, node, &web, ours);
    if (pid < 0) {
        webbusy(web, BUSY_TEXT);
        refuse(l.busy, now);
        return;
    }
    sysclose(web.fd);   // the caller's process holds it now: its close must be the last
    web.fd = -1;
    l.pids[node] = pid;
    l.addrs[node] = hostof(web.peer);
    l.channels[node] = ours;
    if (o.once)
        stoplistening(l);
}

unsigned silentnode(const listener &l);

// Any other caller in a process of its own, in the pool until it has
// logged in or spoken; then it asks for a node (frompool). When every node
// is held by a caller who has spoken, a telnet or RLogin caller is told so
// at once, with no process of its own; an SSH caller hears it once logged in.
void startcaller(const options &o, listener &l, int sigfd, int fd, const std::string &peer, transport how)
{
    int64_t now = sysmonotonicms();
    if (callsfrom(l, hostof(peer)) >= o.peraddress) {
        sysclose(fd);
        refuse(l.crowd, now);
        return;
    }
    if (how != TRANSPORT_SSH && freenode(l) == 0 && silentnode(l) == 0) {
        if (how == TRANSPORT_TELNET)
            syswritesome(fd, reinterpret_cast<const uint8_t *>(BUSY_TEXT), strlen(BUSY_TEXT));
        sysclose(fd);
        refuse(l.busy, now);
        return;
    }
    if (l.pool.size() >= o.maxstartups)
        dropstartup(l, now);
    int ours = -1;
    int pid = spawn(o, l, sigfd, fd, peer, how, 0, nullptr, ours);
    sysclose(fd);
    if (pid < 0) {
        refuse(l.busy, now);
        return;
    }
    l.pool.push_back({pid, ours, hostof(peer), false, false, false});
    assert(l.pool.size() <= o.maxstartups);
    if (o.once)
        stoplistening(l);
}

// Node n, free, goes to the connection u; false when u has gone meanwhile.
bool give(listener &l, const startup &u, unsigned n)
{
    assert(l.pids[n] == 0);
    if (!syssendmsg(u.channel, "node " + std::to_string(n), -1)) {
        sysclose(u.channel);
        return false;
    }
    l.pids[n] = u.pid;
    l.addrs[n] = u.host;
    l.channels[n] = u.channel;
    return true;
}

// A node held by a caller who has sent nothing and not yet promised to a
// waiter; 0 when none.
unsigned silentnode(const listener &l)
{
    for (unsigned n = 1; n < l.pids.size(); n++) {
        bool promised = false;
        for (const waiter &w : l.waiting)
            promised = promised || w.node == n;
        if (l.pids[n] != 0 && l.channels[n] >= 0 && !promised && nodesilent(l.nodes, n))
            return n;
    }
    return 0;
}

// What a connection in the pool says: it has spoken, or it wants a node.
// It gets the first free one; else, if it has spoken, the node of a caller
// who has not (who is hung up for it); else, silent, it is to ask once
// more (its first bytes may not have been read yet), and the second time
// it hears that all are busy and stays counted in the pool until it has
// gone.
void frompool(listener &l, size_t i)
{
    startup u = l.pool[i];
    std::string msg;
    int fd;
    for (long n; !u.leaving && (n = sysrecvmsg(u.channel, msg, fd)) != 0;) {
        if (fd >= 0)
            sysclose(fd);
        if (n > 0 && msg == "spoke") {
            l.pool[i].spoke = u.spoke = true;
            continue;
        }
        if (n < 0 || msg != "node") {
            l.pool[i].leaving = true;   // gone, or on its way out
            return;
        }
        unsigned node = freenode(l);
        if (node == 0 && u.spoke && (node = silentnode(l)) > 0) {
            syssendmsg(l.channels[node], "evict", -1);
            l.waiting.push_back({u, node});
        } else if (node > 0) {
            give(l, u, node);
        } else if (!u.spoke && !u.notyet) {
            syssendmsg(u.channel, "notyet", -1);
            l.pool[i].notyet = true;
            return;
        } else {
            syssendmsg(u.channel, "busy", -1);
            l.pool[i].leaving = true;
            refuse(l.busy, sysmonotonicms());
            return;
        }
        l.pool.erase(l.pool.begin() + static_cast<long>(i));
        return;
    }
}

// A caller is waiting on a listening socket; a browser's connection joins
// the web pool first.
void take(const options &o, listener &l, int sigfd, const listening &from, int64_t now)
{
    if (from.how == TRANSPORT_WEB) {
        webaccept(l.web, from.fd, now);
        return;
    }
    std::string peer;
    int fd = sysaccept(from.fd, peer);
    if (fd >= 0)
        startcaller(o, l, sigfd, fd, peer, from.how);
}

// The page's files: --web-root, else beside the program (the build tree),
// else where it is installed. The page must have its index.
bool loadsite(const options &o, websettings &site)
{
    const size_t MAXSITE = 32 << 20;
    std::string dir = o.webroot;
    if (dir.empty()) {
        std::string prog = sysprogramdir();
        dir = sysisfolder(prog + "/web") ? prog + "/web" : prog + "/../share/doorlisten/web";
    }
    std::vector<sysfile> files;
    if (!sysreadfolder(dir, MAXSITE, files))
        return false;
    for (sysfile &f : files)
        site.files.push_back({f.name, webtype(f.name), std::move(f.content)});
    bool index = false;
    for (const webfile &f : site.files)
        index = index || f.name == "index.html";
    if (!index) {
        syslogline("doorlisten: " + dir + " holds no index.html (tools/setup.sh installs the page)");
        return false;
    }
    site.origins = o.weborigins;
    site.trusted = o.proxytrusted;
    return true;
}

// The sysop's command, in a process of its own so that a slow one holds up
// no caller.
[[noreturn]] void answer(const options &o, listener &l, int fd)
{
    std::string line;
    int64_t deadline = sysmonotonicms() + CONTROLWAIT;
    uint8_t b;
    while (line.size() < CONTROL_LINEMAX) {
        waitfd w = {fd, true, false, false, false};
        syswait(&w, 1, deadline);
        long n = sysreadsome(fd, &b, 1);
        if (n < 0 || (n == 0 && sysmonotonicms() >= deadline))
            sysexit(1);
        if (n == 1 && b == '\n')
            break;
        if (n == 1)
            line += static_cast<char>(b);
    }
    controlrequest r;
    if (!controlparse(line, r)) {
        syswriteall(fd, "error: not a command\n");
        sysexit(1);
    }
    if (r.verb == CTL_WHO || r.verb == CTL_WHOJSON) {
        std::vector<nodeinfo> on;
        std::vector<std::string> codes;
        for (const doorentry &e : o.doors)
            codes.push_back(e.code);
        for (unsigned n = 1; n <= l.nodes.nodes; n++) {
            nodeinfo info;
            if (noderead(l.nodes, n, info))
                on.push_back(info);
        }
        syswriteall(fd, whotext(on, codes, sysclock(), r.verb == CTL_WHOJSON));
        sysexit(0);
    }
    if (r.node >= l.pids.size() || l.pids[r.node] == 0 || l.channels[r.node] < 0) {
        syswriteall(fd, "error: no caller on node " + std::to_string(r.node) + "\n");
        sysexit(1);
    }
    if (r.verb == CTL_KICK) {
        bool ok = syssendmsg(l.channels[r.node], "kick " + r.text, -1);
        syswriteall(fd, ok ? "ok\n" : "error: node " + std::to_string(r.node) + " has gone\n");
        sysexit(ok ? 0 : 1);
    }
    // The spy's connection goes to the session, which writes to it from now on.
    syswriteall(fd, "ok\n");
    syssendmsg(l.channels[r.node], "spy", fd);
    sysexit(0);
}

void control(const options &o, listener &l)
{
    std::string peer;
    int fd = sysaccept(l.control, peer);
    if (fd < 0)
        return;
    int pid = sysfork();
    if (pid == 0) {
        leavelistener(l, fd, true);
        answer(o, l, fd);
    }
    sysclose(fd);
}

void reap(listener &l)
{
    int code;
    for (int pid; (pid = sysreap(code)) > 0;) {
        for (unsigned n = 1; n < l.pids.size(); n++) {
            if (l.pids[n] != pid)
                continue;
            l.pids[n] = 0;
            nodeclear(l.nodes, n);
            if (l.channels[n] >= 0)
                sysclose(l.channels[n]);
            l.channels[n] = -1;
            l.lastcode = code;
            for (size_t i = 0; i < l.waiting.size(); i++) {
                if (l.waiting[i].node != n)
                    continue;
                give(l, l.waiting[i].u, n);
                l.waiting.erase(l.waiting.begin() + static_cast<long>(i));
                break;
            }
        }
        for (size_t i = 0; i < l.waiting.size(); i++) {
            if (l.waiting[i].u.pid != pid)
                continue;
            sysclose(l.waiting[i].u.channel);
            l.waiting.erase(l.waiting.begin() + static_cast<long>(i));
            l.lastcode = code;
            break;
        }
        for (size_t i = 0; i < l.pool.size(); i++) {
            if (l.pool[i].pid != pid)
                continue;
            sysclose(l.pool[i].channel);
            l.pool.erase(l.pool.begin() + static_cast<long>(i));
            l.lastcode = code;
            break;
        }
    }
}

void stop(listener &l)
{
    l.stopping = true;
    stoplistening(l);
    for (int pid : l.pids)
        if (pid != 0)
            systerminate(pid);
    for (const startup &u : l.pool)
        systerminate(u.pid);
    for (const waiter &w : l.waiting)
        systerminate(w.u.pid);
}

bool open(const options &o, listener &l, transport how, unsigned port, const char *what)
{
    for (const std::string &bind : o.binds) {
        unsigned bound;
        int fd = syslisten(bind, port, bound);
        if (fd < 0)
            return false;
        l.socks.push_back({fd, how});
        std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
        sysprint(std::string("Listening") + what + " on " + host + ":" + std::to_string(bound));
    }
    return true;
}

// Started as root, doorlisten holds the host key and its ports by now and
// gives root up before it reads a caller's byte, so that doors never can
// read the key. Otherwise it says once that they can.
bool giveuproot(const options &o)
{
    if (sysisroot() && !o.user.empty())
        return sysbecome(o.user);
    if (!o.user.empty()) {
        syslogline("doorlisten: --user needs doorlisten started as root");
        return false;
    }
    if (o.ssh && sysisroot())
        syslogline("doorlisten: running as root without --user: doors run as root and can read the SSH host key");
    else if (o.ssh)
        syslogline("doorlisten: running as an ordinary user: doors run as that user and can read the SSH host key "
                   "(start as root with --user NAME to keep it from them)");
    return true;
}

// Opens the listening sockets and serves until stopped; the exit code.
int serve(const options &o, listener &l, int sigfd)
{
    // The control socket first: once the port lines are out, the sysop's
    // commands work.
    if (o.statedirgiven && !o.once) {
        l.controlpath = o.statedir + "/control";
        if ((l.control = syscontrollisten(o.statedir, l.controlpath)) < 0)
            return 1;
    }
    std::string fingerprint;
    if (o.ssh && (l.host = sshhostload(o.statedir, fingerprint)) == nullptr)
        return 1;
    if (o.telnet && !open(o, l, TRANSPORT_TELNET, o.port, ""))
        return 1;
    if (o.ssh) {
        if (!open(o, l, TRANSPORT_SSH, o.sshport, " for SSH"))
            return 1;
        sysprint("SSH host key " + fingerprint);
    }
    if (o.rlogin && !open(o, l, TRANSPORT_RLOGIN, o.rloginport, " for RLogin"))
        return 1;
    if (o.web && (!loadsite(o, l.web.site) || !open(o, l, TRANSPORT_WEB, o.webport, " for web callers")))
        return 1;
    if (!giveuproot(o))
        return 1;
    for (;;) {
        std::vector<waitfd> w = {{sigfd, true, false, false, false}, {l.control, l.control >= 0, false, false, false}};
        for (const listening &s : l.socks)
            w.push_back({s.fd, s.fd >= 0, false, false, false});
        size_t poolat = w.size();
        w.resize(poolat + WEB_PENDMAX);
        size_t pool = webwaitset(l.web, w.data() + poolat, WEB_PENDMAX);
        w.resize(poolat + pool);
        size_t startat = w.size();
        for (const startup &u : l.pool)
            w.push_back({u.channel, !u.leaving, false, false, false});
        size_t starts = l.pool.size();
        int64_t deadline = webdeadline(l.web);
        for (const refusals *r : {&l.busy, &l.crowd, &l.dropped}) {
            int64_t due = refusalsdue(*r);
            if (deadline < 0 || (due >= 0 && due < deadline))
                deadline = due;
        }
        syswait(w.data(), w.size(), deadline);
        int64_t now = sysmonotonicms();
        writerefusals(l.busy, now);
        writerefusals(l.crowd, now);
        writerefusals(l.dropped, now);
        // Connections that have spoken get their nodes before any new one
        // may take a place in the pool, the oldest first.
        std::vector<int> asking;
        for (size_t i = 0; i < starts; i++)
            if (w[startat + i].readable)
                asking.push_back(l.pool[i].pid);
        for (int pid : asking)
            for (size_t i = 0; i < l.pool.size(); i++)
                if (l.pool[i].pid == pid) {
                    frompool(l, i);
                    break;
                }
        // The web pool next: a stop below clears it.
        std::vector<webcall> calls;
        webserve(l.web, w.data() + poolat, pool, now, calls);
        for (const webcall &c : calls)
            l.handing.push_back(c.fd);
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;)
                if (sig == SYSSIG_STOP)
                    stop(l);
            reap(l);
        }
        if (w[1].readable && l.control >= 0)
            control(o, l);
        for (webcall &c : calls) {
            if (anylistening(l))
                startweb(o, l, sigfd, c);
            else
                sysclose(c.fd);   // listening has stopped meanwhile
            l.handing.erase(l.handing.begin());
        }
        for (size_t i = 0; i < l.socks.size(); i++)
            if (w[i + 2].readable && l.socks[i].fd >= 0)
                take(o, l, sigfd, l.socks[i], now);
        if (!anylistening(l) && !anysession(l))
            return l.stopping ? 0 : l.lastcode;
    }
}

}   // namespace

int runlistener(const options &o)
{
    // Signals are taken from the start: a sysop's SIGTERM right after the
    // first lines must find them taken.
    int sigfd = syssignals();
    if (sigfd < 0)
        return 1;
    listener l;
    l.pids.assign(o.nodes + 1, 0);
    l.channels.assign(o.nodes + 1, -1);
    l.addrs.assign(o.nodes + 1, "");
    auto doors = static_cast<unsigned>(o.doors.size());
    void *mem = sysshared(nodetablesize(o.nodes, doors));
    if (mem == nullptr)
        return 1;
    l.nodes = nodetableat(mem, o.nodes, doors);
    int code = serve(o, l, sigfd);
    writerefusals(l.busy, sysmonotonicms(), true);
    writerefusals(l.crowd, sysmonotonicms(), true);
    writerefusals(l.dropped, sysmonotonicms(), true);
    stoplistening(l);
    sshhostfree(l.host);
    return code;
}

int runcontrol(int argc, const char *const *argv, const options &o)
{
    controlrequest r;
    std::string dir = o.statedirgiven ? o.statedir : "", why;
    if (!parsecontrolargs(argc, argv, r, dir, why)) {
        syslogline("doorlisten: " + why + "\n(doorlisten --help shows the usage)");
        return 2;
    }
    int fd = syscontrolconnect(dir + "/control");
    if (fd < 0 || !syswriteall(fd, controlline(r)))
        return 1;
    bool utf8 = r.verb == CTL_SPY && sysutf8locale();
    bool first = true;
    std::string pending;
    for (;;) {
        waitfd w = {fd, true, false, false, false};
        syswait(&w, 1, -1);
        uint8_t buf[CHUNK];
        long n = sysreadsome(fd, buf, sizeof buf);
        if (n < 0)
            break;
        std::string text(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
        if (first && r.verb != CTL_WHO && r.verb != CTL_WHOJSON) {
            // The answer's first line: "ok", or why not.
            pending += text;
            size_t eol = pending.find('\n');
            if (eol == std::string::npos)
                continue;
            std::string answer = pending.substr(0, eol);
            text = pending.substr(eol + 1);
            first = false;
            if (answer != "ok") {
                syslogline("doorlisten: " + answer.substr(answer.compare(0, 7, "error: ") == 0 ? 7 : 0));
                sysclose(fd);
                return 1;
            }
        }
        if (r.verb == CTL_SPY && utf8) {
            std::string u;
            cp437toutf8(reinterpret_cast<const uint8_t *>(text.data()), text.size(), u);
            text.swap(u);
        }
        if (!text.empty() && !sysout(text))
            break;
    }
    sysclose(fd);
    return 0;
}
