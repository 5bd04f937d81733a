// Server lifecycle: the main routine's start-up and its cycles.
// One thread; the header fields that clients write (reloadreq, numprocs)
// are only read, once per serving period.
#include "server.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.h"
#include "loader.h"
#include "log.h"
#include "serverkeys.h"
#include "sysconsole.h"
#include "sysfile.h"
#include "shm.h"
#include "systime.h"

serverperiods periods = {3000, 5000, 100};

int parseperiods(const char *text, serverperiods *p)
{
    assert(text != nullptr && p != nullptr);
    long v[3];
    const char *s = text;
    for (int i = 0; i < 3; i++) {
        char *end;
        errno = 0;
        v[i] = strtol(s, &end, 10);
        if (end == s || v[i] < 0 || v[i] > 600000 || *end != (i < 2 ? ',' : '\0'))
            return 0;
        s = end + 1;
    }
    *p = serverperiods{(int)v[0], (int)v[1], (int)v[2]};
    return 1;
}

// Whether s begins with prefix, letters compared without regard to case.
static bool startsnocase(const char *s, const char *prefix)
{
    for (; *prefix; s++, prefix++)
        if (toupper((unsigned char)*s) != toupper((unsigned char)*prefix))
            return false;
    return true;
}

int parseoption(int argc, char **argv)
{
    for (int i = argc >= 2 && startsnocase(argv[1], "FILEBASE=") ? 2 : 1; i < argc; i++)
        consoleerror("mirovane: '%s' ignored: only FILEBASE=<base path> as the first argument counts "
                     "(see --help)\n",
                     argv[i]);
    if (argc < 2 || !startsnocase(argv[1], "FILEBASE="))
        return 1;
    const char *path = argv[1] + 9;
    if (strlen(path) > (size_t)MAXBASENAME) {
        consoleprint("Filebase path too long (at most %d characters): %s\n", MAXBASENAME, path);
        return 0;
    }
    filebasename = path;
    return 1;
}

int32_t imagesize(long datlen, long dmplen)
{
    assert(datlen > 0 && dmplen > 0);
    int64_t n = 5 * (int64_t)datlen + (int64_t)dmplen + IMAGEHEADERSIZE;
    return n > INT32_MAX ? -1 : (int32_t)n;
}

// Both files of the filebase, open for one cycle: measured, and loaded, from
// the same descriptors.
struct filebasepair {
    char datname[128], dmpname[128];
    filebasefile dat, dmp;
};

static void closefilebase(filebasepair *fb)
{
    fileclose(&fb->dat);
    fileclose(&fb->dmp);
}

// Open both files; each must be a regular file that is not empty. 0, or the
// reason of the first refused one on standard error and -1.
static int openfilebase(filebasepair *fb)
{
    assert(strlen(filebasename) <= (size_t)MAXBASENAME);
    snprintf(fb->datname, sizeof fb->datname, "%s.DAT", filebasename);
    snprintf(fb->dmpname, sizeof fb->dmpname, "%s.DMP", filebasename);
    fb->dat.fd = fb->dmp.fd = -1;
    const char *names[2] = {fb->datname, fb->dmpname};
    filebasefile *files[2] = {&fb->dat, &fb->dmp};
    for (int i = 0; i < 2; i++) {
        const char *why = nullptr;
        if (fileopen(names[i], files[i], &why) != 0) {
            consoleerror("mirovane: %s: %s\n", names[i], why);
            closefilebase(fb);
            return -1;
        }
        if (files[i]->size <= 0) {
            consoleerror("mirovane: %s: empty\n", names[i]);
            closefilebase(fb);
            return -1;
        }
    }
    return 0;
}

// Measure both files again just before the object is made: a file renamed
// over the old one (the way to update) is taken up, one that grew is
// measured anew. 0, or -1 when one is now missing or empty (reason on
// standard error).
static int remeasure(filebasepair *fb)
{
    const char *names[2] = {fb->datname, fb->dmpname};
    filebasefile *files[2] = {&fb->dat, &fb->dmp};
    for (int i = 0; i < 2; i++) {
        if (filereplaced(names[i], files[i])) {
            filebasefile f;
            if (fileopen(names[i], &f, nullptr) == 0) {
                fileclose(files[i]);
                *files[i] = f;
            }
        }
        if (filemeasure(files[i]) != 0 || files[i]->size <= 0) {
            consoleerror("\nmirovane: %s: empty or unreadable now\n", names[i]);
            return -1;
        }
    }
    return 0;
}

// A failure that will not pass: one log line (and the detail on standard
// error), then the process ends with exit code 1.
[[noreturn]] static void fatalcreate(const char *logline, const char *detail)
{
    consoleerror("\nmirovane: %s\n", detail);
    writetolog(logline, "", "");
    exit(1);
}

