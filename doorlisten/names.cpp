#include "names.h"

std::string safename(const std::string &name)
{
    std::string safe;
    for (char c : name.substr(0, 32)) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-' || c == ':';
        safe += ok ? c : '_';
    }
    return safe;
}
