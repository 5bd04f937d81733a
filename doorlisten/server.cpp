#include "server.h"

#include "dropfile.h"
#include "sys.h"

#include <cstring>
#include <vector>

namespace {

const char *const BUSY_TEXT = "All nodes are busy, please call again later.\r\n";
const size_t CHUNK = 65536;

struct door {
    int pid;
    int port;        // our end of the socket pair, -1 once closed
    bool porteof;    // the door closed its end
};

void closeport(door &d) {
    if (d.port >= 0) sysclose(d.port);
    d.port = -1;
}

// Reads what the door has written, up to what the session takes now.
void fromdoor(session &s, door &d, int64_t now) {
    static uint8_t buf[CHUNK];
    while (d.port >= 0 && !d.porteof && sessionwantsdoor(s)) {
        long n = sysread(d.port, buf, sizeof buf);
        if (n == 0) return;
        if (n < 0) {
            d.porteof = true;
            return;
        }
        sessiondoor(s, buf, static_cast<size_t>(n), now);
    }
}

void todoor(session &s, door &d) {
    if (d.port < 0 || s.todoor.empty()) return;
    long n = syswrite(d.port, reinterpret_cast<const uint8_t *>(s.todoor.data()), s.todoor.size());
    if (n < 0) s.todoor.clear();  // the door no longer reads: its keys are lost
    else s.todoor.erase(0, static_cast<size_t>(n));
}

// Carries out what the session asks for: signals, closing either side.
void act(session &s, door &d, int &caller, int64_t now) {
    if (s.signal != DOORSIG_NONE) {
        syssignaldoor(d.pid, s.signal);
        s.signal = DOORSIG_NONE;
    }
    if (s.closeport) closeport(d);
    if (caller >= 0 && sessionhangupdue(s, now)) {
        sysclose(caller);
        caller = -1;
        if (!s.callergone) sessioncallergone(s, now);
        if (s.closeport) closeport(d);
    }
}

void callerio(session &s, int caller, bool readable, bool writable, int64_t now) {
    static uint8_t buf[CHUNK];
    if (readable) {
        long n = sysread(caller, buf, sizeof buf);
        if (n < 0) {
            sessioncallergone(s, now);
            return;
        }
        sessioncaller(s, buf, static_cast<size_t>(n), now);
    }
    if (writable && !s.tocaller.empty()) {
        long n = syswrite(caller, reinterpret_cast<const uint8_t *>(s.tocaller.data()),
                          s.tocaller.size());
        if (n < 0) sessioncallergone(s, now);
        else if (n > 0) sessionwrote(s, static_cast<size_t>(n), now);
    }
}

std::string logtext(const session &s, unsigned node, const std::string &peer, int64_t now) {
    const char *tt = s.tn.ttype[0] != '\0' ? s.tn.ttype : "-";
    return systime() + " node " + std::to_string(node) + " " + peer + " " + tt + " " +
           sessioncharsetname(s) + " " + std::to_string((now - s.started) / 1000) + "s exit " +
           std::to_string(s.doorstatus);
}

}  // namespace

