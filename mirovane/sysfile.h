// Platform layer: files. The only code of mirovane that opens, measures or
// writes files; the loader reads the streams opened here.
#pragma once

#include <cstddef>
#include <cstdio>

// Append len bytes to the file at path with one write, creating the file
// (mode 0666 less the umask) if it is not there. Async-signal-safe: the
// signal path writes its log line through it. 0, or an errno value.
int sysappend(const char *path, const char *buf, size_t len);

// Length of the file at path, or -1 when it cannot be opened or read (a
// directory opens but cannot be read).
long flen(const char *path);

// Open the file at path for reading through a fully buffered stream on buf
// (size bytes, which must outlive the stream). nullptr when it cannot be
// opened.
FILE *sysopenstream(const char *path, char *buf, size_t size);
void sysclosestream(FILE *f);
