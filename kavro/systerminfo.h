// Terminfo: the key sequences a terminal type sends, read through the
// terminfo library where one is installed (loaded at run time, so the
// library has no link dependency on it).
#pragma once

// Calls found(i, seq) for each capability caps[i] (i < n) that terminal
// type term defines as a string. Returns false when no terminfo library or
// no entry for term is there (error rule: nothing is reported). The
// process's own current terminal, if it set one up, is left as it was.
bool terminfokeys(const char *term, const char *const *caps, unsigned n,
                  void (*found)(unsigned i, const char *seq, void *ctx), void *ctx);
