// Fuzz target: the client's check, dump and walk over arbitrary image bytes.
// The bytes sit at the fixed base, as a served image would; the object's
// end is followed by an inaccessible page so that a read beyond the pages
// of the object faults at once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "client.h"

namespace {

constexpr size_t REGION = 64 * 1024;
char *region;
FILE *sink;

void setup()
{
    void *p = mmap(reinterpret_cast<void *>(SHMBASE_DEFAULT), REGION, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void *>(SHMBASE_DEFAULT)) {
        fprintf(stderr, "client_fuzz: cannot map the base\n");
        abort();
    }
    region = static_cast<char *>(p);
    sink = fopen("/dev/null", "w");
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (region == nullptr)
        setup();
    if (size < sizeof(imageheader) || size > REGION - 4096)
        return 0;
    size_t pages = (size + 4095) & ~size_t(4095);
    mprotect(region, REGION, PROT_READ | PROT_WRITE);
    memset(region, 0, pages);
    memcpy(region, data, size);
    mprotect(region + pages, REGION - pages, PROT_NONE);

    imageclient c{};
    c.obj.fd = -1;
    c.obj.base = region;
    c.obj.size = static_cast<int32_t>(size);
    c.hdr = reinterpret_cast<imageheader *>(region);
    clientcheck(&c, nullptr);
    clientdump(&c, sink, 0);
    clientdump(&c, sink, 1);
    imagewalk(region, c.obj.size, c.hdr);
    return 0;
}
