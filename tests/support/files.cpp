/*
 * Creates the temporary files and directories declared in files.h under /tmp, removes them from
 * their destructors, and reads and writes whole files. Creating, writing, replacing, making
 * directories and resizing throw runtime_error with the call, the path and the errno text; reading
 * returns "" instead, and the remove helpers ignore failure.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

[[noreturn]] static void fail(const char *call, const std::string &path)
{
    throw std::runtime_error(std::string(call) + " " + path + ": " + strerror(errno));
}

tempfile::tempfile(const std::string &contents, const std::string &suffix)
{
    std::string name = "/tmp/kavrotest-XXXXXX" + suffix;
    // mkstemps fills in the X's in place and leaves the suffix alone, since it is told the
    // suffix's length.
    int fd = mkstemps(&name[0], (int)suffix.size());
    if (fd < 0)
        fail("mkstemps", name);
    path = name;
    // Only the name is kept; writefile opens the file again to store the contents.
    close(fd);
    writefile(path, contents);
}

tempfile &tempfile::operator=(tempfile &&o) noexcept
{
    if (this != &o) {
        // Removes the file this object held before taking o's; o is left with an empty path, so
        // its destructor removes nothing.
        if (!path.empty())
            unlink(path.c_str());
        path = std::move(o.path);
        o.path.clear();
    }
    return *this;
}

tempfile::~tempfile()
{
    if (!path.empty())
        unlink(path.c_str());
}

tempdir::tempdir()
{
    char tmpl[] = "/tmp/drovaktest-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        fail("mkdtemp", tmpl);
    path = tmpl;
}

static int removeentry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

// Contents go before their directory (FTW_DEPTH) and symlinks are not followed (FTW_PHYS); errors
// while removing are ignored.
tempdir::~tempdir() { nftw(path.c_str(), removeentry, 16, FTW_DEPTH | FTW_PHYS); }

std::string readfile(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void writefile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        fail("fopen", path);
    size_t n = fwrite(bytes.data(), 1, bytes.size(), f);
    // fclose flushes the buffer, so success needs both a clean close and a full write count.
    if (fclose(f) != 0 || n != bytes.size())
        fail("fwrite", path);
}

void replacefile(const std::string &path, const std::string &bytes)
{
    // rename within one directory swaps the file in a single step, so a reader sees the old bytes
    // or the new ones; when it fails, path.new is left behind.
    std::string tmp = path + ".new";
    writefile(tmp, bytes);
    if (rename(tmp.c_str(), path.c_str()) != 0)
        fail("rename", tmp);
}

void removefile(const std::string &path) { unlink(path.c_str()); }

void makedir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) != 0)
        fail("mkdir", path);
}

void resizefile(const std::string &path, long size)
{
    // truncate can lengthen as well as shorten the file.
    if (truncate(path.c_str(), size) != 0)
        fail("truncate", path);
}

void removeshm(const std::string &posixname) { shm_unlink(posixname.c_str()); }
