#include "server.h"

#include "dropfile.h"
#include "names.h"
#include "sys.h"
#include "sysssh.h"

#include <cstring>
#include <vector>

namespace {

const char *const BUSY_TEXT = "All nodes are busy, please call again later.\r\n";
const size_t CHUNK = 65536;

struct door {
    int pid;
    int port;       // our end of the socket pair, -1 once closed
    bool porteof;   // the door closed its end
};

void closeport(door &d)
{
    if (d.port >= 0)
        sysclose(d.port);
    d.port = -1;
}

// Reads what the door has written, up to what the session takes now.
void fromdoor(session &s, door &d, int64_t now)
{
    static uint8_t buf[CHUNK];
    while (d.port >= 0 && !d.porteof && sessionwantsdoor(s)) {
        long n = sysreadsome(d.port, buf, sizeof buf);
        if (n == 0)
            return;
        if (n < 0) {
            d.porteof = true;
            return;
        }
        sessiondoor(s, buf, static_cast<size_t>(n), now);
    }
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

// ---- the caller's line, either kind ----

long lineread(callerline &l, uint8_t *buf, size_t n)
{
    return l.ssh != nullptr ? sshread(l.ssh, buf, n) : sysreadsome(l.fd, buf, n);
}

long linewrite(callerline &l, const uint8_t *buf, size_t n)
{
    return l.ssh != nullptr ? sshwrite(l.ssh, buf, n) : syswritesome(l.fd, buf, n);
}

// Hangs up; an SSH channel carries the door's exit status when it has one.
void lineclose(callerline &l, const session &s)
{
    if (l.ssh != nullptr)
        sshclose(l.ssh, s.doorended ? s.doorstatus : -1);
    else
        sysclose(l.fd);
    l.ssh = nullptr;
    l.fd = -1;
}

// Carries out what the session asks for: signals, closing either side.
void act(session &s, door &d, callerline &caller, int64_t now)
{
    if (s.signal != DOORSIG_NONE) {
        syssignaldoor(d.pid, s.signal == DOORSIG_KILL);
        s.signal = DOORSIG_NONE;
    }
    if (s.closeport)
        closeport(d);
    if (caller.fd >= 0 && sessionhangupdue(s, now)) {
        lineclose(caller, s);
        if (!s.callergone)
            sessioncallergone(s, now);
        if (s.closeport)
            closeport(d);
    }
}

void callerio(session &s, callerline &caller, bool readable, bool writable, int64_t now)
{
    static uint8_t buf[CHUNK];
    if (readable) {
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

std::string logtext(const session &s, unsigned node, const callerline &l, int64_t now)
{
    const char *tt = s.tn.ttype[0] != '\0' ? s.tn.ttype : "-";
    std::string who = l.peer;
    if (!l.user.empty())
        who = l.user + "@" + who + " ssh";
    return systime() + " node " + std::to_string(node) + " " + who + " " + tt + " " + sessioncharsetname(s) + " " +
           std::to_string((now - s.started) / 1000) + "s exit " + std::to_string(s.doorstatus);
}

}   // namespace

int runsession(const options &o, callerline &caller, unsigned node, int sigfd)
{
    const std::string &peer = caller.peer;
    std::string name = caller.ssh != nullptr ? caller.user : safename(peer);
    int theirs;
    door d = {-1, -1, false};
    if (!syssocketpair(d.port, theirs))
        return 1;
    std::string dir, path;
    if (!o.dropdir.empty()) {
        dir = o.dropdir + "/node" + std::to_string(node);
        path = dir + "/DOOR32.SYS";
        unsigned minutes = o.timemin > 0 ? o.timemin : 1440;
        if (!syswritedropfile(dir, path, door32sys(theirs, "doorlisten", name, minutes, node)))
            return 1;
    }
    sessionconfig cfg = o.session;
    if (caller.ssh != nullptr) {
        cfg.telnet = false;   // the SSH channel carries the bytes as they are
        cfg.ttype = caller.term;
    }
    doorvalues v = {theirs, node, path, name, caller.cols, caller.rows, peer, o.doors[0].code};
    d.pid = sysstartdoor(doorcommand(o.doors[0].command, v), theirs, o.console);
    sysclose(theirs);
    session s;
    sessionbegin(s, cfg, sysmonotonicms());
    if (d.pid < 0)
        sessiondoorexit(s, 127, sysmonotonicms());
    while (!sessionfinished(s)) {
        int64_t now = sysmonotonicms();
        act(s, d, caller, now);
        if (sessionfinished(s))
            break;
        bool open = caller.fd >= 0;
        waitfd w[3] = {
            {sigfd, true, false, false, false},
            {caller.fd, open, open && !s.tocaller.empty(), false, false},
            {d.port, d.port >= 0 && !d.porteof && sessionwantsdoor(s), d.port >= 0 && !s.todoor.empty(), false, false},
        };
        // libssh may hold caller bytes it read while writing: no sleeping then.
        syswait(w, 3, caller.ssh != nullptr && sshpending(caller.ssh) ? 0 : sessiondeadline(s));
        now = sysmonotonicms();
        if (caller.ssh != nullptr && caller.fd >= 0)
            w[1].readable = true;
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;) {
                if (sig == SYSSIG_STOP)
                    sessionstop(s, now);
            }
            int code;
            for (int pid; (pid = sysreap(code)) > 0;) {
                if (pid != d.pid)
                    continue;
                fromdoor(s, d, now);   // its last words
                sessiondoorexit(s, code, now);
            }
        }
        if (w[1].readable)
            callerio(s, caller, true, false, now);
        if (w[2].readable)
            fromdoor(s, d, now);
        // Writing needs no poll first: a full socket takes nothing, and what
        // was just read goes out without another round through poll.
        if (caller.fd >= 0 && !s.callergone)
            callerio(s, caller, false, true, now);
        todoor(s, d);
        sessiontick(s, now);
    }
    if (caller.fd >= 0)
        lineclose(caller, s);
    closeport(d);
    if (!path.empty())
        sysremovedropfile(dir, path);
    syslogline(logtext(s, node, caller, sysmonotonicms()));
    return s.doorstatus;
}

namespace {

struct listener {
    int fd;      // telnet, -1 when not (or no longer) listening
    int sshfd;   // SSH, likewise
    sshhost *host;
    std::vector<int> nodes;   // the session process of each node (index 0 unused), 0 when free
    bool stopping;
    int lastcode;   // of the session that ended last
};

unsigned freenode(const listener &l)
{
    for (unsigned n = 1; n < l.nodes.size(); n++)
        if (l.nodes[n] == 0)
            return n;
    return 0;
}

bool anysession(const listener &l)
{
    for (int pid : l.nodes)
        if (pid != 0)
            return true;
    return false;
}

void stoplistening(listener &l)
{
    if (l.fd >= 0)
        sysclose(l.fd);
    if (l.sshfd >= 0)
        sysclose(l.sshfd);
    l.fd = l.sshfd = -1;
}

// The caller's session process: for SSH, the key exchange and the login
// happen here, so a slow or hostile client holds up no one else.
[[noreturn]] void callerprocess(const options &o, int fd, const std::string &peer, bool ssh, sshhost *host,
                                unsigned node, int sigfd)
{
    callerline line = {fd, nullptr, peer, "", "", 0, 0};
    if (ssh) {
        sshinfo info;
        sysstopends(true);
        line.ssh = sshaccept(host, fd, o.sshauthfile, info);
        sysstopends(false);
        if (line.ssh == nullptr) {
            syslogline(systime() + " node " + std::to_string(node) + " " + peer + " ssh refused: " + info.why);
            sysexit(1);
        }
        line.user = safename(info.user);
        line.term = safename(info.term);
        line.cols = info.cols;
        line.rows = info.rows;
    }
    sysexit(runsession(o, line, node, sigfd));
}

// A caller is waiting: a node of its own, or the busy line (SSH callers,
// before any key exchange, are just hung up).
void take(const options &o, listener &l, int sigfd, bool ssh)
{
    std::string peer;
    int caller = sysaccept(ssh ? l.sshfd : l.fd, peer);
    if (caller < 0)
        return;
    unsigned node = freenode(l);
    if (node == 0) {
        if (!ssh)
            syswritesome(caller, reinterpret_cast<const uint8_t *>(BUSY_TEXT), strlen(BUSY_TEXT));
        sysclose(caller);
        syslogline(systime() + " busy " + peer + (ssh ? " ssh" : ""));
        return;
    }
    int pid = sysfork();
    if (pid == 0) {
        int fd = l.fd, sshfd = l.sshfd;
        l.fd = l.sshfd = -1;
        if (fd >= 0)
            sysclose(fd);
        if (sshfd >= 0)
            sysclose(sshfd);
        callerprocess(o, caller, peer, ssh, l.host, node, sigfd);
    }
    sysclose(caller);
    if (pid < 0)
        return;
    l.nodes[node] = pid;
    if (o.once)
        stoplistening(l);
}

void reap(listener &l)
{
    int code;
    for (int pid; (pid = sysreap(code)) > 0;) {
        for (int &n : l.nodes)
            if (n == pid)
                n = 0;
        l.lastcode = code;
    }
}

void stop(listener &l)
{
    l.stopping = true;
    stoplistening(l);
    for (int pid : l.nodes)
        if (pid != 0)
            systerminate(pid);
}

// Opens the listening sockets and serves until stopped; the exit code.
int serve(const options &o, listener &l, int sigfd)
{
    const std::string &bind = o.binds[0];
    std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
    unsigned bound;
    std::string fingerprint;
    if (o.ssh && (l.host = sshhostload(o.statedir, fingerprint)) == nullptr)
        return 1;
    if (o.telnet) {
        if ((l.fd = syslisten(bind, o.port, bound)) < 0)
            return 1;
        sysprint("Listening on " + host + ":" + std::to_string(bound));
    }
    if (o.ssh) {
        if ((l.sshfd = syslisten(bind, o.sshport, bound)) < 0)
            return 1;
        sysprint("Listening for SSH on " + host + ":" + std::to_string(bound));
        sysprint("SSH host key " + fingerprint);
    }
    for (;;) {
        waitfd w[3] = {{sigfd, true, false, false, false},
                       {l.fd, l.fd >= 0, false, false, false},
                       {l.sshfd, l.sshfd >= 0, false, false, false}};
        syswait(w, 3, -1);
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;)
                if (sig == SYSSIG_STOP)
                    stop(l);
            reap(l);
        }
        if (w[1].readable && l.fd >= 0)
            take(o, l, sigfd, false);
        if (w[2].readable && l.sshfd >= 0)
            take(o, l, sigfd, true);
        if (l.fd < 0 && l.sshfd < 0 && !anysession(l))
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
    listener l = {-1, -1, nullptr, std::vector<int>(o.nodes + 1, 0), false, 0};
    int code = serve(o, l, sigfd);
    stoplistening(l);
    sshhostfree(l.host);
    return code;
}
