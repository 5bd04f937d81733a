/*
 * Decodes an RLogin caller's bytes. rlogininput reads the first packet's three NUL-ended fields
 * into r.fields, then passes each later byte to databyte. databyte holds bytes that may begin a
 * window-change control and releases them as data when the match fails. rloginwho reads the
 * finished fields; rlogininit must run first, since r carries all state between calls.
 */
#include "rlogin.h"

#include <cassert>

namespace {

const uint8_t MAGIC[4] = {0xff, 0xff, 's', 's'};
const char DOORKEY[] = "xtrn=";

unsigned be16(const uint8_t *p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// One data byte: part of a window control, or the caller's.
void databyte(rlogin &r, uint8_t b, std::string &data)
{
    assert(r.controllen < RLOGIN_CONTROL);
    // Past the four magic bytes any byte belongs to the control, so the eight size bytes are taken
    // whatever their values.
    if (r.controllen >= sizeof MAGIC || b == MAGIC[r.controllen]) {
        r.control[r.controllen++] = b;
        if (r.controllen == RLOGIN_CONTROL) {
            r.rows = be16(r.control + 4);
            r.cols = be16(r.control + 6);
            r.windowtold = true;
            r.controllen = 0;
        }
        return;
    }
    // Not a control after all: the first held byte is data, and the rest
    // (with b) may still start one.
    if (r.controllen == 0) {
        data += static_cast<char>(b);
        return;
    }
    // Held bytes are copied out before controllen is reset, because re-feeding them writes
    // r.control again. Example: FF FF, then FF: the first FF becomes data, the second restarts a
    // match, and b extends it to two held bytes.
    uint8_t held[sizeof MAGIC];
    size_t n = r.controllen;
    for (size_t i = 0; i < n; i++)
        held[i] = r.control[i];
    r.controllen = 0;
    data += static_cast<char>(held[0]);
    for (size_t i = 1; i < n; i++)
        databyte(r, held[i], data);
    databyte(r, b, data);
}

// "xtrn=CODE" at the start of a field: the code.
std::string doorcodein(const std::string &field)
{
    if (field.compare(0, sizeof DOORKEY - 1, DOORKEY) != 0)
        return "";
    return field.substr(sizeof DOORKEY - 1);
}

}   // namespace

void rlogininit(rlogin &r)
{
    r.state = RLS_START;
    r.field = 0;
    for (std::string &f : r.fields)
        f.clear();
    r.controllen = 0;
    r.cols = r.rows = 0;
    r.windowtold = false;
}

rloginstate rlogininput(rlogin &r, const uint8_t *buf, size_t n, std::string &data)
{
    size_t i = 0;
    for (; i < n && r.state != RLS_DATA && r.state != RLS_BAD; i++) {
        uint8_t b = buf[i];
        if (r.state == RLS_START) {
            r.state = b == 0 ? RLS_FIELDS : RLS_BAD;
            continue;
        }
        if (b == 0) {
            // The third NUL ends the packet; bytes after it in this buffer go to databyte below.
            if (++r.field == 3)
                r.state = RLS_DATA;
            continue;
        }
        std::string &f = r.fields[r.field];
        if (b < 32 || b == 127 || f.size() >= RLOGIN_FIELDMAX)
            r.state = RLS_BAD;
        else
            f += static_cast<char>(b);
    }
    if (r.state == RLS_DATA)
        for (; i < n; i++)
            databyte(r, buf[i], data);
    return r.state;
}

rloginlogin rloginwho(const rlogin &r)
{
    rloginlogin l;
    l.user = r.fields[0];
    const std::string &term = r.fields[2];
    std::string type = term.substr(0, term.find('/'));
    l.doorcode = doorcodein(r.fields[1]);
    std::string intype = doorcodein(type);
    // server-user's code takes precedence; for a terminal field "xtrn=LORD/9600" the code is LORD
    // and ttype stays empty.
    if (l.doorcode.empty())
        l.doorcode = intype;
    if (intype.empty() && type.compare(0, sizeof DOORKEY - 1, DOORKEY) != 0)
        l.ttype = type;
    return l;
}
