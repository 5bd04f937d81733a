// Named shared object: name rule, reservation and commits, and the name's
// lifetime across holders in other processes.
#include "image.h"
#include "privateshm.h"
#include "shm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct namecase {
    const char *sysname;
    const char *posix;   // nullptr: refused
};

const namecase NAMECASES[] = {
    {"\\SHAREMEM\\DROVAK.DAT", "/DROVAK.DAT"}, {"\\SHAREMEM\\A\\B\\C", "/A.B.C"}, {"\\SHAREMEM\\", nullptr},
    {"\\SHAREMEN\\DROVAK.DAT", nullptr},       {"DROVAK.DAT", nullptr},
};

TEST(ShmName, SystemNameToPosixName)
{
    for (const namecase &c : NAMECASES) {
        SCOPED_TRACE(c.sysname);
        char out[64];
        int rc = shmposixname(c.sysname, out, sizeof out);
        if (!c.posix) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(out, c.posix);
    }
    char small[11];
    EXPECT_EQ(shmposixname(SMEMNAME, small, sizeof small), -1) << "no room for the zero";
    char exact[12];
    EXPECT_EQ(shmposixname(SMEMNAME, exact, sizeof exact), 0);
}

TEST(ShmName, DefaultsAndOverrides)
{
    unsetenv("MIROVANE_SHM_NAME");
    unsetenv("MIROVANE_SHM_BASE");
    EXPECT_STREQ(shmname(), "/DROVAK.DAT");
    EXPECT_EQ(shmbase(), SHMBASE_DEFAULT);
    setenv("MIROVANE_SHM_NAME", "/elsewhere", 1);
    EXPECT_STREQ(shmname(), "/elsewhere");
    unsetenv("MIROVANE_SHM_NAME");

    const struct {
        const char *text;
        uintptr_t base;
    } bases[] = {
        {"60000000", 0x60000000}, {"0x40000000", 0x40000000}, {"60000010", 0}, {"0", 0}, {"100000000", 0}, {"zz", 0},
    };
    for (const auto &b : bases) {
        SCOPED_TRACE(b.text);
        setenv("MIROVANE_SHM_BASE", b.text, 1);
        EXPECT_EQ(shmbase(), b.base);
    }
    unsetenv("MIROVANE_SHM_BASE");
}

// Each test works on an object of its own name, so parallel test processes
// never meet.
class Shm : public ::testing::Test {
  protected:
    void SetUp() override
    {
        static int serial;
        snprintf(name, sizeof name, "/mirovane-shmtest-%d-%d", (int)getpid(), serial++);
        setenv("MIROVANE_SHM_NAME", name, 1);
        unsetenv("MIROVANE_SHM_BASE");
        o = {-1, nullptr, 0};
    }
    void TearDown() override
    {
        if (o.fd >= 0)
            shmletgo(&o);
        shm_unlink(name);   // also when a failed assertion left it held
        unsetenv("MIROVANE_SHM_NAME");
    }
    char name[64];
    shmobject o;
};

// The protection of the mapping that holds p, as /proc/self/maps shows it.
std::string protection(const void *p)
{
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return "?";
    unsigned long lo, hi;
    char perms[8];
    std::string result = "unmapped";
    char line[512];
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && (uintptr_t)p >= lo && (uintptr_t)p < hi)
            result = perms;
    fclose(f);
    return result;
}

