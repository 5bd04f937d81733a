/*
 * Reads a browser's masked WebSocket frames byte by byte across calls, keeping the partial header,
 * the payload position and the message state in websock, and writes our own unmasked frames.
 * wsinput gathers a header, which takehead checks. payload unmasks the frame's body, and frameend
 * then answers a control frame or finishes a text message with a final UTF-8 check. Any violation
 * goes through fail to wsclose, which sets WSP_CLOSED, after which wsinput takes no more input.
 * Text is checked incrementally with wsutf8, so a character split across frames or reads is still
 * checked.
 */
#include "websocket.h"

#include <algorithm>
#include <cassert>

namespace {

// Whether a status received in a close frame may be sent on the wire: the
// defined codes, and those for libraries and applications (RFC 6455 7.4).
bool validstatus(unsigned s)
{
    // 1004 is reserved, and 1005 and 1006 only stand for a missing status, so none of them may
    // appear in a frame: 1000 passes, while 1005 and 2000 fail.
    if (s >= 3000 && s <= 4999)
        return true;
    return s >= 1000 && s <= 1014 && s != 1004 && s != 1005 && s != 1006;
}

void fail(websock &w, uint16_t status, std::string &reply)
{
    // The reason text is fixed for each status, so only three reasons are ever sent from here.
    wsclose(w, status,
            status == WSS_TOOBIG    ? "frame too large"
            : status == WSS_BADDATA ? "bad UTF-8"
                                    : "protocol error",
            reply);
}

// The frame header is whole once headlen reaches this.
size_t headsize(const uint8_t *h, size_t have)
{
    // Until the second byte is in, only two bytes are known to be needed. After that the length
    // form adds 0, 2 or 8 bytes and the mask adds 4: len7 126 gives 8, 127 gives 14, and anything
    // else gives 6.
    if (have < 2)
        return 2;
    unsigned len7 = h[1] & 0x7f;
    return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
}

// Checks a whole header and takes its fields; false after closing.
bool takehead(websock &w, std::string &reply)
{
    const uint8_t *h = w.head;
    w.fin = (h[0] & 0x80) != 0;
    w.opcode = h[0] & 0x0f;
    unsigned len7 = h[1] & 0x7f;
    size_t at = 2;
    uint64_t len = len7;
    // 126 means a 16-bit length follows and 127 a 64-bit one, both big-endian.
    if (len7 == 126) {
        len = static_cast<uint64_t>(h[2]) << 8 | h[3];
        at = 4;
    } else if (len7 == 127) {
        len = 0;
        for (size_t i = 2; i < 10; i++)
            len = len << 8 | h[i];
        at = 10;
    }
    bool control = (w.opcode & 0x08) != 0;
    bool known = w.opcode <= WSO_BINARY || (w.opcode >= WSO_CLOSE && w.opcode <= WSO_PONG);
    // The shortest length form is required; the top bit of a 64-bit length is never set.
    bool minimal = (len7 != 126 || len >= 126) && (len7 != 127 || (len > 0xffff && len >> 63 == 0));
    // Fails on set reserved bits, a missing mask, an unknown opcode, a fragmented or long control
    // frame, a continuation with no message open, or a new message while one is still open.
    if ((h[0] & 0x70) != 0 || (h[1] & 0x80) == 0 || !known || !minimal || (control && (!w.fin || len > WS_CTLMAX)) ||
        (w.opcode == WSO_CONT && w.message == 0) ||
        ((w.opcode == WSO_TEXT || w.opcode == WSO_BINARY) && w.message != 0)) {
        fail(w, WSS_PROTOCOL, reply);
        return false;
    }
    // This test comes after the protocol tests, so only a frame that is otherwise well formed gets
    // the too-big status.
    if (len > WS_FRAMEMAX) {
        fail(w, WSS_TOOBIG, reply);
        return false;
    }
    for (size_t i = 0; i < 4; i++)
        w.mask[i] = h[at + i];
    w.length = len;
    w.got = 0;
    w.ctllen = 0;
    // Only the first frame of a message sets message; continuation and control frames leave it as
    // it is, so a ping may arrive between fragments.
    if (w.opcode == WSO_TEXT || w.opcode == WSO_BINARY)
        w.message = w.opcode;
    return true;
}

// A control frame is whole: answer it.
void control(websock &w, std::string &reply)
{
    if (w.opcode == WSO_PING) {
        wsframe(WSO_PONG, w.ctl, w.ctllen, reply);
    } else if (w.opcode == WSO_CLOSE) {
        w.closereceived = true;
        // A one-byte body cannot hold a status. An empty body counts as a normal close and is
        // answered with 1000.
        if (w.ctllen == 1) {
            fail(w, WSS_PROTOCOL, reply);
            return;
        }
        unsigned status = w.ctllen >= 2 ? static_cast<unsigned>(w.ctl[0]) << 8 | w.ctl[1] : unsigned{WSS_NORMAL};
        wsutf8 v = {};
        // The reason after the status must be complete, valid UTF-8 on its own.
        if (w.ctllen >= 2 && (!wsutf8push(v, w.ctl + 2, w.ctllen - 2) || !wsutf8done(v))) {
            fail(w, WSS_BADDATA, reply);
            return;
        }
        if (!validstatus(status)) {
            fail(w, WSS_PROTOCOL, reply);
            return;
        }
        // The answer echoes the status, as RFC 6455 5.5.1 asks.
        wsclose(w, static_cast<uint16_t>(status), "", reply);
    }
    // A pong only shows the caller is there, which any byte does.
}

// n payload bytes of the current frame, unmasked in place.
bool payload(websock &w, uint8_t *p, size_t n, std::string &data, std::string &reply)
{
    // The mask index continues from got, so a frame split across reads is unmasked correctly:
    // payload byte 5 uses mask[1].
    for (size_t i = 0; i < n; i++)
        p[i] ^= w.mask[(w.got + i) & 3];
    w.got += n;
    // Control payloads, which takehead limits to WS_CTLMAX, are gathered whole and acted on only
    // at the frame's end.
    if ((w.opcode & 0x08) != 0) {
        assert(w.ctllen + n <= WS_CTLMAX);
        for (size_t i = 0; i < n; i++)
            w.ctl[w.ctllen++] = p[i];
        return true;
    }
    // Text is checked as it arrives, and a failing chunk is not added to data.
    if (w.message == WSO_TEXT && !wsutf8push(w.text, p, n)) {
        fail(w, WSS_BADDATA, reply);
        return false;
    }
    data.append(reinterpret_cast<const char *>(p), n);
    return true;
}

// The current frame is whole.
void frameend(websock &w, std::string &reply)
{
    if ((w.opcode & 0x08) != 0) {
        control(w, reply);
    } else if (w.fin) {
        // At a message's last frame, a character left incomplete makes the message fail.
        if (w.message == WSO_TEXT && !wsutf8done(w.text)) {
            fail(w, WSS_BADDATA, reply);
            return;
        }
        w.message = 0;
        w.text = {};
    }
    // A close sent by control or fail keeps the phase closed.
    if (w.phase != WSP_CLOSED)
        w.phase = WSP_HEAD;
    w.headlen = 0;
}

}   // namespace

