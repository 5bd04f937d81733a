// The SSH side of the platform layer (libssh's server side): the host key,
// and for each caller the key exchange, authentication and the session
// channel, then the channel as the caller's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sshhost;     // the host key, ready for key exchanges
struct sshcaller;   // one caller's session and channel

// Loads the Ed25519 host key from dir, or creates it there (the directory
// 0700, the key 0600); fingerprint gets "SHA256:...". nullptr after a message.
sshhost *sshhostload(const std::string &dir, std::string &fingerprint);
void sshhostfree(sshhost *h);

// What a caller told us on the way in.
struct sshinfo {
    std::string user, term;
    unsigned cols = 0, rows = 0;
    std::string why;   // why the caller did not get in
};

// Key exchange, authentication (at most 3 failed attempts) and a session
// channel with a shell, for the caller connected on fd; within 30 s.
// authfile names the file of callers, empty when every caller may log in.
// nullptr when the caller did not get that far (info.why says why).
sshcaller *sshaccept(sshhost *h, int fd, const std::string &authfile, sshinfo &info);

// Without blocking: bytes read, 0 when none, -1 when the caller has gone
// (end of the channel, closed, a broken connection).
long sshread(sshcaller *c, uint8_t *buf, size_t n);
// Bytes written, or -1 when the caller has gone.
long sshwrite(sshcaller *c, const uint8_t *buf, size_t n);

// Whether libssh holds caller bytes or news (end, error) not yet taken.
bool sshpending(sshcaller *c);

// Ends the call: the door's exit status, end of data, close.
void sshclose(sshcaller *c, int status);