TEST_F(Shm, CreateReservesAndCommitsPageByPage)
{
    ASSERT_EQ(shmcreate(3 * SHMPAGE + 100, &o), 0);
    ASSERT_EQ((uintptr_t)o.base, SHMBASE_DEFAULT);
    imageheader *h = reinterpret_cast<imageheader *>(o.base);
    EXPECT_EQ(imageloading(h), 1);
    EXPECT_EQ(imagenumprocs(h), 0);
    EXPECT_EQ(protection(o.base), "rw-s") << "header page committed";
    char *page2 = o.base + 2 * SHMPAGE;
    EXPECT_EQ(protection(page2), "---s") << "reserved only";
    EXPECT_EQ(shmcommit(&o, page2), 0);
    EXPECT_EQ(protection(page2), "rw-s");
    page2[SHMPAGE - 1] = 'x';
    EXPECT_EQ(shmcommit(&o, page2), 0) << "committing twice";
    EXPECT_EQ(page2[SHMPAGE - 1], 'x');
    EXPECT_EQ(protection(o.base + SHMPAGE), "---s");
    EXPECT_EQ(shmcommit(&o, o.base + 3 * SHMPAGE), 0) << "last, partial page";
    o.base[3 * SHMPAGE + 99] = 'z';
    // The object has the size asked for, as sessions see it by its name;
    // committing the last page does not round it up.
    int fd = shm_open(name, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(st.st_size, 3 * SHMPAGE + 100);
    EXPECT_EQ(shmcommit(&o, o.base + 4 * SHMPAGE), EINVAL);
    EXPECT_EQ(shmcommit(&o, o.base + 100), EINVAL);
    EXPECT_EQ(shmcommit(&o, o.base - SHMPAGE), EINVAL);
}

// Commit ahead runs with a helper thread where more than one CPU is free and
// without one where only one is: each case in both ways.
struct cpucase {
    const char *name;
    bool onecpu;
};
const cpucase CPUCASES[] = {{"all CPUs (helper thread)", false}, {"one CPU (no helper)", true}};

// Keep this thread on one CPU while it lives (commit ahead asks at its start).
class OneCpu {
  public:
    explicit OneCpu(bool on) : on_(on)
    {
        if (!on_)
            return;
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCpu()
    {
        if (on_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }

  private:
    bool on_;
    cpu_set_t saved_;
};

// Bytes the object holds in memory.
long long heldbytes(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

// Commit pages one after the other from the second on, as the allocator
// does, and mark each with its number. Returns the first page that fails
// (its error in *rc), or the number of pages when all succeed.
int32_t commitinorder(shmobject *o, int32_t pages, int *rc)
{
    *rc = 0;
    for (int32_t i = 1; i < pages; i++) {
        *rc = shmcommit(o, o->base + static_cast<size_t>(i) * SHMPAGE);
        if (*rc)
            return i;
        memcpy(o->base + static_cast<size_t>(i) * SHMPAGE + 100, &i, sizeof i);
    }
    return pages;
}

// The first of pages marked pages whose mark is not its number, or -1.
int32_t firstbadmark(const shmobject *o, int32_t pages)
{
    for (int32_t i = 1; i < pages; i++) {
        int32_t v;
        memcpy(&v, o->base + static_cast<size_t>(i) * SHMPAGE + 100, sizeof v);
        if (v != i)
            return i;
    }
    return -1;
}

TEST_F(Shm, CommitAheadKeepsWhatWasAskedForAndGivesBackTheRest)
{
    for (const cpucase &c : CPUCASES) {
        SCOPED_TRACE(c.name);
        OneCpu pin(c.onecpu);
        const int32_t size = 5 * SHMCHUNK + 3 * SHMPAGE + 10;
        ASSERT_EQ(shmcreate(size, &o), 0);
        ASSERT_EQ(shmcommitahead(&o), 0);
        // One page into the second chunk, and through the very last page.
        for (int32_t pages : {SHMCHUNK / SHMPAGE + 1, (size + SHMPAGE - 1) / SHMPAGE}) {
            SCOPED_TRACE(pages);
            int rc;
            ASSERT_EQ(commitinorder(&o, pages, &rc), pages) << strerror(rc);
            char *end = o.base + static_cast<size_t>(pages) * SHMPAGE;
            shmgiveback(&o, end);
            EXPECT_EQ(heldbytes(o.fd), static_cast<long long>(pages) * SHMPAGE);
            EXPECT_EQ(firstbadmark(&o, pages), -1);
            EXPECT_EQ(protection(end - SHMPAGE), "rw-s");
            if (pages * SHMPAGE < size) {
                EXPECT_EQ(protection(end), "---s") << "given back";
            }
            EXPECT_EQ(shmcommit(&o, end - SHMPAGE), 0) << "still committed, page by page";
            if (pages * SHMPAGE < size) {
                ASSERT_EQ(shmcommitahead(&o), 0);
            }
        }
        shmletgo(&o);
    }
}

// In a child with a /dev/shm of its own that has room for 768 pages (one
// chunk and a half): commit ahead must fail at page 768, with ENOSPC, as page
// by page would, with every page before it intact and nothing held beyond. Exit 0 when so, 77
// when the child may not mount, else 1 with the reason on stderr.
void fullshmchild(bool onecpu)
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=3M") != 0)
        _exit(77);
    OneCpu pin(onecpu);
    shmobject o = {-1, nullptr, 0};
    const int32_t pages = 4 * SHMCHUNK / SHMPAGE;
    int rc = shmcreate(pages * SHMPAGE, &o);
    if (rc == 0)
        rc = shmcommitahead(&o);
    if (rc != 0) {
        fprintf(stderr, "create: %s\n", strerror(rc));
        _exit(1);
    }
    int32_t failed = commitinorder(&o, pages, &rc);
    int32_t bad = firstbadmark(&o, failed);
    long long held = heldbytes(o.fd);
    if (failed != 768 || rc != ENOSPC || bad != -1 || held != 768 * SHMPAGE) {
        fprintf(stderr, "failed at page %d (%s), first bad mark %d, %lld bytes held\n", failed, strerror(rc), bad,
                held);
        _exit(1);
    }
    _exit(0);
}

TEST_F(Shm, FullShmFailsAtTheSamePageAsPageByPage)
{
    if (!privateshmallowed())
        GTEST_SKIP() << "no /dev/shm of its own for a child here (needs CAP_SYS_ADMIN)";
    for (const cpucase &c : CPUCASES) {
        SCOPED_TRACE(c.name);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            fullshmchild(c.onecpu);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// Whether the kernel leaves huge pages in shared memory to each tmpfs's own
// huge= option (no system-wide "deny" or "force", 2 MiB pages).
bool hugepagesbymount()
{
    FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/shmem_enabled", "r");
    char rule[256] = "";
    if (f) {
        if (!fgets(rule, sizeof rule, f))
            rule[0] = 0;
        fclose(f);
    }
    f = fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r");
    long size = 0;
    if (f) {
        if (fscanf(f, "%ld", &size) != 1)
            size = 0;
        fclose(f);
    }
    return rule[0] && !strstr(rule, "[deny]") && !strstr(rule, "[force]") && size == SHMHUGEPAGE;
}

// A figure in kilobytes of the mapping that holds p, from /proc/self/smaps:
// "Rss" (resident), "ShmemPmdMapped" (mapped by huge pages).
long mappingkib(const void *p, const char *field)
{
    FILE *f = fopen("/proc/self/smaps", "r");
    if (!f)
        return -1;
    char line[512];
    bool in = false;
    long kib = -1;
    size_t n = strlen(field);
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' '))
            in = (uintptr_t)p >= lo && (uintptr_t)p < hi;
        else if (in && strncmp(line, field, n) == 0 && line[n] == ':')
            sscanf(line + n + 1, "%ld", &kib);
    }
    fclose(f);
    return kib;
}

struct hugecase {
    const char *options;   // of the child's own /dev/shm
    int32_t page;          // the page the object is committed by
    int full;              // room for one huge page only: the error of the second, else 0
};

// A full tmpfs fails the reservation, or (where huge pages come on request
// and are populated first) the populate.
const hugecase HUGECASES[] = {
    {"size=64M,huge=within_size", SHMHUGEPAGE, 0},
    {"size=64M,huge=always", SHMHUGEPAGE, 0},
    {"size=64M,huge=advise", SHMHUGEPAGE, 0},
    {"size=64M,huge=never", SHMPAGE, 0},
    {"size=64M", SHMPAGE, 0},
    {"size=3M,huge=within_size", SHMHUGEPAGE, ENOSPC},
    {"size=3M,huge=advise", SHMHUGEPAGE, EFAULT},
};

// In a child with a /dev/shm of its own: the server's object of 5 MiB and a
// bit, an image of 3 MiB and a bit committed as the allocator does and the
// rest given back; then a session. The page, the object's size, what it
// holds and how both map it, as one line on out; exit 77 when the child may
// not mount.
void hugechild(const hugecase &c, int out)
{
    if (!privateshmmount(c.options))
        _exit(77);
    shmobject o = {-1, nullptr, 0};
    const int32_t size = 5 * SHMHUGEPAGE + 100, image = 3 * SHMHUGEPAGE + 10;
    int rc = shmcreate(size, &o);
    if (rc == 0)
        rc = shmcommitahead(&o);
    int32_t at = 0;
    for (; rc == 0 && at < image; at += o.page)
        rc = shmcommit(&o, o.base + at);
    char line[300];
    struct stat st = {};
    fstat(o.fd, &st);
    int n;
    if (rc) {
        shmgiveback(&o, o.base + at - o.page);
        n = snprintf(line, sizeof line, "page %d size %lld failed at %d: %s, held %lld", o.page, (long long)st.st_size,
                     at - o.page, strerror(rc), heldbytes(o.fd));
    } else {
        o.base[image - 1] = 'M';
        shmgiveback(&o, o.base + at);
        long serverhuge = mappingkib(o.base + SHMHUGEPAGE, "ShmemPmdMapped");
        if (o.page == SHMHUGEPAGE && serverhuge <= 0)   // memory too fragmented for one now
            _exit(write(out, "no huge page to be had", 22) == 22 ? 0 : 1);
        int pipefd[2];
        if (pipe(pipefd) != 0)
            _exit(1);
        pid_t pid = fork();
        if (pid == 0) {   // the session, in place of the server's mapping
            munmap(o.base, shmmaplen(&o));
            shmobject s = {-1, nullptr, 0};
            if (shmattach(&s) != 0)
                _exit(1);
            shmpopulate(&s);
            char text[100];
            int k = snprintf(text, sizeof text, "session page %d, %c, huge-mapped %ld kB", s.page, s.base[image - 1],
                             mappingkib(s.base + SHMHUGEPAGE, "ShmemPmdMapped"));
            _exit(write(pipefd[1], text, k) == k ? 0 : 1);
        }
        close(pipefd[1]);
        char session[100] = {};
        if (pid < 0 || read(pipefd[0], session, sizeof session - 1) <= 0 || waitpid(pid, nullptr, 0) != pid)
            _exit(1);
        n = snprintf(line, sizeof line, "page %d size %lld held %lld, huge-mapped %s; %s; held %lld", o.page,
                     (long long)st.st_size, heldbytes(o.fd), serverhuge > 0 ? "yes" : "no", session, heldbytes(o.fd));
    }
    shmletgo(&o);
    _exit(write(out, line, n) == n ? 0 : 1);
}

// Where the tmpfs gives huge pages, the object is whole 2 MiB pages and is
// committed, given back, mapped and populated by them, in the server and in
// a session (but for the first, which the session's writable header page
// splits); what it holds is the image rounded up to 2 MiB and stays so when
// a session populates. Elsewhere, 4 KiB pages as always.
TEST_F(Shm, HugePagesWhereTheTmpfsGivesThem)
{
    if (!privateshmallowed() || !hugepagesbymount())
        GTEST_SKIP() << "no /dev/shm of its own here, or huge pages are not left to each tmpfs";
    for (const hugecase &c : HUGECASES) {
        SCOPED_TRACE(c.options);
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            hugechild(c, pipefd[1]);
        close(pipefd[1]);
        char line[300] = {};
        ssize_t n = read(pipefd[0], line, sizeof line - 1);
        close(pipefd[0]);
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no /dev/shm of its own for a child here";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ASSERT_GT(n, 0);
        if (strcmp(line, "no huge page to be had") == 0) {
            fprintf(stderr, "%s: the kernel had no huge page to give now; case left out\n", c.options);
            continue;
        }
        bool huge = c.page == SHMHUGEPAGE;
        char want[300];
        if (c.full)
            snprintf(want, sizeof want, "page %d size %d failed at %d: %s, held %d", c.page, 6 * SHMHUGEPAGE,
                     SHMHUGEPAGE, strerror(c.full), SHMHUGEPAGE);
        else
            snprintf(want, sizeof want,
                     "page %d size %d held %d, huge-mapped %s; session page %d, M, huge-mapped %d kB; held %d", c.page,
                     huge ? 6 * SHMHUGEPAGE : 5 * SHMHUGEPAGE + 100, huge ? 4 * SHMHUGEPAGE : 3 * SHMHUGEPAGE + SHMPAGE,
                     huge ? "yes" : "no", c.page, huge ? 3 * SHMHUGEPAGE / 1024 : 0,
                     huge ? 4 * SHMHUGEPAGE : 3 * SHMHUGEPAGE + SHMPAGE);
        EXPECT_STREQ(line, want);
    }
}

TEST_F(Shm, RefusesBadSizeAndBase)
{
    EXPECT_EQ(shmcreate(IMAGEHEADERSIZE - 1, &o), EINVAL);
    setenv("MIROVANE_SHM_BASE", "123", 1);
    EXPECT_EQ(shmcreate(SHMPAGE, &o), EINVAL);
    EXPECT_EQ(shmattach(&o), EINVAL);
    setenv("MIROVANE_SHM_BASE", "fffff000", 1);
    EXPECT_EQ(shmcreate(2 * SHMPAGE, &o), EINVAL) << "range beyond 4 GiB";
    EXPECT_EQ(o.fd, -1);
}

TEST_F(Shm, TakenAddressRangeIsReportedNotClobbered)
{
    ASSERT_EQ(shmcreate(SHMPAGE, &o), 0);
    o.base[300] = 42;
    char other[80];
    snprintf(other, sizeof other, "%s-other", name);
    setenv("MIROVANE_SHM_NAME", other, 1);
    shmobject second = {-1, nullptr, 0};
    EXPECT_EQ(shmcreate(SHMPAGE, &second), EEXIST);
    EXPECT_EQ(second.fd, -1);
    EXPECT_EQ(o.base[300], 42);
    EXPECT_EQ(shmattach(&second), ENOENT) << "failed creation left its name behind";
    setenv("MIROVANE_SHM_NAME", name, 1);
}

TEST_F(Shm, NoServerMeansEnoent) { EXPECT_EQ(shmattach(&o), ENOENT); }

TEST_F(Shm, LastHolderRemovesTheName)
{
    ASSERT_EQ(shmcreate(SHMPAGE, &o), 0);
    shmobject again = {-1, nullptr, 0};
    EXPECT_EQ(shmcreate(SHMPAGE, &again), EBUSY) << "held by this very process";
    shmletgo(&o);
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(shmattach(&again), ENOENT);
}

// A child process that attaches as a client and obeys one-byte commands.
struct client {
    pid_t pid;
    int cmd;     // parent writes
    int reply;   // parent reads
};

void clientloop(int cmd, int reply)
{
    shmobject c = {-1, nullptr, 0};
    char op;
    while (read(cmd, &op, 1) == 1) {
        char r = '?';
        if (op == 'a') {
            int rc = shmattach(&c);
            r = rc == 0 ? 'y' : rc == ENOENT ? 'n' : 'e';
        } else if (op == 'r') {   // report the marker byte and count in
            r = c.base[SHMPAGE + 7];
            imageaddproc(reinterpret_cast<imageheader *>(c.base), 1);
        } else if (op == 'd') {
            shmletgo(&c);
            r = 'd';
        }
        if (write(reply, &r, 1) != 1)
            break;
    }
    _exit(0);
}

client startclient()
{
    int down[2], up[2];
    client c = {-1, -1, -1};
    if (pipe(down) || pipe(up))
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(down[1]);
        close(up[0]);
        clientloop(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    c.cmd = down[1];
    c.reply = up[0];
    return c;
}

char ask(const client &c, char op)
{
    char r = 0;
    if (write(c.cmd, &op, 1) != 1 || read(c.reply, &r, 1) != 1)
        return 0;
    return r;
}

void stopclient(client &c)
{
    close(c.cmd);
    close(c.reply);
    int status;
    waitpid(c.pid, &status, 0);
}

// A session's view: the header page writable, the image read-only and, once
// populated, resident up to the image's end and not a page further, with
// nothing taken from memory for the rest; a stray write into the image ends
// the session.
TEST_F(Shm, ClientMapsTheImageReadOnlyAndPopulatesItAlone)
{
    int go[2], result[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t pid = fork();   // before anything is mapped here
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char x;
        if (read(go[0], &x, 1) != 1)
            _exit(1);
        shmobject c = {-1, nullptr, 0};
        if (shmattach(&c) != 0)
            _exit(1);
        long before = mappingkib(c.base + SHMPAGE, "Rss");
        shmpopulate(&c);
        char line[200];
        int n = snprintf(line, sizeof line, "%s %s %c resident %ld then %ld kB, held %lld", protection(c.base).c_str(),
                         protection(c.base + SHMPAGE).c_str(), c.base[3 * SHMPAGE + 5], before,
                         mappingkib(c.base + SHMPAGE, "Rss"), heldbytes(c.fd));
        if (write(result[1], line, n) != n)
            _exit(1);
        struct sigaction sa = {};
        sa.sa_handler = [](int) { _exit(42); };   // (the sanitizers' own report would exit 1)
        sigaction(SIGSEGV, &sa, nullptr);
        *(volatile char *)(c.base + SHMPAGE) = 'x';   // a stray write into the image
        _exit(0);
    }
    ASSERT_EQ(shmcreate(64 * SHMPAGE, &o), 0);
    for (int i = 1; i < 4; i++) {
        ASSERT_EQ(shmcommit(&o, o.base + i * SHMPAGE), 0);
        o.base[i * SHMPAGE + 5] = 'M';   // the loader writes every page it takes
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(result[1]);
    char line[200] = {};
    ASSERT_GT(read(result[0], line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "rw-s r--s M resident 0 then 12 kB, held 16384");
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "no fault: " << status;
    EXPECT_EQ(o.base[SHMPAGE], 0);
    for (int fd : {go[0], go[1], result[0]})
        close(fd);
}

TEST_F(Shm, ClientHoldKeepsTheNameUntilDetached)
{
    client c = startclient();   // forked before anything is mapped here
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(shmcreate(4 * SHMPAGE, &o), 0);
    ASSERT_EQ(shmcommit(&o, o.base + SHMPAGE), 0);
    o.base[SHMPAGE + 7] = 'M';
    ASSERT_EQ(ask(c, 'a'), 'y');
    EXPECT_EQ(ask(c, 'r'), 'M') << "client sees the server's bytes";
    EXPECT_EQ(imagenumprocs(reinterpret_cast<imageheader *>(o.base)), 1);

    shmletgo(&o);
    EXPECT_EQ(shmcreate(4 * SHMPAGE, &o), EBUSY) << "client still holds the old image";
    EXPECT_EQ(ask(c, 'd'), 'd');
    ASSERT_EQ(shmcreate(4 * SHMPAGE, &o), 0);
    EXPECT_EQ(imagenumprocs(reinterpret_cast<imageheader *>(o.base)), 0) << "new object";

    EXPECT_EQ(ask(c, 'a'), 'y') << "client reattaches to the new image";
    shmletgo(&o);
    EXPECT_EQ(ask(c, 'd'), 'd');
    EXPECT_EQ(ask(c, 'a'), 'n') << "last holder removed the name";
    stopclient(c);
}

TEST_F(Shm, NameLeftByACrashIsNoObstacle)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        shmobject crashed;
        if (shmcreate(2 * SHMPAGE, &crashed) != 0)
            _exit(1);
        crashed.base[400] = 'C';
        _exit(0);   // ends without freeing: the name stays behind
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(shmcreate(2 * SHMPAGE, &o), 0);
    EXPECT_EQ(o.base[400], 0) << "a fresh object, not the crashed one";
    EXPECT_EQ(imageloading(reinterpret_cast<imageheader *>(o.base)), 1);
}

// A creator caught between sizing its object and writing the header: the
// client must wait for the header, not map a zeroed one that looks published.
TEST_F(Shm, AttachWaitsForTheCreatorsHeader)
{
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || ftruncate(fd, SHMPAGE) != 0)
            _exit(1);
        if (write(up[1], "s", 1) != 1)
            _exit(1);
        usleep(200 * 1000);
        void *p = mmap(nullptr, SHMPAGE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            _exit(1);
        initimageheader(static_cast<imageheader *>(p));
        static_cast<char *>(p)[8] = 'H';
        char c;
        if (flock(fd, LOCK_SH) != 0 || read(down[0], &c, 1) != 1)
            _exit(1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(up[0], &c, 1), 1);   // sized, header not yet written
    ASSERT_EQ(shmattach(&o), 0);
    EXPECT_EQ(o.base[8], 'H') << "mapped before the header was written";
    EXPECT_EQ(imageloading(reinterpret_cast<imageheader *>(o.base)), 1);
    ASSERT_EQ(write(down[1], "x", 1), 1);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {up[0], up[1], down[0], down[1]})
        close(fd);
    shmletgo(&o);   // the last holder: the name goes with it
    EXPECT_EQ(shmattach(&o), ENOENT);
}

}   // namespace

// A session that reads the object without taking the lock: whenever the name
// is there, it must lead to a whole object whose header says loading = 1
// (nothing is published here), never to a zeroed header that reads as an
// empty published image.
TEST_F(Shm, NameAppearsOnlyWithItsHeader)
{
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(stop[1]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        int bad = 0;
        char c;
        while (read(stop[0], &c, 1) < 0) {
            int fd = shm_open(name, O_RDONLY, 0);
            if (fd < 0)
                continue;
            struct stat st;
            imageheader h;
            if (fstat(fd, &st) == 0 && st.st_size < 4 * SHMPAGE)
                bad |= 1;   // seen before it had its size
            else if (pread(fd, &h, sizeof h, 0) == (ssize_t)sizeof h && h.loading != 1)
                bad |= 2;   // seen before its header was written
            close(fd);
        }
        _exit(bad);
    }
    close(stop[0]);
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(shmcreate(4 * SHMPAGE, &o), 0);
        shmletgo(&o);
    }
    close(stop[1]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "name seen before the object had its size";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "name seen before the header was written";
}