void wsinit(websock &w) { w = {}; }

// need counts the continuation bytes still due, and lo and hi bound the next one. Only the first
// continuation after E0, ED, F0 or F4 has a narrower range; then the range widens back to 80 to
// BF. E2 82 AC sets need to 2, and both 82 and AC then fit. C0, C1 and F5 to FF are rejected
// outright.
bool wsutf8push(wsutf8 &v, const uint8_t *buf, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        uint8_t b = buf[i];
        if (v.need > 0) {
            if (b < v.lo || b > v.hi)
                return false;
            v.need--;
            v.lo = 0x80;
            v.hi = 0xbf;
            continue;
        }
        v.lo = 0x80;
        v.hi = 0xbf;
        if (b < 0x80)
            continue;
        if (b >= 0xc2 && b <= 0xdf) {
            v.need = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            v.need = 2;
            if (b == 0xe0)
                v.lo = 0xa0;   // else overlong
            if (b == 0xed)
                v.hi = 0x9f;   // else a surrogate
        } else if (b >= 0xf0 && b <= 0xf4) {
            v.need = 3;
            if (b == 0xf0)
                v.lo = 0x90;   // else overlong
            if (b == 0xf4)
                v.hi = 0x8f;   // else past U+10FFFF
        } else {
            return false;
        }
    }
    return true;
}

