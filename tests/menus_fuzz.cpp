// libFuzzer target: both menus with arbitrary rows, columns, items (zero
// bytes included, read as code page 437 or as UTF-8, broken or not) and key
// and click sequences, through the recording
// stand-in of the frame. Every call must end (the stand-in makes the caller
// go when the keys run out) without touching memory outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "menus_fakes.h"

namespace {

struct input {
    const uint8_t *p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
    std::string text(size_t len)
    {
        if (len > n)
            len = n;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

const char *const KEYS[] = {"UP",    "DOWN",   "LEFT",     "RIGHT",    "END", "HOME",
                            "ENTER", "ESCAPE", "BUTTON_1", "BUTTON_2", "x",   "ANSI"};

}   // namespace

KAVRO_DECLARE(RXCHARSET);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input in = {data, size};
    fakereset();
    uint8_t how = in.byte();
    bool vertical = how & 1;
    APIRET rc;
    fakecall(RXCHARSET, {(how & 2) ? "UTF8" : "CP437"}, &rc);
    std::vector<std::string> args;
    args.push_back(in.text(in.byte() % 5));   // row text
    args.push_back(in.text(in.byte() % 5));   // column text
    unsigned items = in.byte() % 24;
    for (unsigned i = 0; i < items; i++)
        args.push_back(in.text(in.byte() % 100));
    while (!in.empty()) {
        fakekey k;
        k.name = KEYS[in.byte() % (sizeof KEYS / sizeof KEYS[0])];
        k.row = in.byte();
        k.col = in.byte();
        fake.keys.push_back(k);
    }
    std::vector<RXSTRING> argv;
    for (std::string &a : args) {
        RXSTRING s;
        s.strptr = &a[0];
        s.strlength = a.size();
        argv.push_back(s);
    }
    char result[256];
    RXSTRING ret = {sizeof result, result};
    if (vertical)
        RXVMENU("RXVMENU", static_cast<ULONG>(argv.size()), argv.data(), "S", &ret);
    else
        RXHMENU("RXHMENU", static_cast<ULONG>(argv.size()), argv.data(), "S", &ret);
    return 0;
}
