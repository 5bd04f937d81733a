/*
 * Holds the help text and turns argv into options on top of what a config file has already set.
 * parseoptions reads flags and options that take a value until "--" or the first word that does
 * not start with '-', takes the rest as the door's command, checks the doors, and then works out
 * whether telnet is on and converts the timeouts to milliseconds. configpath is a separate scan,
 * made earlier, that finds --config or --check-config so the file can be loaded before
 * parseoptions overrides it; for those two options parseoptions only skips the value. doorcommand
 * builds each door's argv when the door starts, by replacing the placeholders.
 */
#include "options.h"

#include "names.h"

#include <cassert>
#include <cstring>

const char *const HELP_TEXT =
    R"(NAME
    doorlisten - the door server: brings telnet, SSH and RLogin callers to doors

SYNOPSIS
    doorlisten [-p PORT] [-b ADDR] [-n NODES] [-1] [OPTIONS] -- COMMAND [ARG ...]
    doorlisten --fd N [OPTIONS] -- COMMAND [ARG ...]
    doorlisten --config FILE [OPTIONS]
    doorlisten --check-config FILE
    doorlisten who [--json] (--state-dir DIR | --config FILE)
    doorlisten spy N (--state-dir DIR | --config FILE)
    doorlisten kick N [TEXT] (--state-dir DIR | --config FILE)

