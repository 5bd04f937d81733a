// mirovane-client: a session of the shared filebase image on the command
// line. Sysops use it to see what a running server serves; the end-to-end
// tests use it as the server's peer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "reload.h"
#include "sysconsole.h"
#include "systime.h"
#include "shm.h"

// Runs one command against the shared filebase image: it parses the options and command, opens the
// image (waiting for a server only if --wait was given) and refuses with exit 2 when no process
// serves it. Status is read without counting the session in. Every other command counts in first,
// waits for publication (except reload) and runs through run(). Afterwards the session may stay
// counted in for --hold, then count out and rerun the command after --linger. Output goes to
// stdout and diagnostics to stderr, and the exit code follows the table in usage.
static const char usage[] = "usage: mirovane-client [options] command\n"
                            "commands:\n"
                            "  status   header fields, object size, the page it is mapped by (2097152 on\n"
                            "           huge pages), when the image was published, and the sessions that\n"
                            "           still hold older images (does not count itself in)\n"
                            "  check    verify every rule of the image layout; exit 0 only if all hold\n"
                            "  dump     areas and files with their fields and blobs, as text\n"
                            "  json     the same as JSON\n"
                            "  reload   ask the server to rebuild the image from the filebase files; with\n"
                            "           --wait S, wait for the outcome: the new image, or why the server\n"
                            "           kept the old one\n"
                            "options:\n"
                            "  --wait S     wait up to S seconds for a server to appear and for its image\n"
                            "               (without it: no server is reported at once, and an image being\n"
                            "               loaded is waited for up to 10 seconds)\n"
                            "  --hold S     stay counted in for S seconds after the command\n"
                            "  --linger S   then count out but keep the image S seconds more, and run\n"
                            "               the command again on it (shows that an old image stays intact)\n"
                            "exit codes: 0 done, 1 image faulty, 2 no server, its server gone, an image that\n"
                            "is not trusted, or bad usage, 3 image not published (or, for reload --wait, no\n"
                            "outcome within the wait), 4 the server kept the old image at the reload\n"
                            "environment: MIROVANE_SHM_NAME, MIROVANE_SHM_BASE select another object (tests)\n";

struct options {
    // 0 means a missing server is reported at once rather than waited for.
    int serverms = 0;     // for a server to appear
    // Stays at 10000 unless --wait replaces it, so a non-reload command waits up to 10 seconds for
    // an image being loaded.
    int waitms = 10000;   // for the image to be published
    int holdms = 0;
    // -1 means no linger phase; any parsed value is at least 0.
    int lingerms = -1;
    // Set only by --wait; it decides whether reload waits for its outcome.
    bool waitgiven = false;
    const char *command = nullptr;
};

// Converts a seconds argument to milliseconds, truncating: "1.5" gives 1500 and "0.0004" gives 0.
// It rejects an empty string, trailing characters, negatives and values over one day, and returns
// 1 on success.
static int seconds(const char *s, int *ms)
{
    char *end;
    double v = strtod(s, &end);
    if (end == s || *end != '\0' || v < 0 || v > 86400)
        return 0;
    *ms = (int)(v * 1000);
    return 1;
}

// The options and the single command may come in any order, and a repeated option keeps its last
// value. A second bare word is reported as an unknown argument. Returns 0 after printing the
// reason.
static int parseargs(int argc, char **argv, options *o)
{
    for (int i = 1; i < argc; i++) {
        int *target = nullptr;
        if (strcmp(argv[i], "--wait") == 0)
            target = &o->serverms;
        else if (strcmp(argv[i], "--hold") == 0)
            target = &o->holdms;
        else if (strcmp(argv[i], "--linger") == 0)
            target = &o->lingerms;
        else if (o->command == nullptr && argv[i][0] != '-')
            o->command = argv[i];
        else {
            fprintf(stderr, "mirovane-client: unknown %s '%s'\n", argv[i][0] == '-' ? "option" : "argument", argv[i]);
            return 0;
        }
        // The option's value is the next word. If the option is the last word, ++i equals argc, so
        // argv[i - 1] still names the option in the message.
        if (target != nullptr && (++i == argc || !seconds(argv[i], target))) {
            fprintf(stderr, "mirovane-client: %s wants a number of seconds\n", argv[i - 1]);
            return 0;
        }
        // --wait sets both limits, the one for a server to appear and the one for publication, and
        // it also turns on the reload wait.
        if (target == &o->serverms) {
            o->waitms = o->serverms;
            o->waitgiven = true;
        }
    }
    // Any other command word is rejected here, so later string comparisons only ever see one of
    // these five.
    static const char *const known[] = {"status", "check", "dump", "json", "reload"};
    for (const char *k : known)
        if (o->command != nullptr && strcmp(o->command, k) == 0)
            return 1;
    if (o->command != nullptr)
        fprintf(stderr, "mirovane-client: unknown command '%s'\n", o->command);
    else
        fprintf(stderr, "mirovane-client: no command given\n");
    return 0;
}

