// Shared pieces of the session benchmarks; see benchsession.h.
#include "benchsession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"
#include "fbwriter.h"
#include "privateshm.h"
#include "loader.h"
#include "log.h"
#include "server.h"

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes the vector by value, so the sort leaves the caller's copy in its order; v must not be
// empty. The median is the element at size/2, the upper middle for an even count: {3,1,2,4} sorts
// to {1,2,3,4}, giving min 1, median 3, max 4.
spread spreadof(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

void printms(const char *what, const std::vector<double> &v)
{
    spread s = spreadof(v);
    printf("  %-58s %8.1f %8.1f %8.1f\n", what, s.min * 1e3, s.median * 1e3, s.max * 1e3);
}

void printratio(const char *what, const std::vector<double> &a, const std::vector<double> &b, const char *goal)
{
    std::vector<double> r;
    // Pairs are taken only up to the shorter vector: a={2,4} and b={1,2,3} give r={2,2}.
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        r.push_back(a[i] / b[i]);
    spread s = spreadof(r);
    printf("  %-58s %8.2f %8.2f %8.2f   %s\n", what, s.min, s.median, s.max, goal);
}

int cpusavailable()
{
    cpu_set_t set;
    // A failed affinity query counts as one CPU.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

static long long filesize(const std::string &path)
{
    struct stat st;
    // A missing or unreadable file gives -1, so a size test of > 0 treats it as absent.
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

[[noreturn]] static void die(const char *what)
{
    fprintf(stderr, "bench: %s: %s\n", what, strerror(errno));
    exit(1);
}

std::string loadaverage()
{
    // The buffer starts empty so that a missing /proc file makes sscanf fail and yields "load
    // unknown".
    char buf[64] = "";
    FILE *f = fopen("/proc/loadavg", "r");
    if (f != nullptr) {
        if (fgets(buf, sizeof buf, f) == nullptr)
            buf[0] = 0;
        fclose(f);
    }
    double a = 0, b = 0, c = 0;
    if (sscanf(buf, "%lf %lf %lf", &a, &b, &c) != 3)
        return "load unknown";
    char out[64];
    snprintf(out, sizeof out, "load %.2f %.2f %.2f", a, b, c);
    return out;
}

// The mount namespaces of the two places, open for setns (-1: not made).
static int shmns[2] = {-1, -1};

bool hugeshmready()
{
    // Once the huge-page namespace is open, later calls return at once without mounting again.
    if (shmns[HUGESHM] >= 0)
        return true;
    // Keeps a handle on the namespace the process is in now, before privateshmmount moves it to a
    // new one; useshm(DEFAULTSHM) later returns here through it.
    shmns[DEFAULTSHM] = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (shmns[DEFAULTSHM] < 0 || !privateshmmount("huge=within_size,mode=1777")) {
        fprintf(stderr, "bench: no huge-page /dev/shm of its own here (%s): its figures are left out\n",
                strerror(errno));
        return false;
    }
    // The process is now in the mount namespace with the huge-page tmpfs, so this handle names
    // that place.
    shmns[HUGESHM] = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (shmns[HUGESHM] < 0)
        die("open the mount namespace");
    // Leaves the process in the default place; callers switch with useshm.
    useshm(DEFAULTSHM);
    return true;
}

void useshm(shmplace p)
{
    // A place with no open namespace is a no-op, so useshm can be called whether or not
    // hugeshmready succeeded.
    if (shmns[p] < 0)
        return;   // only the default place, where the process is
    if (setns(shmns[p], CLONE_NEWNS) != 0)
        die("setns");
}

std::string benchfilebase(int argc, char **argv)
{
    int areas = 1000, blobavg = 50;
    long long files = 1000000;
    if (argc >= 4) {
        areas = atoi(argv[1]);
        files = atoll(argv[2]);
        blobavg = atoi(argv[3]);
    }
    return benchfilebase(areas, files, blobavg);
}

std::string benchfilebase(int areas, long long files, int blobavg)
{
    std::string dir = "/tmp/mirovane-bench";
    // An existing directory makes mkdir fail, which is ignored.
    mkdir(dir.c_str(), 0777);
    std::string base =
        dir + "/synth-" + std::to_string(areas) + "-" + std::to_string(files) + "-" + std::to_string(blobavg);
    // The three sizes are in the name, so each size has its own files: 1000, 1000000, 50 gives
    // /tmp/mirovane-bench/synth-1000-1000000-50. Both files must exist and be nonempty to be
    // reused.
    if (filesize(base + ".DAT") > 0 && filesize(base + ".DMP") > 0)
        return base;
    fbsynth s;
    s.areas = areas;
    s.files = files;
    s.blobavg = blobavg;
    fbsynthstats st;
    std::string err;
    if (fbsynthwrite(s, base, &st, &err) != 0) {
        fprintf(stderr, "bench: %s\n", err.c_str());
        exit(1);
    }
    return base;
}

void startserver(const std::string &mirovane, const std::string &base, benchserver *s, std::string *text)
{
    int in[2], out[2];
    // O_CLOEXEC keeps the other pipe ends out of the exec'd server; dup2 gives the new fds 0 and 1
    // without the flag, so those two survive the exec.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        die("pipe2");
    s->pid = fork();
    if (s->pid < 0)
        die("fork");
    if (s->pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // Exit 126 marks a failed chdir and 127 a failed exec.
        if (chdir("/tmp/mirovane-bench") != 0)   // its Vizere.log goes there
            _exit(126);
        std::string arg = "FILEBASE=" + base;
        execl(mirovane.c_str(), mirovane.c_str(), arg.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    s->keys = in[1];
    s->out = out[0];
    std::string acc;
    double end = seconds() + 120;
    while (acc.find("Press ESC to end Mirovane") == std::string::npos) {
        struct pollfd p = {s->out, POLLIN, 0};
        char buf[512];
        // The 1-second poll timeout lets the 120-second deadline be checked even while the server
        // prints nothing.
        ssize_t n = poll(&p, 1, 1000) > 0 ? read(s->out, buf, sizeof buf) : 0;
        // A read of 0 with revents set is end of file or hangup: the server closed its output. A
        // poll timeout leaves revents 0 and the loop goes on.
        if (n < 0 || (n == 0 && p.revents) || seconds() > end) {
            fprintf(stderr, "bench: the server did not come up:\n%s\n", acc.c_str());
            exit(1);
        }
        // The banner is searched in all text so far, so one split across two reads is still found.
        acc.append(buf, n > 0 ? (size_t)n : 0);
    }
    if (text != nullptr)
        *text = acc;
}

void stopserver(benchserver *s)
{
    // ESC on its standard input ends the server; SIGTERM is the fallback only when that write
    // fails.
    if (write(s->keys, "\x1b", 1) != 1)
        kill(s->pid, SIGTERM);
    int status;
    waitpid(s->pid, &status, 0);
    close(s->keys);
    close(s->out);
    s->pid = -1;
}

uint64_t sessionattach(double *attach, double *walk, imageclient *keep)
{
    imageclient c;
    // The attach time covers open, count-in and the wait for publication.
    double t0 = seconds();
    if (clientopen(&c, 5000) != 0)
        die("clientopen");
    clientcountin(&c);
    if (!clientwaitpublished(&c, 5000))
        die("not published");
    double t1 = seconds();
    uint64_t sum = imagewalk(c.obj.base, c.obj.size, c.hdr);
    double t2 = seconds();
    // With keep, the caller owns the open client and must call clientclose on it.
    if (keep != nullptr)
        *keep = c;
    else
        clientclose(&c);
    *attach = t1 - t0;
    *walk = t2 - t1;
    return sum;
}

uint64_t sessionattachrw(double *attach, double *walk)
{
    double t0 = seconds();
    int fd = shm_open(shmname(), O_RDWR, 0);
    struct stat st;
    if (fd < 0 || flock(fd, LOCK_SH) != 0 || fstat(fd, &st) != 0)
        die("open the image");
    void *want = (void *)shmbase();
    // The object must land at the address shmbase() gives; any other result, including MAP_FAILED,
    // ends the run.
    void *p = mmap(want, (size_t)st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p != want)
        die("mmap");
    const imageheader *h = (const imageheader *)p;
    // A nonzero imageloading means the image is not yet published.
    if (imageloading(h) != 0)
        die("not published");
    double t1 = seconds();
    uint64_t sum = imagewalk((const char *)p, (int32_t)st.st_size, h);
    double t2 = seconds();
    munmap(p, (size_t)st.st_size);
    close(fd);
    *attach = t1 - t0;
    *walk = t2 - t1;
    return sum;
}

double readeverybyte(bool readwrite, uint64_t *sum)
{
    double t0 = seconds();
    int fd = shm_open(shmname(), readwrite ? O_RDWR : O_RDONLY, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        die("open the image");
    // The image's pages only: a read beyond them would add pages to the object.
    off_t hole = lseek(fd, 0, SEEK_HOLE);
    if (hole < 0)
        die("lseek");
    // Rounds down to whole 32-byte chunks for the four-word loop: a hole at 100 gives 96, leaving
    // the last 4 bytes unread.
    size_t size = (size_t)hole / 32 * 32;
    void *p = mmap(nullptr, (size_t)st.st_size, readwrite ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        die("mmap");
    // Only the read-only mapping is populated, and only up to the hole.
    if (!readwrite && madvise(p, (size_t)hole, MADV_POPULATE_READ) != 0)
        die("madvise");
    uint64_t a = 0, b = 0, c = 0, d = 0;
    for (const char *q = (const char *)p, *end = q + size; q < end; q += 32) {
        uint64_t w[4];
        // memcpy reads the words without relying on alignment; four sums keep the additions
        // independent.
        memcpy(w, q, sizeof w);
        a += w[0];
        b += w[1];
        c += w[2];
        d += w[3];
    }
    double t = seconds() - t0;
    munmap(p, (size_t)st.st_size);
    close(fd);
    *sum = a + b + c + d;
    return t;
}

uint64_t sessionload(const std::string &base, const std::string &name, double *load, double *walk)
{
    // The private object name must be set before createimage uses it.
    setenv("MIROVANE_SHM_NAME", name.c_str(), 1);
    logfilename = "";
    filebasename = base.c_str();
    double t0 = seconds();
    int32_t size = imagesize((long)filesize(base + ".DAT"), (long)filesize(base + ".DMP"));
    if (size < 0 || createimage(size) != 0 || !getfilebase())
        die("own load");
    publishimage(smeminfo, ptr32(filelist), ptr32(arealist), (uint32_t)numareas, (uint32_t)numfiles);
    double t1 = seconds();
    // The walk covers only the committed part of the image, from smemptr to smemcommit.
    uint64_t sum = imagewalk(smemptr, (int32_t)(smemcommit - smemptr), smeminfo);
    double t2 = seconds();
    *load = t1 - t0;
    *walk = t2 - t1;
    return sum;
}

int evictfilebase(const std::string &base)
{
    int rc = 0;
    // A failure on the first file still lets the second be evicted; rc records any failure.
    for (const char *ext : {".DAT", ".DMP"}) {
        int fd = open((base + ext).c_str(), O_RDONLY | O_CLOEXEC);
        // Dirty pages are not dropped by POSIX_FADV_DONTNEED, so the data is synced first.
        if (fd < 0 || fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
            rc = -1;
        if (fd >= 0)
            close(fd);
    }
    return rc;
}

long psskib(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE *f = fopen(path, "r");
    // A process that has exited or has no readable smaps_rollup gives 0.
    if (f == nullptr)
        return 0;
    char line[256];
    long kib = 0;
    // The literal "Pss:" does not match lines such as "Pss_Anon:", so the loop stops at the total.
    while (fgets(line, sizeof line, f) != nullptr)
        if (sscanf(line, "Pss: %ld kB", &kib) == 1)
            break;
    fclose(f);
    return kib;
}
