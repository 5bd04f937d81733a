// Texts from outside (an SSH user name, a terminal type) made fit for the
// places doorlisten puts them: the door's command line, the drop file, the
// log. Made once, where the caller's line is taken.
#pragma once

#include <string>

// A caller's name as it may appear in a command line or a drop file:
// letters, digits and "._-:" (others become "_"), at most 32 characters.
std::string safename(const std::string &name);
