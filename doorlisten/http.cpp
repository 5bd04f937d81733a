/*
 * Reads an HTTP/1.x request head and decides what to answer. httpinput appends client bytes to a
 * bounded buffer until it sees an empty line. parse then fills an httprequest from the request
 * line and the header fields it keeps. webanswer turns that request into one of three results: a
 * WebSocket upgrade (101, with a terminal size from the query), a page file from websettings, or a
 * plain-text refusal built by httperror and httphead. webcaller picks the caller's address, and it
 * believes X-Forwarded-For only from a listed peer. httpinit must reset the reader before the
 * first httpinput.
 */
#include "http.h"

#include "netaddr.h"

#include <cassert>
#include <cstring>

namespace {

// Lowercases ASCII only and never consults the C locale, so header names compare the same under
// any locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without case over ASCII. The length check comes first, so the loop never reads past the
// end of b. For example, "Host" matches "host", but "Hos" does not.
bool sameword(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

bool tokenchar(char c)
{
    // The '\0' test is needed because strchr also finds the string's own terminator, which would
    // make a NUL byte count as a token character.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Strips blanks and tabs at both ends. An empty or all-blank input gives "". For example, " \tabc
// " has a=2 and b=4, and gives "abc".
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The request line: METHOD SP origin-form SP HTTP/1.x.
bool requestline(const std::string &line, httprequest &r)
{
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    // There must be exactly two spaces. For example, "GET  / HTTP/1.1" has a=3 and b=4, then finds
    // a third space at 6, so it fails.
    if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos)
        return false;
    r.method = line.substr(0, a);
    r.target = line.substr(a + 1, b - a - 1);
    r.version = line.substr(b + 1);
    // An empty method means the line began with a space.
    if (r.method.empty())
        return false;
    for (char c : r.method)
        if (!tokenchar(c))
            return false;
    if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0")
        return false;
    // Only origin-form targets pass. They need a leading '/', so absolute URIs and "*" are
    // refused.
    if (r.target.empty() || r.target[0] != '/' || r.target.size() > HTTP_TARGETMAX)
        return false;
    for (char c : r.target)
        if (c <= ' ' || c == 127)
            return false;
    // The path is everything before the first '?'. Without a '?', substr with npos gives the whole
    // target as the path, and the query is empty.
    size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    return true;
}

// One header line; the ones we act on are kept.
bool field(const std::string &line, httprequest &r)
{
    size_t colon = line.find(':');
    // A colon at position 0 would give an empty field name.
    if (colon == 0 || colon == std::string::npos)
        return false;
    std::string name = line.substr(0, colon);
    for (char c : name)
        if (!tokenchar(c))
            return false;   // also whitespace before the colon, and folded lines
    for (size_t i = colon + 1; i < line.size(); i++) {
        // The byte is cast to unsigned so that bytes from 128 up pass. Controls other than tab,
        // and DEL, make the line bad.
        auto c = static_cast<unsigned char>(line[i]);
        if ((c < ' ' && c != '\t') || c == 127)
            return false;
    }
    std::string value = trim(line.substr(colon + 1));
    struct known {
        const char *name;
        std::string *to;
        bool list;   // repeats are joined with ", "; others may not repeat
    } fields[] = {
        {"host", &r.host, false},
        {"origin", &r.origin, false},
        {"upgrade", &r.upgrade, false},
        {"connection", &r.connection, true},
        {"sec-websocket-key", &r.wskey, false},
        {"sec-websocket-version", &r.wsversion, false},
        {"x-forwarded-for", &r.forwardedfor, true},
    };
    for (known &k : fields) {
        if (!sameword(name, k.name))
            continue;
        // A second occurrence of a single-valued field makes the whole request bad. List fields
        // are joined instead: Connection "keep-alive" followed by Connection "Upgrade" gives
        // "keep-alive, Upgrade".
        if (!k.to->empty() && !k.list)
            return false;
        *k.to += (k.to->empty() ? "" : ", ") + value;
        return true;
    }
    // All other fields are ignored, except the two that announce a body. Content-Length "0" leaves
    // body as it was, and any other value sets it. Because of the ||, a later "0" never clears it.
    if (sameword(name, "content-length"))
        r.body = r.body || value != "0";
    else if (sameword(name, "transfer-encoding"))
        r.body = true;
    return true;
}

// The whole head, ended by an empty line.
bool parse(const std::string &head, httprequest &r)
{
    // lines counts the request line and fields so far. first marks the request line.
    size_t at = 0, lines = 0;
    bool first = true;
    for (;;) {
        size_t nl = head.find('\n', at);
        assert(nl != std::string::npos);   // the head ends with an empty line
        std::string line = head.substr(at, nl - at);
        at = nl + 1;
        // Lines may end in CRLF or in a bare LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return !first && (r.version == "HTTP/1.0" || !r.host.empty());
        if (first ? !requestline(line, r) : !field(line, r))
            return false;
        first = false;
        // The request line is counted too. With HTTP_FIELDSMAX 64, up to 65 lines pass and the
        // 66th fails.
        if (++lines > HTTP_FIELDSMAX + 1)
            return false;
    }
}

// Sixteen bytes take 24 base64 characters with "==". The 22nd digit (index 21) may hold only its
// top two bits, so its value must be a multiple of 16: A, Q, g or w (0, 16, 32, 48).
bool base64key(const std::string &k)
{
    // 16 bytes: 22 digits of which the last carries 4 bits, then "==".
    const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (k.size() != 24 || k.compare(22, 2, "==") != 0 || strchr("AQgw", k[21]) == nullptr)
        return false;
    for (size_t i = 0; i < 22; i++)
        if (k[i] == '\0' || strchr(digits, k[i]) == nullptr)
            return false;
    return true;
}

// A number from the query (name=digits), within [lo, hi], else fallback.
unsigned queryvalue(const std::string &query, const std::string &name, unsigned lo, unsigned hi, unsigned fallback)
{
    size_t at = 0;
    // Walks the parts between '&'. The first part named name decides, and later repeats are
    // ignored.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        std::string part = query.substr(at, end - at);
        // The '=' is part of the prefix, so name "cols" does not match "colsx=9".
        if (part.compare(0, name.size() + 1, name + "=") == 0) {
            std::string digits = part.substr(name.size() + 1);
            unsigned v = 0;
            // At most four digits keeps v below 10000, so it cannot overflow. A non-digit still
            // enters v, but ok is then false. For example, cols=132 gives 132; cols=10 is under 20
            // and gives the fallback; cols= gives the fallback.
            bool ok = !digits.empty() && digits.size() <= 4;
            for (char c : digits) {
                ok = ok && c >= '0' && c <= '9';
                v = v * 10 + static_cast<unsigned>(c - '0');
            }
            return ok && v >= lo && v <= hi ? v : fallback;
        }
        at = end + 1;
    }
    return fallback;
}

// The page's own origin is the host it was loaded from, by either scheme
// (https when a proxy in front speaks TLS).
bool originallowed(const websettings &s, const httprequest &r)
{
    if (r.origin.empty())
        return true;   // not a browser: no page of another site can be behind it
    if (!r.host.empty() && (sameword(r.origin, "http://" + r.host) || sameword(r.origin, "https://" + r.host)))
        return true;
    for (const std::string &o : s.origins)
        if (sameword(r.origin, o))
            return true;
    return false;
}

webroute refuse(unsigned status)
{
    // A refusal carries the full response (head and body), no file and no size.
    webroute w = {WEB_REFUSE, httperror(status), nullptr, status, 0, 0};
    return w;
}

const char *reason(unsigned status)
{
    // Reason phrases for the statuses this file produces; any other status gets "Error".
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

}   // namespace

void httpinit(httpreader &r) { r = {}; }

httpstate httpinput(httpreader &r, const uint8_t *buf, size_t n)
{
    // The loop ends once state leaves HTTP_MORE, so bytes after the head are never appended to
    // head.
    for (size_t i = 0; i < n && r.state == HTTP_MORE; i++) {
        // The size is checked before appending, so head never exceeds HTTP_HEADMAX. The byte that
        // would be the 8193rd gives TOOBIG instead.
        if (r.head.size() == HTTP_HEADMAX) {
            r.state = HTTP_TOOBIG;
            break;
        }
        char c = static_cast<char>(buf[i]);
        r.head += c;
        if (c != '\n')
            continue;
        size_t len = r.head.size();
        // The head ends in "\n\n" or "\n\r\n". This is tested only when a '\n' arrives.
        bool end =
            (len >= 2 && r.head[len - 2] == '\n') || (len >= 3 && r.head[len - 2] == '\r' && r.head[len - 3] == '\n');
        if (!end)
            continue;
        r.state = parse(r.head, r.req) ? HTTP_READY : HTTP_BAD;
        // The rest of this buffer after the head is kept as the client's first bytes. A BAD head
        // keeps them too.
        r.rest.assign(reinterpret_cast<const char *>(buf + i + 1), n - i - 1);
    }
    return r.state;
}

std::string httphead(unsigned status, const std::string &type, size_t length, const std::string &extra)
{
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    // A 101 has no body, so it gets only the status line and the extra lines.
    if (status != 101) {
        h += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
        h += "Cache-Control: no-cache\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
    }
    // The empty line that ends the head always follows the extra lines.
    return h + extra + "\r\n";
}

std::string httperror(unsigned status)
{
    std::string body = std::string(reason(status)) + "\n";
    // On a 426, the client is told the one WebSocket version spoken here.
    std::string extra = status == 426 ? "Sec-WebSocket-Version: 13\r\n" : "";
    return httphead(status, "text/plain; charset=utf-8", body.size(), extra) + body;
}

bool httphastoken(const std::string &value, const char *token)
{
    size_t at = 0;
    // Each comma-separated element is trimmed and compared without case. For example, "keep-alive,
    // Upgrade" holds "upgrade". An empty value is checked as one empty element.
    while (at <= value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos)
            end = value.size();
        if (sameword(trim(value.substr(at, end - at)), token))
            return true;
        at = end + 1;
    }
    return false;
}

