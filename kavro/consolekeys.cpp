// Keys of the local console (see consolekeys.h).
//
// Key mode is kept from the loading of the library until the process ends,
// as curses programs keep it: switching back after every read would echo keys
// typed ahead while the script draws and turn Enter into a line feed. The
// signal module puts the terminal back on every way out.
#include "consolekeys.h"
#include "kavro.h"
#include "mousequeue.h"
#include "syssignal.h"
#include "sysio.h"
#include "systerm.h"
#include "systerminfo.h"
#include "termkeys.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

bool decoderready = false;
int escdelayms = 50;

// Bytes from the terminal not yet decoded, and codes decoded but not taken.
unsigned char inbuf[256];
size_t inlen = 0;
int64_t againsince = -1;   // when the front of inbuf became AGAIN
uint8_t codes[4];
unsigned ncodes = 0;
bool consoledead = false;   // end of file or hang-up on standard input

void setupdecoder(unsigned char verase)
{
    termkeyreset();
    termkeyerase(verase);
    termkeyutf8(consoleisutf8());
    const char *term = getenv("TERM");
    if (term && *term)
        consoleterminfo(term);
    const char *delay = getenv("ESCDELAY");
    if (delay && *delay)
        consolesetescdelay(atoi(delay));
    decoderready = true;
}

void enterkeymode()
{
    static bool notterminal = false;
    if (termheld(TERM_CONSOLE) >= 0 || notterminal)
        return;
    signalshook();
    if (!termkeymode(TERM_CONSOLE, CONSOLE_IN)) {
        notterminal = true;   // bytes come as they are
        setupdecoder(127);
        return;
    }
    if (!decoderready)
        setupdecoder(termerasebyte(TERM_CONSOLE));
}

// Key mode starts when the interpreter loads the library, not at the first
// key read: keys typed before that read would otherwise meet the terminal's
// line editing, which echoes them, turns Enter into a line feed and takes
// the erase key for itself. Only in the shared library (unit tests link the
// same objects into their own program) and only for the foreground job.
//
// The signal handlers go in at load too, whatever the console is: a signal
// that comes while a function draws, before its first wait, must end that
// wait as well.
__attribute__((constructor)) void keymodeatload()
{
    if (!inloadedlibrary())
        return;
    signalshook();
    if (termisours(CONSOLE_IN))
        enterkeymode();
}

// Appends what standard input has now; waits up to ms for it.
void fillinput(int ms)
{
    if (consoledead) {
        if (ms > 0)
            sleepms(ms);   // no keyboard any more: a wait nobody ends by typing
        return;
    }
    if (inlen == sizeof inbuf)
        return;
    if (fdwaitreadable(CONSOLE_IN, ms) != 1)
        return;
    ptrdiff_t n = fdreadsome(CONSOLE_IN, inbuf + inlen, sizeof inbuf - inlen);
    if (n > 0)
        inlen += (size_t)n;
    else if (n == 0 || n == -2)
        consoledead = true;
}

void takebytes(size_t n)
{
    assert(n <= inlen);
    memmove(inbuf, inbuf + n, inlen - n);
    inlen -= n;
    againsince = -1;
}

// Decodes the front of the input into codes or a mouse press. Returns true
// when it took something, false when nothing complete is there.
bool decodeone()
{
    if (inlen == 0)
        return false;
    // A full buffer can take no more: what is there is all there will be.
    bool force = (againsince >= 0 && monotonicms() - againsince >= escdelayms) || inlen == sizeof inbuf;
    termkey r = termkeydecode(inbuf, inlen, force);
    if (r.status == TERMKEY_AGAIN) {
        if (againsince < 0)
            againsince = monotonicms();
        return false;
    }
    takebytes(r.used);
    // The interrupt key reported as a sequence (xterm's modifyOtherKeys, the
    // CSI u form) is the interrupt key, as its plain byte would be.
    if (r.status == TERMKEY_KEY && r.used > 1 && !r.extended && (int)r.code == terminterruptchar(TERM_CONSOLE)) {
        signalinterrupt();
        return true;
    }
    if (r.status == TERMKEY_KEY) {
        codes[ncodes++] = r.code;
        if (r.extended)
            codes[ncodes++] = r.scan;
    } else if (r.status == TERMKEY_MOUSE && r.button != 0) {
        mousequeuepush(mousepress{r.button, r.row, r.col});
    }
    return true;
}

int popcode()
{
    assert(ncodes > 0);
    int c = codes[0];
    memmove(codes, codes + 1, --ncodes);
    return c;
}

void learnone(unsigned i, const char *seq, void *ctx)
{
    if (termkeylearn(i, seq))
        ++*(int *)ctx;
}

}   // namespace

bool consoleisutf8()
{
    static int utf8 = -1;
    if (utf8 < 0) {
        const char *set = getenv("KAVRO_CONSOLE_CHARSET");
        if (set && wordis(set, "utf8"))
            utf8 = 1;
        else if (set && wordis(set, "cp437"))
            utf8 = 0;
        else
            utf8 = localeisutf8();
    }
    return utf8 == 1;
}

void consolekeysource(bool console)
{
    if (!console)
        termrestore(TERM_CONSOLE);
    else if (termisours(CONSOLE_IN))
        enterkeymode();
}

int consoleterminfo(const char *term)
{
    const char *caps[64];
    unsigned n = 0;
    for (; termkeycap(n) && n < sizeof caps / sizeof caps[0]; n++)
        caps[n] = termkeycap(n);
    int learnt = 0;
    terminfokeys(term, caps, n, learnone, &learnt);
    return learnt;
}

void consolesetescdelay(int ms) { escdelayms = ms < 0 ? 0 : ms > 1000 ? 1000 : ms; }

int consolekeycode()
{
    enterkeymode();
    if (ncodes > 0)
        return popcode();
    fillinput(0);
    for (;;) {
        if (!decodeone()) {
            if (againsince < 0 || inlen == 0)
                return -1;
            // The front may be a sequence: wait out the ESC delay for the rest.
            int64_t left = againsince + escdelayms - monotonicms();
            if (left > 0 && !keywaitinterrupted())
                fillinput((int)left);
            if (keywaitinterrupted())
                return -1;
            continue;
        }
        if (ncodes > 0)
            return popcode();
        // A mouse report or dropped bytes: let the caller look at the mouse
        // before later keys, so that input keeps its order.
        return -1;
    }
}

void consolewait(int ms)
{
    if (ncodes > 0 || (inlen > 0 && againsince < 0))
        return;
    fillinput(ms);
}
