/*
 * Builds the DOOR32.SYS drop file as text: eleven values, some fixed and some taken from the
 * caller and session, each followed by CRLF.
 */
#include "dropfile.h"

std::string door32sys(int fd, const std::string &server, const std::string &caller, unsigned minutesleft, unsigned node)
{
    const std::string lines[] = {
        "2", std::to_string(fd),   "0", server, "0", caller, caller, "0", std::to_string(minutesleft),
        "1", std::to_string(node),
    };
    std::string text;
    for (const std::string &l : lines)
        text += l + "\r\n";
    return text;
}
