// The script's character set: RXCHARSET, and the one place where a call's
// texts are converted. With UTF-8, every argument is read as UTF-8 and
// handed to the function as code page 437, one byte per character, so that
// widths, limits and columns count characters; the result goes back as
// UTF-8. Everything between (output, key names, the port) stays code page
// 437 as without it.
#include "codepage.h"
#include "kavro.h"

#include <cstdlib>
#include <vector>

namespace {

enum scriptcharset { UNSET, CP437, UTF8 };
scriptcharset charset = UNSET;

// The current call's arguments as the script passed them and as the
// function reads them, and whether they were converted.
const RXSTRING *passed = nullptr;
ULONG passedcount = 0;
std::vector<RXSTRING> converted;
std::vector<char> convertedtext;
bool callutf8 = false;
bool resultasgiven = false;   // the result is an argument as passed: no conversion

scriptcharset current()
{
    if (charset == UNSET) {
        const char *env = getenv("KAVRO_SCRIPT_CHARSET");
        charset = env != nullptr && wordis(env, "utf8") ? UTF8 : CP437;
    }
    return charset;
}

const char *charsetname(scriptcharset c) { return c == UTF8 ? "UTF8" : "CP437"; }

}   // namespace

PRXSTRING scriptargs(ULONG argc, PRXSTRING argv)
{
    passed = argv;
    passedcount = argv != nullptr ? argc : 0;
    resultasgiven = false;
    callutf8 = current() == UTF8;
    if (!callutf8 || passedcount == 0)
        return argv;
    // One pass for the room (never more bytes than given), one to convert:
    // the texts do not move once the pointers to them are taken.
    size_t room = 0;
    for (ULONG i = 0; i < passedcount; i++)
        room += argv[i].strptr != nullptr ? argv[i].strlength : 0;
    convertedtext.resize(room + 1);
    converted.assign(argv, argv + passedcount);
    size_t at = 0;
    for (ULONG i = 0; i < passedcount; i++) {
        if (argv[i].strptr == nullptr)
            continue;   // left out stays left out
        size_t n = utf8tocp437(argv[i].strptr, argv[i].strlength, convertedtext.data() + at, room - at);
        converted[i].strptr = convertedtext.data() + at;
        converted[i].strlength = n;
        at += n;
    }
    return converted.data();
}

APIRET scriptresult(APIRET rc, PRXSTRING retstr)
{
    if (!callutf8 || rc != 0 || resultasgiven || retstr->strptr == nullptr || retstr->strlength == 0)
        return rc;
    std::vector<char> utf8(3 * retstr->strlength);
    size_t n = cp437toutf8(retstr->strptr, retstr->strlength, utf8.data());
    return setresult(retstr, utf8.data(), n);
}

APIRET setresultarg(PRXSTRING retstr, const RXSTRING *arg)
{
    if (callutf8 && !converted.empty() && arg >= converted.data() && arg < converted.data() + converted.size()) {
        const RXSTRING &given = passed[arg - converted.data()];
        resultasgiven = true;
        return setresult(retstr, given.strptr != nullptr ? given.strptr : "", given.strlength);
    }
    return setresult(retstr, arg->strptr != nullptr ? arg->strptr : "", arg->strlength);
}

// RXCHARSET([name]): "UTF8" or "CP437" (as prefixes, in capitals) sets how
// the script's texts are read and answers the setting before; without a
// name it answers the current one; any other name answers ERROR.
KAVRO_FUNCTION(RXCHARSET)
{
    (void)fname;
    (void)qname;
    scriptcharset before = current();
    if (argomitted(argc, argv, 1) || argv[0].strlength == 0)
        return setresult(retstr, charsetname(before));
    if (argkeyword(argc, argv, 1, "UTF8"))
        charset = UTF8;
    else if (argkeyword(argc, argv, 1, "CP437"))
        charset = CP437;
    else
        return setresult(retstr, "ERROR");
    return setresult(retstr, charsetname(before));
}