void wsinput(websock &w, const uint8_t *buf, size_t n, std::string &data, std::string &reply)
{
    size_t i = 0;
    // The payload is copied here to be unmasked, since buf is read-only; at most 512 bytes at a
    // time.
    uint8_t chunk[512];
    // Once a close has been received, the remaining bytes are ignored.
    while (i < n && w.phase != WSP_CLOSED && !w.closereceived) {
        if (w.phase == WSP_HEAD) {
            size_t want = headsize(w.head, w.headlen);
            assert(want <= sizeof w.head && w.headlen < want);
            w.head[w.headlen++] = buf[i++];
            if (w.headlen == 2) {
                if ((w.head[1] & 0x80) == 0) {
                    fail(w, WSS_PROTOCOL, reply);   // unmasked: no length of a mask to wait for
                    return;
                }
                want = headsize(w.head, w.headlen);
            }
            if (w.headlen < want)
                continue;
            if (!takehead(w, reply))
                return;
            w.phase = WSP_PAYLOAD;
        } else {
            uint64_t left = w.length - w.got;
            // take is the smallest of what the frame still needs, what buf still holds, and 512:
            // with 1,000 left and 300 in buf it is 300.
            size_t take = static_cast<size_t>(std::min<uint64_t>(left, std::min(n - i, sizeof chunk)));
            for (size_t k = 0; k < take; k++)
                chunk[k] = buf[i + k];
            i += take;
            if (!payload(w, chunk, take, data, reply))
                return;
        }
        // A zero-length frame ends here right after its header, with no payload pass.
        if (w.phase == WSP_PAYLOAD && w.got == w.length)
            frameend(w, reply);
    }
}

void wsframe(wsopcode op, const uint8_t *payload, size_t n, std::string &out)
{
    // Our frames are always final and unmasked, as a server's must be; the length uses the
    // shortest form.
    out += static_cast<char>(0x80 | op);
    // 125 fits in one byte, 300 is sent as 126 followed by 01 2C, and 70,000 as 127 followed by
    // eight bytes.
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>(static_cast<uint64_t>(n) >> shift & 0xff);
    }
    if (n > 0)
        out.append(reinterpret_cast<const char *>(payload), n);
}

void wsclose(websock &w, uint16_t status, const std::string &reason, std::string &out)
{
    // The phase becomes closed even when a close was already sent, so input stops; only the first
    // close is written, and only its status is kept.
    w.phase = WSP_CLOSED;
    if (w.closesent)
        return;
    w.closesent = true;
    w.status = status;
    uint8_t p[WS_CTLMAX];
    p[0] = static_cast<uint8_t>(status >> 8);
    p[1] = static_cast<uint8_t>(status & 0xff);
    size_t n = 2;
    for (char c : reason) {
        // The reason is cut short so that it fits in WS_CTLMAX along with the two status bytes.
        if (n == WS_CTLMAX)
            break;
        p[n++] = static_cast<uint8_t>(c);   // our own reasons are ASCII
    }
    wsframe(WSO_CLOSE, p, n, out);
}
