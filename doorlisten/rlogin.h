// RLogin callers (RFC 1282) as a state machine over the caller's bytes: the
// first packet "\0client-user\0server-user\0terminal/speed\0", then data in
// which the client's window-change control (FF FF 's' 's', then rows, cols,
// x and y pixels as 16-bit big-endian numbers) is found and taken out, even
// when it comes split over reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t RLOGIN_FIELDMAX = 64;   // longest user name or terminal/speed taken
constexpr size_t RLOGIN_CONTROL = 12;    // the window-change control's length
// What the server sends as urgent data to ask for window changes.
constexpr uint8_t RLOGIN_WINDOWASK = 0x80;

enum rloginstate : uint8_t { RLS_START, RLS_FIELDS, RLS_DATA, RLS_BAD };

struct rlogin {
    rloginstate state;
    uint8_t field;                     // the field being read, 0 to 2
    std::string fields[3];             // client-user, server-user, terminal/speed
    uint8_t control[RLOGIN_CONTROL];   // a window-change control being matched
    size_t controllen;
    unsigned cols, rows;   // from the last window change, 0 until told
    bool windowtold;
};

void rlogininit(rlogin &r);

// Bytes from the caller. Data (after the first packet, without window
// controls) is appended to data. Returns the state after them: RLS_DATA
// once the first packet is complete (the server then answers "\0"),
// RLS_BAD for a first packet that is not one (no leading NUL, a field too
// long or with a control character).
rloginstate rlogininput(rlogin &r, const uint8_t *buf, size_t n, std::string &data);

// What the first packet said, once it is complete.
struct rloginlogin {
    std::string user;       // client-user: the caller's name on the other board
    std::string ttype;      // the terminal type, "" when the field names a door instead
    std::string doorcode;   // from "xtrn=CODE" in server-user or in the terminal type; "" for none
};
rloginlogin rloginwho(const rlogin &r);
