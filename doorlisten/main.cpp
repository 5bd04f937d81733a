// doorlisten: the door server. See HELP_TEXT (doorlisten --help).
#include "options.h"
#include "server.h"
#include "sys.h"

#include <cstdio>

int main(int argc, char **argv)
{
    options o;
    std::string why;
    switch (parseoptions(argc, argv, o, why)) {
    case OPT_HELP: fputs(HELP_TEXT, stdout); return 0;
    case OPT_BAD: fprintf(stderr, "doorlisten: %s\n(doorlisten --help shows the usage)\n", why.c_str()); return 2;
    case OPT_RUN: break;
    }
    if (o.fd < 0)
        return runlistener(o);
    // Behind a BBS: the caller is already connected on o.fd.
    int sigfd = syssignals();
    if (sigfd < 0)
        return 1;
    syscloseonexec(o.fd);
    callerline line = {o.fd, nullptr, syspeer(o.fd), "", "", 0, 0};
    return runsession(o, line, 1, sigfd);
}
