/*
 * Serves one SSH caller with libssh, from the host key to a shell channel used as a plain byte
 * line. sshhostload loads or creates the Ed25519 host key and puts it in a bind. sshaccept then
 * runs the key exchange, authentication and channel setup on one connected socket, in a loop
 * bounded by a single grace deadline. During that loop libssh runs the callbacks below, which all
 * share one sshcaller through userdata and record there the user, terminal, window size, failures
 * and penalty. Once a shell is granted the session turns non-blocking; the relay then drives it
 * with the read, write, service and poll functions until sshclose sends the exit status and frees
 * it.
 */
#include "sysssh.h"

#include "authfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <crypt.h>
#include <ctime>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Holds the bind that carries the host key, for every key exchange; released by sshhostfree.
struct sshhost {
    ssh_bind bind;
};

// Per-caller state passed as userdata to every callback, so its address must stay fixed from
// sshaccept until freecaller; the two callback structs live inside it because libssh keeps
// pointers to them.
struct sshcaller {
    ssh_session session;
    ssh_channel channel;
    ssh_event event;
    const sshlogin *how;
    // Read once in sshaccept; left empty when no authfile is set, in which case every method
    // succeeds.
    std::vector<authentry> entries;
    sshinfo *info;
    // Only real attempts settled by verdict count here; sshaccept gives up at MAXFAILURES.
    int failures;
    int64_t penaltyuntil;   // a failed password: no next attempt is looked at before then
    // sshaccept's loop ends only when authed is set, a channel exists and shell is set.
    bool authed, shell;
    // Set from the pty request and window changes; 0 means the client gave no size or a
    // non-positive one.
    unsigned cols, rows;
    ssh_channel_callbacks_struct channelcb;
    ssh_server_callbacks_struct servercb;
};

