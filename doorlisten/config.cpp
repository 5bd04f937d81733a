/*
 * Turns the config file's TOML text into options. loadconfig parses with toml++ and checks every
 * top-level section and key against SECTIONS, with doors checked against DOORKEYS. It then fills
 * the server settings, the listeners and the doors, in that order, so a door's {dropfile} check
 * sees drop_dir. A reader carries the file path, used for relative paths and messages, and keeps
 * only the first error. Every helper returns false through fail, and each ok && chain stops
 * parsing at that failure. Values are checked for kind, range and form before they are stored.
 */
#include "config.h"

#include "netaddr.h"

#include <toml++/toml.h>

#include <cstdint>
#include <set>

namespace {

// One section's known keys; anything else is a typo worth a line number.
struct section {
    const char *name;
    std::set<std::string> keys;
};
// door is absent here: it is an array of tables and is handled on its own in loadconfig.
const section SECTIONS[] = {
    {"server",
     {"address", "nodes", "state_dir", "drop_dir", "idle", "time_limit", "charset", "user", "per_address",
      "max_startups", "login_grace"}},
    {"telnet", {"port"}},
    {"ssh", {"port", "auth"}},
    {"rlogin", {"port", "trusted"}},
    {"proxy", {"trusted"}},
    {"web", {"port", "origins"}},
};
const std::set<std::string> DOORKEYS = {"code", "name", "command", "directory", "nodes"};

struct reader {
    std::string path;
    std::string why;   // the first error

