// Loader benchmark: the real server, from its start to the published image,
// against floors measured in the same run on a fresh shared object of the
// image's size: two threads that each commit (fallocate + populate) and fill
// half of it, and one thread that fills fresh pages by demand faults alone.
// The same server again on a huge-page tmpfs (a /dev/shm of the benchmark's
// own, where it can be made), against the floor of its own work there: the
// object committed, both files read and the image written once. The rounds
// interleave all of them, so that noise from a shared machine falls on each
// alike; ratios are taken round by round. Also what the image takes:
// committed bytes against the image size; and a reload, from the request to
// the new image switched in beside the served one (at most one serving
// period of 20 ms to notice the request), against the start. Prints
// figures; asserts nothing.
//
//   bench_loader [AREAS FILES BLOBAVG [ROUNDS]]    (default 1000 1000000 50 9)
#include "benchsession.h"
#include "image.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const size_t PAGE = 4096;
const size_t HUGEPAGE = 2 << 20;
const size_t COPYBLOCK = 1 << 20;

[[noreturn]] void die(const char *what)
{
    perror(what);
    exit(1);
}

std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        die(path.c_str());
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

uint32_t le32(const std::string &s, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= s.size())
        memcpy(&v, s.data() + at, 4);
    return v;
}

// The exact image size of a complete filebase: header, area records, one
// node per file and per area with files, and the blob bytes (the .DMP less
// one 2-byte length per entry).
long long imagebytes(const std::string &dat, long long dmpsize)
{
    long long areas = le32(dat, 4), files = 0, filled = 0;
    for (long long i = 0; i < areas; i++) {
        int32_t n = (int32_t)le32(dat, 8 + 16 * i + 8);
        files += n;
        filled += n > 0;
    }
    return IMAGEHEADERSIZE + AREARECORDSIZE * areas + FILENODESIZE * (files + filled) + dmpsize -
           2 * (9 * areas + 3 * files);
}

// A fresh shared object of size bytes in /dev/shm, mapped; unnamed at once.
char *freshobject(size_t size, int *fd)
{
    std::string name = "/mirovane-bench-floor-" + std::to_string(getpid());
    *fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (*fd < 0)
        die("shm_open");
    shm_unlink(name.c_str());
    if (ftruncate(*fd, (off_t)size) != 0)
        die("ftruncate");
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (p == MAP_FAILED)
        die("mmap");
    return (char *)p;
}

void dropobject(char *p, size_t size, int fd)
{
    munmap(p, size);
    close(fd);
}

// Fill [from, to) of the object from src (its first bytes repeated; a source
// that stays in the cache keeps the floor a floor).
void fill(char *obj, size_t from, size_t to, const std::string &src)
{
    for (size_t at = from; at < to; at += COPYBLOCK) {
        size_t n = std::min(COPYBLOCK, to - at);
        size_t s = at % (src.size() - COPYBLOCK);
        memcpy(obj + at, src.data() + s, n);
    }
}

void commitfill(char *obj, int fd, size_t from, size_t to, const std::string &src)
{
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, (off_t)from, (off_t)(to - from)) != 0)
        die("fallocate");
    if (madvise(obj + from, to - from, MADV_POPULATE_WRITE) != 0)
        die("madvise");
    fill(obj, from, to, src);
}

// Floor: two threads, each commits and fills half of the pages.
double twothreads(size_t size, const std::string &src)
{
    int fd;
    char *obj = freshobject(size, &fd);
    size_t half = size / 2 / PAGE * PAGE;
    double t0 = seconds();
    std::thread other(commitfill, obj, fd, half, size, std::cref(src));
    commitfill(obj, fd, 0, half, src);
    other.join();
    double t = seconds() - t0;
    dropobject(obj, size, fd);
    return t;
}

// Floor: one thread commits the whole object at once, then fills it.
double onethreadpopulate(size_t size, const std::string &src)
{
    int fd;
    char *obj = freshobject(size, &fd);
    double t0 = seconds();
    commitfill(obj, fd, 0, size, src);
    double t = seconds() - t0;
    dropobject(obj, size, fd);
    return t;
}

