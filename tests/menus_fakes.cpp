// Frame services reduced to recording: writeout keeps each line, readkey
// plays keys from a list, setrexxvar keeps variables in a map.
#include "menus_fakes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

fakeframe fake;

uint16_t portmode = 1, mixedflag, porthandle;
char outbuf[200];
uint16_t dropcount;
char keyname[10];
uint16_t mouserow, mousecol, mouseactive, mousehandle;
uint16_t noptrrect[4] = {0, 0, 24, 79};
unsigned char linechars[7];
char varname[100];
char varvalue[100];

void fakereset() {
    fake = fakeframe();
    portmode = 1;
    mixedflag = porthandle = dropcount = 0;
    mouserow = mousecol = mouseactive = 0;
    memset(keyname, 0, sizeof keyname);
    memset(outbuf, 0, sizeof outbuf);
}

bool argomitted(ULONG argc, const RXSTRING *argv, unsigned i) {
    return i == 0 || i > argc || argv[i - 1].strptr == nullptr;
}

void argtext(char *field, size_t n, ULONG argc, const RXSTRING *argv, unsigned i) {
    memset(field, 0, n);
    if (argomitted(argc, argv, i)) return;
    size_t len = argv[i - 1].strlength < n - 1 ? argv[i - 1].strlength : n - 1;
    memcpy(field, argv[i - 1].strptr, len);
}

int16_t strtoint16(const char *s) {
    return static_cast<int16_t>(atoi(s));
}

int16_t argnumber(ULONG argc, const RXSTRING *argv, unsigned i, size_t fieldsize) {
    char field[16];
    argtext(field, fieldsize, argc, argv, i);
    return strtoint16(field);
}

bool argkeyword(ULONG argc, const RXSTRING *argv, unsigned i, const char *word) {
    if (argomitted(argc, argv, i)) return false;
    size_t n = strlen(word);
    return argv[i - 1].strlength >= n && memcmp(argv[i - 1].strptr, word, n) == 0;
}

APIRET setresult(PRXSTRING retstr, const char *text, size_t len) {
    memcpy(retstr->strptr, text, len);
    retstr->strlength = len;
    return 0;
}

APIRET setresult(PRXSTRING retstr, const char *text) {
    return setresult(retstr, text, strlen(text));
}

USHORT setrexxvar() {
    fake.vars[varname] = varvalue;
    return 0;
}

USHORT setvariable(const char *name, const char *value) {
    memset(varname, 0, sizeof varname);
    memset(varvalue, 0, sizeof varvalue);
    strncpy(varname, name, sizeof varname - 1);
    strncpy(varvalue, value, sizeof varvalue - 1);
    return setrexxvar();
}

APIRET callergone() {
    setvariable("LASTKEY", "USER GONE");
    return CALLER_GONE;
}

bool iscallergone() { return dropcount == 2 && porthandle != 0; }

void outprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(outbuf, sizeof outbuf, fmt, ap);
    va_end(ap);
}

USHORT writeout() {
    fake.writes.emplace_back(outbuf);
    return 0;
}

// With no key left the caller is made to go, so a menu that never ends
// cannot hang the test; the test then fails on ranout.
void readkey() {
    if (fake.keys.empty()) {
        fake.ranout = true;
        porthandle = 5;
        dropcount = 2;
        return;
    }
    fakekey k = fake.keys.front();
    fake.keys.pop_front();
    snprintf(keyname, sizeof keyname, "%s", k.name.c_str());
    if (k.name.rfind("BUTTON_", 0) == 0) {
        mouserow = static_cast<uint16_t>(k.row);
        mousecol = static_cast<uint16_t>(k.col);
    }
    if (k.gone) {
        porthandle = 5;
        dropcount = 2;
    }
}

USHORT waitinput() { return 0; }

std::string fakecall(kavrofunction fn, const std::vector<const char *> &args,
                     APIRET *rc) {
    std::vector<RXSTRING> argv;
    for (const char *a : args) {
        RXSTRING s;
        s.strptr = const_cast<char *>(a);
        s.strlength = a != nullptr ? strlen(a) : 0;
        argv.push_back(s);
    }
    char result[256] = "untouched";
    RXSTRING ret;
    ret.strptr = result;
    ret.strlength = strlen(result);
    *rc = fn("MENU", static_cast<ULONG>(argv.size()), argv.data(), "SESSION", &ret);
    return std::string(ret.strptr, ret.strlength);
}
