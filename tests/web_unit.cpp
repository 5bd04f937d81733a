// The web listener's logic without sockets: the HTTP request head, what
// becomes of a request, the WebSocket frames of a browser caller, and the
// handshake's accept key from libcrypto. Stream cases are pushed whole and
// in chunks of 1, 2, 3, 5, 7 and 13 bytes.
#include <gtest/gtest.h>

#include "hexbytes.h"
#include "http.h"
#include "session.h"
#include "sessiondriver.h"
#include "syscrypto.h"
#include "websocket.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// The last size is larger than any input here, and the loops push min(chunk, remaining) bytes, so
// it delivers each input whole in one call.
const size_t CHUNKS[] = {1, 2, 3, 5, 7, 13, 100000};

// Reinterprets the string's own storage, so the pointer is valid only while s lives and is not
// changed.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A client frame: masked unless told, the length in its shortest form
// unless longform asks for the 16-bit one.
std::string frame(uint8_t first, const std::string &payload, bool masked = true, bool longform = false)
{
    // Any fixed non-zero key is enough for the parser to have real unmasking work to do.
    const uint8_t mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string f(1, static_cast<char>(first));
    uint8_t m = masked ? 0x80 : 0;
    size_t n = payload.size();
    // Shortest form first: for "abc" with longform set, the header becomes 0x81 0xFE 0x00 0x03,
    // which a strict reader must refuse because 3 fits in seven bits.
    if (n < 126 && !longform) {
        f += static_cast<char>(m | n);
    } else if (n <= 0xffff) {
        // Marker 126 followed by a big-endian 16-bit length, e.g. 300 bytes give 0x7E|mask, 0x01,
        // 0x2C.
        f += static_cast<char>(m | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        // Marker 127 followed by a 64-bit big-endian length, written from the high byte down.
        f += static_cast<char>(m | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += static_cast<char>(static_cast<uint64_t>(n) >> shift & 0xff);
    }
    if (masked)
        f.append(reinterpret_cast<const char *>(mask), 4);
    // Payload byte i is XORed with mask[i & 3], cycling through the four key bytes; an unmasked
    // frame XORs with 0 and stays as it is.
    for (size_t i = 0; i < n; i++)
        f += static_cast<char>(payload[i] ^ (masked ? mask[i & 3] : 0));
    return f;
}

std::string text(const std::string &p) { return frame(0x81, p); }
// The status goes first as two big-endian bytes, e.g. 1001 becomes 0x03 0xE9, and any reason text
// follows it in the same close frame.
std::string closeframe(unsigned status, const std::string &reason = "")
{
    std::string p;
    p += static_cast<char>(status >> 8);
    p += static_cast<char>(status & 0xff);
    return frame(0x88, p + reason);
}

// What the server sends: a close frame with a status (and any reason).
bool closes(const std::string &reply, unsigned status)
{
    // Checks only the first frame: 0x88 is FIN plus close, and the status is read at bytes 2 and
    // 3, which assumes an unmasked frame with a one-byte length.
    return reply.size() >= 4 && static_cast<uint8_t>(reply[0]) == 0x88 &&
           (static_cast<uint8_t>(reply[2]) << 8 | static_cast<uint8_t>(reply[3])) == static_cast<int>(status);
}

// One row of the frame table: the bytes fed in and what must come out, checked identically for
// every chunk size.
struct wscase {
    const char *name;
    std::string in;
    std::string data;    // payload delivered
    std::string reply;   // exact reply, unless status is set
    // When non-zero, only the close status is checked, not the exact reply bytes.
    unsigned status;     // 0: still open; else the close frame we sent
};

// Takes the length from sizeof rather than from a NUL, so literals such as "\x8a\x00" keep their
// embedded zero byte and stay two bytes long.
#define S(lit) std::string(lit, sizeof(lit) - 1)

const std::vector<wscase> &wscases()
{
    // Built once on first use; the expected replies show pings echoed as pongs with the same
    // payload, and close frames answered with the status only, with no reason text.
    static const std::vector<wscase> cases = {
        {"text frame", text("hello"), "hello", "", 0},
        {"binary frame", frame(0x82, S("\x1b[A")), S("\x1b[A"), "", 0},
        {"empty text frame", text(""), "", "", 0},
        {"two frames", text("a") + text("b"), "ab", "", 0},
        {"fragmented text", frame(0x01, "he") + frame(0x00, "l") + frame(0x80, "lo"), "hello", "", 0},
        {"ping answered with its payload", frame(0x89, "x1"), "", S("\x8a\x02x1"), 0},
        {"ping between fragments", frame(0x01, "a") + frame(0x89, "") + frame(0x80, "b"), "ab", S("\x8a\x00"), 0},
        {"pong taken silently", frame(0x8a, "z"), "", "", 0},
        {"a character split across fragments", frame(0x01, S("\xe2\x95")) + frame(0x80, S("\x94")), S("\xe2\x95\x94"),
         "", 0},
        {"16-bit length", text(std::string(300, 'q')), std::string(300, 'q'), "", 0},
        {"largest frame", frame(0x82, std::string(WS_FRAMEMAX, 'b')), std::string(WS_FRAMEMAX, 'b'), "", 0},
        {"close answered with its status", closeframe(1001, "bye"), "", S("\x88\x02\x03\xe9"), 0},
        {"empty close answered 1000", frame(0x88, ""), "", S("\x88\x02\x03\xe8"), 0},
        {"nothing read after close", closeframe(1000) + text("late"), "", S("\x88\x02\x03\xe8"), 0},
        {"unmasked frame", frame(0x81, "hi", false), "", "", 1002},
        {"reserved bit", frame(0xc1, "hi"), "", "", 1002},
        {"unknown opcode", frame(0x83, "hi"), "", "", 1002},
        {"fragmented ping", frame(0x09, "p"), "", "", 1002},
        {"fragmented close", frame(0x08, ""), "", "", 1002},
        {"control frame over 125", frame(0x89, std::string(126, 'p')), "", "", 1002},
        {"continuation with nothing to continue", frame(0x80, "x"), "", "", 1002},
        {"new message inside a fragmented one", frame(0x01, "a") + text("b"), "a", "", 1002},
        {"length not in its shortest form", frame(0x81, "abc", true, true), "", "", 1002},
        {"frame over 64 KiB", frame(0x82, std::string(WS_FRAMEMAX + 1, 'b')), "", "", 1009},
        {"overlong UTF-8", text(S("a\xc0\x80")), "", "", 1007},
        {"UTF-8 surrogate", text(S("\xed\xa0\x80")), "", "", 1007},
        {"past U+10FFFF", text(S("\xf4\x90\x80\x80")), "", "", 1007},
        {"stray continuation byte", text(S("\x80")), "", "", 1007},
        {"character unfinished at the end", text(S("ok\xe2\x95")), S("ok\xe2\x95"), "", 1007},
        {"bad UTF-8 in binary is data", frame(0x82, S("\xff\xfe")), S("\xff\xfe"), "", 0},
        {"one-byte close", frame(0x88, "x"), "", "", 1002},
        {"close with a status never sent", closeframe(1005), "", "", 1002},
        {"close with bad UTF-8 reason", closeframe(1000, S("\xc3")), "", "", 1007},
        {"nothing read after a fault", frame(0x81, "x", false) + text("late"), "", "", 1002},
    };
    return cases;
}

TEST(WebSocketFrames, TableWholeAndInChunks)
{
    for (const wscase &c : wscases()) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            websock w;
            wsinit(w);
            std::string data, reply;
            // One websock carries over between calls, so headers, masks, lengths and partial UTF-8
            // sequences split at any byte must survive between pushes.
            for (size_t at = 0; at < c.in.size(); at += chunk)
                wsinput(w, bytes(c.in) + at, std::min(chunk, c.in.size() - at), data, reply);
            if (c.status != 0) {
                EXPECT_TRUE(closes(reply, c.status)) << hexbytes(reply.substr(0, 8));
                EXPECT_EQ(w.phase, WSP_CLOSED);
                EXPECT_EQ(w.status, c.status);
                // Data before the fault may have been delivered; never more than sent.
                EXPECT_EQ(data.substr(0, c.data.size()), c.data.substr(0, data.size()));
            } else {
                // Compared as hex so that a mismatch in binary or control bytes shows up readably
                // in the failure.
                EXPECT_EQ(hexbytes(data), hexbytes(c.data));
                EXPECT_EQ(hexbytes(reply), hexbytes(c.reply));
            }
        }
    }
}

