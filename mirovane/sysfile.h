// Platform layer: files. The only code of mirovane that opens, measures or
// writes files; the loader reads the files opened here.
#pragma once

#include <cstddef>

// Append len bytes to the file at path with one write, creating the file
// (mode 0666 less the umask) if it is not there. Async-signal-safe: the
// signal path writes its log line through it. 0, or an errno value.
int sysappend(const char *path, const char *buf, size_t len);

// Length of the file at path, or -1 when it cannot be opened or read (a
// directory opens but cannot be read).
long flen(const char *path);

// Open the file at path for reading: its descriptor, or -1.
int sysopenread(const char *path);

// Up to size bytes of fd into buf: how many (0 at the end), or -1 on an
// error.
long sysreadblock(int fd, void *buf, size_t size);

void sysclosefile(int fd);