namespace {

// Probes with SSH_PUBLICKEY_STATE_NONE and auth-none queries never reach verdict, so they do not
// count.
const int MAXFAILURES = 3;
// libssh's own queue toward the caller: output is taken only while it is
// empty, and then at most this much at a time.
const size_t QUEUEMAX = 16384;
// Caller bytes libssh may hold before the caller is taken to ignore the
// window it was given (libssh's window is about 1.3 MB).
const size_t HELDMAX = 4u << 20;

void complain(const char *what, const char *why) { fprintf(stderr, "doorlisten: %s: %s\n", what, why); }

// Monotonic time, so deadlines are not moved by wall-clock changes; 5 s and 250,000,000 ns give
// 5250.
int64_t nowms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd hangs up, is ready for what events asks, or deadline.
void waitfd(int fd, short events, int64_t deadline)
{
    // A deadline already passed returns at once, because a negative timeout would make poll wait
    // forever.
    int64_t left = deadline - nowms();
    if (left <= 0)
        return;
    // Even with events 0, poll reports a hangup or error, so the penalty wait ends early for a
    // caller who leaves.
    pollfd p = {fd, events, 0};
    poll(&p, 1, static_cast<int>(left));   // EINTR: the caller's loop looks again
}

// ---- authentication ----

bool passwordok(const sshcaller &c, const char *user, const char *password)
{
    // Only password entries for this exact user are tried. Each secret is a crypt hash whose own
    // prefix selects the algorithm and salt, so hashing the offered password with it must
    // reproduce the secret exactly.
    for (const authentry &e : c.entries) {
        if (e.key || e.user != user)
            continue;
        // crypt_r works in this zeroed buffer rather than in crypt's shared static one.
        crypt_data data = {};
        const char *hash = crypt_r(password, e.secret.c_str(), &data);
        if (hash != nullptr && hash[0] != '*' && strcmp(hash, e.secret.c_str()) == 0)
            return true;
    }
    return false;
}

// Each key entry for the user is decoded as an Ed25519 public key. An entry that fails to decode
// is skipped rather than ending the search, and only the public halves are compared.
bool keyok(const sshcaller &c, const char *user, ssh_key offered)
{
    for (const authentry &e : c.entries) {
        if (!e.key || e.user != user)
            continue;
        ssh_key known = nullptr;
        if (ssh_pki_import_pubkey_base64(e.secret.c_str(), SSH_KEYTYPE_ED25519, &known) != SSH_OK)
            continue;
        bool same = ssh_key_cmp(known, offered, SSH_KEY_CMP_PUBLIC) == 0;
        ssh_key_free(known);
        if (same)
            return true;
    }
    return false;
}

// Every counted attempt is settled here: success sets authed, which sshaccept's loop waits for,
// and a refusal adds one to failures.
int verdict(sshcaller &c, const char *user, bool ok)
{
    c.info->user = user;   // the name tried last, for the log even when refused
    if (ok) {
        c.authed = true;
        return SSH_AUTH_SUCCESS;
    }
    c.failures++;
    return SSH_AUTH_DENIED;
}

// With no authfile the none method alone logs the caller in; with one, it is refused.
int authnone(ssh_session, const char *user, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    if (c.how->authfile.empty())
        return verdict(c, user, true);
    return SSH_AUTH_DENIED;   // the client asking which methods there are: no attempt
}

// A wrong password starts the penalty and calls the hook before verdict counts the failure.
int authpassword(ssh_session, const char *user, const char *password, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    bool ok = c.how->authfile.empty() || passwordok(c, user, password);
    if (!ok) {
        // The penalty replaces any earlier one rather than adding to it: a faildelay of 2000 at
        // time 10,000 gives 12,000.
        c.penaltyuntil = nowms() + c.how->faildelay;
        if (c.how->passwordfailed)
            c.how->passwordfailed(user);
    }
    return verdict(c, user, ok);
}

// For a real key login libssh calls this twice. The first call has state NONE, when the key is
// only offered, and is answered without counting. The second has state VALID, once the signature
// has been checked. Any other state counts as a failed attempt.
int authpubkey(ssh_session, const char *user, ssh_key key, char state, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    bool ok = c.how->authfile.empty() || keyok(c, user, key);
    if (state == SSH_PUBLICKEY_STATE_NONE)   // only asking whether the key would do
        return ok ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    if (state != SSH_PUBLICKEY_STATE_VALID)
        ok = false;
    return verdict(c, user, ok);
}

// ---- the session channel ----

int ptyrequest(ssh_session, ssh_channel, const char *term, int w, int h, int, int, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    // A null terminal name becomes empty, and a zero or negative size becomes 0, the same as in
    // windowchange.
    c.info->term = term != nullptr ? term : "";
    c.cols = w > 0 ? static_cast<unsigned>(w) : 0;
    c.rows = h > 0 ? static_cast<unsigned>(h) : 0;
    return 0;
}

int windowchange(ssh_session, ssh_channel, int w, int h, int, int, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    c.cols = w > 0 ? static_cast<unsigned>(w) : 0;
    c.rows = h > 0 ? static_cast<unsigned>(h) : 0;
    return 0;
}

int shellrequest(ssh_session, ssh_channel, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    // A second shell request on the channel is refused by returning nonzero.
    if (c.shell)
        return 1;
    c.shell = true;
    return 0;
}

// exec, subsystems, X11, agent and port forwarding have no callback here,
// which libssh answers with a refusal.
ssh_channel opensession(ssh_session session, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    // Returning nullptr refuses the open.
    if (c.channel != nullptr)
        return nullptr;   // one session channel per caller
    c.channel = ssh_channel_new(session);
    // ssh_callbacks_init fills in the struct's size field, which libssh checks before using the
    // struct; the callbacks are set before returning so that a pty or shell request arriving right
    // after the open is handled.
    ssh_callbacks_init(&c.channelcb);
    c.channelcb.userdata = &c;
    c.channelcb.channel_pty_request_function = ptyrequest;
    c.channelcb.channel_shell_request_function = shellrequest;
    c.channelcb.channel_pty_window_change_function = windowchange;
    ssh_set_channel_callbacks(c.channel, &c.channelcb);
    return c.channel;
}

void freecaller(sshcaller *c)
{
    // Also used on a half-built caller after any failure in sshaccept, where the event and channel
    // may still be null; the session always exists, since ssh_new runs first.
    if (c->event != nullptr)
        ssh_event_free(c->event);
    if (c->channel != nullptr)
        ssh_channel_free(c->channel);
    ssh_disconnect(c->session);
    ssh_free(c->session);
    delete c;
}

}   // namespace