// Floor: one thread fills fresh pages, each taken by a demand fault.
double demandfaults(size_t size, const std::string &src)
{
    int fd;
    char *obj = freshobject(size, &fd);
    double t0 = seconds();
    fill(obj, 0, size, src);
    double t = seconds() - t0;
    dropobject(obj, size, fd);
    return t;
}

// Both files read from the page cache in blocks of 1 MiB.
double readfiles(const std::string &base)
{
    static std::vector<char> buf(COPYBLOCK);
    double t0 = seconds();
    for (const char *ext : {".DAT", ".DMP"}) {
        int fd = open((base + ext).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            die("open");
        while (read(fd, buf.data(), buf.size()) > 0) {
        }
        close(fd);
    }
    return seconds() - t0;
}

// Floor of the loader's own work: one thread commits all of a fresh object,
// reads both files in blocks of 1 MiB and copies each block into it, then
// fills the rest up to the image's size: the files read and the image
// written once.
double readandwrite(size_t size, const std::string &base, const std::string &src)
{
    static std::vector<char> buf(COPYBLOCK);
    int fd;
    char *obj = freshobject(size, &fd);
    double t0 = seconds();
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) != 0)
        die("fallocate");
    if (madvise(obj, size, MADV_POPULATE_WRITE) != 0)
        die("madvise");
    size_t at = 0;
    for (const char *ext : {".DAT", ".DMP"}) {
        int file = open((base + ext).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            die("open");
        ssize_t n;
        while ((n = read(file, buf.data(), buf.size())) > 0) {
            size_t k = std::min((size_t)n, size - at);
            memcpy(obj + at, buf.data(), k);
            at += k;
        }
        close(file);
    }
    fill(obj, at, size, src);
    double t = seconds() - t0;
    dropobject(obj, size, fd);
    return t;
}

// Read the server's console until needle comes; false at its end.
bool readuntiltext(int fd, const char *needle)
{
    std::string acc;
    char buf[512];
    while (acc.find(needle) == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        acc.append(buf, (size_t)n);
    }
    return true;
}

struct serverround {
    double published;      // seconds from fork to the published image
    double switched;       // seconds from a reload request to the new image published
    double cpu;            // the server's CPU seconds, user + system, over its life
    long long shown;       // committed bytes the server shows
    long long allocated;   // bytes the object holds in /dev/shm meanwhile
};

// The real server, from its start until it shows the published image.
serverround runserver(const std::string &base, const std::string &name)
{
    serverround r;
    benchserver s;
    std::string text;
    double t0 = seconds();
    startserver(MIROVANE_PATH, base, &s, &text);
    r.published = seconds() - t0;
    size_t at = text.find("Filebase of ");
    r.shown = at == std::string::npos ? -1 : atoll(text.c_str() + at + 12);
    struct stat st;
    r.allocated = stat(("/dev/shm" + name).c_str(), &st) == 0 ? (long long)st.st_blocks * 512 : -1;
    // A reload: the new image is built beside the served one and switched in.
    imageclient c;
    if (clientopen(&c, 0) != 0)
        die("clientopen");
    t0 = seconds();
    clientreload(&c);
    if (!readuntiltext(s.out, "Press ESC to end Mirovane"))
        die("the reload");
    r.switched = seconds() - t0;
    clientclose(&c);
    pid_t pid = s.pid;
    if (write(s.keys, "\x1b", 1) != 1)
        kill(pid, SIGTERM);
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid)
        die("wait4");
    close(s.keys);
    close(s.out);
    r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    return r;
}

// Committed bytes as the server shows them and as the object holds them,
// against the image rounded up to step.
void printcommitted(const char *place, const serverround &s, long long image, long long step)
{
    long long want = (image + step - 1) / step * step;
    printf("  %s: the server shows %lld bytes, the object holds %lld; image rounded up to %lld: %lld -> %s\n", place,
           s.shown, s.allocated, step, want, s.shown == want && s.allocated == want ? "exact" : "DIFFERENT");
}

}   // namespace

