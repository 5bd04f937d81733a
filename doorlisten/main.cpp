// doorlisten: the door server. See HELP_TEXT (doorlisten --help).
#include "config.h"
#include "control.h"
#include "options.h"
#include "server.h"
#include "sys.h"

#include <cstdio>

int main(int argc, char **argv)
{
    options o;
    std::string why;
    bool checkonly = false;
    bool command = iscontrolcommand(argc, argv);
    std::string path = configpath(argc, argv, checkonly);
    if (!path.empty()) {
        // The file first, so that the command line overrides it.
        std::string text;
        path = sysabsolute(path);
        if (!sysreadtext(path, text))
            return 2;
        if (!loadconfig(text, path, o, why)) {
            fprintf(stderr, "doorlisten: %s\n", why.c_str());
            return 2;
        }
        if (checkonly) {
            printf("%s: good, %zu door%s\n", path.c_str(), o.doors.size(), o.doors.size() == 1 ? "" : "s");
            return 0;
        }
    }
    if (command)
        return runcontrol(argc, argv, o);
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
    callerline line = {o.fd, nullptr, TRANSPORT_TELNET, syspeer(o.fd), "", "", 0, 0, false};
    return runsession(o, line, 1, sigfd, nullptr, -1);
}
