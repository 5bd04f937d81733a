/*
 * Builds a WebSocket handshake accept value: the client's key plus a fixed suffix, hashed with
 * SHA-1, then Base64-encoded. The 20-byte digest yields 28 characters.
 */
#include "syscrypto.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

std::string syswsaccept(const std::string &key)
{
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
}
