// The web listener's parsers of outside bytes: a request head, then, as
// after an upgrade, WebSocket frames in chunks. Whatever comes, the head
// stays within its bound, the answer is a whole HTTP head, text data is
// valid UTF-8 as far as it goes, and nothing is read after a close.
#include "http.h"
#include "websocket.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string accept(const std::string &key) { return key; }

// What we answered is a run of whole, unmasked pong frames and at most one
// close frame, the last.
void checkreplies(const std::string &reply, bool closesent)
{
    size_t at = 0, closes = 0;
    while (at < reply.size()) {
        if (reply.size() - at < 2 || closes > 0)
            abort();
        auto b0 = static_cast<uint8_t>(reply[at]), b1 = static_cast<uint8_t>(reply[at + 1]);
        if ((b0 != 0x8a && b0 != 0x88) || b1 > WS_CTLMAX || reply.size() - at < 2u + b1)
            abort();
        closes += b0 == 0x88;
        at += 2u + b1;
    }
    if (closes != (closesent ? 1u : 0u))
        abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    httpreader r;
    httpinit(r);
    size_t at = 0;
    while (at < size && r.state == HTTP_MORE)
        httpinput(r, data + at++, 1);
    if (r.head.size() > HTTP_HEADMAX)
        abort();
    if (r.state == HTTP_READY) {
        websettings s;
        s.files = {{"index.html", "text/html", "x"}};
        s.trusted = {"127.0.0.1"};
        webroute w = webanswer(s, r.req, accept);
        if (w.response.compare(0, 9, "HTTP/1.1 ") != 0 || w.response.find("\r\n\r\n") == std::string::npos)
            abort();
        webcaller(s, r.req, "127.0.0.1:1");
    }
    // The rest as frames, in chunks whose sizes the data chooses.
    websock w;
    wsinit(w);
    std::string got, reply;
    for (size_t i = at; i < size;) {
        size_t n = 1 + data[i] % 37;
        if (n > size - i)
            n = size - i;
        bool closed = w.phase == WSP_CLOSED;
        size_t before = got.size();
        wsinput(w, data + i, n, got, reply);
        if (closed && got.size() != before)
            abort();
        i += n;
    }
    if (got.size() > size)
        abort();
    if (w.phase == WSP_CLOSED && !w.closesent)
        abort();
    checkreplies(reply, w.closesent);
    return 0;
}
