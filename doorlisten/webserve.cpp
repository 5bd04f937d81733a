#include "webserve.h"

#include "syscrypto.h"
#include "websocket.h"

#include <cassert>

namespace {

const size_t READCHUNK = 4096;     // one read per wake: a flood cannot hold the listener
const size_t WRITECHUNK = 65536;   // likewise for writing

void drop(webconn &c)
{
    if (c.fd >= 0)
        sysclose(c.fd);
    c.fd = -1;
}

// The request is whole (or bad): what to answer.
void answer(webpool &p, webconn &c, std::vector<webcall> &calls)
{
    c.answering = true;
    if (c.req.state == HTTP_TOOBIG) {
        c.out = httperror(431);
        return;
    }
    if (c.req.state == HTTP_BAD) {
        c.out = httperror(400);
        return;
    }
    assert(c.req.state == HTTP_READY);
    webroute r = webanswer(p.site, c.req.req, syswsaccept);
    if (r.action == WEB_CALLER) {
        calls.push_back({c.fd, webcaller(p.site, c.req.req, c.peer), r.response, c.req.rest, r.cols, r.rows});
        c.fd = -1;   // the caller's now
        return;
    }
    c.out = r.response;
    c.file = r.file;
    c.sent = 0;
}

// Reads once; false when the connection is over.
bool readsome(webpool &p, webconn &c, std::vector<webcall> &calls)
{
    uint8_t buf[READCHUNK];
    long n = sysreadsome(c.fd, buf, sizeof buf);
    if (n < 0)
        return false;
    if (c.answering)
        return true;   // what follows the request is not read
    if (httpinput(c.req, buf, static_cast<size_t>(n)) != HTTP_MORE)
        answer(p, c, calls);
    return c.fd >= 0;
}

// Writes once; false when the connection is over (all written, or gone).
bool writesome(webconn &c)
{
    const uint8_t *from;
    size_t left;
    if (!c.out.empty()) {
        from = reinterpret_cast<const uint8_t *>(c.out.data());
        left = c.out.size();
    } else if (c.file != nullptr && c.sent < c.file->body.size()) {
        from = reinterpret_cast<const uint8_t *>(c.file->body.data()) + c.sent;
        left = c.file->body.size() - c.sent;
    } else {
        return false;
    }
    long n = syswritesome(c.fd, from, left < WRITECHUNK ? left : WRITECHUNK);
    if (n < 0)
        return false;
    if (!c.out.empty())
        c.out.erase(0, static_cast<size_t>(n));
    else
        c.sent += static_cast<size_t>(n);
    return !c.out.empty() || (c.file != nullptr && c.sent < c.file->body.size());
}

int64_t deadlineof(const webconn &c) { return c.since + (c.answering ? WEB_SENDTIME : WEB_HEADTIME); }

}   // namespace

void webaccept(webpool &p, int listenfd, int64_t now)
{
    std::string peer;
    int fd = sysaccept(listenfd, peer);
    if (fd < 0)
        return;
    if (p.conns.size() == WEB_PENDMAX) {
        // The oldest gives way: a crowd of slow clients cannot keep the page from others.
        drop(p.conns.front());
        p.conns.erase(p.conns.begin());
    }
    webconn c = {fd, peer, now, {}, "", nullptr, 0, false};
    httpinit(c.req);
    p.conns.push_back(std::move(c));
}

size_t webwaitset(const webpool &p, waitfd *w, size_t max)
{
    size_t n = 0;
    for (const webconn &c : p.conns) {
        assert(n < max);
        if (n == max)
            break;
        w[n++] = {c.fd, true, c.answering, false, false};
    }
    return n;
}

void webserve(webpool &p, const waitfd *w, size_t n, int64_t now, std::vector<webcall> &calls)
{
    assert(n <= p.conns.size());
    for (size_t i = 0; i < n; i++) {
        webconn &c = p.conns[i];
        assert(w[i].fd == c.fd);
        bool on = true;
        if (w[i].readable)
            on = readsome(p, c, calls);
        if (on && c.answering && c.fd >= 0)
            on = writesome(c);   // the answer goes out as soon as it is known
        if (on && c.fd >= 0 && now >= deadlineof(c))
            on = false;   // too slow to ask, or to take the answer
        if (!on)
            drop(c);
    }
    std::vector<webconn> kept;
    for (webconn &c : p.conns)
        if (c.fd >= 0)
            kept.push_back(std::move(c));
    p.conns.swap(kept);
}

int64_t webdeadline(const webpool &p)
{
    int64_t d = -1;
    for (const webconn &c : p.conns)
        if (d < 0 || deadlineof(c) < d)
            d = deadlineof(c);
    return d;
}

void webclear(webpool &p)
{
    for (webconn &c : p.conns)
        drop(c);
    p.conns.clear();
}

void webbusy(webcall &c, const char *text)
{
    std::string out = c.handshake;
    std::string line = text;
    wsframe(WSO_TEXT, reinterpret_cast<const uint8_t *>(line.data()), line.size(), out);
    websock w;
    wsinit(w);
    wsclose(w, WSS_TRYLATER, "all nodes are busy", out);
    syswritesome(c.fd, reinterpret_cast<const uint8_t *>(out.data()), out.size());
    sysclose(c.fd);
    c.fd = -1;
}
