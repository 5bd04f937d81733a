// The telnet parser and the key translator together, through the relay:
// arbitrary caller bytes in arbitrary chunks, with the ESC wait passing
// between some of them. Whatever comes, the door gets only keys of its
// dialect: every ESC starts ESC ESC or ESC [ and one of A B C D H K.
#include "session.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkdialect(const std::string &keys)
{
    for (size_t i = 0; i < keys.size(); i++) {
        if (keys[i] != '\x1b')
            continue;
        if (i + 1 < keys.size() && keys[i + 1] == '\x1b') {
            i++;
            continue;
        }
        if (i + 2 >= keys.size() || keys[i + 1] != '[' || std::string("ABCDHK").find(keys[i + 2]) == std::string::npos)
            abort();
        i += 2;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    sessionconfig cfg;
    cfg.charset = static_cast<charsetchoice>(data[0] % 3);
    cfg.keepdel = (data[0] & 4) != 0;
    session s;
    int64_t now = 0;
    cfg.codes = {"door"};
    cfg.doors = {{"door", 0, 0}};
    sessionbegin(s, cfg, now);
    if (s.wantdoor >= 0)
        sessiondoorstarted(s, now);
    std::string keys;
    // Each chunk: a length byte (low 4 bits) and a flag for the ESC wait
    // passing after it, then that many caller bytes.
    for (size_t at = 1; at < size;) {
        size_t n = data[at] & 15;
        bool wait = (data[at] & 16) != 0;
        at++;
        if (n > size - at)
            n = size - at;
        sessioncaller(s, data + at, n, now);
        at += n;
        now += wait ? 2000 : 1;
        sessiontick(s, now);
        if (s.wantdoor >= 0 && !s.doorrunning)
            sessiondoorstarted(s, now);   // as the platform loop does
        keys += s.todoor;
        s.todoor.clear();
        s.tocaller.clear();
    }
    now += 2000;
    sessiontick(s, now);
    keys += s.todoor;
    if (s.charset == CHARSET_CP437 || s.charset == CHARSET_UTF8)
        checkdialect(keys);
    return 0;
}
