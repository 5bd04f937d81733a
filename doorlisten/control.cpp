/*
 * Builds and reads the control socket's request lines, and reads the sysop's who, spy and kick
 * command line into the same controlrequest. Also formats the who answer as aligned text or JSON.
 * A kick's text is held to printable ASCII within CONTROL_KICKMAX on both paths. Times are written
 * in UTC with no time-zone state.
 */
#include "control.h"

#include <cstdio>

const char *const KICK_TEXT = "You have been disconnected by the sysop.";

namespace {

// Takes 1 to 5 digits only, so n cannot overflow. "0", "", "+3" and "123456" are refused, and
// 99999 is the highest value.
bool number(const std::string &t, unsigned &n)
{
    if (t.empty() || t.size() > 5)
        return false;
    n = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n >= 1;
}

// What a kicked caller may be told: printable ASCII, bounded.
bool goodtext(const std::string &t)
{
    if (t.size() > CONTROL_KICKMAX)
        return false;
    for (char c : t)
        if (c < 32 || c > 126)
            return false;
    return true;
}

std::string jsonstring(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 32) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Never cuts: a longer value pushes the later columns right.
std::string pad(const std::string &s, size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}   // namespace

std::string controlline(const controlrequest &r)
{
    switch (r.verb) {
    case CTL_WHO: return "who\n";
    case CTL_WHOJSON: return "who json\n";
    case CTL_SPY: return "spy " + std::to_string(r.node) + "\n";
    case CTL_KICK: return "kick " + std::to_string(r.node) + " " + r.text + "\n";
    }
    return "\n";
}

bool controlparse(const std::string &line, controlrequest &r)
{
    // Reset first, so a failed parse leaves a known request.
    r = {CTL_WHO, 0, ""};
    if (line == "who")
        return true;
    if (line == "who json") {
        r.verb = CTL_WHOJSON;
        return true;
    }
    size_t sp = line.find(' ');
    std::string verb = line.substr(0, sp);
    // Only exactly "who" or "who json" pass above; "spy" with no space fails here.
    if (sp == std::string::npos || (verb != "spy" && verb != "kick"))
        return false;
    size_t sp2 = line.find(' ', sp + 1);
    // The node lies between the first and second spaces. "kick 3 bye now" gives node 3 and text
    // "bye now", while "kick  3" reads an empty number and fails.
    if (!number(line.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1), r.node))
        return false;
    if (verb == "spy") {
        r.verb = CTL_SPY;
        // spy must end right after its number: "spy 3 x" is refused.
        return sp2 == std::string::npos;
    }
    r.verb = CTL_KICK;
    // Unlike the command line, a kick line with no text gets empty text, not KICK_TEXT.
    r.text = sp2 == std::string::npos ? "" : line.substr(sp2 + 1);
    return goodtext(r.text);
}

std::string utctext(int64_t seconds)
{
    // Days to a civil date (Howard Hinnant's algorithm), so that no time
    // zone or library state is involved.
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Floor division: -1 gives days -1 and rest 86399, that is 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    // For seconds 0 this gives days 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which
    // becomes m 1 and y 1970.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char b[128];
    snprintf(b, sizeof b, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(y),
             static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return b;
}

std::string whotext(const std::vector<nodeinfo> &nodes, const std::vector<std::string> &codes, int64_t now, bool json)
{
    std::string out = json ? "[" : "";
    for (size_t i = 0; i < nodes.size(); i++) {
        const nodeinfo &n = nodes[i];
        // A door index out of range shows "-"; a negative one, in the menu, is null in JSON.
        std::string door = n.door >= 0 && static_cast<size_t>(n.door) < codes.size() ? codes[n.door] : "-";
        std::string user = n.user.empty() ? "-" : n.user;
        // An input time later than now counts as 0 idle seconds.
        int64_t idle = now > n.lastinput ? now - n.lastinput : 0;
        if (json) {
            out += std::string(i > 0 ? ",\n " : "") + "{\"node\": " + std::to_string(n.node) +
                   ", \"door\": " + (n.door >= 0 ? jsonstring(door) : "null") + ", \"user\": " + jsonstring(n.user) +
                   ", \"address\": " + jsonstring(n.addr) + ", \"transport\": " + jsonstring(transportname(n.how)) +
                   ", \"since\": " + jsonstring(utctext(n.since)) + ", \"idle\": " + std::to_string(idle) + "}";
        } else {
            std::string node = std::to_string(n.node);
            // The node number is right-aligned in 4 columns; the other columns are left-aligned.
            out += pad(std::string(node.size() < 4 ? 4 - node.size() : 0, ' ') + node, 4) + "  " +
                   pad(door, DOOR_CODEMAX) + "  " + pad(user, NODE_USERMAX) + "  " + pad(n.addr, 24) + "  " +
                   pad(transportname(n.how), 6) + "  " + utctext(n.since) + "  " + std::to_string(idle) + "\n";
        }
    }
    return json ? out + "]\n" : out;
}

bool iscontrolcommand(int argc, const char *const *argv)
{
    if (argc < 2)
        return false;
    std::string c = argv[1];
    return c == "who" || c == "spy" || c == "kick";
}

bool parsecontrolargs(int argc, const char *const *argv, controlrequest &r, std::string &statedir, std::string &why)
{
    std::string verb = argv[1];
    // Any argv[1] other than who or spy is taken as kick, which starts with KICK_TEXT.
    r = {verb == "who" ? CTL_WHO : verb == "spy" ? CTL_SPY : CTL_KICK, 0, verb == "kick" ? KICK_TEXT : ""};
    bool nodegiven = false, textgiven = false;
    for (int i = 2; i < argc; i++) {
        std::string a = argv[i];
        // For spy or kick, --json falls through and is refused as a node number.
        if (a == "--json" && r.verb == CTL_WHO) {
            r.verb = CTL_WHOJSON;
        } else if ((a == "--state-dir" || a == "--config") && i + 1 < argc) {
            if (a == "--state-dir")
                statedir = argv[i + 1];
            i++;
        } else if (verb != "who" && !nodegiven) {
            if (!number(a, r.node)) {
                why = "bad node number: " + a;
                return false;
            }
            nodegiven = true;
        } else if (verb == "kick" && !textgiven) {
            r.text = a;
            textgiven = true;
            if (!goodtext(a)) {
                why = "the text must be printable ASCII, at most " + std::to_string(CONTROL_KICKMAX) + " characters";
                return false;
            }
        } else {
            why = "unexpected " + a;
            return false;
        }
    }
    if (verb != "who" && !nodegiven) {
        why = verb + " needs a node number";
        return false;
    }
    if (statedir.empty()) {
        why = "no state directory";
        return false;
    }
    return true;
}
