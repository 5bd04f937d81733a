// A caller's session driven on a clock of the test's own: bytes in from
// either side, what it wrote out, and the door started whenever the session
// asks for one, as the platform loop does. Test fixtures derive from it and
// begin the session their way.
#pragma once

#include "session.h"

#include <algorithm>
#include <cstdint>
#include <string>

struct sessiondriver {
    session s;
    int64_t now = 1000;

    static const uint8_t *bytes(const std::string &b) { return reinterpret_cast<const uint8_t *>(b.data()); }
    void start()
    {
        if (s.wantdoor >= 0 && !s.doorrunning)
            sessiondoorstarted(s, now);
    }
    void caller(const std::string &in, size_t chunk = 100000)
    {
        for (size_t at = 0; at < in.size(); at += chunk) {
            sessioncaller(s, bytes(in) + at, std::min(chunk, in.size() - at), now);
            start();
        }
    }
    void door(const std::string &out) { sessiondoor(s, bytes(out), out.size(), now); }
    void at(int64_t t)
    {
        now = t;
        sessiontick(s, now);
        start();
    }
    // What went to the caller since the last look, taken as written.
    std::string screen()
    {
        std::string t = s.tocaller;
        sessionwrote(s, t.size(), now);
        return t;
    }
    // What went to the door since the last look.
    std::string keys()
    {
        std::string k;
        k.swap(s.todoor);
        return k;
    }
};