sshhost *sshhostload(const std::string &dir, std::string &fingerprint)
{
    // A directory that already exists is accepted, and its mode is left unchanged.
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        complain(("mkdir " + dir).c_str(), strerror(errno));
        return nullptr;
    }
    std::string path = dir + "/ssh_host_ed25519_key";
    ssh_key key = nullptr;
    // If a key file exists but cannot be read, startup stops rather than overwriting the file with
    // a new key.
    if (access(path.c_str(), F_OK) == 0) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
            complain(path.c_str(), "cannot read the host key");
            return nullptr;
        }
    } else {
        // With umask 077 the key file is private from the moment it is written; chmod then sets
        // 0600 explicitly.
        mode_t old = umask(077);
        bool made = ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK &&
                    ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, path.c_str()) == SSH_OK;
        umask(old);
        if (!made || chmod(path.c_str(), 0600) < 0) {
            complain(path.c_str(), "cannot create the host key");
            ssh_key_free(key);
            return nullptr;
        }
    }
    // If the fingerprint cannot be computed, fingerprint is left unchanged and the load still
    // succeeds.
    unsigned char *hash = nullptr;
    size_t hlen = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hlen) == SSH_OK) {
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hlen);
        if (text != nullptr)
            fingerprint = text;
        ssh_string_free_char(text);
        ssh_clean_pubkey_hash(&hash);
    }
    auto *h = new sshhost{ssh_bind_new()};
    if (ssh_bind_options_set(h->bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        complain(path.c_str(), ssh_get_error(h->bind));
        ssh_bind_free(h->bind);
        delete h;
        return nullptr;
    }
    return h;
}

void sshhostfree(sshhost *h)
{
    if (h == nullptr)
        return;
    ssh_bind_free(h->bind);   // and the key it holds
    delete h;
}

