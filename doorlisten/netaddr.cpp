/*
 * Parses and formats IPv4 and IPv6 addresses in ipaddr's 16 bytes, and endpoints written as
 * address:port, with brackets around IPv6. An IPv4 address fills the first four bytes with v6
 * false. Parsing is strict: dotted parts without leading zeros, and IPv6 with at most one "::" and
 * an optional dotted tail. Formatting shortens the longest run of zero groups to "::" and prints
 * IPv4-mapped addresses dotted. ipsame counts a mapped address as equal to its plain IPv4 form.
 */
#include "netaddr.h"

#include <cstring>

namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
const uint8_t V4MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isdigit(char c) { return c >= '0' && c <= '9'; }

int hexdigit(char c)
{
    if (isdigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex character.
    return -1;
}

// Four dotted decimal parts, each 0..255 without leading zeros, into out[0..3].
bool parsev4(const std::string &t, uint8_t *out)
{
    size_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= t.size() || t[at] != '.')
                return false;
            at++;
        }
        size_t start = at;
        unsigned v = 0;
        while (at < t.size() && isdigit(t[at]) && at - start < 3)
            v = v * 10 + static_cast<unsigned>(t[at++] - '0');
        size_t len = at - start;
        if (len == 0 || v > 255 || (len > 1 && t[start] == '0'))
            return false;
        out[part] = static_cast<uint8_t>(v);
    }
    // Any text after the fourth part fails.
    return at == t.size();
}

// Eight groups with at most one "::", the last 32 bits possibly dotted.
bool parsev6(const std::string &t, uint8_t *out)
{
    uint16_t groups[8] = {};
    int n = 0, gap = -1;
    size_t at = 0;
    // A leading "::" opens the gap before any group, and "::" alone is all zeros. A single leading
    // ':' fails.
    if (t.compare(0, 2, "::") == 0) {
        gap = 0;
        at = 2;
        if (at == t.size()) {
            memset(out, 0, 16);
            return true;
        }
    } else if (!t.empty() && t[0] == ':') {
        return false;
    }
    for (;;) {
        size_t start = at;
        unsigned v = 0;
        // At most four hex digits are read. A fifth is left in place, is not ':', and fails.
        while (at < t.size() && hexdigit(t[at]) >= 0 && at - start < 4)
            v = v * 16 + static_cast<unsigned>(hexdigit(t[at++]));
        // A '.' means the digits just read began a dotted tail. It is parsed again from start as
        // IPv4, needs room for two groups (n at most 6), and ends the text.
        if (at < t.size() && t[at] == '.') {
            // The dotted tail takes the last two groups.
            uint8_t v4[4];
            if (n > 6 || !parsev4(t.substr(start), v4))
                return false;
            groups[n++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            groups[n++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            at = t.size();
            break;
        }
        // An empty group fails. For example, ":::" reads "::" and then finds no digits before the
        // third ':'.
        if (at == start || n >= 8)
            return false;
        groups[n++] = static_cast<uint16_t>(v);
        if (at == t.size())
            break;
        if (t[at] != ':')
            return false;
        at++;
        // A "::" in the middle records how many groups came before it. A second "::" fails.
        if (at < t.size() && t[at] == ':') {
            if (gap >= 0)
                return false;
            gap = n;
            at++;
            if (at == t.size())
                break;
        } else if (at == t.size()) {
            return false;   // a trailing single ':'
        }
    }
    // Without "::" there must be exactly eight groups. With it, at most seven, so "::" stands for
    // at least one zero group.
    if (gap < 0 && n != 8)
        return false;
    if (gap >= 0 && n > 7)
        return false;
    uint16_t full[8] = {};
    // The groups after the gap move to the end. "1::2" has n=2, gap=1, tail=1, giving
    // {1,0,0,0,0,0,0,2}.
    int tail = gap < 0 ? 0 : n - gap;
    for (int i = 0; i < n - tail; i++)
        full[i] = groups[i];
    for (int i = 0; i < tail; i++)
        full[8 - tail + i] = groups[gap + i];
    for (int i = 0; i < 8; i++) {
        out[2 * i] = static_cast<uint8_t>(full[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(full[i]);
    }
    return true;
}

bool v4mapped(const ipaddr &a) { return a.v6 && memcmp(a.b, V4MAPPED, 12) == 0; }

std::string v4text(const uint8_t *b)
{
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

}   // namespace

bool ipparse(const std::string &text, ipaddr &a)
{
    // Clearing first makes v6 false and the unused bytes zero. Text with any colon is taken as
    // IPv6.
    a = {};
    if (text.find(':') == std::string::npos)
        return parsev4(text, a.b);
    a.v6 = true;
    return parsev6(text, a.b);
}

std::string ipformat(const ipaddr &a)
{
    if (!a.v6)
        return v4text(a.b);
    if (v4mapped(a))
        return v4text(a.b + 12);
    unsigned g[8];
    for (int i = 0; i < 8; i++)
        g[i] = static_cast<unsigned>(a.b[2 * i] << 8 | a.b[2 * i + 1]);
    // bestlen starts at 1, so only runs of two or more zero groups become "::". Ties keep the
    // first run.
    int best = -1, bestlen = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && g[j] == 0)
            j++;
        if (j - i > bestlen) {
            best = i;
            bestlen = j - i;
        }
        i = j > i ? j : i + 1;
    }
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; i++) {
        // For example, 2001,db8,0,0,0,0,0,1 gives best=2 and bestlen=5. The groups after the "::"
        // skip their leading ':', giving "2001:db8::1".
        if (i == best) {
            out += "::";
            i += bestlen - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        bool lead = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned d = g[i] >> shift & 15;
            // Leading zero digits are skipped, but the last digit always prints, so a zero group
            // prints "0".
            if (d == 0 && lead && shift > 0)
                continue;
            lead = false;
            out += HEX[d];
        }
    }
    return out;
}

bool ipsame(const ipaddr &a, const ipaddr &b)
{
    // A mapped address is compared by its last four bytes, and only with another IPv4 or mapped
    // address.
    const uint8_t *pa = v4mapped(a) ? a.b + 12 : a.b;
    const uint8_t *pb = v4mapped(b) ? b.b + 12 : b.b;
    bool a4 = !a.v6 || v4mapped(a), b4 = !b.v6 || v4mapped(b);
    if (a4 != b4)
        return false;
    return memcmp(pa, pb, a4 ? 4 : 16) == 0;
}

std::string endpointtext(const ipaddr &a, unsigned port)
{
    std::string host = ipformat(a);
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

bool endpointparse(const std::string &text, ipaddr &a, unsigned &port)
{
    size_t colon = text.rfind(':');
    // The port follows the last colon and has 1 to 5 digits. An unbracketed host containing a
    // colon fails. For example, "[::1]:23" gives ::1 and 23, and port 0 is allowed.
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    port = 0;
    for (size_t i = colon + 1; i < text.size(); i++) {
        if (!isdigit(text[i]))
            return false;
        port = port * 10 + static_cast<unsigned>(text[i] - '0');
    }
    // Five digits at most keeps port below 100000, so the 65535 test cannot be fooled by overflow.
    return port <= 65535 && ipparse(host, a);
}