// The header's fields, and beside the count what holds the image now: the
// sessions (other processes holding it) and the server's pid (0: gone); the
// page the image is mapped by (2097152 on huge pages, else 4096); when it
// was published; the sessions that still hold older images.
//
// When the image was published, as local time to the millisecond
// ("2026-12-17T08:01:02.345"), or "-".
static void publishedtext(const imageclient *c, char *out, size_t n)
{
    // Shows "-" while the image is loading, when the time is negative, or when the conversion
    // fails. Otherwise it prints milliseconds: ns 1234567890 gives second 1 and millisecond 234.
    long long ns = clientpublished(c);
    struct tm t;
    long offset;
    snprintf(out, n, "-");
    if (imageloading(c->hdr) == 0 && ns >= 0 && syslocaltime(ns / 1000000000, &t, &offset) == 0)
        snprintf(out, n, "%04d-%02d-%02dT%02d:%02d:%02d.%03lld", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec, ns / 1000000 % 1000);
}

static int status(const imageclient *c)
{
    const imageheader *h = c->hdr;
    char published[40];
    publishedtext(c, published, sizeof published);
    // Prints every field on one line; status always returns 0, and main decides the exit code.
    printf("name %s size %d page %d loading %u reloadreq %u numprocs %d areacount %u nodecount %u published %s "
           "oldholders %d holders %d server %ld\n",
           shmname(), c->obj.size, c->obj.page, imageloading(h), imagereloadreq(h), imagenumprocs(h), h->areacount,
           h->nodecount, published, clientoldholders(c), clientholders(c), clientserver(c));
    return 0;
}

// reload --wait: the outcome of the request. The exit code.
static int reloadoutcome(imageclient *c, int waitms)
{
    int reason = 0;
    // got 1 means a new image, 0 means the server kept the old one (with its reason), and anything
    // else means no outcome within waitms.
    int got = clientreloadwait(c, waitms, &reason);
    if (got == 1) {
        printf("new image published: %u areas, %u nodes\n", c->hdr->areacount, c->hdr->nodecount);
        return 0;
    }
    if (got == 0) {
        fprintf(stderr, "mirovane-client: the server kept the old image: %s\n", reloadreasontext(reason));
        return 4;
    }
    fprintf(stderr, "mirovane-client: no new image within the wait\n");
    return 3;
}

// One run of the command on a published image; the exit code. waitms: how
// long reload waits for its outcome (-1: it does not).
static int run(imageclient *c, const char *command, int waitms)
{
    if (strcmp(command, "check") == 0) {
        long faults = clientcheck(c, stdout);
        if (faults == 0)
            printf("image sound: %u areas, %u nodes\n", c->hdr->areacount, c->hdr->nodecount);
        else
            printf("image faulty: %ld faults\n", faults);
        return faults == 0 ? 0 : 1;
    }
    if (strcmp(command, "dump") == 0 || strcmp(command, "json") == 0)
        return clientdump(c, stdout, command[0] == 'j') ? 0 : 1;
    if (strcmp(command, "reload") == 0) {
        clientreload(c);
        printf("reload requested\n");
        // Flushed before the possibly long wait, so "reload requested" appears first.
        fflush(stdout);
        return waitms >= 0 ? reloadoutcome(c, waitms) : 0;
    }
    return status(c);
}

int main(int argc, char **argv)
{
    // Runs before anything can open a descriptor.
    stdfdsopen();   // a closed stdout must not become the image's descriptor
    // Help is honoured anywhere on the line, even beside otherwise bad arguments.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
    options o;
    if (!parseargs(argc, argv, &o)) {
        fputs(usage, stderr);
        return 2;
    }
    imageclient c;
    // o.serverms of 0 makes a missing image fail at once with ENOENT.
    int rc = clientopenany(&c, o.serverms);
    if (rc != 0) {
        if (rc == ENOENT)
            fprintf(stderr,
                    "mirovane-client: no image %s: no server is running (or one is between two "
                    "images; --wait S waits for it)\n",
                    shmname());
        else if (rc == EPERM)
            fprintf(stderr, "mirovane-client: not trusted: %s\n", c.untrusted);
        else
            fprintf(stderr, "mirovane-client: cannot open %s: %s\n", shmname(), strerror(rc));
        return 2;
    }
    long server = clientserver(&c);
    // Status is printed even when the server is gone, without counting in, so it shows an orphaned
    // image; the exit code then still reports 2.
    if (strcmp(o.command, "status") == 0) {
        status(&c);
        clientclose(&c);
        if (server == 0)
            fprintf(stderr, "mirovane-client: %s is served by no process: its server has gone\n", shmname());
        return server == 0 ? 2 : 0;
    }
    if (server == 0) {
        fprintf(stderr, "mirovane-client: %s is served by no process: its server has gone\n", shmname());
        clientclose(&c);
        return 2;
    }
    // Counting in comes before the publication wait, so this session is among the holders while it
    // waits and runs.
    clientcountin(&c);
    // Reload skips this wait; it asks for a new image instead of reading the current one.
    if (strcmp(o.command, "reload") != 0 && !clientwaitpublished(&c, o.waitms)) {
        fprintf(stderr, "mirovane-client: the image was not published within the wait\n");
        clientclose(&c);
        return 3;
    }
    // Reload waits for its outcome only when --wait was given.
    int exitcode = run(&c, o.command, o.waitgiven ? o.waitms : -1);
    fflush(stdout);
    syssleepms(o.holdms);
    if (o.lingerms >= 0) {
        clientcountout(&c);
        syssleepms(o.lingerms);
        // The rerun never waits; for reload it sends a second request. The first nonzero exit code
        // wins: a 1 from the first run stays even if the rerun returns 0.
        int again = run(&c, o.command, -1);
        exitcode = exitcode != 0 ? exitcode : again;
    }
    clientclose(&c);
    return exitcode;
}