sshcaller *sshaccept(sshhost *h, int fd, const sshlogin &how, sshinfo &info)
{
    // One deadline covers the whole login: key exchange, authentication and channel setup must all
    // finish within grace ms of this point.
    int64_t deadline = nowms() + how.grace;
    auto *c = new sshcaller{};
    c->session = ssh_new();
    c->how = &how;
    c->info = &info;
    // The authfile is read for each caller, so edits take effect at the next connection; if it
    // cannot be read, this caller is refused.
    if (!how.authfile.empty() && !readauthfile(how.authfile, c->entries, info.why)) {
        freecaller(c);
        return nullptr;
    }
    ssh_callbacks_init(&c->servercb);
    c->servercb.userdata = c;
    c->servercb.auth_none_function = authnone;
    c->servercb.auth_password_function = authpassword;
    c->servercb.auth_pubkey_function = authpubkey;
    c->servercb.channel_open_request_session_function = opensession;
    ssh_set_server_callbacks(c->session, &c->servercb);
    // The key exchange blocks, but never past the login grace.
    long secs = static_cast<long>((how.grace + 999) / 1000);
    // The grace is rounded up to whole seconds for libssh: 30,500 ms gives 31 s.
    ssh_options_set(c->session, SSH_OPTIONS_TIMEOUT, &secs);
    if (ssh_bind_accept_fd(h->bind, c->session, fd) != SSH_OK) {
        info.why = std::string("key exchange: ") + ssh_get_error(c->session);
        freecaller(c);
        return nullptr;
    }
    int rc = ssh_handle_key_exchange(c->session);
    if (rc != SSH_OK) {
        // A passed deadline or SSH_AGAIN both mean the timeout ran out, so both are reported with
        // the grace message rather than libssh's text.
        info.why = nowms() >= deadline || rc == SSH_AGAIN ? "login grace time over"
                                                          : std::string("key exchange: ") + ssh_get_error(c->session);
        freecaller(c);
        return nullptr;
    }
    // The advertised methods match the callbacks: none is offered only when authnone would accept
    // it.
    ssh_set_auth_methods(c->session, how.authfile.empty()
                                         ? SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY
                                         : SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    c->event = ssh_event_new();
    ssh_event_add_session(c->event, c->session);
    // The callbacks run inside ssh_event_dopoll. The limits are checked before each poll, so a
    // third failure or the deadline ends the loop on the next pass.
    while (!(c->authed && c->channel != nullptr && c->shell)) {
        int64_t now = nowms();
        if (c->failures >= MAXFAILURES) {
            info.why = "authentication failed";
            break;
        }
        if (now >= deadline) {
            info.why = "login grace time over";
            break;
        }
        // waitfd returns early on hangup, and the next pass checks the deadline again.
        if (now < c->penaltyuntil) {
            // The guess after a wrong password waits where it is, unread.
            waitfd(fd, 0, c->penaltyuntil < deadline ? c->penaltyuntil : deadline);
            continue;
        }
        int64_t until = deadline - now;
        // Polls for at most 1 s at a time, so the limits are checked again regularly; with 400 ms
        // left it polls for 400 ms.
        if (ssh_event_dopoll(c->event, static_cast<int>(until < 1000 ? until : 1000)) == SSH_ERROR) {
            info.why = std::string("before the shell: ") + ssh_get_error(c->session);
            break;
        }
    }
    // Only the breaks above set why inside the loop, so a non-empty why means the caller did not
    // reach a shell.
    if (!info.why.empty()) {
        // The session is taken out of the event before freecaller frees the event.
        ssh_event_remove_session(c->event, c->session);
        freecaller(c);
        return nullptr;
    }
    // From here on nothing blocks: libssh queues, the session's poll waits.
    ssh_set_blocking(c->session, 0);
    // The window size is passed on only here; later window changes update only the caller's own
    // fields.
    info.cols = c->cols;
    info.rows = c->rows;
    return c;
}

long sshread(sshcaller *c, uint8_t *buf, size_t n)
{
    // Reads only the channel's normal data stream, since the last argument 0 excludes stderr.
    int r = ssh_channel_read_nonblocking(c->channel, buf, static_cast<uint32_t>(n), 0);
    if (r > 0)
        return r;
    // When no bytes come, the channel's EOF and closed flags tell whether the caller has gone or
    // whether nothing has arrived yet.
    if (r == SSH_ERROR || ssh_channel_is_eof(c->channel) || ssh_channel_is_closed(c->channel))
        return -1;
    return 0;
}

long sshwrite(sshcaller *c, const uint8_t *buf, size_t n)
{
    if ((ssh_get_poll_flags(c->session) & SSH_WRITE_PENDING) != 0)
        return 0;   // libssh's queue first
    // Holding back while libssh still has unsent output, and capping each write at QUEUEMAX, keeps
    // libssh's buffer near 16 KiB; the count returned can be less than n when the window is small.
    int r = ssh_channel_write(c->channel, buf, static_cast<uint32_t>(n < QUEUEMAX ? n : QUEUEMAX));
    if (r == SSH_ERROR || ssh_channel_is_closed(c->channel))
        return -1;
    return r;
}

int sshfd(sshcaller *c) { return ssh_get_fd(c->session); }

bool sshservice(sshcaller *c)
{
    // One non-waiting pass lets libssh process incoming packets and flush its queue; an error ends
    // the call only if the session is also disconnected.
    if (ssh_event_dopoll(c->event, 0) == SSH_ERROR && !ssh_is_connected(c->session))
        return false;
    // A negative value other than SSH_ERROR, such as the end of the channel, passes here and is
    // left for sshread to report.
    int held = ssh_channel_poll(c->channel, 0);
    if (held == SSH_ERROR)
        return false;
    return held < 0 || static_cast<size_t>(held) <= HELDMAX;
}

bool sshavailable(sshcaller *c)
{
    int r = ssh_channel_poll(c->channel, 0);
    return r != 0;   // bytes, the end or an error: a read tells which
}

bool sshwantswrite(sshcaller *c) { return (ssh_get_poll_flags(c->session) & SSH_WRITE_PENDING) != 0; }

void sshclose(sshcaller *c, int status)
{
    // The exit status goes out before EOF and close so the client sees it with the end of the
    // session; a channel the client has already closed skips all three.
    if (ssh_channel_is_open(c->channel)) {
        ssh_channel_request_send_exit_status(c->channel, status);
        ssh_channel_send_eof(c->channel);
        ssh_channel_close(c->channel);
    }
    // What is queued gets a moment to go out (the exit status above all);
    // a caller who does not read is not waited for longer.
    ssh_blocking_flush(c->session, 1000);
    ssh_event_remove_session(c->event, c->session);
    freecaller(c);
}
