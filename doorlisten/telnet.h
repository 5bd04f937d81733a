// The telnet side of a caller's connection (RFC 854, 855): separates the
// caller's data from commands and option negotiation, answers requests, and
// keeps what the caller told us about its terminal (RFC 1073, 1091).
//
// Negotiation follows the Q method (RFC 1143) in its simple form: each
// option has a state for our side and for the caller's, a request is only
// answered when it changes that state, so two peers can never loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint8_t {
    TN_SE = 240,
    TN_SB = 250,
    TN_WILL = 251,
    TN_WONT = 252,
    TN_DO = 253,
    TN_DONT = 254,
    TN_IAC = 255,
};
enum : uint8_t { TNO_BINARY = 0, TNO_ECHO = 1, TNO_SGA = 3, TNO_TTYPE = 24, TNO_NAWS = 31 };

enum tnq : uint8_t { TNQ_NO, TNQ_YES, TNQ_WANTNO, TNQ_WANTYES };

// What became of our question for the terminal type.
enum tnttype : uint8_t { TNT_UNASKED, TNT_WAITING, TNT_KNOWN, TNT_REFUSED };

constexpr size_t TN_SBMAX = 64;      // longest subnegotiation kept; the rest is dropped
constexpr size_t TN_TTYPEMAX = 40;   // longest terminal type kept

struct telnet {
    uint8_t state;   // parser state (telnet.cpp)
    uint8_t verb;    // WILL, WONT, DO or DONT being read
    bool aftercr;    // the last data byte was CR: a LF or NUL now belongs to it
    tnq us[256];     // our side of each option
    tnq him[256];    // the caller's side
    uint8_t sbopt;   // option of the subnegotiation being read
    uint8_t sb[TN_SBMAX];
    size_t sblen;
    bool sbtoolong;
    tnttype ttypestate;
    char ttype[TN_TTYPEMAX + 1];   // letters, digits and ".-_+" only, for the log
    unsigned cols, rows;           // window size, 0 until told
};

void telnetinit(telnet &t);

// Our offers at connect: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY,
// DO NAWS, DO TTYPE, appended to reply.
void telnetoffer(telnet &t, std::string &reply);

// Parses bytes from the caller: data bytes go to data (IAC IAC as one 255,
// CR LF and CR NUL as one CR), answers to reply. Keeps state across calls.
void telnetinput(telnet &t, const uint8_t *buf, size_t n, std::string &data, std::string &reply);

// Door output as it goes on the wire: every 255 doubled.
void telnetescape(const uint8_t *buf, size_t n, std::string &out);
