#include "sysssh.h"

#include "authfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <crypt.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct sshhost {
    ssh_bind bind;
};

struct sshcaller {
    ssh_session session;
    ssh_channel channel;
    ssh_event event;
    std::string authfile;   // empty: open to every caller
    std::vector<authentry> entries;
    sshinfo *info;
    int failures;
    bool authed, shell;
    unsigned cols, rows;
    ssh_channel_callbacks_struct channelcb;
    ssh_server_callbacks_struct servercb;
};

namespace {

const int MAXFAILURES = 3;
const int GRACESECONDS = 30;

void complain(const char *what, const char *why) { fprintf(stderr, "doorlisten: %s: %s\n", what, why); }

// ---- authentication ----

bool passwordok(const sshcaller &c, const char *user, const char *password)
{
    for (const authentry &e : c.entries) {
        if (e.key || e.user != user)
            continue;
        crypt_data data = {};
        const char *hash = crypt_r(password, e.secret.c_str(), &data);
        if (hash != nullptr && hash[0] != '*' && strcmp(hash, e.secret.c_str()) == 0)
            return true;
    }
    return false;
}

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

int authnone(ssh_session, const char *user, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    if (c.authfile.empty())
        return verdict(c, user, true);
    return SSH_AUTH_DENIED;   // the client asking which methods there are: no attempt
}

int authpassword(ssh_session, const char *user, const char *password, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    return verdict(c, user, c.authfile.empty() || passwordok(c, user, password));
}

int authpubkey(ssh_session, const char *user, ssh_key key, char state, void *userdata)
{
    auto &c = *static_cast<sshcaller *>(userdata);
    bool ok = c.authfile.empty() || keyok(c, user, key);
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
    if (c.channel != nullptr)
        return nullptr;   // one session channel per caller
    c.channel = ssh_channel_new(session);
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
    if (mkdir(dir.c_str(), 0700) < 0 && errno != EEXIST) {
        complain(("mkdir " + dir).c_str(), strerror(errno));
        return nullptr;
    }
    std::string path = dir + "/ssh_host_ed25519_key";
    ssh_key key = nullptr;
    if (access(path.c_str(), F_OK) == 0) {
        if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
            complain(path.c_str(), "cannot read the host key");
            return nullptr;
        }
    } else {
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

sshcaller *sshaccept(sshhost *h, int fd, const std::string &authfile, sshinfo &info)
{
    // A caller who is slow or hostile on the way in ends this process alone.
    alarm(GRACESECONDS);
    auto *c = new sshcaller{};
    c->session = ssh_new();
    c->authfile = authfile;
    c->info = &info;
    if (!authfile.empty() && !readauthfile(authfile, c->entries, info.why)) {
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
    if (ssh_bind_accept_fd(h->bind, c->session, fd) != SSH_OK || ssh_handle_key_exchange(c->session) != SSH_OK) {
        info.why = std::string("key exchange: ") + ssh_get_error(c->session);
        freecaller(c);
        return nullptr;
    }
    ssh_set_auth_methods(c->session, authfile.empty()
                                         ? SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY
                                         : SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
    c->event = ssh_event_new();
    ssh_event_add_session(c->event, c->session);
    while (!(c->authed && c->channel != nullptr && c->shell)) {
        if (c->failures >= MAXFAILURES) {
            info.why = "authentication failed";
            break;
        }
        if (ssh_event_dopoll(c->event, 1000) == SSH_ERROR) {
            info.why = std::string("before the shell: ") + ssh_get_error(c->session);
            break;
        }
    }
    ssh_event_remove_session(c->event, c->session);
    if (!info.why.empty()) {
        freecaller(c);
        return nullptr;
    }
    alarm(0);
    info.cols = c->cols;
    info.rows = c->rows;
    return c;
}

long sshread(sshcaller *c, uint8_t *buf, size_t n)
{
    int r = ssh_channel_read_nonblocking(c->channel, buf, static_cast<uint32_t>(n), 0);
    if (r > 0)
        return r;
    if (r == SSH_ERROR || ssh_channel_is_eof(c->channel) || ssh_channel_is_closed(c->channel))
        return -1;
    return 0;
}

long sshwrite(sshcaller *c, const uint8_t *buf, size_t n)
{
    int r = ssh_channel_write(c->channel, buf, static_cast<uint32_t>(n));
    return r == SSH_ERROR ? -1 : r;
}

bool sshpending(sshcaller *c) { return ssh_channel_poll(c->channel, 0) != 0; }

void sshclose(sshcaller *c, int status)
{
    if (ssh_channel_is_open(c->channel)) {
        ssh_channel_request_send_exit_status(c->channel, status);
        ssh_channel_send_eof(c->channel);
        ssh_channel_close(c->channel);
    }
    freecaller(c);
}
