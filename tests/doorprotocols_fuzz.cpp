// The RLogin reader and the PROXY header reader over arbitrary bytes.
// RLogin: any split of the input gives the same data and window, and no
// window control ever reaches the door. PROXY: reading only what the reader
// asks for ends as reading everything at once does, never past the header,
// and a caller's address it gives reads back as the same address.
#include "proxy.h"
#include "rlogin.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void rloginfeed(const uint8_t *data, size_t size)
{
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    rlogin whole, split;
    rlogininit(whole);
    rlogininit(split);
    std::string a, b;
    rloginstate sw = rlogininput(whole, data, size, a);
    rlogininput(split, data, cut, b);
    rloginstate ss = rlogininput(split, data + cut, size - cut, b);
    if (sw != ss || a != b || whole.cols != split.cols || whole.rows != split.rows)
        abort();
    // Bytes after the login that hold no window control reach the door as
    // they came, but for a marker's start held at the end. (Data bytes
    // around a control may spell its marker again once the control is taken
    // out: the door gets them as they were typed.)
    if (sw == RLS_DATA) {
        size_t at = 0;
        for (int nul = 0; nul < 4; nul++)
            at = static_cast<size_t>(static_cast<const uint8_t *>(memchr(data + at, 0, size - at)) - data) + 1;
        std::string rest(reinterpret_cast<const char *>(data) + at, size - at);
        if (rest.find(std::string("\xff\xffss", 4)) == std::string::npos &&
            a != rest.substr(0, rest.size() - whole.controllen))
            abort();
    }
    if (sw == RLS_DATA) {
        rloginlogin l = rloginwho(whole);
        if (l.user.size() > RLOGIN_FIELDMAX || l.doorcode.size() > RLOGIN_FIELDMAX)
            abort();
    }
}

void proxyfeed(const uint8_t *data, size_t size)
{
    proxyheader all, step;
    size_t want = 0, got = 0;
    proxyresult r;
    while ((r = proxyparse(data, got, step, want)) == PROXY_MORE) {
        if (want == 0)
            abort();
        if (got == size)
            return;   // the input ended inside a header
        got += want < size - got ? want : size - got;
    }
    proxyresult once = proxyparse(data, size, all, want);
    if (r != once)
        abort();
    if (r != PROXY_DONE)
        return;
    if (step.length != got || all.length != got || got > PROXY_MAX || step.local != all.local)
        abort();
    if (!step.local) {
        ipaddr back;
        if (!ipparse(ipformat(step.src), back) || !ipsame(back, step.src) || step.srcport > 65535)
            abort();
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    rloginfeed(data, size);
    proxyfeed(data, size);
    return 0;
}
