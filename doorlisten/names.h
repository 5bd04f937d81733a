// Texts from outside (an SSH user name, a terminal type) made fit for the
// places doorlisten puts them: the door's command line, the drop file, the
// log. Made once, where the caller's line is taken.
#pragma once

#include <string>

// A caller's name as it may appear in a command line or a drop file:
// letters, digits and "._-:" (others become "_"), at most 32 characters,
// never starting with "-" and never "." or "..".
std::string safename(const std::string &name);

// Any other text from outside (libssh's errors, which quote the client's
// banner) as it may appear in the log: the same characters and the blank,
// others become "_", at most 160 characters.
std::string logsafe(const std::string &text);
