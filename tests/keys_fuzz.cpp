// libFuzzer target for the console key decoder: the bytes are fed as the
// console feeds them, in chunks whose sizes come from the input itself,
// with the ESC wait passing whenever the decoder asks for more.
#include "termkeys.h"

#include <cassert>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    termkeyreset();
    termkeyerase(data[0] & 1 ? 8 : 127);
    unsigned chunk = data[1] % 16 + 1;
    data += 2;
    size -= 2;

    unsigned char pending[256];
    size_t npending = 0, fed = 0;
    while (fed < size || npending > 0) {
        size_t take = size - fed < chunk ? size - fed : chunk;
        if (take > sizeof pending - npending)
            take = sizeof pending - npending;
        memcpy(pending + npending, data + fed, take);
        npending += take;
        fed += take;
        bool force = fed == size;
        while (npending > 0) {
            termkey r = termkeydecode(pending, npending, force);
            if (r.status == TERMKEY_AGAIN) {
                assert(!force);
                // A chunk that fills the buffer without ending the sequence
                // must not be possible: sequences are short.
                assert(npending < TERMKEY_MAXSEQ);
                break;
            }
            assert(r.used >= 1 && r.used <= npending);
            if (r.status == TERMKEY_MOUSE)
                assert(r.button <= 2);
            if (r.status == TERMKEY_KEY && r.extended)
                assert(r.code == 0 || r.code == 224);
            memmove(pending, pending + r.used, npending - r.used);
            npending -= r.used;
        }
    }
    return 0;
}
