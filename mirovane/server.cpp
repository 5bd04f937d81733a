// Server lifecycle: the main routine's start-up and its cycles.
// One thread; the header fields that clients write (reloadreq, numprocs)
// are read once per serving period; reloadreq is cleared only when a reload
// failed and the image is kept (the request is answered: see reload.h).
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
#include "reload.h"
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

// Open both files; each must be a regular file that is not empty. 0, or
// the reason of the first refused one (told on standard error).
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
        int rc = fileopen(names[i], files[i], &why);
        if (rc != 0) {
            consoleerror("mirovane: %s: %s\n", names[i], why);
            closefilebase(fb);
            return rc == ENODEV ? RELOADNOTFILE : RELOADMISSING;
        }
        if (files[i]->size <= 0) {
            consoleerror("mirovane: %s: empty\n", names[i]);
            closefilebase(fb);
            return RELOADEMPTY;
        }
    }
    return 0;
}

// Measure both files again just before the object is made: a file renamed
// over the old one (the way to update) is taken up, one that grew is
// measured anew. 0, or RELOADEMPTY when one is now missing or empty (reason
// on standard error).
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
            return RELOADEMPTY;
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

// The first image: create the object under the name and take its header,
// retrying only while the name is held by others (the sessions of an image
// that another server still serves, or ended leaving). The files are measured again before every
// attempt. Any other failure ends the server. -1 when a file went missing
// meanwhile, else 0.
static int createobject(filebasepair *fb)
{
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

// The image under the name that this server serves (fd -1 before the first
// one), whether it is published, and the older images put aside at a switch,
// held (not mapped) until no session holds them any more.
static shmobject image = {-1, nullptr, 0};
static int published;
constexpr int MAXOLDIMAGES = 64;
static shmobject oldimages[MAXOLDIMAGES];
static int numold;

// Whether a file changed since it was measured for the object.
static int changed(filebasefile *f)
{
    filebasefile now = *f;
    return filemeasure(&now) != 0 || now.size != f->size || now.mtimens != f->mtimens || now.ctimens != f->ctimens;
}

// Load the filebase from the open files: RELOADDONE when complete, else the
// reason (reload.h), told on standard error too; the bytes a complete load
// left unread are told there as well, so that a .DAT and .DMP of different
// filebases stand out.
static filebasepair *beingloaded;

static int loadchanged() { return beingloaded && (changed(&beingloaded->dat) || changed(&beingloaded->dmp)); }

static int load(filebasepair *fb)
{
    beingloaded = fb;
    filebasechanged = loadchanged;
    int64_t used[2] = {-1, -1};
    bool named = *filebasename != '\0';
    // Beside a served image a full /dev/shm fails only this load.
    loadmayfail = published;
    int ok = loadfilebase(named ? fb->dat.fd : -1, named ? fb->dmp.fd : -1, &used[0], &used[1]);
    loadmayfail = false;
    const char *why = named ? loadfailure : "the base path is empty";
    int reason = ok ? RELOADDONE : loadfailure == LOADNOROOM ? RELOADMEMORY : RELOADLOAD;
    filebasechanged = nullptr;
    beingloaded = nullptr;
    if (changed(&fb->dat) || changed(&fb->dmp)) {
        reason = RELOADCHANGED;
        why = "the filebase changed during the load (update it by renaming new files over the old ones)";
    }
    if (reason != RELOADDONE) {
        consoleerror("\nmirovane: cannot load %s: %s\n", filebasename, why ? why : "?");
        return reason;
    }
    const char *names[2] = {fb->datname, fb->dmpname};
    int64_t sizes[2] = {fb->dat.size, fb->dmp.size};
    for (int i = 0; i < 2; i++)
        if (used[i] >= 0 && sizes[i] > used[i])
            consoleerror("\nmirovane: %s: %lld bytes behind the last %s were not read\n", names[i],
                         (long long)(sizes[i] - used[i]), i == 0 ? "file record" : "blob");
    return RELOADDONE;
}

static imageheader *header() { return (imageheader *)image.base; }

// Keep the image put aside at a switch until its sessions have left; past
// the bound the oldest is let go at once (its sessions still hold it).
static void keepold(const shmobject *o)
{
    if (numold == MAXOLDIMAGES) {
        shmletgo(&oldimages[0]);
        for (int i = 1; i < numold; i++)
            oldimages[i - 1] = oldimages[i];
        numold--;
    }
    oldimages[numold++] = *o;
}

// Let go of the older images that no session holds any more (where the
// lock table cannot be read, the last hold tells: see shmlastholder).
static void releaseold()
{
    int kept = 0;
    for (int i = 0; i < numold; i++) {
        long pid;
        int n = shmholders(&oldimages[i], &pid, 1);
        if (n == 0 || (n < 0 && shmlastholder(&oldimages[i])))
            shmletgo(&oldimages[i]);
        else
            oldimages[kept++] = oldimages[i];
    }
    numold = kept;
}

// A new object for a later image, at the base: the served one is put aside
// first (still held and served under the name). 0, or the reason why not.
static int createnew(filebasepair *fb)
{
    if (remeasure(fb) != 0)
        return RELOADEMPTY;
    int32_t size = imagesize((long)fb->dat.size, (long)fb->dmp.size);
    if (size < 0) {
        consoleerror("\nmirovane: the filebase is too large for a shared image\n");
        return RELOADTOOLARGE;
    }
    shmputaside(&image);
    int rc = createnewimage(size);
    if (rc != 0) {
        consoleerror("\nmirovane: cannot create the new image: %s\n", strerror(rc));
        return RELOADOBJECT;
    }
    return 0;
}

// The image that was served before a failed attempt, mapped again.
static void takebackserved()
{
    if (image.fd < 0 || image.base != nullptr)
        return;
    int rc = shmtakeback(&image);
    if (rc != 0) {
        char detail[200], line[300];
        snprintf(detail, sizeof detail, "cannot map %s again: %s", shmname(), strerror(rc));
        snprintf(line, sizeof line, "* Error: Mirovane could not create SharedMem (%s)", strerror(rc));
        fatalcreate(line, detail);
    }
}

// One attempt at an image: the first is created under the name at once (the
// sessions wait for its publication); a later one is built without a name
// and put under it only once published, while the image before it is
// served on. 0 when the new image is served, else the reason; the image
// served before stays then (or, the first time, the unpublished one).
static int attempt(int first)
{
    filebasepair fb;
    int why = openfilebase(&fb);
    if (why == 0)
        why = first ? (createobject(&fb) == 0 ? 0 : RELOADMISSING) : createnew(&fb);
    if (why != 0) {
        closefilebase(&fb);
        if (!first) {
            freeimage();
            takebackserved();
        }
        return why;
    }
    char when[40];
    consoleprint("\n%s Reading Filebase: %s", timedatestr(when), filebasename);
    why = load(&fb);
    closefilebase(&fb);
    if (why == RELOADDONE) {
        publishimage(smeminfo, ptr32(filelist), ptr32(arealist), (uint32_t)numareas, (uint32_t)numfiles);
        shmstamp(&smemshm);
        if (!first && shmputundername(&smemshm) != 0)
            why = RELOADOBJECT;
    }
    if (why != RELOADDONE && !first) {
        freeimage();
        takebackserved();
        return why;
    }
    int committed = (int)(smemcommit - smemptr);
    if (!first)
        keepold(&image);
    takeimage(&image);
    published = why == RELOADDONE;
    if (published) {
        consoleprint("\nProviding SharedMem Filebase of %d bytes. Press ESC to end Mirovane\n", committed);
        if (consolelines())
            consoleprint("Published %u areas and %u nodes\n", header()->areacount, header()->nodecount);
    }
    return why;
}

// Serve the image (the serving line each period while it is published)
// until ESC (returns 1), a reload request, or, after a failed attempt, the
// end of the wait before the next one (returns 0).
static int serve(int failed)
{
    for (int period = 1;; period++) {
        if (published)
            consoleprint("\r%d process(es) are using Mirovane currently", imagenumprocs(header()));
        syssleepms(periods.servems);
        if (serverkey() == KEYESC)
            return 1;
        releaseold();
        if (imagereloadreq(header()) != 0 || (failed && period >= periods.failperiods))
            return 0;
    }
}

// Let go of every image; the last holder of each removes what is left.
static void letgoall()
{
    if (image.fd >= 0)
        shmletgo(&image);
    for (int i = 0; i < numold; i++)
        shmletgo(&oldimages[i]);
    numold = 0;
}

// The cycles: an attempt, then serving (or waiting after a failure) until
// the next. Returns the exit code.
static int cycles()
{
    for (int first = 1;; first = 0) {
        if (!first) {
            writetolog("\xB3"
                       " Mirovane: updating SharedMem",
                       "", "");
            consoleprint("\rUpdating Shared Memory%30s\n", "");
        }
        int why = attempt(first);
        bool missing = why == RELOADMISSING || why == RELOADNOTFILE || why == RELOADEMPTY;
        if (missing && !published) {
            letgoall();
            consoleprint("Filebase not found!\n");
            writetolog("* Mirovane Error: Filebase not found", "", "");
            return 2;
        }
        if (why != RELOADDONE) {
            // Answered at once, before anything is told: a request from
            // here on is a new one.
            shmsetreason(&image, why);
            imageclearreload(header());
            writetolog("* Error: Mirovane could not read Filebase", "", "");
            consoleprint("Error reading Filebase, retrying in 5 minutes\n");
        }
        if (serve(why != RELOADDONE)) {
            letgoall();
            writetolog("\xD4\xCD"
                       "SharedMem Server ended",
                       "", "");
            return 0;
        }
    }
}

static const char USAGE[] = "usage: mirovane [FILEBASE=<base path>]\n"
                            "Serves the filebase <base path>.DAT and <base path>.DMP (default: filebase in the\n"
                            "working directory) as a shared image to the tagger sessions. Only the first\n"
                            "argument counts; FILEBASE= is recognised in any case. ESC on the console ends it.\n"
                            "Log: Vizere.log in the working directory.\n"
                            "A reload builds the new image beside the served one and switches it in; a bad\n"
                            "update keeps the served image.\n"
                            "Exit codes: 0 ESC, 1 the image cannot be made or served, 2 the filebase is\n"
                            "missing, empty or not a regular file before an image is published, or the base\n"
                            "path is too long.\n";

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
    int rc = cycles();
    consoleendline();
    keyboardrestore();
    return rc;
}