int runsession(const options &o, int caller, const std::string &peer, unsigned node, int sigfd) {
    int theirs;
    door d = {-1, -1, false};
    if (!syssocketpair(d.port, theirs)) return 1;
    std::string dir, path;
    if (!o.dropdir.empty()) {
        dir = o.dropdir + "/node" + std::to_string(node);
        path = dir + "/DOOR32.SYS";
        unsigned minutes = o.timemin > 0 ? o.timemin : 1440;
        if (!syswritedropfile(dir, path, door32sys(theirs, "doorlisten", peer, minutes, node)))
            return 1;
    }
    d.pid = sysstartdoor(doorcommand(o.command, theirs, node, path), theirs, o.console);
    sysclose(theirs);
    session s;
    sessionbegin(s, o.session, sysnow());
    if (d.pid < 0) sessiondoorexit(s, 127, sysnow());
    while (!sessionfinished(s)) {
        int64_t now = sysnow();
        act(s, d, caller, now);
        if (sessionfinished(s)) break;
        waitfd w[3] = {
            {sigfd, true, false, false, false},
            {caller, caller >= 0, caller >= 0 && !s.tocaller.empty(), false, false},
            {d.port, d.port >= 0 && !d.porteof && sessionwantsdoor(s),
             d.port >= 0 && !s.todoor.empty(), false, false},
        };
        syswait(w, 3, sessiondeadline(s));
        now = sysnow();
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;) {
                if (sig == SYSSIG_STOP) sessionstop(s, now);
            }
            int code;
            for (int pid; (pid = sysreap(code)) > 0;) {
                if (pid != d.pid) continue;
                fromdoor(s, d, now);  // its last words
                sessiondoorexit(s, code, now);
            }
        }
        if (w[1].readable) callerio(s, caller, true, false, now);
        if (w[2].readable) fromdoor(s, d, now);
        // Writing needs no poll first: a full socket takes nothing, and what
        // was just read goes out without another round through poll.
        if (caller >= 0 && !s.callergone) callerio(s, caller, false, true, now);
        todoor(s, d);
        sessiontick(s, now);
    }
    if (caller >= 0) sysclose(caller);
    closeport(d);
    if (!path.empty()) sysremovedropfile(dir, path);
    syslogline(logtext(s, node, peer, sysnow()));
    return s.doorstatus;
}

namespace {

struct listener {
    int fd;
    std::vector<int> nodes;  // the session process of each node (index 0 unused), 0 when free
    bool stopping;
    int lastcode;            // of the session that ended last
};

unsigned freenode(const listener &l) {
    for (unsigned n = 1; n < l.nodes.size(); n++)
        if (l.nodes[n] == 0) return n;
    return 0;
}

bool anysession(const listener &l) {
    for (int pid : l.nodes)
        if (pid != 0) return true;
    return false;
}

void stoplistening(listener &l) {
    if (l.fd >= 0) sysclose(l.fd);
    l.fd = -1;
}

// A caller is waiting: a node of its own, or the busy line.
void take(const options &o, listener &l, int sigfd) {
    std::string peer;
    int caller = sysaccept(l.fd, peer);
    if (caller < 0) return;
    unsigned node = freenode(l);
    if (node == 0) {
        syswrite(caller, reinterpret_cast<const uint8_t *>(BUSY_TEXT), strlen(BUSY_TEXT));
        sysclose(caller);
        syslogline(systime() + " busy " + peer);
        return;
    }
    int pid = sysfork();
    if (pid == 0) {
        stoplistening(l);
        sysexit(runsession(o, caller, peer, node, sigfd));
    }
    sysclose(caller);
    if (pid < 0) return;
    l.nodes[node] = pid;
    if (o.once) stoplistening(l);
}

void reap(listener &l) {
    int code;
    for (int pid; (pid = sysreap(code)) > 0;) {
        for (int &n : l.nodes)
            if (n == pid) n = 0;
        l.lastcode = code;
    }
}

void stop(listener &l) {
    l.stopping = true;
    stoplistening(l);
    for (int pid : l.nodes)
        if (pid != 0) systerminate(pid);
}

}  // namespace

int runlistener(const options &o) {
    unsigned bound;
    listener l = {syslisten(o.bind, o.port, bound), std::vector<int>(o.nodes + 1, 0), false, 0};
    if (l.fd < 0) return 1;
    int sigfd = syssignals();
    if (sigfd < 0) return 1;
    std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    sysprint("Listening on " + host + ":" + std::to_string(bound));
    for (;;) {
        waitfd w[2] = {{sigfd, true, false, false, false}, {l.fd, l.fd >= 0, false, false, false}};
        syswait(w, 2, -1);
        if (w[0].readable) {
            for (syssig sig; (sig = sysreadsignal(sigfd)) != SYSSIG_NONE;)
                if (sig == SYSSIG_STOP) stop(l);
            reap(l);
        }
        if (w[1].readable && l.fd >= 0) take(o, l, sigfd);
        if (l.fd < 0 && !anysession(l)) return l.stopping ? 0 : l.lastcode;
    }
}
