// The door server's two loops: the listener, which hands each caller to a
// session process of its own, and a caller's session.
#pragma once

#include "options.h"

struct sshcaller;

// The caller's line: a socket speaking telnet (or raw bytes), or an SSH
// session's channel.
struct callerline {
    int fd;             // -1 once closed
    sshcaller *ssh;     // nullptr for a socket
    std::string peer;   // address:port
    std::string user;   // SSH user name, made safe (names.h)
    std::string term;   // SSH terminal type, likewise
    unsigned cols, rows;
};

// Listens and serves until stopped; the exit code.
int runlistener(const options &o);

// Serves the caller with one door on node; returns the door's exit code.
// sigfd is the signal descriptor of this process.
int runsession(const options &o, callerline &caller, unsigned node, int sigfd);
