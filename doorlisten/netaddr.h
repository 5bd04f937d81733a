// IP addresses as text and as bytes, without the system's resolver: the
// config's address lists, the peers' addresses and the PROXY header's
// addresses are compared and written by these.
#pragma once

#include <cstdint>
#include <string>

struct ipaddr {
    bool v6;
    uint8_t b[16];   // network order; IPv4 in b[0..3]
};

// A literal address: dotted IPv4 ("192.0.2.1", four decimal parts without
// leading zeros) or IPv6 ("2001:db8::1", "::ffff:192.0.2.1"), no brackets,
// no zone. False for anything else.
bool ipparse(const std::string &text, ipaddr &a);

// The canonical text: dotted IPv4, IPv6 as RFC 5952 writes it (lower case,
// the longest run of two or more zero groups as "::"); an IPv4-mapped IPv6
// address is written as its IPv4 address.
std::string ipformat(const ipaddr &a);

// The same host: an IPv4-mapped IPv6 address equals its IPv4 address.
bool ipsame(const ipaddr &a, const ipaddr &b);

// "address:port" with the address in brackets when it is IPv6.
std::string endpointtext(const ipaddr &a, unsigned port);

// Splits "1.2.3.4:5" or "[::1]:5" (as the platform layer writes a peer);
// false when text is not of that form.
bool endpointparse(const std::string &text, ipaddr &a, unsigned &port);