DESCRIPTION
    Listens for telnet callers and runs COMMAND, the door, for each of them
    in a process of its own. The door gets one end of a socket pair as its
    port; doorlisten relays between that and the caller, speaks telnet,
    translates the keys of today's terminals into the serial-line dialect
    of doors (ESC [ A-D, ESC [ H, ESC [ K, ESC ESC, 8, 127) and shows code
    page 437 to callers whose terminal speaks UTF-8.

    With more than one door (from a config file), a caller without a door
    code first chooses one from a menu; an RLogin caller from a trusted
    board may name one as xtrn=CODE. A PROXY protocol header (v1 or v2) is
    believed from the config's trusted peers only.

    The port is printed on the first line of standard output. One line per
    caller goes to standard error when the call ends: time, node, address,
    transport, user, door code, terminal type, charset, seconds, and why it
    ended (hangup, door-exit N, idle, time-limit, stalled, shutdown, kicked,
    door-failed: first line of the door's errors, busy, refused: why).

    who lists the callers, one node a line (node, door, user, address,
    transport, connected since in UTC, idle seconds), or as JSON; spy shows
    node N's screen as the caller gets it (Ctrl+C ends the spy, not the
    call); kick tells the caller TEXT (default "You have been disconnected
    by the sysop.") and hangs up. They talk to the control socket in the
    state directory, which a config file or --state-dir opens.

OPTIONS
    --config FILE    read the settings and the doors from FILE (TOML; see the
                     sysop's guide); the options below override it
    --check-config FILE
                     only read FILE: "FILE: good, N doors", or the first
                     error as "FILE:LINE: what" and exit status 2
    -p PORT          telnet port to listen on (default 2323; 0 picks a free
                     one; with --ssh-port only when given)
    -b ADDR          IPv4 or IPv6 address to listen on (default 127.0.0.1)
    -n NODES         callers served at once (default 16); a caller beyond
                     that hears "All nodes are busy, please call again
                     later." and is hung up
    --per-address N  calls from one address at once (default 4); more
                     are hung up at once
    --max-startups N connections at once that have not yet logged in (SSH)
                     or sent a byte (telnet, RLogin) (default 10); they
                     hold no node; when full, a new one takes the place of
                     the oldest that has sent nothing yet (else the oldest)
    --login-grace S  seconds to log in (SSH) or send a first byte (default
                     30)
    -1               serve one caller, then exit with the door's status
    --ssh-port PORT  also (or, without -p, only) take SSH callers there;
                     nodes, limits, keys and charset as for telnet
    --web-port PORT  also (or, without -p, only) serve the terminal page on
                     this port (HTTP) and take its callers (WebSocket);
                     TLS comes from a reverse proxy in front
    --web-root DIR   the page's files (default: those installed with
                     doorlisten)
    --user NAME      started as root: read the SSH host key and bind the
                     ports, then run as NAME for good (doors too, so they
                     cannot read the key)
    --state-dir DIR  where the SSH host key is made at first start and kept,
                     and the control socket of who, spy and kick
                     (default /var/lib/doorlisten)
    --ssh-auth A     open (default: every user name, any or no password) or
                     file:PATH, lines "user:password-hash" (crypt(3)) or
                     "user:ssh-ed25519 KEY"; 3 attempts, 30 s to log in
    --fd N           serve the caller already connected on descriptor N
                     (from a BBS), then exit with the door's status
    --no-negotiate   with --fd: send no telnet offers of our own
    --raw            no telnet: the caller's bytes are keys as they are
    --charset C      auto (default), cp437 or utf8; auto takes UTF-8 for
                     every terminal type but BBS terminals (ANSI, ANSI-BBS,
                     PC-ANSI, SYNCTERM, NETRUNNER, QODEM, MTERM, ...), and
                     code page 437 when no type comes within 1 s
    -u               the same as --charset utf8
    --esc-wait MS    a lone ESC is sent as ESC ESC after MS ms (default 50)
    --keep-del       byte 127 stays 127 (default: it becomes Backspace, 8)
    --dropdir DIR    write DIR/node<N>/DOOR32.SYS for each door
    --idle MIN       hang up a caller who types nothing for MIN minutes
    --time-limit MIN hang up a caller after MIN minutes
    --console        the door keeps the sysop's terminal as standard input,
                     output and error (for MIXED mode); otherwise its input
                     is /dev/null and its output goes to the log
    -h, --help       this text

COMMAND
    The words after --. {fd} is replaced by the door's port descriptor,
    {node} by the node number (from 1), {dropfile} by the path of the
    DOOR32.SYS file, {user} by the RLogin or SSH user name (guest for
    telnet), {cols} and {rows} by the window size (NAWS, RLogin's or SSH's;
    0 when not told), {addr} by the caller's address (the PROXY header's
    where believed) and {door} by the door's code. A door without a
    directory in the config runs where doorlisten was started.
    Without any of them, the descriptor is appended.

SIGNALS
    SIGTERM and SIGINT stop listening, tell every caller "The system is
    going down.", send the doors SIGHUP (SIGKILL 5 s later) and exit when
    they have ended.

EXIT STATUS
    0 after SIGTERM, the door's status with -1 and --fd (128 + signal when
    it was killed), 1 on a failure to listen, 2 on a usage error.
)";

namespace {

// A decimal number within [lo, hi] from the whole text.
bool number(const char *text, unsigned long lo, unsigned long hi, unsigned long &v)
{
    // The first character must be a digit, so empty text, a sign and spaces are rejected. The
    // check against hi after each digit stops the value before it can grow far. "65536" with hi
    // 65535 fails at its last digit, "0" with lo 1 fails at the end, and "007" reads as 7.
    if (*text < '0' || *text > '9')
        return false;
    v = 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9')
            return false;
        v = v * 10 + static_cast<unsigned long>(*text - '0');
        if (v > hi)
            return false;
    }
    return v >= lo;
}

// The order here matches the values array in doorcommand; entry 0, {fd}, is the value appended
// when no placeholder appears in the command.
const char *const PLACEHOLDERS[] = {"{fd}", "{node}", "{dropfile}", "{user}", "{cols}", "{rows}", "{addr}", "{door}"};
const size_t NPLACEHOLDERS = sizeof PLACEHOLDERS / sizeof PLACEHOLDERS[0];

}   // namespace

