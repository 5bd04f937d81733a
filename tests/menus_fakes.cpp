// The seams of the frame reduced to recording: writeout keeps each piece,
// readkey plays keys from a list, setrexxvar keeps variables in a map and
// setresult fills the caller's buffer. Argument reading, state and output
// building are the library's own.
#include "menus_fakes.h"

#include <cstdio>
#include <cstring>

fakeframe fake;

void fakereset()
{
    fake = fakeframe();
    portmode = 1;
    mixedflag = porthandle = dropcount = 0;
    portgone = false;
    mouserow = mousecol = mouseactive = 0;
    memset(keyname, 0, sizeof keyname);
    memset(outbuf, 0, sizeof outbuf);
}

APIRET setresult(PRXSTRING retstr, const char *text, size_t len)
{
    memcpy(retstr->strptr, text, len);
    retstr->strlength = len;
    return 0;
}

APIRET setresult(PRXSTRING retstr, const char *text) { return setresult(retstr, text, strlen(text)); }

USHORT setrexxvar()
{
    fake.vars[varname] = varvalue;
    return 0;
}

USHORT writeout()
{
    fake.writes.emplace_back(outbuf);
    return 0;
}

// With no key left the caller is made to go, so a menu that never ends
// cannot hang the test; the test then fails on ranout.
void readkey()
{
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

std::string fakecall(kavrofunction fn, const std::vector<const char *> &args, APIRET *rc)
{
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