// Name on standard error who holds what the server waits for, once for each
// set of holders seen.
static void nameholders(const char *what, const long *pids, int n, long server)
{
    static char last[512];
    char text[512];
    int at = snprintf(text, sizeof text, "mirovane: %s", what);
    if (server > 0) {
        char comm[32] = "?";
        procname(server, comm, sizeof comm);
        at += snprintf(text + at, sizeof text - (size_t)at, " is served by process %ld (%s);", server, comm);
    }
    if (n > 0)
        at += snprintf(text + at, sizeof text - (size_t)at, " held by process");
    for (int i = 0; i < n && i < 8 && at < (int)sizeof text; i++) {
        char comm[32] = "?";
        procname(pids[i], comm, sizeof comm);
        at += snprintf(text + at, sizeof text - (size_t)at, "%s %ld (%s)", i ? "," : "", pids[i], comm);
    }
    if (n > 8 && at < (int)sizeof text)
        snprintf(text + at, sizeof text - (size_t)at, " and %d more", n - 8);
    if (strcmp(text, last) != 0)
        consoleerror("\n%s\n", text);
    snprintf(last, sizeof last, "%s", text);
}

// Wait until the sessions of the previous image have let go of it, looking
// once per serving period so that the next image follows soon after the
// last one leaves; the waiting text once per retry. No key is read
// meanwhile: it stays for the next check.
static void waitforoldimage()
{
    while (oldimageheld()) {
        long pids[8];
        int n = shmholders(&smemold, pids, 8);
        if (n > 0)
            nameholders("the previous image", pids, n, 0);
        consoleprint("\rWaiting for processes to release Shared-Mem");
        int slice = periods.servems > 0 && periods.servems < periods.retryms ? periods.servems : periods.retryms;
        for (int waited = 0; waited < periods.retryms && oldimageheld(); waited += slice)
            syssleepms(slice);
    }
}

// Create the object and take its header, retrying only while the name is
// held by others (the sessions of an image that another server still
// serves, or ended leaving). The files are measured again before every
// attempt. Any other failure ends the server. -1 when a file went missing
// meanwhile, else 0.
static int createobject(filebasepair *fb)
{
    waitforoldimage();
    for (;;) {
        if (remeasure(fb) != 0)
            return -1;
        int32_t size = imagesize((long)fb->dat.size, (long)fb->dmp.size);
        if (size < 0) {
            // Beyond what 32-bit pointers can address: the image cannot fit.
            consoleprint("Filebase too large for a shared image\n");
            writetolog("* Error: Mirovane did not allocate enough Memory for Filebase", "", "");
            exit(1);
        }
        // The header comes cleared with loading = 1; clearing it again
        // could wipe a count that a client has already added.
        int rc = createimage(size);
        if (rc == 0)
            return 0;
        char detail[512];
        if (rc == EPERM && shmdistrust(true, detail, sizeof detail)) {
            char line[600];
            snprintf(line, sizeof line, "* Error: Mirovane will not use SharedMem of another user: %s", detail);
            fatalcreate(line, detail);
        }
        if (rc != EBUSY) {
            snprintf(detail, sizeof detail, "cannot create %s: %s", shmname(), strerror(rc));
            char line[600];
            snprintf(line, sizeof line, "* Error: Mirovane could not create SharedMem (%s)", strerror(rc));
            fatalcreate(line, detail);
        }
        long pids[8], server = 0;
        int n = shmnameholders(pids, 8, &server);
        if (n > 0 || server > 0)
            nameholders(shmname(), pids, n, server);
        consoleprint("\rWaiting for processes to release Shared-Mem");
        syssleepms(periods.retryms);
    }
}

// Whether numprocs counts sessions that have gone: above 0 while no other
// process holds the image (a session killed without counting out). A session
// holds the image from before it counts in until after it counts out, so a
// count seen with no holder behind it twice in a row, a period apart, is
// stale; one sample alone could fall between a session's lock and its count.
// Logged once per image.
struct stalecheck {
    int32_t suspect;   // the count seen without holders last period, or 0
    int logged;
};

static int stalecount(const imageheader *h, stalecheck *sc)
{
    long pid;
    int holders = shmholders(&smemshm, &pid, 1);
    int32_t n = imagenumprocs(h);
    if (holders != 0 || n <= 0 || sc->suspect != n) {
        sc->suspect = holders == 0 && n > 0 ? n : 0;
        return 0;
    }
    if (!sc->logged) {
        char line[160];
        snprintf(line, sizeof line,
                 "* Mirovane: %d session(s) counted in have gone without counting out; "
                 "taken as 0",
                 n);
        consoleerror("\nmirovane: numprocs is %d, but no process holds the image: taken as 0\n", n);
        writetolog(line, "", "");
        sc->logged = 1;
    }
    return 1;
}

// Serve a published image until ESC (returns 1) or a reload request with
// no session attached (returns 0).
static int serve(const imageheader *h)
{
    stalecheck sc = {0, 0};
    for (;;) {
        consoleprint("\r%d process(es) are using Mirovane currently", imagenumprocs(h));
        syssleepms(periods.servems);
        if (serverkey() == KEYESC)
            return 1;
        if (imagereloadreq(h) != 0 && (imagenumprocs(h) == 0 || stalecount(h, &sc)))
            return 0;
    }
}

// The wait after a failed load, cut short by ESC (returns 1).
static int waitafterfailure()
{
    for (int i = 0; i < periods.failperiods; i++) {
        syssleepms(periods.servems);
        if (serverkey() == KEYESC)
            return 1;
    }
    return 0;
}