TEST(WebSocketFrames, ServerFramesInEachLengthForm)
{
    // The sizes straddle each boundary of the length encoding: 125/126 moves from seven bits to
    // 16, and 65535/65536 moves from 16 to 64.
    for (size_t n : {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536), size_t(200000)}) {
        SCOPED_TRACE(n);
        std::string payload(n, 'x'), out;
        wsframe(WSO_TEXT, bytes(payload), n, out);
        // Expected header sizes: 2 bytes, 4 with a 16-bit length, and 10 with a 64-bit length,
        // e.g. 200000 gives 10 + 200000.
        size_t head = n < 126 ? 2 : n <= 0xffff ? 4 : 10;
        ASSERT_EQ(out.size(), head + n);
        EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x81);
        EXPECT_EQ(static_cast<uint8_t>(out[1]) & 0x80, 0);   // servers never mask
        // With the mask bit clear, the second byte of a short-form header is the length itself.
        uint64_t len = static_cast<uint8_t>(out[1]);
        if (head == 4)
            len = static_cast<uint64_t>(static_cast<uint8_t>(out[2])) << 8 | static_cast<uint8_t>(out[3]);
        if (head == 10) {
            len = 0;
            for (size_t i = 2; i < 10; i++)
                len = len << 8 | static_cast<uint8_t>(out[i]);
        }
        EXPECT_EQ(len, n);
    }
}

