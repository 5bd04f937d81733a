// The listener's web side: the HTTP connections it serves itself, in its own
// poll loop and within bounds (the page and its files, refusals), until one
// asks to become a WebSocket caller. Those take no node and do not count as
// callers; a browser opens several at once.
#pragma once

#include "http.h"
#include "sys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t WEB_PENDMAX = 32;        // connections served at once; a new one ends the oldest
constexpr int64_t WEB_HEADTIME = 10000;   // ms to send the request head
constexpr int64_t WEB_SENDTIME = 60000;   // ms to take the whole answer

struct webconn {
    int fd;
    std::string peer;
    int64_t since;
    httpreader req;
    std::string out;       // what is still to be written of the head (or the refusal)
    const webfile *file;   // the body to follow, or nullptr
    size_t sent;           // of the body
    bool answering;        // the request is read; only writing is left
};

struct webpool {
    websettings site;
    std::vector<webconn> conns;   // at most WEB_PENDMAX
};

// A request that became a caller: the listener gives it a node (or the busy
// text) and hands it to a session process.
struct webcall {
    int fd;
    std::string peer;        // the address to log (a trusted proxy's word)
    std::string handshake;   // the 101 answer, not yet sent
    std::string early;       // bytes the browser sent after its request
    unsigned cols, rows;
};

// Takes a waiting connection into the pool.
void webaccept(webpool &p, int listenfd, int64_t now);

// Adds the pool's descriptors to a wait set of at most max entries; the
// number added.
size_t webwaitset(const webpool &p, waitfd *w, size_t max);

// Serves what the wait found (w, n as filled by webwaitset), ends what is
// late, and moves requests that became callers to calls.
void webserve(webpool &p, const waitfd *w, size_t n, int64_t now, std::vector<webcall> &calls);

// The nearest deadline of the pool, -1 when empty.
int64_t webdeadline(const webpool &p);

// Closes every connection (the listener is stopping, or a child is born).
void webclear(webpool &p);

// The busy answer for a caller beyond the node limit: the handshake, text
// in a frame and a close, written at once (it fits a socket's buffer).
void webbusy(webcall &c, const char *text);