// Whether a file changed since it was measured for the object.
static int changed(filebasefile *f)
{
    filebasefile now = *f;
    return filemeasure(&now) != 0 || now.size != f->size || now.mtimens != f->mtimens || now.ctimens != f->ctimens;
}

// Load the filebase from the open files; 1 when complete. A failure or a
// file that changed meanwhile gives its reason on standard error; the bytes
// a complete load left unread are told there too, so that a .DAT and .DMP
// of different filebases stand out.
static filebasepair *beingloaded;

static int loadchanged() { return beingloaded && (changed(&beingloaded->dat) || changed(&beingloaded->dmp)); }

static int load(filebasepair *fb)
{
    beingloaded = fb;
    filebasechanged = loadchanged;
    int ok = 0;
    const char *why = "the base path is empty";
    int64_t used[2] = {-1, -1};
    ok = loadfilebase(*filebasename ? fb->dat.fd : -1, *filebasename ? fb->dmp.fd : -1, &used[0], &used[1]);
    if (*filebasename)
        why = loadfailure;
    filebasechanged = nullptr;
    beingloaded = nullptr;
    if (changed(&fb->dat) || changed(&fb->dmp)) {
        ok = 0;
        why = "the filebase changed during the load (update it by renaming new files over the old ones)";
    }
    if (!ok) {
        consoleerror("\nmirovane: cannot load %s: %s\n", filebasename, why ? why : "?");
        return 0;
    }
    const char *names[2] = {fb->datname, fb->dmpname};
    int64_t sizes[2] = {fb->dat.size, fb->dmp.size};
    for (int i = 0; i < 2; i++)
        if (used[i] >= 0 && sizes[i] > used[i])
            consoleerror("\nmirovane: %s: %lld bytes behind the last %s were not read\n", names[i],
                         (long long)(sizes[i] - used[i]), i == 0 ? "file record" : "blob");
    return 1;
}

// One cycle, from measuring the files to releasing the object. Returns -1
// to go on with the next cycle, or the exit code.
static int cycle()
{
    filebasepair fb;
    if (openfilebase(&fb) != 0 || createobject(&fb) != 0) {
        closefilebase(&fb);
        consoleprint("Filebase not found!\n");
        writetolog("* Mirovane Error: Filebase not found", "", "");
        return 2;
    }
    assert((char *)smeminfo == smemptr && smeminfo->loading == 1);

    char when[40];
    consoleprint("\n%s Reading Filebase: %s", timedatestr(when), filebasename);
    int stop;
    int loaded = load(&fb);
    closefilebase(&fb);
    if (loaded) {
        publishimage(smeminfo, ptr32(filelist), ptr32(arealist), (uint32_t)numareas, (uint32_t)numfiles);
        consoleprint("\nProviding SharedMem Filebase of %d bytes. Press ESC to end Mirovane\n",
                     (int)(smemcommit - smemptr));
        stop = serve(smeminfo);
    } else {
        writetolog("* Error: Mirovane could not read Filebase", "", "");
        consoleprint("Error reading Filebase, retrying in 5 minutes\n");
        stop = waitafterfailure();
    }
    if (stop) {
        freeimage();
        writetolog("\xD4\xCD"
                   "SharedMem Server ended",
                   "", "");
        return 0;
    }
    // New sessions now wait for the next image; the next cycle waits for
    // the ones that still hold this one.
    releaseimage();
    writetolog("\xB3"
               " Mirovane: updating SharedMem",
               "", "");
    consoleprint("\rUpdating Shared Memory%30s\n", "");
    return -1;
}

static const char USAGE[] = "usage: mirovane [FILEBASE=<base path>]\n"
                            "Serves the filebase <base path>.DAT and <base path>.DMP (default: filebase in the\n"
                            "working directory) as a shared image to the tagger sessions. Only the first\n"
                            "argument counts; FILEBASE= is recognised in any case. ESC on the console ends it.\n"
                            "Log: Vizere.log in the working directory.\n"
                            "Exit codes: 0 ESC, 1 the image cannot be made or served, 2 the filebase is\n"
                            "missing, empty or not a regular file, or the base path is too long.\n";

int servermain(int argc, char **argv)
{
    stdfdsopen();
    if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        consoleprint("%s", USAGE);
        return 0;
    }
    if (int rc = installexcept())
        consoleerror("mirovane: cannot install the signal reports: %s\n", strerror(rc));
    const char *env = getenv("MIROVANE_TEST_PERIODS");
    if (env != nullptr && !parseperiods(env, &periods))
        consoleerror("mirovane: MIROVANE_TEST_PERIODS=\"%s\" ignored (want serve,retry,count)\n", env);
    if (!parseoption(argc, argv))
        return 2;
    keyboardopen();
    consoleprint("Mirovane, Shared Memory Server for Drovak 1.1 beta/6 started.\n");
    writetolog("\xD5\xCD"
               "SharedMem Server started",
               "", "");
    int rc;
    while ((rc = cycle()) < 0) {
    }
    consoleendline();
    keyboardrestore();
    return rc;
}
