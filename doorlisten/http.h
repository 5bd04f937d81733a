// The HTTP/1.1 side of the web listener: a request head read byte by byte
// within a bound, and what becomes of it: a file of the page, a WebSocket
// caller, or a refusal. One request per connection; every answer closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t HTTP_HEADMAX = 8192;     // request line and headers together
constexpr size_t HTTP_TARGETMAX = 1024;   // the request target
constexpr size_t HTTP_FIELDSMAX = 64;     // header lines

struct httprequest {
    std::string method, target, version;
    std::string path, query;   // the target split at "?"
    // The headers we act on, as sent (trimmed); a repeated one makes the request bad.
    std::string host, origin, upgrade, connection, wskey, wsversion, forwardedfor;
    bool body;   // Content-Length other than 0, or Transfer-Encoding
};

enum httpstate : uint8_t { HTTP_MORE, HTTP_READY, HTTP_BAD, HTTP_TOOBIG };

struct httpreader {
    std::string head;   // bytes so far, at most HTTP_HEADMAX
    httpstate state;
    httprequest req;
    std::string rest;   // bytes after the head (a WebSocket client's first frames)
};

void httpinit(httpreader &r);

// Bytes from the client; the state once they are taken. READY, BAD and
// TOOBIG are final.
httpstate httpinput(httpreader &r, const uint8_t *buf, size_t n);

// A whole response head with Connection: close; extra is further header
// lines, each ending in CRLF.
std::string httphead(unsigned status, const std::string &type, size_t length, const std::string &extra = "");

// A plain-text refusal: head and body.
std::string httperror(unsigned status);

// Whether a comma-separated header value holds token, without case.
bool httphastoken(const std::string &value, const char *token);

// ---- what the web listener does with a request ----

struct webfile {
    std::string name;   // as requested after "/": letters, digits, "._-"
    std::string type;   // Content-Type
    std::string body;
};

struct websettings {
    std::vector<webfile> files;         // "index.html" answers "/"
    std::vector<std::string> origins;   // more origins allowed to open a caller
    std::vector<std::string> trusted;   // peers whose X-Forwarded-For is believed
};

enum webaction : uint8_t { WEB_FILE, WEB_CALLER, WEB_REFUSE };

struct webroute {
    webaction action;
    std::string response;   // the head (WEB_FILE, WEB_CALLER) or the whole refusal
    const webfile *file;    // WEB_FILE, and not for HEAD
    unsigned status;        // of the response, for the log
    unsigned cols, rows;    // WEB_CALLER: the page's terminal size
};

// The answer to a whole request. acceptkey is Sec-WebSocket-Accept for the
// request's key (the platform's SHA-1 and base64).
webroute webanswer(const websettings &s, const httprequest &r, std::string (*acceptkey)(const std::string &));

// The caller's address: what a trusted proxy says it saw (the last
// X-Forwarded-For entry, as an address alone), else the peer's own
// "address:port".
std::string webcaller(const websettings &s, const httprequest &r, const std::string &peer);

// The Content-Type of a file name, by its ending.
std::string webtype(const std::string &name);
