// Operating-system side of the mouse (see mousesys.h).
#include "mousesys.h"

#include <unistd.h>

bool mouseconsoleisterminal()
{
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}
