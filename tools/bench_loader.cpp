// Loader benchmark: a synthetic filebase (default 1,000 areas, 1,000,000
// files, blobs of about 50 bytes) loaded into a fresh shared object, against
// the floor of reading both files and copying every byte into a fresh shared
// mapping of the same size, in the same run. Prints figures; asserts nothing.
//
//   bench_loader [AREAS FILES BLOBAVG [DIR]]     (DIR default /tmp/mirovane-bench)
#include "fbwriter.h"
#include "loader.h"
#include "log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const int ROUNDS = 5;

double loaduser, loadsys, flooruser, floorsys;     // CPU seconds over the rounds

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long long filesize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// User and system CPU seconds of this process so far.
void cpu(double *user, double *sys)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    *user = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
    *sys = ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One load as the server does it, timed from getfilebase to publication.
double timeload(int32_t size, long long *committed, long long *image)
{
    if (createimage(size) != 0) {
        fprintf(stderr, "bench_loader: cannot create the shared object\n");
        exit(1);
    }
    double u0, s0, u1, s1;
    cpu(&u0, &s0);
    double t0 = seconds();
    int ok = getfilebase();
    if (ok)
        publishimage(smeminfo, ptr32(filelist), ptr32(arealist),
                     static_cast<uint32_t>(numareas), static_cast<uint32_t>(numfiles));
    double t1 = seconds();
    cpu(&u1, &s1);
    loaduser += u1 - u0;
    loadsys += s1 - s0;
    if (!ok) {
        fprintf(stderr, "bench_loader: load failed\n");
        exit(1);
    }
    *committed = smemcommit - smemptr;
    *image = smemnext - smemptr;
    freeimage();
    return t1 - t0;
}

// Read one file through a 16384-byte buffer into dst; returns bytes read.
size_t copyfile(const std::string &path, char *dst)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    static char buf[FILEBASEBUFSIZE];
    setvbuf(f, buf, _IOFBF, sizeof buf);
    size_t total = 0, n;
    while ((n = fread(dst + total, 1, FILEBASEBUFSIZE, f)) > 0)
        total += n;
    fclose(f);
    return total;
}

// The floor: both files into a fresh shared mapping, every byte copied.
double timefloor(const std::string &base, size_t size)
{
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        perror("bench_loader: mmap");
        exit(1);
    }
    char *dst = static_cast<char *>(p);
    double u0, s0, u1, s1;
    cpu(&u0, &s0);
    double t0 = seconds();
    size_t n = copyfile(base + ".DAT", dst);
    n += copyfile(base + ".DMP", dst + n);
    double t1 = seconds();
    cpu(&u1, &s1);
    flooruser += u1 - u0;
    floorsys += s1 - s0;
    munmap(p, size);
    if (n == 0)
        exit(1);
    return t1 - t0;
}

// The floor again, but into a shared object of the platform layer that
// commits each page before the copy reaches it: what page-by-page
// commitment costs by itself.
double timecommitfloor(const std::string &base, int32_t size)
{
    shmobject o;
    if (shmcreate(size, &o) != 0) {
        fprintf(stderr, "bench_loader: cannot create the shared object\n");
        exit(1);
    }
    double t0 = seconds();
    char *commit = o.base;
    size_t total = 0;
    const std::string paths[2] = {base + ".DAT", base + ".DMP"};
    static char buf[FILEBASEBUFSIZE];
    for (const std::string &path : paths) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            exit(1);
        setvbuf(f, buf, _IOFBF, sizeof buf);
        for (;;) {
            char *dst = o.base + total;
            while (commit < dst + FILEBASEBUFSIZE && commit < o.base + size) {
                if (shmcommit(&o, commit) != 0)
                    exit(1);
                commit += SHMPAGE;
            }
            size_t n = fread(dst, 1, FILEBASEBUFSIZE, f);
            if (n == 0)
                break;
            total += n;
        }
        fclose(f);
    }
    double t1 = seconds();
    shmfree(&o);
    return t1 - t0;
}

} // namespace

int main(int argc, char **argv)
{
    fbsynth s;
    s.areas = 1000;
    s.files = 1000000;
    s.blobavg = 50;
    std::string dir = "/tmp/mirovane-bench";
    if (argc >= 4) {
        s.areas = atoi(argv[1]);
        s.files = atoll(argv[2]);
        s.blobavg = atoi(argv[3]);
    }
    if (argc >= 5)
        dir = argv[4];
    mkdir(dir.c_str(), 0777);
    std::string base = dir + "/synth-" + std::to_string(s.areas) + "-" +
                       std::to_string(s.files) + "-" + std::to_string(s.blobavg);
    if (filesize(base + ".DAT") <= 0 || filesize(base + ".DMP") <= 0) {
        double t0 = seconds();
        fbsynthstats st;
        std::string err;
        if (fbsynthwrite(s, base, &st, &err) != 0) {
            fprintf(stderr, "bench_loader: %s\n", err.c_str());
            return 1;
        }
        printf("generated %s.DAT/.DMP in %.1f s\n", base.c_str(), seconds() - t0);
    }
    long long dat = filesize(base + ".DAT"), dmp = filesize(base + ".DMP");
    long long estimate = 5 * dat + dmp + IMAGEHEADERSIZE;
    if (estimate > INT32_MAX) {
        fprintf(stderr, "bench_loader: filebase too large for one object\n");
        return 1;
    }
    setenv("MIROVANE_SHM_NAME", ("/mirovane-bench-" + std::to_string(getpid())).c_str(), 1);
    logfilename = "";
    filebasename = base.c_str();
    printf("filebase: %d areas, %lld files, blobs ~%d bytes; .DAT %lld bytes, .DMP %lld bytes\n",
           s.areas, static_cast<long long>(s.files), s.blobavg, dat, dmp);

    std::vector<double> load, floor, commitfloor;
    long long committed = 0, image = 0;
    timefloor(base, static_cast<size_t>(estimate));     // warm the page cache
    for (int r = 0; r < ROUNDS; r++) {
        load.push_back(timeload(static_cast<int32_t>(estimate), &committed, &image));
        floor.push_back(timefloor(base, static_cast<size_t>(estimate)));
        commitfloor.push_back(timecommitfloor(base, static_cast<int32_t>(estimate)));
    }
    double lm = median(load), fm = median(floor);
    printf("load (getfilebase to published), median of %d: %8.1f ms (best %.1f)\n", ROUNDS,
           lm * 1e3, *std::min_element(load.begin(), load.end()) * 1e3);
    printf("floor (read + copy into shared mapping):     %8.1f ms (best %.1f)\n", fm * 1e3,
           *std::min_element(floor.begin(), floor.end()) * 1e3);
    printf("CPU per round: load user %.1f ms, system %.1f ms; floor user %.1f ms, system %.1f ms\n",
           loaduser / ROUNDS * 1e3, loadsys / ROUNDS * 1e3, flooruser / ROUNDS * 1e3,
           floorsys / ROUNDS * 1e3);
    printf("ratio load/floor: %.2f (target at most 1.5)\n", lm / fm);
    double cm = median(commitfloor);
    printf("floor with page-by-page commits: %.1f ms; ratio load/that: %.2f\n", cm * 1e3,
           lm / cm);
    long long rounded = (image + SHMPAGE - 1) / SHMPAGE * SHMPAGE;
    printf("image %lld bytes (object %lld reserved); committed %lld bytes, image rounded up "
           "%lld: %s\n",
           image, estimate, committed, rounded, committed <= rounded ? "ok" : "OVER");
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    printf("peak resident memory: %.1f MB\n", ru.ru_maxrss / 1024.0);
    return 0;
}