optresult parseoptions(int argc, const char *const *argv, options &o, std::string &why)
{
    // When the loop ends, i points at the first word of the door's command.
    int i = 1;
    bool portgiven = false, bindgiven = false;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        // The first word that is empty or does not start with '-' ends the options; it and every
        // word after it become the command.
        if (a.empty() || a[0] != '-')
            break;   // the command, without "--"
        if (a == "-h" || a == "--help")
            return OPT_HELP;
        bool flag = true;
        if (a == "-1")
            o.once = true;
        else if (a == "-u")
            o.session.charset = CHARSET_UTF8;
        else if (a == "--raw")
            o.session.telnet = false;
        else if (a == "--keep-del")
            o.session.keepdel = true;
        else if (a == "--console")
            o.console = true;
        else if (a == "--no-negotiate")
            o.session.negotiate = false;
        else
            flag = false;
        // Everything that is not one of the flags above takes the next argument as its value, even
        // an unknown option, which is rejected only after its value is read.
        if (flag)
            continue;
        // The value is the next argument whatever it looks like: "-p --raw" fails as a bad value
        // for -p, while "--user -x" takes "-x" as the user name.
        if (i + 1 >= argc) {
            why = a + " needs a value";
            return OPT_BAD;
        }
        const char *v = argv[++i];
        unsigned long n = 0;
        bool ok = true;
        if (a == "-p") {
            ok = number(v, 0, 65535, n);
            o.port = static_cast<unsigned>(n);
            portgiven = true;
        } else if (a == "--ssh-port") {
            ok = number(v, 0, 65535, n);
            o.sshport = static_cast<unsigned>(n);
            // Giving an SSH or web port also turns that listener on; port 0 is accepted, and the
            // help says it picks a free port.
            o.ssh = true;
        } else if (a == "--web-port") {
            ok = number(v, 0, 65535, n);
            o.webport = static_cast<unsigned>(n);
            o.web = true;
        } else if (a == "--web-root") {
            o.webroot = v;
            ok = !o.webroot.empty();
        } else if (a == "--user") {
            o.user = v;
            ok = !o.user.empty();
        } else if (a == "--state-dir") {
            o.statedir = v;
            o.statedirgiven = true;
            ok = !o.statedir.empty();
        } else if (a == "--ssh-auth") {
            std::string m = v;
            // "file:" with nothing after it is rejected; "open" leaves sshauthfile empty, which
            // means open to everyone.
            ok = m == "open" || (m.compare(0, 5, "file:") == 0 && m.size() > 5);
            o.sshauthfile = ok && m != "open" ? m.substr(5) : "";
        } else if (a == "-b") {
            // The first -b replaces the config's addresses, more add to it.
            if (!bindgiven)
                o.binds.clear();
            // bindgiven is local to this call, so the first -b throws away the default or config
            // addresses and each -b after it adds one more.
            bindgiven = true;
            o.binds.push_back(v);
        } else if (a == "--config" || a == "--check-config") {
            // read before the rest (configpath)
        } else if (a == "-n") {
            ok = number(v, 1, 10000, n);
            o.nodes = static_cast<unsigned>(n);
        } else if (a == "--per-address") {
            ok = number(v, 1, 10000, n);
            o.peraddress = static_cast<unsigned>(n);
        } else if (a == "--max-startups") {
            ok = number(v, 1, STARTUPS_MAX, n);
            o.maxstartups = static_cast<unsigned>(n);
        } else if (a == "--login-grace") {
            ok = number(v, 1, 3600, n);
            // Seconds are stored as milliseconds: 30 becomes 30000.
            o.logingrace = static_cast<int64_t>(n) * 1000;
        } else if (a == "--fd") {
            ok = number(v, 0, 1000000, n);
            o.fd = static_cast<int>(n);
        } else if (a == "--charset") {
            std::string c = v;
            ok = c == "auto" || c == "cp437" || c == "utf8";
            // An unknown charset maps to CHARSET_AUTO, but ok is false, so OPT_BAD is returned
            // before that value matters.
            o.session.charset = c == "utf8" ? CHARSET_UTF8 : c == "cp437" ? CHARSET_CP437 : CHARSET_AUTO;
        } else if (a == "--esc-wait") {
            ok = number(v, 0, 10000, n);
            o.session.escwait = static_cast<int64_t>(n);
        } else if (a == "--dropdir") {
            o.dropdir = v;
            ok = !o.dropdir.empty();
        } else if (a == "--idle" || a == "--time-limit") {
            ok = number(v, 1, 100000, n);
            (a == "--idle" ? o.idlemin : o.timemin) = static_cast<unsigned>(n);
        } else {
            why = "unknown option " + a;
            return OPT_BAD;
        }
        if (!ok) {
            why = "bad value for " + a + ": " + v;
            return OPT_BAD;
        }
    }
    // Every word from here on belongs to the command, including words that start with '-'.
    for (; i < argc; i++)
        o.command.push_back(argv[i]);
    // A command on the command line replaces any doors from the config with a single door whose
    // code and name are "door" and which has no directory.
    if (!o.command.empty()) {
        // A door on the command line replaces the config's doors; it runs
        // where doorlisten was started.
        doorentry d;
        d.code = d.name = "door";
        d.command = o.command;
        o.doors = {d};
    }
    if (o.doors.empty()) {
        why = "no door command";
        return OPT_BAD;
    }
    // Every door is checked, including those from the config: a {dropfile} placeholder without
    // --dropdir would leave the door no path to use.
    for (const doorentry &d : o.doors) {
        if (usesdropfile(d.command) && o.dropdir.empty()) {
            why = "{dropfile} needs --dropdir";
            return OPT_BAD;
        }
    }
    // Without a config, telnet is on unless --ssh-port or --web-port is given without -p:
    // "--ssh-port 22" alone turns telnet off, and adding "-p 23" turns it back on. With a config,
    // the config's setting stands unless -p turns telnet on.
    o.telnet = o.config.empty() ? !(o.ssh || o.web) || portgiven : o.telnet || portgiven;
    if ((o.ssh || o.web) && o.fd >= 0) {
        why = std::string(o.ssh ? "--ssh-port" : "--web-port") + " and --fd do not go together";
        return OPT_BAD;
    }
    // Minutes become milliseconds, so 5 gives 300000; 0, the default, stays 0.
    o.session.idle = static_cast<int64_t>(o.idlemin) * 60000;
    o.session.timelimit = static_cast<int64_t>(o.timemin) * 60000;
    return OPT_RUN;
}

