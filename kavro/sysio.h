// Operating-system output for the library: the only place that writes to a
// file descriptor on the library's behalf.
#pragma once

#include <cstddef>

// The descriptor that a handle stands for: handle 0 is the console, whose
// output is standard output; any other handle N is descriptor N, passed down
// already open by the launching program.
int handlefd(unsigned handle);

// One logical write of all n bytes to handle: short writes and EINTR continue
// the same write; any error ends it silently. Never raises SIGPIPE in the
// process when the peer has gone. Returns 0, or the errno of the failure.
int syswrite(unsigned handle, const char *buf, size_t n);
