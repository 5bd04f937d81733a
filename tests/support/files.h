// Temporary files and directories for the tests, removed when they go out
// of scope (also after a failed assertion), and whole-file reading and
// writing.
#pragma once

#include <string>

// A file under /tmp holding contents; removed with the object.
struct tempfile {
    std::string path;

    tempfile() = default;
    tempfile(const std::string &contents, const std::string &suffix = "");
    tempfile(tempfile &&o) noexcept : path(std::move(o.path)) { o.path.clear(); }
    tempfile &operator=(tempfile &&o) noexcept;
    tempfile(const tempfile &) = delete;
    tempfile &operator=(const tempfile &) = delete;
    ~tempfile();
};

// A fresh empty directory under /tmp; removed with all its contents.
struct tempdir {
    std::string path;

    tempdir();
    tempdir(const tempdir &) = delete;
    tempdir &operator=(const tempdir &) = delete;
    ~tempdir();
    // The path of name inside.
    std::string at(const std::string &name) const { return path + "/" + name; }
};

// The whole file, or "" when it cannot be read.
std::string readfile(const std::string &path);
// Throws when the file cannot be written.
void writefile(const std::string &path, const std::string &bytes);
// Writes the file so that a reader never sees half of it.
void replacefile(const std::string &path, const std::string &bytes);
void removefile(const std::string &path);
void makedir(const std::string &path);
// Sets the file's size; holes read as zero bytes.
void resizefile(const std::string &path, long size);
// Removes a named shared object (one a signal left behind).
void removeshm(const std::string &posixname);
