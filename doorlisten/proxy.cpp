#include "proxy.h"

#include <cstring>
#include <string>

namespace {

const uint8_t SIGNATURE[12] = {'\r', '\n', '\r', '\n', 0, '\r', '\n', 'Q', 'U', 'I', 'T', '\n'};
const char V1[] = "PROXY ";

unsigned be16(const uint8_t *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Whether buf[0..n) agrees with the start of what.
bool prefixof(const uint8_t *buf, size_t n, const uint8_t *what, size_t whatlen)
{
    return memcmp(buf, what, n < whatlen ? n : whatlen) == 0;
}

bool port(const std::string &t, unsigned &p)
{
    if (t.empty() || t.size() > 5 || (t.size() > 1 && t[0] == '0'))
        return false;
    p = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        p = p * 10 + static_cast<unsigned>(c - '0');
    }
    return p <= 65535;
}

// "PROXY TCP4 src dst sport dport" (without the CRLF).
proxyresult v1line(const std::string &line, proxyheader &h)
{
    std::string words[6];
    size_t count = 0, at = 0;
    while (at <= line.size() && count < 6) {
        size_t sp = line.find(' ', at);
        if (sp == std::string::npos)
            sp = line.size();
        words[count++] = line.substr(at, sp - at);
        at = sp + 1;
    }
    if (count >= 2 && words[1] == "UNKNOWN") {
        h.local = true;
        return PROXY_DONE;
    }
    if (count != 6 || at <= line.size())
        return PROXY_BAD;
    bool v6 = words[1] == "TCP6";
    if (!v6 && words[1] != "TCP4")
        return PROXY_BAD;
    ipaddr dst;
    unsigned dstport;
    if (!ipparse(words[2], h.src) || !ipparse(words[3], dst) || h.src.v6 != v6 || dst.v6 != v6 ||
        !port(words[4], h.srcport) || !port(words[5], dstport))
        return PROXY_BAD;
    return PROXY_DONE;
}

proxyresult v1(const uint8_t *buf, size_t n, proxyheader &h, size_t &want)
{
    // The line ends within PROXY_V1MAX bytes however it was read: at once
    // or a byte at a time.
    for (size_t i = 0; i < n && i < PROXY_V1MAX; i++) {
        if (buf[i] == '\n') {
            if (i == 0 || buf[i - 1] != '\r')
                return PROXY_BAD;
            h.length = i + 1;
            return v1line(std::string(reinterpret_cast<const char *>(buf), i - 1), h);
        }
        if (buf[i] < 32 && buf[i] != '\r')
            return PROXY_BAD;
    }
    if (n >= PROXY_V1MAX)
        return PROXY_BAD;
    want = 1;   // a line: one byte at a time, so that nothing after it is taken
    return PROXY_MORE;
}

// The caller's address and port from a v2 address block; false when the
// block is cut short.
template <typename block> bool sourceof(const uint8_t *body, size_t len, bool v6, proxyheader &h)
{
    block a;
    if (len < sizeof a)
        return false;
    memcpy(&a, body, sizeof a);
    h.src.v6 = v6;
    memcpy(h.src.b, a.src, sizeof a.src);
    h.srcport = be16(a.srcport);
    return true;
}

proxyresult v2(const uint8_t *buf, size_t n, proxyheader &h, size_t &want)
{
    if (n < sizeof(proxyv2head)) {
        want = sizeof(proxyv2head) - n;
        return PROXY_MORE;
    }
    proxyv2head head;
    memcpy(&head, buf, sizeof head);
    size_t total = sizeof head + be16(head.length);
    if (head.vercmd >> 4 != 2 || (head.vercmd & 15) > 1 || total > PROXY_V2MAX)
        return PROXY_BAD;
    if (n < total) {
        want = total - n;
        return PROXY_MORE;
    }
    h.length = total;
    const uint8_t *body = buf + sizeof head;
    size_t bodylen = total - sizeof head;
    if ((head.vercmd & 15) == 0) {
        h.local = true;   // the balancer's own health check
        return PROXY_DONE;
    }
    bool ok = true;
    if (head.family == 0x11)
        ok = sourceof<proxyv2ipv4>(body, bodylen, false, h);
    else if (head.family == 0x21)
        ok = sourceof<proxyv2ipv6>(body, bodylen, true, h);
    else
        h.local = true;   // UNSPEC, UDP, UNIX: no caller address we can use
    return ok ? PROXY_DONE : PROXY_BAD;
}

}   // namespace

proxyresult proxyparse(const uint8_t *buf, size_t n, proxyheader &h, size_t &want)
{
    h = {};
    want = 0;
    if (n == 0) {
        want = 1;
        return PROXY_MORE;
    }
    if (buf[0] == 'P') {
        if (!prefixof(buf, n, reinterpret_cast<const uint8_t *>(V1), sizeof V1 - 1))
            return PROXY_BAD;
        return v1(buf, n, h, want);
    }
    if (!prefixof(buf, n, SIGNATURE, sizeof SIGNATURE))
        return PROXY_BAD;
    return v2(buf, n, h, want);
}

bool proxylooksheader(const uint8_t *buf, size_t n)
{
    if (n >= sizeof V1 - 1 && memcmp(buf, V1, sizeof V1 - 1) == 0)
        return true;
    return n >= sizeof SIGNATURE && memcmp(buf, SIGNATURE, sizeof SIGNATURE) == 0;
}
