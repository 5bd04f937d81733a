// doorlisten's command line and the door's command line built from it.
#pragma once

#include "session.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a caller came: each listener speaks one of these.
enum transport : uint8_t { TRANSPORT_TELNET, TRANSPORT_SSH, TRANSPORT_RLOGIN, TRANSPORT_WEB };
const char *transportname(transport t);   // "telnet", "ssh", "rlogin", "web"

constexpr size_t DOOR_CODEMAX = 16;      // [A-Za-z0-9_-]{1,16}
constexpr unsigned STARTUPS_MAX = 256;   // --max-startups at most: the listener waits on each one's channel

// A door callers can choose.
struct doorentry {
    std::string code, name;
    std::vector<std::string> command;
    std::string directory;   // where it runs; empty: doorlisten's own working directory
    unsigned nodes = 0;      // callers in it at once; 0: no limit of its own
};

struct options {
    std::string config;       // the config file read first, empty for none
    bool checkonly = false;   // --check-config: read the file and stop
    unsigned port = 2323;
    bool telnet = true;   // false when only --ssh-port is given
    bool ssh = false;
    unsigned sshport = 0;
    bool rlogin = false;
    unsigned rloginport = 513;
    std::vector<std::string> rlogintrusted;   // peers that may log users in by RLogin
    std::vector<std::string> proxytrusted;    // peers whose PROXY header (and X-Forwarded-For) is believed
    bool web = false;                         // the terminal page and its WebSocket callers
    unsigned webport = 8080;
    std::vector<std::string> weborigins;   // origins besides the page's own whose pages may call
    std::string webroot;                   // the page's files; empty: those installed with the program
    std::string statedir = "/var/lib/doorlisten";
    bool statedirgiven = false;   // by --state-dir or a config file: the control socket is opened there
    std::string sshauthfile;      // empty: open to everyone
    std::vector<std::string> binds = {"127.0.0.1"};
    unsigned nodes = 16;
    unsigned peraddress = 4;   // --per-address: calls from one address at once
    // --max-startups: connections at once that have not logged in (SSH) or
    // sent a byte (telnet, RLogin); they hold no node.
    unsigned maxstartups = 10;
    int64_t logingrace = 30000;   // --login-grace: ms to log in (SSH) or send a first byte
    bool once = false;
    bool console = false;
    int fd = -1;   // --fd: serve the caller already on this descriptor
    std::string dropdir;
    std::string user;   // --user: started as root, run as this user once the key is read and the ports bound
    unsigned idlemin = 0, timemin = 0;
    sessionconfig session;
    std::vector<std::string> command;   // the door given on the command line
    std::vector<doorentry> doors;       // the config's doors, or that one
};

enum optresult { OPT_RUN, OPT_HELP, OPT_BAD };

// Reads argv[1..argc) over what o holds already (the config file's
// settings); on OPT_BAD, why is set.
optresult parseoptions(int argc, const char *const *argv, options &o, std::string &why);

// The file named by --config or --check-config, empty when none; checkonly
// is set for --check-config.
std::string configpath(int argc, const char *const *argv, bool &checkonly);

extern const char *const HELP_TEXT;

// What the placeholders of the door's command stand for.
struct doorvalues {
    int fd;
    unsigned node;
    std::string dropfile, user;   // user: made safe (names.h)
    unsigned cols, rows;
    std::string addr, door;
};

// The door's arguments: {fd}, {node}, {dropfile}, {user}, {cols}, {rows},
// {addr} and {door} replaced wherever they appear; with none of them in the
// command, the descriptor is appended.
std::vector<std::string> doorcommand(const std::vector<std::string> &command, const doorvalues &v);

// Whether the command names {dropfile} (which needs --dropdir).
bool usesdropfile(const std::vector<std::string> &command);
