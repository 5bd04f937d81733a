// Real REXX scripts through the real interpreter with the library built
// here, on top of the process support: the test holds the console (a pty,
// or pipes) and, if asked, a port (a socketpair end passed down).
#pragma once

#include "files.h"
#include "proc.h"

#include <string>
#include <vector>

struct rexxopts : spawnopts {
    std::vector<std::string> args;   // script arguments
};

// A running script; its file is removed with it.
struct rexxproc : proc {
    tempfile script;
};

// The registration lines for all the library's exports under their own names.
std::string kavroprologue();

// A temporary script file: the prologue, then body.
tempfile writescript(const std::string &body, bool prologue = true);

// Starts body (after the prologue) as a script.
rexxproc startrexx(const std::string &body, const rexxopts &opts = rexxopts());
// Starts the script file at path.
proc startrexxfile(const std::string &path, const rexxopts &opts = rexxopts());

struct rexxresult {
    int status = -1;    // wait status, -1 after a kill on timeout
    std::string out;    // everything the console received
    std::string port;   // everything the port received
};

// Runs body to its end, sending portinput and keys first, collecting all
// output on the console and the port.
rexxresult runrexx(const std::string &body, const rexxopts &opts = rexxopts(), const std::string &keys = "",
                   const std::string &portinput = "");

// The environment a script needs to find the library (and, in a sanitizer
// build, to load it), as NAME=value words for a shell's env command.
std::string rexxenvwords();
