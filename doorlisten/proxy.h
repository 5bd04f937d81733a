// The PROXY protocol header (versions 1 and 2) that a load balancer puts
// before a caller's bytes to name the caller. The reader takes the bytes
// read so far and says how many more to read, so that a header can be read
// off a socket without taking a byte of what follows it (an SSH caller's
// bytes belong to libssh).
#pragma once

#include "netaddr.h"

#include <cstddef>
#include <cstdint>

// The binary form: a 16-byte head, then the addresses.
struct __attribute__((packed)) proxyv2head {
    uint8_t signature[12];   // "\r\n\r\n\0\r\nQUIT\n"
    uint8_t vercmd;          // 0x2 version in the high nibble; command 0 LOCAL, 1 PROXY
    uint8_t family;          // 0x11 TCP over IPv4, 0x21 TCP over IPv6 (others: UNSPEC and such)
    uint8_t length[2];       // bytes after the head, big-endian
};
static_assert(sizeof(proxyv2head) == 16, "v2 head");
static_assert(offsetof(proxyv2head, vercmd) == 12, "v2 vercmd");
static_assert(offsetof(proxyv2head, family) == 13, "v2 family");
static_assert(offsetof(proxyv2head, length) == 14, "v2 length");

struct __attribute__((packed)) proxyv2ipv4 {
    uint8_t src[4], dst[4], srcport[2], dstport[2];
};
static_assert(sizeof(proxyv2ipv4) == 12, "v2 IPv4 block");
static_assert(offsetof(proxyv2ipv4, dst) == 4 && offsetof(proxyv2ipv4, srcport) == 8, "v2 IPv4 offsets");
static_assert(offsetof(proxyv2ipv4, dstport) == 10, "v2 IPv4 offsets");

struct __attribute__((packed)) proxyv2ipv6 {
    uint8_t src[16], dst[16], srcport[2], dstport[2];
};
static_assert(sizeof(proxyv2ipv6) == 36, "v2 IPv6 block");
static_assert(offsetof(proxyv2ipv6, dst) == 16 && offsetof(proxyv2ipv6, srcport) == 32, "v2 IPv6 offsets");
static_assert(offsetof(proxyv2ipv6, dstport) == 34, "v2 IPv6 offsets");

constexpr size_t PROXY_V1MAX = 107;         // "PROXY TCP6 " and the longest addresses, CRLF
constexpr size_t PROXY_V2MAX = 16 + 1024;   // the head, addresses and room for TLVs; longer is refused
constexpr size_t PROXY_MAX = PROXY_V2MAX;

enum proxyresult : uint8_t { PROXY_MORE, PROXY_DONE, PROXY_BAD };

struct proxyheader {
    bool local;   // no address given (v1 UNKNOWN, v2 LOCAL or another family): the connection's own stands
    ipaddr src;   // the caller
    unsigned srcport;
    size_t length;   // bytes of the whole header
};

// Reads a header from the first n bytes of a connection. PROXY_MORE: read
// up to want more bytes (never past the header) and ask again; PROXY_DONE:
// h is filled; PROXY_BAD: not a header or a malformed one.
proxyresult proxyparse(const uint8_t *buf, size_t n, proxyheader &h, size_t &want);

// Whether the first bytes of a connection begin a PROXY header (used on
// connections whose header is not believed).
bool proxylooksheader(const uint8_t *buf, size_t n);
