// The door server's two loops: the listener, which hands each caller to a
// session process of its own and answers the sysop's commands, and a
// caller's session.
#pragma once

#include "nodes.h"
#include "options.h"

struct sshcaller;

// The caller's line: a socket speaking telnet (or raw bytes, or RLogin),
// an SSH session's channel, or a browser's WebSocket.
struct callerline {
    int fd;           // -1 once closed
    sshcaller *ssh;   // nullptr for a socket
    transport how;
    std::string peer;   // address:port (the PROXY header's where believed)
    std::string user;   // SSH user name, made safe (names.h)
    std::string term;   // SSH terminal type, likewise
    unsigned cols, rows;
    bool sniffproxy;              // a PROXY header from this peer is not believed
    std::string handshake = "";   // web: the 101 answer, sent first
    std::string early = "";       // web: what the browser sent after its request
};

// Listens and serves until stopped; the exit code.
int runlistener(const options &o);

// Serves the caller on node (the menu, the doors); returns the exit code of
// the door that ended last. sigfd is the signal descriptor of this process;
// nodes the shared table (nullptr: none), channel the listener's messages
// (-1: none).
int runsession(const options &o, callerline &caller, unsigned node, int sigfd, nodetable *nodes, int channel);

// doorlisten who, spy, kick: the exit code.
int runcontrol(int argc, const char *const *argv, const options &o);
