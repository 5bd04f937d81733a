// The file of callers that may log in over SSH: one caller a line,
// "user:password-hash" (crypt(3)) or "user:ssh-ed25519 KEY [comment]";
// blank lines and lines starting with # are skipped.
#pragma once

#include <string>
#include <vector>

struct authentry {
    std::string user;
    std::string secret;   // the hash, or the key's base64 text
    bool key;
};

// Reads the lines of text; false with why at a line that is neither form.
bool parseauth(const std::string &text, std::vector<authentry> &entries, std::string &why);

// Reads the file at path and parses it.
bool readauthfile(const std::string &path, std::vector<authentry> &entries, std::string &why);
