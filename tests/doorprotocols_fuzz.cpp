// The RLogin reader and the PROXY header reader over arbitrary bytes.
// RLogin: any split of the input gives the same data and window, and no
// window control ever reaches the door. PROXY: reading only what the reader
// asks for ends as reading everything at once does, never past the header,
// and a caller's address it gives reads back as the same address.
#include "proxy.h"
#include "rlogin.h"

#include <cstdint>
#include <cstdlib>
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
    if (a.find(std::string("\xff\xffss", 4)) != std::string::npos)
        abort();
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