    // Always returns false, so callers can write return r.fail(...) or ok = r.fail(...). The line
    // is where the offending node starts, and a later error never replaces the first.
    bool fail(const toml::source_region &at, const std::string &what)
    {
        if (why.empty())
            why = path + ":" + std::to_string(at.begin.line) + ": " + what;
        return false;
    }
};

// lo and hi are inclusive, and every caller passes lo of 0 or 1, so the cast keeps the value. A
// float such as 3.0 or a text is refused like an out-of-range integer: nodes = 0 gives "nodes must
// be a whole number from 1 to 10000".
bool number(reader &r, const toml::node &n, const std::string &name, int64_t lo, int64_t hi, unsigned &out)
{
    const auto *v = n.as_integer();
    if (v == nullptr || v->get() < lo || v->get() > hi)
        return r.fail(n.source(),
                      name + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    out = static_cast<unsigned>(v->get());
    return true;
}

bool text(reader &r, const toml::node &n, const std::string &name, std::string &out)
{
    const auto *v = n.as_string();
    if (v == nullptr || v->get().empty())
        return r.fail(n.source(), name + " must be a text in quotes, not empty");
    out = v->get();
    return true;
}

// A path; a relative one counts from the config file's folder.
bool pathof(reader &r, const toml::node &n, const std::string &name, std::string &out)
{
    // text has refused an empty string, so out[0] exists. With the config at /etc/d/x.toml,
    // "doors/x" becomes "/etc/d/doors/x".
    if (!text(r, n, name, out))
        return false;
    if (out[0] != '/')
        out = folderof(r.path) + "/" + out;
    return true;
}

// A text or a list of texts (for "address", which may be either).
bool texts(reader &r, const toml::node &n, const std::string &name, bool single, std::vector<std::string> &out)
{
    out.clear();
    // With single, a bare text counts as a one-element list; otherwise only an array is taken, and
    // an empty array passes here.
    if (single && n.is_string()) {
        out.push_back(n.as_string()->get());
        return true;
    }
    const auto *a = n.as_array();
    if (a == nullptr)
        return r.fail(n.source(), name + " must be a list of texts, like [\"127.0.0.1\"]");
    for (const toml::node &e : *a) {
        if (!e.is_string())
            return r.fail(e.source(), name + " must be a list of texts, like [\"127.0.0.1\"]");
        out.push_back(e.as_string()->get());
    }
    return true;
}

bool addresses(reader &r, const toml::node &n, const std::string &name, bool single, std::vector<std::string> &out)
{
    if (!texts(r, n, name, single, out))
        return false;
    // Only an empty array reaches this, so address = [] is refused while trusted = [] gives an
    // empty list.
    if (single && out.empty())
        return r.fail(n.source(), name + " names no address");
    for (const std::string &a : out) {
        ipaddr ip;
        if (!ipparse(a, ip))
            return r.fail(n.source(), name + ": \"" + a + "\" is not an IPv4 or IPv6 address");
    }
    return true;
}

// Web origins as a browser sends them: scheme and host, no path.
bool origins(reader &r, const toml::node &n, std::vector<std::string> &out)
{
    const char *form = "origins must be a list like [\"https://bbs.example.org\"]";
    if (!texts(r, n, "origins", true, out))
        return false;
    for (const std::string &o : out) {
        size_t host = o.compare(0, 7, "http://") == 0 ? 7 : o.compare(0, 8, "https://") == 0 ? 8 : 0;
        if (host == 0 || o.size() == host || o.find('/', host) != std::string::npos)
            return r.fail(n.source(), form);
    }
    return true;
}

bool knownkeys(reader &r, const toml::table &t, const std::set<std::string> &keys, const std::string &where)
{
    // Stops at the first key not in keys.
    for (const auto &kv : t) {
        std::string k(kv.first.str());
        if (keys.count(k) == 0)
            return r.fail(kv.second.source(), "unknown setting " + k + " in " + where);
    }
    return true;
}

bool server(reader &r, const toml::table &t, options &o)
{
    // Once ok is false, later settings are neither read nor stored.
    bool ok = true;
    if (const toml::node *n = t.get("address"))
        ok = ok && addresses(r, *n, "address", true, o.binds);
    if (const toml::node *n = t.get("nodes"))
        ok = ok && number(r, *n, "nodes", 1, 10000, o.nodes);
    if (const toml::node *n = t.get("state_dir"))
        ok = ok && pathof(r, *n, "state_dir", o.statedir);
    if (const toml::node *n = t.get("drop_dir"))
        ok = ok && pathof(r, *n, "drop_dir", o.dropdir);
    if (const toml::node *n = t.get("idle"))
        ok = ok && number(r, *n, "idle", 0, 100000, o.idlemin);
    if (const toml::node *n = t.get("time_limit"))
        ok = ok && number(r, *n, "time_limit", 0, 100000, o.timemin);
    if (const toml::node *n = t.get("user"))
        ok = ok && text(r, *n, "user", o.user);
    if (const toml::node *n = t.get("per_address"))
        ok = ok && number(r, *n, "per_address", 1, 10000, o.peraddress);
    if (const toml::node *n = t.get("max_startups"))
        ok = ok && number(r, *n, "max_startups", 1, STARTUPS_MAX, o.maxstartups);
    if (const toml::node *n = t.get("login_grace")) {
        unsigned secs = 0;
        ok = ok && number(r, *n, "login_grace", 1, 3600, secs);
        // Seconds become milliseconds: 30 gives 30000.
        o.logingrace = static_cast<int64_t>(secs) * 1000;
    }
    if (const toml::node *n = t.get("charset")) {
        std::string c;
        ok = ok && text(r, *n, "charset", c);
        if (ok && c != "auto" && c != "cp437" && c != "utf8")
            ok = r.fail(n->source(), "charset must be \"auto\", \"cp437\" or \"utf8\"");
        // Only the three words are accepted; anything else has already failed above.
        o.session.charset = c == "utf8" ? CHARSET_UTF8 : c == "cp437" ? CHARSET_CP437 : CHARSET_AUTO;
    }
    return ok;
}

bool listeners(reader &r, const toml::table &root, options &o)
{
    bool ok = true;
    // A section's presence alone turns its listener on, even an empty [telnet]. All four are
    // cleared first, so only the file's sections count.
    o.telnet = o.ssh = o.rlogin = o.web = false;
    if (const toml::table *t = root["telnet"].as_table()) {
        o.telnet = true;
        if (const toml::node *n = t->get("port"))
            ok = ok && number(r, *n, "port", 0, 65535, o.port);
    }
    if (const toml::table *t = root["ssh"].as_table()) {
        o.ssh = true;
        if (const toml::node *n = t->get("port"))
            ok = ok && number(r, *n, "port", 0, 65535, o.sshport);
        if (const toml::node *n = t->get("auth")) {
            std::string a;
            ok = ok && text(r, *n, "auth", a);
            // The value must be "open" or "file:" with a non-empty path; "file:" alone is refused.
            if (ok && a != "open" && (a.compare(0, 5, "file:") != 0 || a.size() == 5))
                ok = r.fail(n->source(), "auth must be \"open\" or \"file:PATH\"");
            if (ok && a != "open") {
                o.sshauthfile = a.substr(5);
                // The path is longer than "file:", so index 0 exists; a relative path counts from
                // the config's folder, as in pathof.
                if (o.sshauthfile[0] != '/')
                    o.sshauthfile = folderof(r.path) + "/" + o.sshauthfile;
            }
        }
    }
    if (const toml::table *t = root["rlogin"].as_table()) {
        o.rlogin = true;
        if (const toml::node *n = t->get("port"))
            ok = ok && number(r, *n, "port", 0, 65535, o.rloginport);
        if (const toml::node *n = t->get("trusted"))
            ok = ok && addresses(r, *n, "trusted", false, o.rlogintrusted);
    }
    if (const toml::table *t = root["web"].as_table()) {
        o.web = true;
        if (const toml::node *n = t->get("port"))
            ok = ok && number(r, *n, "port", 0, 65535, o.webport);
        if (const toml::node *n = t->get("origins"))
            ok = ok && origins(r, *n, o.weborigins);
    }
    // [proxy] enables no listener; it only fills the trusted list.
    if (const toml::table *t = root["proxy"].as_table()) {
        if (const toml::node *n = t->get("trusted"))
            ok = ok && addresses(r, *n, "trusted", false, o.proxytrusted);
    }
    return ok;
}

bool goodcode(const std::string &c)
{
    // The code must be 1 to DOOR_CODEMAX characters, each from A-Z, a-z, 0-9, "_" or "-".
    if (c.empty() || c.size() > DOOR_CODEMAX)
        return false;
    for (char ch : c) {
        bool ok =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Reads one [[door]]. Its directory defaults to the config's folder and its name to its code. A
// code already used by an earlier door fails, so the first one keeps it.
bool door(reader &r, const toml::table &t, options &o)
{
    if (!knownkeys(r, t, DOORKEYS, "[[door]]"))
        return false;
    doorentry d;
    d.directory = folderof(r.path);
    const toml::node *code = t.get("code");
    if (code == nullptr)
        return r.fail(t.source(), "a [[door]] needs a code");
    if (!text(r, *code, "code", d.code))
        return false;
    if (!goodcode(d.code))
        return r.fail(code->source(), "code must be 1 to 16 letters, digits, \"_\" or \"-\"");
    for (const doorentry &other : o.doors)
        if (other.code == d.code)
            return r.fail(code->source(), "a second door with the code " + d.code);
    d.name = d.code;
    if (const toml::node *n = t.get("name"); n != nullptr && !text(r, *n, "name", d.name))
        return false;
    const toml::node *command = t.get("command");
    if (command == nullptr)
        return r.fail(t.source(), "the door " + d.code + " needs a command");
    // single is false: command must be a list whose first element names the program.
    if (!texts(r, *command, "command", false, d.command))
        return false;
    if (d.command.empty() || d.command[0].empty())
        return r.fail(command->source(), "command must name the program first");
    if (const toml::node *n = t.get("directory"); n != nullptr && !pathof(r, *n, "directory", d.directory))
        return false;
    if (const toml::node *n = t.get("nodes"); n != nullptr && !number(r, *n, "nodes", 1, 10000, d.nodes))
        return false;
    // This reads o.dropdir, which server has set from this file before any door is read.
    if (usesdropfile(d.command) && o.dropdir.empty())
        return r.fail(command->source(), "{dropfile} needs drop_dir in [server]");
    o.doors.push_back(d);
    return true;
}

}   // namespace

// "x.toml" gives ".", "/x.toml" gives "/", and "/etc/d/x.toml" gives "/etc/d".
std::string folderof(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool loadconfig(const std::string &content, const std::string &path, options &o, std::string &why)
{
    reader r = {path, ""};
    toml::table root;
    try {
        root = toml::parse(content, path);
    } catch (const toml::parse_error &e) {
        // A syntax error is reported directly, since no reader error exists yet.
        why = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
    bool ok = true;
    for (const auto &kv : root) {
        std::string name(kv.first.str());
        const section *s = nullptr;
        for (const section &candidate : SECTIONS)
            if (name == candidate.name)
                s = &candidate;
        // door is tested before s, because SECTIONS does not list it.
        if (name == "door") {
            if (!kv.second.is_array_of_tables())
                ok = r.fail(kv.second.source(), "doors are written [[door]]");
            continue;
        }
        if (s == nullptr)
            ok = ok && r.fail(kv.second.source(), "unknown section [" + name + "]");
        else if (!kv.second.is_table())
            ok = ok && r.fail(kv.second.source(), name + " must be a section, [" + name + "]");
        else
            ok = ok && knownkeys(r, *kv.second.as_table(), s->keys, "[" + name + "]");
    }
    // Order matters: server first, since door reads drop_dir, and the listeners after it.
    if (const toml::table *t = root["server"].as_table())
        ok = ok && server(r, *t, o);
    ok = ok && listeners(r, root, o);
    // Only this file's doors remain. ok here means the first pass found an array of tables, so
    // each as_table is non-null.
    o.doors.clear();
    if (const toml::array *doors = root["door"].as_array(); ok && doors != nullptr) {
        for (const toml::node &d : *doors)
            if (!(ok = door(r, *d.as_table(), o)))
                break;
    }
    // At least one door and at least one listener are required.
    if (ok && o.doors.empty())
        ok = r.fail(root.source(), "no [[door]]: name at least one door");
    if (ok && !o.telnet && !o.ssh && !o.rlogin && !o.web)
        ok = r.fail(root.source(), "no listener: add [telnet], [ssh], [rlogin] or [web]");
    o.config = path;
    o.statedirgiven = true;
    // Empty when nothing failed.
    why = r.why;
    return ok;
}
