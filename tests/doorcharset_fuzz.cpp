// Door output for a UTF-8 caller: whatever bytes a door writes, the 16-byte
// path makes what the byte-at-a-time one makes, with no byte 255 (telnet
// would have to double it), and reading it back gives the door's bytes.
#include "charset.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string fast, slow, back;
    cp437toutf8(data, size, fast);
    cp437toutf8bytes(data, size, slow);
    if (fast != slow || fast.find('\xff') != std::string::npos)
        abort();
    utf8reader r = {};
    for (char c : fast)
        utf8tocp437(r, static_cast<uint8_t>(c), back);
    if (back != std::string(reinterpret_cast<const char *>(data), size))
        abort();
    return 0;
}
