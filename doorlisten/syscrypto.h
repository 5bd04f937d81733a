// The platform's cryptography, from OpenSSL's libcrypto: what the WebSocket
// handshake needs and nothing of our own making.
#pragma once

#include <string>

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key: base64 of the
// SHA-1 of the key and the protocol's fixed GUID (RFC 6455 4.2.2).
std::string syswsaccept(const std::string &key);