int main(int argc, char **argv)
{
    std::string base = benchfilebase(argc, argv);
    int rounds = argc >= 5 ? std::max(5, atoi(argv[4])) : 9;
    std::string name = "/mirovane-bench-loader-" + std::to_string(getpid());
    setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
    setenv("MIROVANE_TEST_PERIODS", "20,200,5", 1);   // ESC is taken within 20 ms
    bool huge = hugeshmready();

    std::string dat = slurp(base + ".DAT"), dmp = slurp(base + ".DMP");
    std::string src = (dmp + dat).substr(0, 4 * COPYBLOCK);
    long long image = imagebytes(dat, (long long)dmp.size());
    size_t pages = (size_t)(image + PAGE - 1) / PAGE * PAGE;
    size_t hugepages = (size_t)(image + HUGEPAGE - 1) / HUGEPAGE * HUGEPAGE;
    printf("filebase %s: .DAT %.1f MB, .DMP %.1f MB; image %lld bytes = %zu pages; %d CPUs; %s\n", base.c_str(),
           dat.size() / 1e6, dmp.size() / 1e6, image, pages / PAGE, cpusavailable(), loadaverage().c_str());

    std::vector<double> server, switched, cpu, two, one, demand, reading, hserver, hcpu, hone, hfloor;
    serverround last = {}, hlast = {};
    runserver(base, name);   // warm up: files in the page cache, program loaded
    // Each server runs after the floors of its own place, so that both find
    // the memory the others just freed in the same state.
    for (int r = 0; r < rounds; r++) {
        if (huge) {
            useshm(HUGESHM);
            hone.push_back(onethreadpopulate(hugepages, src));
            hfloor.push_back(readandwrite(hugepages, base, src));
            hlast = runserver(base, name);
            hserver.push_back(hlast.published);
            hcpu.push_back(hlast.cpu);
            useshm(DEFAULTSHM);
        }
        reading.push_back(readfiles(base));
        two.push_back(twothreads(pages, src));
        demand.push_back(demandfaults(pages, src));
        one.push_back(onethreadpopulate(pages, src));
        last = runserver(base, name);
        server.push_back(last.published);
        switched.push_back(last.switched);
        cpu.push_back(last.cpu);
    }

    printf("\n%d interleaved rounds, milliseconds                          %8s %8s %8s\n", rounds, "min", "median",
           "max");
    printms("reading both files from the page cache", reading);
    printf(" default /dev/shm (4 KiB pages)\n");
    printms("floor: two threads, each commits and fills half", two);
    printms("floor: one thread commits all (populate), then fills", one);
    printms("floor: one thread fills fresh pages by demand faults", demand);
    printms("the server, start to published", server);
    printms("a reload, request to the new image published", switched);
    printms("the server's CPU time over its life (all threads)", cpu);
    if (huge) {
        printf(" huge-page tmpfs (huge=within_size, 2 MiB pages)\n");
        printms("floor: one thread commits all (populate), then fills", hone);
        printms("floor: commit all, read both files, write the image once", hfloor);
        printms("the server, start to published", hserver);
        printms("the server's CPU time over its life (all threads)", hcpu);
    }
    printf("\nratios, round by round                                        %8s %8s %8s   goal\n", "min", "median",
           "max");
    printratio("default: server / two-thread floor", server, two, "<= 1.25");
    printratio("default: server / one-thread demand-fault floor", server, demand, "<= 0.5");
    printratio("default: reload switch / start to published", switched, server, "< 2");
    if (huge) {
        printratio("huge pages: server / read-and-write-once floor", hserver, hfloor, "");
        printratio("server on huge pages / server on default /dev/shm", hserver, server, "<= 0.4");
    }
    printf("\ncommitted, image %lld bytes:\n", image);
    printcommitted("default /dev/shm", last, image, PAGE);
    if (huge)
        printcommitted("huge pages", hlast, image, HUGEPAGE);
    printf("%s\n", loadaverage().c_str());
    return 0;
}
