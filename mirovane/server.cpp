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
#include "sysshm.h"
#include "systime.h"

serverperiods periods = {3000, 5000, 100};

int parseperiods(const char *text, serverperiods *p) {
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
static bool startsnocase(const char *s, const char *prefix) {
    for (; *prefix; s++, prefix++)
        if (toupper((unsigned char)*s) != toupper((unsigned char)*prefix))
            return false;
    return true;
}

int parseoption(int argc, char **argv) {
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

int32_t imagesize(long datlen, long dmplen) {
    assert(datlen > 0 && dmplen > 0);
    int64_t n = 5 * (int64_t)datlen + (int64_t)dmplen + IMAGEHEADERSIZE;
    return n > INT32_MAX ? -1 : (int32_t)n;
}

// Create the object and take its header, retrying while the name is still
// held by clients of the previous image. No key is read meanwhile: it stays
// for the next check.
static void createobject(int32_t size) {
    int lasterr = 0;
    for (;;) {
        int rc = createimage(size);
        if (rc == 0)
            return;
        if (rc != EBUSY && rc != lasterr)   // not the usual wait: say why once
            consoleerror("\nmirovane: cannot create %s: %s\n", shmname(), strerror(rc));
        lasterr = rc;
        consoleprint("\rWaiting for processes to release Shared-Mem");
        syssleepms(periods.retryms);
    }
}

// Serve a published image until ESC (returns 1) or a reload request with
// no session attached (returns 0).
static int serve(const imageheader *h) {
    for (;;) {
        consoleprint("\r%d process(es) are using Mirovane currently", imagenumprocs(h));
        syssleepms(periods.servems);
        if (serverkey() == KEYESC)
            return 1;
        if (imagereloadreq(h) != 0 && imagenumprocs(h) == 0)
            return 0;
    }
}

// The wait after a failed load, cut short by ESC (returns 1).
static int waitafterfailure() {
    for (int i = 0; i < periods.failperiods; i++) {
        syssleepms(periods.servems);
        if (serverkey() == KEYESC)
            return 1;
    }
    return 0;
}

// One cycle, from measuring the files to freeing the object. Returns -1 to
// go on with the next cycle, or the exit code.
static int cycle() {
    char datname[128], dmpname[128];
    assert(strlen(filebasename) <= (size_t)MAXBASENAME);
    snprintf(datname, sizeof datname, "%s.DAT", filebasename);
    snprintf(dmpname, sizeof dmpname, "%s.DMP", filebasename);
    long datlen = flen(datname), dmplen = flen(dmpname);
    if (datlen <= 0 || dmplen <= 0) {
        consoleprint("Filebase not found!\n");
        writetolog("* Mirovane Error: Filebase not found", "", "");
        return 2;
    }
    int32_t size = imagesize(datlen, dmplen);
    if (size < 0) {
        // Beyond what 32-bit pointers can address: the image cannot fit.
        consoleprint("Filebase too large for a shared image\n");
        writetolog("* Error: Mirovane did not allocate enough Memory for Filebase", "", "");
        return 1;
    }
    // The header comes cleared with loading = 1; clearing it again could
    // wipe a count that a client has already added.
    createobject(size);
    assert((char *)smeminfo == smemptr && smeminfo->loading == 1);

    char when[40];
    consoleprint("\n%s Reading Filebase: %s", timedatestr(when), filebasename);
    int stop;
    if (getfilebase()) {
        publishimage(smeminfo, ptr32(filelist), ptr32(arealist), (uint32_t)numareas, (uint32_t)numfiles);
        consoleprint("\nProviding SharedMem Filebase of %d bytes. Press ESC to end Mirovane\n",
                     (int)(smemcommit - smemptr));
        stop = serve(smeminfo);
    } else {
        consoleprint("Error reading Filebase, retrying in 5 minutes\n");
        stop = waitafterfailure();
    }
    freeimage();
    if (stop) {
        writetolog("\xD4\xCD" "SharedMem Server ended", "", "");
        return 0;
    }
    writetolog("\xB3" " Mirovane: updating SharedMem", "", "");
    consoleprint("\rUpdating Shared Memory%30s\n", "");
    return -1;
}

int servermain(int argc, char **argv) {
    stdfdsopen();
    if (int rc = installexcept())
        consoleerror("mirovane: cannot install the signal reports: %s\n", strerror(rc));
    const char *env = getenv("MIROVANE_TEST_PERIODS");
    if (env != nullptr && !parseperiods(env, &periods))
        consoleerror("mirovane: MIROVANE_TEST_PERIODS=\"%s\" ignored (want serve,retry,count)\n", env);
    if (!parseoption(argc, argv))
        return 2;
    keyboardopen();
    consoleprint("Mirovane, Shared Memory Server for Drovak 1.1 beta/6 started.\n");
    writetolog("\xD5\xCD" "SharedMem Server started", "", "");
    int rc;
    while ((rc = cycle()) < 0) {
    }
    keyboardrestore();
    return rc;
}