webroute webanswer(const websettings &s, const httprequest &r, std::string (*acceptkey)(const std::string &))
{
    bool get = r.method == "GET", head = r.method == "HEAD";
    // Only GET and HEAD are answered, and neither may carry a body.
    if ((!get && !head) || r.body)
        return refuse(400);
    // Any Upgrade header, or Connection: upgrade, makes this a WebSocket attempt. The checks then
    // run in a fixed order: the whole handshake (GET, HTTP/1.1, both tokens, the key) or 400, then
    // the path or 404, then the version or 426, then the origin or 403.
    if (!r.upgrade.empty() || httphastoken(r.connection, "upgrade")) {
        if (!get || r.version != "HTTP/1.1" || !httphastoken(r.upgrade, "websocket") ||
            !httphastoken(r.connection, "upgrade") || !base64key(r.wskey))
            return refuse(400);
        if (r.path != "/")
            return refuse(404);
        if (r.wsversion != "13")
            return refuse(426);
        if (!originallowed(s, r))
            return refuse(403);
        std::string extra =
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + acceptkey(r.wskey) + "\r\n";
        webroute w = {WEB_CALLER, httphead(101, "", 0, extra), nullptr, 101, 0, 0};
        // For example, "?cols=132&rows=50" gives 132 by 50. Values that are missing or out of
        // range give 80 by 25.
        w.cols = queryvalue(r.query, "cols", 20, 1000, 80);
        w.rows = queryvalue(r.query, "rows", 5, 1000, 25);
        return w;
    }
    // The name must equal a file's name exactly. There is no %-decoding, so "/sub/x" is looked up
    // as "sub/x".
    std::string name = r.path == "/" ? "index.html" : r.path.substr(1);
    for (const webfile &f : s.files) {
        if (f.name != name)
            continue;
        std::string extra;
        if (f.type.compare(0, 9, "text/html") == 0)
            extra = "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; "
                    "img-src 'self' data:; frame-ancestors 'none'\r\n";
        // HEAD gets the same head, with the body's Content-Length, but a null file, so no body is
        // sent.
        webroute w = {WEB_FILE, httphead(200, f.type, f.body.size(), extra), head ? nullptr : &f, 200, 0, 0};
        return w;
    }
    return refuse(404);
}

