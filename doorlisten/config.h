// The config file: TOML whose names are the sysop's interface (the sysop's
// guide lists them). It fills the same options as the command line, which
// is applied after it and so overrides it.
#pragma once

#include "options.h"

#include <string>

// Reads the text of the file at path (absolute; a door's directory and
// relative paths in the file count from its folder) into o. On an error
// returns false and why is "PATH:LINE: what is wrong".
bool loadconfig(const std::string &text, const std::string &path, options &o, std::string &why);

// The folder part of an absolute path ("/etc/d/x.toml" -> "/etc/d").
std::string folderof(const std::string &path);
