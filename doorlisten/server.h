// The door server's two loops: the listener, which hands each caller to a
// session process of its own, and a caller's session.
#pragma once

#include "options.h"

// Listens and serves until stopped; the exit code.
int runlistener(const options &o);

// Serves the caller on descriptor caller with one door on node; returns
// the door's exit code. sigfd is the signal descriptor of this process.
int runsession(const options &o, int caller, const std::string &peer, unsigned node, int sigfd);
