// The server's console keys; see serverkeys.h.
#include "serverkeys.h"

#include "sysconsole.h"

#include <cassert>

namespace {

unsigned char pending[64];   // bytes read but not yet taken as keys
size_t npending;

}   // namespace

int serverkeydecode(const unsigned char *buf, size_t n, size_t *used)
{
    assert(buf != nullptr || n == 0);
    *used = 0;
    if (n == 0)
        return KEYNONE;
    *used = 1;
    if (buf[0] != 27)
        return buf[0];
    if (n == 1 || (buf[1] != '[' && buf[1] != 'O'))
        return KEYESC;
    if (buf[1] == 'O') {   // ESC O x
        *used = n > 2 ? 3 : 2;
        return KEYOTHER;
    }
    // ESC [ parameters, then a final byte 0x40..0x7E.
    size_t i = 2;
    while (i < n && (buf[i] < 0x40 || buf[i] > 0x7e))
        i++;
    *used = i < n ? i + 1 : n;
    return KEYOTHER;
}

int serverkey()
{
    keyboardopen();
    long got = keyboardread(pending + npending, sizeof pending - npending);
    if (got > 0)
        npending += static_cast<size_t>(got);
    size_t used = 0;
    int key;
    if (keyboardisterminal()) {
        key = serverkeydecode(pending, npending, &used);
    } else {
        key = npending ? pending[0] : KEYNONE;
        used = npending ? 1 : 0;
    }
    assert(used <= npending);
    for (size_t i = used; i < npending; i++)
        pending[i - used] = pending[i];
    npending -= used;
    return key;
}
