/*
 * Reads the file of SSH callers into authentry records. readauthfile loads the whole file and
 * hands its text to parseauth, which reads it line by line. Entries are appended to the caller's
 * vector, and parsing stops at the first bad line.
 */
#include "authfile.h"

#include <fstream>
#include <sstream>

bool parseauth(const std::string &text, std::vector<authentry> &entries, std::string &why)
{
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t colon = line.find(':');
        // Refuses an empty user (colon first), no colon, or an empty secret (colon last); any
        // later colon stays in the secret.
        if (colon == 0 || colon == std::string::npos || colon + 1 == line.size()) {
            why = "line " + std::to_string(number) + " is not user:secret";
            return false;
        }
        authentry e{line.substr(0, colon), line.substr(colon + 1), false};
        const std::string prefix = "ssh-ed25519 ";
        if (e.secret.compare(0, prefix.size(), prefix) == 0) {
            std::string key = e.secret.substr(prefix.size());
            // "AAAA me@host" keeps "AAAA"; with no space the whole rest is the key.
            e.secret = key.substr(0, key.find(' '));
            e.key = true;
        }
        entries.push_back(e);
    }
    return true;
}

bool readauthfile(const std::string &path, std::vector<authentry> &entries, std::string &why)
{
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    return parseauth(ss.str(), entries, why);
}
