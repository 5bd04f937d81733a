// The WebSocket side of a browser caller's connection (RFC 6455) after the
// handshake: separates the caller's data from control frames, answers pings
// and the closing handshake, and frames what goes to the caller. It faces
// the internet, so it is strict: client frames must be masked, control
// frames whole and short, text valid UTF-8, and no frame larger than
// WS_FRAMEMAX; any fault closes the connection with its status code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t WS_FRAMEMAX = 65536;   // largest payload taken in one frame
constexpr size_t WS_CTLMAX = 125;       // a control frame's payload

enum wsopcode : uint8_t { WSO_CONT = 0, WSO_TEXT = 1, WSO_BINARY = 2, WSO_CLOSE = 8, WSO_PING = 9, WSO_PONG = 10 };

enum wsstatus : uint16_t {
    WSS_NORMAL = 1000,
    WSS_GOINGAWAY = 1001,
    WSS_PROTOCOL = 1002,
    WSS_BADDATA = 1007,
    WSS_TOOBIG = 1009,
    WSS_TRYLATER = 1013,
};

enum wsphase : uint8_t { WSP_HEAD, WSP_PAYLOAD, WSP_CLOSED };

// A UTF-8 validator over a stream: the continuation bytes still due and the
// range the next one must fall in (which rules out overlong forms,
// surrogates and code points past U+10FFFF).
struct wsutf8 {
    uint8_t need, lo, hi;
};

struct websock {
    wsphase phase;
    uint8_t head[14];   // the frame header being read
    uint8_t headlen;
    uint8_t opcode;
    bool fin;
    uint8_t mask[4];
    uint64_t length, got;   // the frame's payload length, bytes read of it
    uint8_t message;        // WSO_TEXT or WSO_BINARY while a fragmented message goes on, else 0
    wsutf8 text;
    uint8_t ctl[WS_CTLMAX];
    size_t ctllen;
    bool closereceived;   // the caller began or answered the closing handshake
    bool closesent;
    uint16_t status;   // the status we closed with, 0 while open
};

void wsinit(websock &w);

// Parses bytes from the caller: the payload of data frames goes to data,
// answers (pong, close) to reply. After a close frame either way, or a
// fault, the phase is WSP_CLOSED and nothing more is read.
void wsinput(websock &w, const uint8_t *buf, size_t n, std::string &data, std::string &reply);

// One unmasked frame, as the server sends them, appended to out.
void wsframe(wsopcode op, const uint8_t *payload, size_t n, std::string &out);

// Begins the closing handshake (once): a close frame with status and reason
// (cut to fit a control frame) appended to out.
void wsclose(websock &w, uint16_t status, const std::string &reason, std::string &out);

// Whether the bytes are valid UTF-8 so far; v carries an unfinished
// character to the next call. wsutf8done tells whether none is open.
bool wsutf8push(wsutf8 &v, const uint8_t *buf, size_t n);
inline bool wsutf8done(const wsutf8 &v) { return v.need == 0; }