TEST(WebSocketFrames, CloseIsSentOnceAndReasonIsCut)
{
    websock w;
    wsinit(w);
    std::string out;
    // The 300-byte reason exceeds what a control frame may carry, so only part of it can be sent.
    wsclose(w, WSS_GOINGAWAY, std::string(300, 'r'), out);
    wsclose(w, WSS_NORMAL, "again", out);
    // Two header bytes plus a payload cut to WS_CTLMAX shows that the reason was trimmed and that
    // the second wsclose added nothing.
    ASSERT_EQ(out.size(), 2 + WS_CTLMAX);
    EXPECT_TRUE(closes(out, 1001));
    // The caller's answer to our close is taken without a second one.
    std::string data, reply;
    // The caller's echo of our 1001 close; because we already sent a close, the parser must not
    // reply again.
    std::string answer = closeframe(1001);
    wsinput(w, bytes(answer), answer.size(), data, reply);
    EXPECT_EQ(reply, "");
}

TEST(WebSocketHandshake, AcceptKeyOfTheRfcExample)
{
    // A fixed key and its known answer pin down the whole derivation: concatenation, hash and
    // base64.
    EXPECT_EQ(syswsaccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// ---- HTTP ----

const std::string UPGRADE = "GET /?cols=100&rows=30 HTTP/1.1\r\n"
                            "Host: bbs.example:8080\r\n"
                            "Upgrade: websocket\r\n"
                            "Connection: keep-alive, Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n"
                            "Origin: http://bbs.example:8080\r\n";

// Rewrites every line whose name matches exactly (case-sensitive, colon included), drops it when
// value is empty, and appends it if absent; every line of req must end in CRLF.
std::string withheader(const std::string &req, const std::string &name, const std::string &value)
{
    std::string out;
    size_t at = 0;
    bool found = false;
    while (at < req.size()) {
        size_t nl = req.find("\r\n", at);
        std::string line = req.substr(at, nl - at);
        at = nl + 2;
        if (line.compare(0, name.size() + 1, name + ":") == 0) {
            found = true;
            if (!value.empty())
                out += name + ": " + value + "\r\n";
            continue;
        }
        out += line + "\r\n";
    }
    if (!found && !value.empty())
        out += name + ": " + value + "\r\n";
    return out;
}

struct httpcase {
    const char *name;
    std::string in;   // without the ending empty line unless whole is set
    httpstate state;
    // Only checked when the state is HTTP_READY; rows with another state leave it 0.
    unsigned status;   // of the answer, when READY
};

// A request with n header lines, Host among them.
std::string manyfields(size_t n)
{
    // Host plus n-1 numbered X- lines gives exactly n header lines, e.g. manyfields(3) gives Host,
    // X-1 and X-2, then the ending empty line.
    std::string req = "GET / HTTP/1.1\r\nHost: x\r\n";
    for (size_t i = 1; i < n; i++)
        req += "X-" + std::to_string(i) + ": y\r\n";
    return req + "\r\n";
}

// Wraps the key visibly, so a test can find in the response exactly which key was passed to the
// accept function.
std::string fakeaccept(const std::string &key) { return "accept(" + key + ")"; }

// Two served files, one extra allowed origin besides the page's own host, and loopback peers as
// the only ones whose forwarded-for header is believed.
websettings site()
{
    websettings s;
    s.files = {{"index.html", "text/html; charset=utf-8", "<html>page</html>"},
               {"xterm.js", "text/javascript; charset=utf-8", "js"}};
    s.origins = {"https://other.example"};
    s.trusted = {"127.0.0.1", "::1"};
    return s;
}

TEST(WebHttp, RequestsTableWholeAndInChunks)
{
    // HTTP_BAD and HTTP_TOOBIG rows get no answer; READY rows carry the status webanswer must
    // choose, from 101 for an upgrade to 426 for a wrong WebSocket version.
    const httpcase cases[] = {
        {"the page", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 200},
        {"the page by HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", HTTP_READY, 200},
        {"a file of the page", "GET /xterm.js HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 200},
        {"bare LF line ends", "GET /xterm.js HTTP/1.1\nHost: x\n\n", HTTP_READY, 200},
        {"HEAD of the page", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 200},
        {"a query on a file", "GET /xterm.js?v=2 HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 200},
        {"no such file", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 404},
        {"no way up", "GET /../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_READY, 404},
        {"POST", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", HTTP_READY, 400},
        {"a body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", HTTP_READY, 400},
        {"chunked body", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", HTTP_READY, 400},
        {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", HTTP_BAD, 0},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", HTTP_BAD, 0},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", HTTP_BAD, 0},
        {"absolute target", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_BAD, 0},
        {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HTTP_BAD, 0},
        {"folded header", "GET / HTTP/1.1\r\nHost: x\r\n continued\r\n\r\n", HTTP_BAD, 0},
        {"control byte in a value", std::string("GET / HTTP/1.1\r\nHost: x\x01y\r\n\r\n"), HTTP_BAD, 0},
        {"empty request line", "\r\n\r\n", HTTP_BAD, 0},
        {"extra word in the request line", "GET / x HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_BAD, 0},
        {"too many header lines", manyfields(HTTP_FIELDSMAX + 1), HTTP_BAD, 0},
        {"as many header lines as allowed", manyfields(HTTP_FIELDSMAX), HTTP_READY, 200},
        {"a head over the bound", "GET / HTTP/1.1\r\nX: " + std::string(HTTP_HEADMAX, 'a') + "\r\n\r\n", HTTP_TOOBIG,
         0},
        {"upgrade", UPGRADE + "\r\n", HTTP_READY, 101},
        {"upgrade without Origin (not a browser)", withheader(UPGRADE, "Origin", "") + "\r\n", HTTP_READY, 101},
        {"upgrade from an https page on the same host",
         withheader(UPGRADE, "Origin", "https://BBS.example:8080") + "\r\n", HTTP_READY, 101},
        {"upgrade from a listed origin", withheader(UPGRADE, "Origin", "https://other.example") + "\r\n", HTTP_READY,
         101},
        {"upgrade from a foreign origin", withheader(UPGRADE, "Origin", "http://evil.example") + "\r\n", HTTP_READY,
         403},
        {"upgrade from the host on another port", withheader(UPGRADE, "Origin", "http://bbs.example:8081") + "\r\n",
         HTTP_READY, 403},
        {"upgrade on another path", "GET /ws" + UPGRADE.substr(5) + "\r\n", HTTP_READY, 404},
        {"upgrade by HEAD", "HEAD" + UPGRADE.substr(3) + "\r\n", HTTP_READY, 400},
        {"upgrade by HTTP/1.0", "GET / HTTP/1.0" + UPGRADE.substr(UPGRADE.find("\r\n")) + "\r\n", HTTP_READY, 400},
        {"upgrade to something else", withheader(UPGRADE, "Upgrade", "h2c") + "\r\n", HTTP_READY, 400},
        {"upgrade without Connection: upgrade", withheader(UPGRADE, "Connection", "keep-alive") + "\r\n", HTTP_READY,
         400},
        {"upgrade with a short key", withheader(UPGRADE, "Sec-WebSocket-Key", "c2hvcnQ=") + "\r\n", HTTP_READY, 400},
        {"upgrade with a key of 17 bytes",
         withheader(UPGRADE, "Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZR==") + "\r\n", HTTP_READY, 400},
        {"upgrade without a key", withheader(UPGRADE, "Sec-WebSocket-Key", "") + "\r\n", HTTP_READY, 400},
        {"upgrade of another version", withheader(UPGRADE, "Sec-WebSocket-Version", "8") + "\r\n", HTTP_READY, 426},
    };
    websettings s = site();
    for (const httpcase &c : cases) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            httpreader r;
            httpinit(r);
            httpstate st = HTTP_MORE;
            // Feeding stops as soon as the state leaves HTTP_MORE, so bytes after a verdict are
            // never pushed.
            for (size_t at = 0; at < c.in.size() && st == HTTP_MORE; at += chunk)
                st = httpinput(r, bytes(c.in) + at, std::min(chunk, c.in.size() - at));
            ASSERT_EQ(st, c.state);
            if (st != HTTP_READY)
                continue;
            webroute w = webanswer(s, r.req, fakeaccept);
            EXPECT_EQ(w.status, c.status);
            std::string first = w.response.substr(0, w.response.find("\r\n"));
            // Twelve characters cover "HTTP/1.1 " and the three-digit status, e.g. "HTTP/1.1 404".
            EXPECT_EQ(first.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
            // Every answer, including errors, must end its head with an empty line.
            EXPECT_NE(w.response.find("\r\n\r\n"), std::string::npos);
        }
    }
}

TEST(WebHttp, AnswersCarryWhatTheBrowserNeeds)
{
    websettings s = site();
    httpreader r;
    httpinit(r);
    std::string req = UPGRADE + "\r\n";
    ASSERT_EQ(httpinput(r, bytes(req), req.size()), HTTP_READY);
    webroute w = webanswer(s, r.req, fakeaccept);
    ASSERT_EQ(w.action, WEB_CALLER);
    // The fake accept makes this line prove that the request's key itself was handed to the accept
    // function.
    EXPECT_NE(w.response.find("Sec-WebSocket-Accept: accept(dGhlIHNhbXBsZSBub25jZQ==)\r\n"), std::string::npos);
    EXPECT_NE(w.response.find("Upgrade: websocket\r\n"), std::string::npos);
    // Taken from the target's query "?cols=100&rows=30" in UPGRADE.
    EXPECT_EQ(w.cols, 100u);
    EXPECT_EQ(w.rows, 30u);

    httpinit(r);
    req = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    httpinput(r, bytes(req), req.size());
    w = webanswer(s, r.req, fakeaccept);
    ASSERT_EQ(w.action, WEB_FILE);
    ASSERT_NE(w.file, nullptr);
    EXPECT_EQ(w.file->body, "<html>page</html>");
    // 17 is the length of "<html>page</html>": 6 + 4 + 7 bytes.
    EXPECT_NE(w.response.find("Content-Length: 17\r\n"), std::string::npos);
    EXPECT_NE(w.response.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(w.response.find("Connection: close\r\n"), std::string::npos);

    httpinit(r);
    req = "HEAD /xterm.js HTTP/1.1\r\nHost: x\r\n\r\n";
    httpinput(r, bytes(req), req.size());
    w = webanswer(s, r.req, fakeaccept);
    EXPECT_EQ(w.action, WEB_FILE);
    // HEAD carries no body pointer, yet Content-Length still gives the body's 2 bytes ("js").
    EXPECT_EQ(w.file, nullptr);   // the head alone
    EXPECT_NE(w.response.find("Content-Length: 2\r\n"), std::string::npos);
}

TEST(WebHttp, TerminalSizeFromTheQuery)
{
    // An invalid or missing value falls back to 80 by 25, and a bad value can discard its partner
    // too: "cols=0&rows=2" gives 80x25, not 80x2, while a lone valid "rows=43" is kept.
    struct {
        const char *query;
        unsigned cols, rows;
    } cases[] = {
        {"", 80, 25},
        {"cols=132&rows=50", 132, 50},
        {"rows=43", 80, 43},
        {"cols=0&rows=2", 80, 25},
        {"cols=99999&rows=x", 80, 25},
        {"xcols=90", 80, 25},
    };
    websettings s = site();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.query);
        std::string req = UPGRADE;
        // Replaces everything between "GET " and the next space, e.g. "/?cols=100&rows=30" becomes
        // "/?rows=43"; an empty query leaves "/?".
        req.replace(4, req.find(' ', 4) - 4, std::string("/?") + c.query);
        req += "\r\n";
        httpreader r;
        httpinit(r);
        ASSERT_EQ(httpinput(r, bytes(req), req.size()), HTTP_READY);
        webroute w = webanswer(s, r.req, fakeaccept);
        ASSERT_EQ(w.action, WEB_CALLER);
        EXPECT_EQ(w.cols, c.cols);
        EXPECT_EQ(w.rows, c.rows);
    }
}

TEST(WebHttp, BytesAfterTheHeadAreKept)
{
    httpreader r;
    httpinit(r);
    std::string req = UPGRADE + "\r\n" + text("early");
    ASSERT_EQ(httpinput(r, bytes(req), req.size()), HTTP_READY);
    // A frame that arrived in the same read as the head is kept in rest rather than dropped, so
    // the WebSocket parser can start from it.
    EXPECT_EQ(r.rest, text("early"));
}

TEST(WebHttp, ForwardedForIsBelievedOnlyFromTrustedPeers)
{
    // Only trusted peers are believed, and then only the list's last entry; an empty header, a
    // control byte or a non-address keeps the peer as given, port included.
    struct {
        const char *peer, *forwarded, *caller;
    } cases[] = {
        {"127.0.0.1:5000", "203.0.113.9", "203.0.113.9"},
        {"127.0.0.1:5000", "10.0.0.1, 203.0.113.9", "203.0.113.9"},   // the entry our proxy added
        {"[::1]:5000", "2001:db8::7", "2001:db8::7"},
        {"192.0.2.4:5000", "203.0.113.9", "192.0.2.4:5000"},
        {"127.0.0.1:5000", "", "127.0.0.1:5000"},
        {"127.0.0.1:5000", "203.0.113.9\x1b[2J", "127.0.0.1:5000"},
        {"127.0.0.1:5000", "unknown", "127.0.0.1:5000"},
    };
    websettings s = site();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " / " + c.forwarded);
        // Zero-initialised, so every field except forwardedfor is empty.
        httprequest r = {};
        r.forwardedfor = c.forwarded;
        EXPECT_EQ(webcaller(s, r, c.peer), c.caller);
    }
}

TEST(WebHttp, TokensInHeaderLists)
{
    EXPECT_TRUE(httphastoken("keep-alive, Upgrade", "upgrade"));
    EXPECT_TRUE(httphastoken("UPGRADE", "upgrade"));
    // Matching is by whole comma-separated token, ignoring case, so "upgraded" does not count as
    // "upgrade".
    EXPECT_FALSE(httphastoken("keep-alive, upgraded", "upgrade"));
    EXPECT_FALSE(httphastoken("", "upgrade"));
}

// ---- a browser caller's session ----

// A server's text frame of the payload.
std::string served(const std::string &payload)
{
    std::string f;
    wsframe(WSO_TEXT, bytes(payload), payload.size(), f);
    return f;
}

// Like the platform loop, it starts the door the session asks for at once.
struct webrelay : sessiondriver {
    explicit webrelay(sessionconfig cfg = {})
    {
        cfg.web = true;
        // The handshake is the first output of the session, and the constructor checks it went out
        // exactly.
        cfg.handshake = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
        cfg.codes = {"demo"};
        cfg.doors = {{"The demo door", 0, 0}};
        sessionbegin(s, cfg, now);
        EXPECT_EQ(screen(), cfg.handshake);
        start();
    }
};

TEST(WebSession, CodePage437AsUnicodeInTextFramesAndKeysInTheDoorsDialect)
{
    for (size_t chunk : CHUNKS) {
        SCOPED_TRACE(chunk);
        sessionconfig cfg;
        cfg.charset = CHARSET_CP437;   // a browser gets UTF-8 whatever the line's default
        webrelay r(cfg);
        // CP437 bytes for three box-drawing characters, a space and an accented e; each must reach
        // the browser as one Unicode character inside a single text frame.
        std::string door = S("\xc9\xcd\xbb \x82");
        sessiondoor(r.s, bytes(door), door.size(), r.now);
        EXPECT_EQ(hexbytes(r.screen()), hexbytes(served("\u2554\u2550\u2557 \u00e9")));
        // What xterm.js sends for Up, Home, Delete, Backspace, F1, Enter and an accented letter.
        r.caller(text(S("\x1b[A")) + text(S("\x1b[H")) + text(S("\x1b[3~")) + text("\x7f") + text(S("\x1bOP")) +
                     text("\r") + text("\u00e9"),
                 chunk);
        // Up and Home pass through, Delete becomes 0x7F, Backspace becomes 0x08, F1 yields
        // nothing, Enter stays CR, and é goes back to CP437 0x82.
        EXPECT_EQ(hexbytes(r.keys()), hexbytes(S("\x1b[A\x1b[H\x7f\b\r\x82")));
        // Keys typed in the browser produce no echo of their own.
        EXPECT_EQ(r.screen(), "");
    }
}

TEST(WebSession, OneEscapeAfterTheWait)
{
    webrelay r;
    // A lone ESC could begin a key sequence, so it is held back rather than passed on.
    r.caller(text("\x1b"));
    EXPECT_EQ(r.keys(), "");
    // Once escwait has passed with nothing following, the held ESC is delivered as two ESC bytes.
    r.at(r.now + r.s.cfg.escwait);
    EXPECT_EQ(hexbytes(r.keys()), hexbytes(S("\x1b\x1b")));
}

TEST(WebSession, TheBrowserClosingIsAHangUp)
{
    webrelay r;
    // The key sent before the close frame is still delivered, then the close is echoed with 1001.
    r.caller(text("x") + closeframe(1001));
    EXPECT_EQ(r.keys(), "x");
    EXPECT_TRUE(r.s.closeport);   // the door reads USER GONE now
    EXPECT_TRUE(closes(r.screen(), 1001));
    // The hangup falls due only after SESSION_LINGER, which leaves time for the close frame to be
    // sent.
    EXPECT_TRUE(sessionhangupdue(r.s, r.now + SESSION_LINGER));
}

TEST(WebSession, AProtocolFaultClosesWithItsStatus)
{
    webrelay r;
    r.caller(frame(0x81, "unmasked", false));
    EXPECT_TRUE(closes(r.screen(), WSS_PROTOCOL));
    EXPECT_TRUE(r.s.closeport);
    // Nothing in the faulty frame reaches the door.
    EXPECT_EQ(r.keys(), "");
}

TEST(WebSession, PingsASilentBrowserAndDropsOneThatNeverAnswers)
{
    webrelay r;
    EXPECT_EQ(sessiondeadline(r.s), r.now + SESSION_PINGAFTER);
    r.at(r.now + SESSION_PINGAFTER);
    // An empty ping: 0x89 with a zero length byte.
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\x89\x00")));
    // An answer: the next ping comes after another silence.
    r.at(r.now + 5000);
    // The pong arrives 5000 ms after the ping, and its arrival resets the ping clock from that
    // moment.
    r.caller(frame(0x8a, ""));
    EXPECT_EQ(sessiondeadline(r.s), r.now + SESSION_PINGAFTER);
    r.at(r.now + SESSION_PINGAFTER);
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\x89\x00")));
    // One millisecond short of SESSION_PONGWAIT after the unanswered ping, the caller still counts
    // as present.
    r.at(r.now + SESSION_PONGWAIT - 1);
    EXPECT_FALSE(r.s.callergone);
    r.at(r.now + 1);
    EXPECT_TRUE(r.s.callergone);
    EXPECT_TRUE(r.s.closeport);
}

TEST(WebSession, PongsAreNoSignOfAPersonForTheIdleLimit)
{
    sessionconfig cfg;
    // 60000 ms without a key ends the session; only keys count, not pongs.
    cfg.idle = 60000;
    webrelay r(cfg);
    for (int i = 0; i < 5; i++) {
        r.at(r.now + SESSION_PINGAFTER);
        EXPECT_EQ(hexbytes(r.screen()), hexbytes(S("\x89\x00")));
        // Each pong keeps the connection alive but does not reset the idle clock.
        r.caller(frame(0x8a, ""));
    }
    EXPECT_FALSE(r.s.closecaller);
    // The sixth silent interval brings the time since the last key to the idle limit.
    r.at(r.now + SESSION_PINGAFTER);   // 60 s without a key
    std::string close;
    websock w;
    wsinit(w);
    // The expected close is built with a fresh websock, so the comparison is byte-for-byte against
    // what wsclose itself produces.
    wsclose(w, WSS_NORMAL, "idle time limit reached", close);
    // The idle notice goes out as a text frame before the close frame that carries the reason.
    EXPECT_EQ(hexbytes(r.screen()), hexbytes(served(IDLE_TEXT) + close));
    EXPECT_TRUE(r.s.closecaller);
}

TEST(WebSession, TheDoorEndingClosesWithAReason)
{
    webrelay r;
    std::string door = "bye";
    sessiondoor(r.s, bytes(door), door.size(), r.now);
    // Door output sent before the exit comes out ahead of the close frame.
    sessiondoorexit(r.s, 0, r.now);
    std::string out = r.screen();
    std::string close;
    websock w;
    wsinit(w);
    wsclose(w, WSS_NORMAL, "the door has ended", close);
    EXPECT_EQ(hexbytes(out), hexbytes(served("bye") + close));
    EXPECT_TRUE(sessionhangupdue(r.s, r.now + SESSION_LINGER));
}

}   // namespace
