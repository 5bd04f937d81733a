// The DOOR32.SYS drop file that tells a door about its caller.
#pragma once

#include <string>

// Its text: eleven CRLF lines (comm type 2 = telnet, the door's descriptor,
// baud 0, the server's name, user number 0, the caller as real name and as
// alias, security level 0, minutes left, emulation 1 = ANSI, node number).
std::string door32sys(int fd, const std::string &server, const std::string &caller, unsigned minutesleft,
                      unsigned node);
