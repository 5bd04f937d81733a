#include "names.h"

namespace {

bool namechar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == ':';
}

}   // namespace

std::string safename(const std::string &name)
{
    std::string safe;
    for (char c : name.substr(0, 32))
        safe += namechar(c) ? c : '_';
    // Never an option to the door's program, never a step up or in place in a path.
    if (!safe.empty() && safe[0] == '-')
        safe[0] = '_';
    if (safe == "." || safe == "..")
        safe.assign(safe.size(), '_');
    return safe;
}

std::string logsafe(const std::string &text)
{
    std::string safe;
    for (char c : text.substr(0, 160))
        safe += namechar(c) || c == ' ' ? c : '_';
    return safe;
}
