// Platform layer: files. The only code of mirovane that opens, measures or
// writes files; the loader reads the files opened here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Append len bytes with one write to the file at path, creating it (mode
// 0666 less the umask) if it is not there. Opened without blocking and
// written only if it is a regular file: a FIFO or device in its place never
// holds the caller up. Async-signal-safe: the signal path writes its log
// line through it. 0, or an errno value (ENODEV: not a regular file).
int sysappend(const char *path, const char *buf, size_t len);

// One file of the filebase, opened once per cycle and measured through the
// same descriptor that the load then reads.
struct filebasefile {
    int fd;   // -1 when not open
    int64_t size;
    int64_t mtimens;     // last change of contents, in ns
    int64_t ctimens;     // last change of contents or attributes, in ns
    uint64_t dev, ino;   // which file it is
};

// Open the file at path for reading. It must be a regular file; opening
// never blocks (a FIFO or device in its place is refused, not waited on).
// 0, or an errno value: ENODEV for something that is not a regular file,
// else as the system reports it. *why (may be nullptr) gets a text that
// says what the file is or why it cannot be opened.
int fileopen(const char *path, filebasefile *f, const char **why);

// Measure f again (size and times). 0 or an errno value.
int filemeasure(filebasefile *f);

// Whether the path now names a regular file other than the one f holds (a
// new file renamed over the old one).
int filereplaced(const char *path, const filebasefile *f);

void fileclose(filebasefile *f);

// The command name of process pid (as ps shows it) into buf. 0, or -1 when
// it cannot be read.
int procname(long pid, char *buf, size_t n);

// Open the file at path for reading as fileopen does (a regular file only,
// never waiting on a FIFO): its descriptor, or -1.
int sysopenread(const char *path);

// Up to size bytes of fd into buf: how many (0 at the end), or -1 on an
// error.
long sysreadblock(int fd, void *buf, size_t size);

// The offset of fd's next read, or -1.
long long sysfileoffset(int fd);

void sysclosefile(int fd);
