// The sysop's commands (who, spy, kick) and the control socket's protocol:
// one request line from the command, then the answer. "who" and "who json"
// are answered with the list and the end of the connection; "spy N" with
// "ok" and then node N's screen as the caller gets it (code page 437) until
// either side ends; "kick N TEXT" with "ok". A failure is one line
// "error: TEXT".
#pragma once

#include "nodes.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t CONTROL_LINEMAX = 512;   // a request line, newline included
constexpr size_t CONTROL_KICKMAX = 200;   // the text a kicked caller is told

extern const char *const KICK_TEXT;

enum controlverb : uint8_t { CTL_WHO, CTL_WHOJSON, CTL_SPY, CTL_KICK };

struct controlrequest {
    controlverb verb;
    unsigned node;      // spy, kick
    std::string text;   // kick: what the caller is told (printable ASCII)
};

// The request line, newline included.
std::string controlline(const controlrequest &r);

// A request line without its newline; false when it is none.
bool controlparse(const std::string &line, controlrequest &r);

// The answer to who: one node a line, aligned columns (node, door code or
// "-" in the menu, user, address, transport, connected since in UTC, idle
// seconds), or a JSON array of objects with those names. codes are the
// doors' codes by index.
std::string whotext(const std::vector<nodeinfo> &nodes, const std::vector<std::string> &codes, int64_t now, bool json);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string utctext(int64_t seconds);

// The command line of who, spy and kick (argv[1] is the command); the
// state directory comes from --state-dir or the config (read by the caller
// beforehand into statedir). false with why on a usage error.
bool parsecontrolargs(int argc, const char *const *argv, controlrequest &r, std::string &statedir, std::string &why);

// Whether argv[1] names one of the commands.
bool iscontrolcommand(int argc, const char *const *argv);
