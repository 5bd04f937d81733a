// kavro: REXX external functions that drive an ANSI terminal on the local
// console, on a remote caller's port, or on both.
//
// This header is the library's frame: the per-process state every function
// shares (state.cpp), argument reading (args.cpp, pure), result writing and
// REXX variable access (frame.cpp, the interpreter seam), and the services
// (writeout, readkey, waitinput) that all terminal functions use. Tests
// replace only the seams: setresult, setrexxvar, writeout and readkey.
// Nothing here is exported; the exports are listed in exports.map.
#pragma once

#include <cstddef>
#include <cstdint>

#define INCL_RXSHV
#define INCL_RXFUNC
#include <rexxsaa.h>

// Declares one exported external function with the interpreter's signature.
#define KAVRO_DECLARE(name)                                                                                            \
    extern "C" __attribute__((visibility("default"))) APIRET APIENTRY name(PCSZ fname, ULONG argc, PRXSTRING argv,     \
                                                                           PCSZ qname, PRXSTRING retstr)

// Defines one: the export starts every call with callbegin, then runs the
// body that follows the macro on the arguments in the library's character
// set, hands its result back in the script's (scriptargs, scriptresult), and
// ends the call with callend.
#define KAVRO_FUNCTION(name)                                                                                           \
    static APIRET name##body(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);                                                 \
    KAVRO_DECLARE(name)                                                                                                \
    {                                                                                                                  \
        callbegin();                                                                                                   \
        PRXSTRING args = scriptargs(argc, argv);                                                                       \
        APIRET rc = scriptresult(name##body(fname, argc, args, qname, retstr), retstr);                                \
        callend();                                                                                                     \
        return rc;                                                                                                     \
    }                                                                                                                  \
    static APIRET name##body(PCSZ fname, ULONG argc, PRXSTRING argv, PCSZ qname, PRXSTRING retstr)

// The start of every call from the interpreter: a signal that ended an
// earlier call's waits has been acted on by the interpreter by now.
void callbegin();
// The end of every call: what the call kept from the process (SIGPIPE,
// blocked while it wrote) is given back.
void callend();

// The return code of a key-reading function whose remote caller has gone.
constexpr APIRET CALLER_GONE = 65535;

// ---- per-process state (one copy per process, initial values as loaded) ----
extern uint16_t portmode;     // 1 local, 2 remote or mixed
extern uint16_t mixedflag;    // 1: every output also goes to handle 0
extern uint16_t porthandle;   // remote port handle; 0 while local
extern char outbuf[200];      // zero-terminated text that writeout sends
extern uint16_t dropcount;    // port events seen; caller gone when == 2
extern bool portgone;         // the last port event was a hang-up
extern char keyname[10];      // name of the last key or button read
extern uint16_t mouserow;     // last button press, counted from 0
extern uint16_t mousecol;
extern uint16_t mouseactive;   // 1 while the mouse is on
extern uint16_t mousehandle;
extern uint16_t noptrrect[4];        // pointer-removal area: 0, 0, 24, 79
extern unsigned char linechars[7];   // vertical, horizontal, cross, TL, BL, TR, BR
extern char varname[100];            // name that setrexxvar sets
extern char varvalue[100];           // value that setrexxvar sets

// ---- arguments (positions count from 1, as the script wrote them) ----

// True when argument i was not passed or was left out (null pointer).
bool argomitted(ULONG argc, const RXSTRING *argv, unsigned i);

// Fills field (n bytes) with zeros and copies at most n - 1 characters of
// argument i into it; an omitted argument leaves the field empty.
void argtext(char *field, size_t n, ULONG argc, const RXSTRING *argv, unsigned i);

// String-to-integer rules: blanks and tabs skipped, optional sign, decimal
// digits up to the first other character, none gives 0; result cut to 16 bits.
int16_t strtoint16(const char *s);

// Argument i copied into a zero-filled field of fieldsize bytes, then read as
// a number (so rows and columns carry at most two characters).
int16_t argnumber(ULONG argc, const RXSTRING *argv, unsigned i, size_t fieldsize = 3);

// A whole number in digits, blanks and tabs allowed around it, in the n
// bytes at s: true with its value when it is at most max; false for an
// empty text, a sign, any other character or a larger value.
bool strtounsigned(const char *s, size_t n, unsigned max, unsigned *value);

// Argument i read by strtounsigned; false when it is omitted or no such number.
bool argunsigned(ULONG argc, const RXSTRING *argv, unsigned i, unsigned max, unsigned *value);

// Whether text equals word (in small letters), letters compared without case.
bool wordis(const char *text, const char *word);

// Keyword test: argument i begins with word, byte for byte, case-sensitive.
// An omitted argument, or one shorter than the word, never matches.
bool argkeyword(ULONG argc, const RXSTRING *argv, unsigned i, const char *word);

// ---- results ----

// Copies len bytes into the interpreter's result buffer and sets its length;
// returns 0 for the function to return.
APIRET setresult(PRXSTRING retstr, const char *text, size_t len);
APIRET setresult(PRXSTRING retstr, const char *text);   // zero-terminated text

// ---- the script's character set (charset.cpp) ----

// The arguments of the call now beginning as the function reads them: argv
// itself while the script's texts are code page 437; with UTF-8, a copy
// whose texts are read as UTF-8 and hold the code page 437 byte of each
// character (left-out arguments stay left out). Valid until the next call.
PRXSTRING scriptargs(ULONG argc, PRXSTRING argv);

// The end of the call: with UTF-8, a result the function set (return code
// 0) goes back as UTF-8, unless it is an argument answered as passed.
// Returns rc.
APIRET scriptresult(APIRET rc, PRXSTRING retstr);

// Sets the result to the call's argument arg (an element of the argv the
// function was given) as the script passed it, so that a menu answers the
// chosen item exactly as written.
APIRET setresultarg(PRXSTRING retstr, const RXSTRING *arg);

// ---- REXX variables ----

// Sets the variable named in varname to the text in varvalue (direct name,
// no symbol substitution). Returns 0 when set, created or not; otherwise the
// variable pool's code. Callers do not act on a failure.
USHORT setrexxvar();

// Puts name and value into varname and varvalue (value buffer zero-filled
// first, both cut to 99 characters) and calls setrexxvar.
USHORT setvariable(const char *name, const char *value);

// The caller-gone ending shared by every key-reading function: LASTKEY is set
// to "USER GONE", the result is left alone, and CALLER_GONE is returned.
APIRET callergone();

// After a key read: the caller counts as gone when dropcount is exactly 2
// while a port handle is set, or while handle 0 serves as the port and has
// hung up (a socket, pipe or pty on standard input can; a console keyboard
// cannot).
bool iscallergone();

// ---- output ----

// Formats into outbuf, cut to its 199 characters so no call writes outside it.
void outprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Sends the characters of outbuf before its first zero byte: to porthandle,
// and then to handle 0 when mixedflag is 1. Errors are not reported.
USHORT writeout();

// ---- input (key names, dropcount, mouse position) ----

// Waits for one key (console and mouse in local operation, the port
// otherwise) and leaves its name in keyname; may raise dropcount.
void readkey();

// readkey with a deadline (a monotonicms time, sysio.h): false, keyname
// left alone, when no key had begun to come by then. A deadline already
// passed only looks. Once a key has begun it is read whole, as readkey does.
bool readkeyby(int64_t deadline);

// waitinput's answer when readkeyby's deadline passed first.
constexpr USHORT KEY_TIMEDOUT = 256;

// Local operation: waits for a console key code or a mouse press (result 255,
// name in keyname) and sets MOUSE_X and MOUSE_Y.
USHORT waitinput();