std::string webcaller(const websettings &s, const httprequest &r, const std::string &peer)
{
    ipaddr from, said;
    unsigned port;
    // Without X-Forwarded-For, or when the peer text does not parse, the peer string is returned
    // unchanged, port and all.
    if (r.forwardedfor.empty() || !endpointparse(peer, from, port))
        return peer;
    bool trusted = false;
    for (const std::string &t : s.trusted) {
        ipaddr a;
        trusted = trusted || (ipparse(t, a) && ipsame(a, from));
    }
    // The last entry is the one our proxy added; those before it are the
    // client's own word.
    size_t comma = r.forwardedfor.rfind(',');
    std::string last = trim(comma == std::string::npos ? r.forwardedfor : r.forwardedfor.substr(comma + 1));
    if (!trusted || !ipparse(last, said))
        return peer;
    // Only the address is returned, with no port. An IPv4-mapped address is printed dotted.
    return ipformat(said);
}

std::string webtype(const std::string &name)
{
    struct {
        const char *ending, *type;
    } types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".ttf", "font/ttf"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
        {".ico", "image/x-icon"},
        {".svg", "image/svg+xml"},
        {".map", "application/json"},
    };
    for (const auto &t : types) {
        size_t n = strlen(t.ending);
        // The first ending that matches wins. The name must be longer than the ending, so a file
        // named just ".css" gets application/octet-stream.
        if (name.size() > n && name.compare(name.size() - n, n, t.ending) == 0)
            return t.type;
    }
    return "application/octet-stream";
}