std::vector<std::string> doorcommand(const std::vector<std::string> &command, const doorvalues &v)
{
    // The user name must already have been passed through safename, because it goes into the
    // door's arguments unchanged.
    assert(safename(v.user) == v.user);
    const std::string values[NPLACEHOLDERS] = {std::to_string(v.fd),   std::to_string(v.node), v.dropfile, v.user,
                                               std::to_string(v.cols), std::to_string(v.rows), v.addr,     v.door};
    std::vector<std::string> out;
    bool any = false;
    // word is a copy, so each replacement edits the copy that goes into out and leaves command
    // untouched.
    for (std::string word : command) {
        for (size_t p = 0; p < NPLACEHOLDERS; p++) {
            const std::string name = PLACEHOLDERS[p];
            // The next search starts after the inserted value, so a value that contains the
            // placeholder's own name is not expanded again and the loop ends. For example,
            // "{node}-{node}" with node 3 becomes "3-3".
            for (size_t at = word.find(name); at != std::string::npos; at = word.find(name, at + values[p].size())) {
                word.replace(at, name.size(), values[p]);
                any = true;
            }
        }
        out.push_back(word);
    }
    // any is set only when some placeholder was found; with none, the descriptor becomes the last
    // argument, so ["door.sh"] with fd 5 becomes ["door.sh", "5"].
    if (!any)
        out.push_back(values[0]);
    return out;
}

std::string configpath(int argc, const char *const *argv, bool &checkonly)
{
    std::string path;
    checkonly = false;
    // The bound i + 1 < argc means a --config with no value after it is ignored. If the option
    // appears more than once, the last path wins, and checkonly is set if any of them is
    // --check-config.
    for (int i = 1; i + 1 < argc; i++) {
        std::string a = argv[i];
        if (a == "--")
            break;
        if (a == "--config" || a == "--check-config") {
            path = argv[i + 1];
            checkonly = checkonly || a == "--check-config";
        }
    }
    return path;
}

const char *transportname(transport t)
{
    switch (t) {
    case TRANSPORT_TELNET: return "telnet";
    case TRANSPORT_SSH: return "ssh";
    case TRANSPORT_RLOGIN: return "rlogin";
    case TRANSPORT_WEB: return "web";
    }
    // Reached only for a value outside the four enumerators, such as a transport byte converted
    // back from a row of the node table.
    return "?";
}

bool usesdropfile(const std::vector<std::string> &command)
{
    for (const std::string &w : command)
        if (w.find("{dropfile}") != std::string::npos)
            return true;
    return false;
}
