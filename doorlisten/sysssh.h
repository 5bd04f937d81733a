// The SSH side of the platform layer (libssh's server side): the host key,
// and for each caller the key exchange, authentication and the session
// channel, then the channel as the caller's line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How callers log in.
struct sshlogin {
    std::string authfile;       // the file of callers; empty: every caller may log in
    int64_t grace = 30000;      // ms from connect to the shell
    int64_t faildelay = 2000;   // ms a wrong password costs before the next attempt is looked at
    std::function<void(const std::string &user)> passwordfailed;   // told of each wrong password
};

// Key exchange, authentication (at most 3 failed attempts) and a session
// channel with a shell, for the caller connected on fd, within the grace.
// nullptr when the caller did not get that far (info.why says why: "login
// grace time over", "authentication failed", libssh's error).
sshcaller *sshaccept(sshhost *h, int fd, const sshlogin &how, sshinfo &info);

// After the shell nothing blocks. The caller's bytes: bytes read, 0 when
// none, -1 when the caller has gone (end of the channel, closed, broken).
long sshread(sshcaller *c, uint8_t *buf, size_t n);
// Output for the caller: the bytes taken, fewer than n or 0 while the
// window or libssh's own queue (at most 16 KiB) is full; -1 when gone.
long sshwrite(sshcaller *c, const uint8_t *buf, size_t n);

// The socket to wait on.
int sshfd(sshcaller *c);
// Lets libssh read and write what the socket allows now (window changes,
// its queue); false when the caller has gone or ignores its window.
bool sshservice(sshcaller *c);
// Whether libssh holds caller bytes or news (end, error) not yet taken.
bool sshavailable(sshcaller *c);
// Whether libssh holds output: then wait until the socket takes more.
bool sshwantswrite(sshcaller *c);

// Ends the call: the door's exit status, end of data, close.
void sshclose(sshcaller *c, int status);
