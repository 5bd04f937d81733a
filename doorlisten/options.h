// doorlisten's command line and the door's command line built from it.
#pragma once

#include "session.h"

#include <string>
#include <vector>

struct options {
    unsigned port = 2323;
    bool telnet = true;   // false when only --ssh-port is given
    bool ssh = false;
    unsigned sshport = 0;
    std::string statedir = "/var/lib/doorlisten";
    std::string sshauthfile;   // empty: open to everyone
    std::string bind = "127.0.0.1";
    unsigned nodes = 16;
    bool once = false;
    bool console = false;
    int fd = -1;   // --fd: serve the caller already on this descriptor
    std::string dropdir;
    unsigned idlemin = 0, timemin = 0;
    sessionconfig session;
    std::vector<std::string> command;
};

enum optresult { OPT_RUN, OPT_HELP, OPT_BAD };

// Reads argv[1..argc); on OPT_BAD, why is set.
optresult parseoptions(int argc, const char *const *argv, options &o, std::string &why);

extern const char *const HELP_TEXT;

// What the placeholders of the door's command stand for.
struct doorvalues {
    int fd;
    unsigned node;
    std::string dropfile, user;
    unsigned cols, rows;
};

// The door's arguments: {fd}, {node}, {dropfile}, {user}, {cols} and {rows}
// replaced wherever they appear; with none of them in the command, the
// descriptor is appended.
std::vector<std::string> doorcommand(const std::vector<std::string> &command, const doorvalues &v);

// A caller's name as it may appear in a command line or a drop file:
// letters, digits and "._-:" (others become "_"), at most 32 characters.
std::string safename(const std::string &name);

// Whether the command names {dropfile} (which needs --dropdir).
bool usesdropfile(const std::vector<std::string> &command);
