// Terminfo (see systerminfo.h).
#include "systerminfo.h"
#include "sysio.h"

#include <dlfcn.h>

namespace {

// Signatures of setupterm, tigetstr, set_curterm and del_curterm, looked up by name; TERMINAL
// pointers are handled as void pointers.
typedef int (*setuptermfn)(const char *, int, int *);
typedef char *(*tigetstrfn)(const char *);
typedef void *(*setcurtermfn)(void *);
typedef int (*delcurtermfn)(void *);

void *openterminfo()
{
    // Tried in this order; the first one that loads is used.
    static const char *const names[] = {"libtinfo.so.6", "libtinfo.so", "libncursesw.so.6", "libncurses.so.6"};
    for (const char *n : names) {
        void *h = dlopen(n, RTLD_LAZY | RTLD_LOCAL);
        if (h)
            return h;
    }
    return nullptr;
}

}   // namespace

bool terminfokeys(const char *term, const char *const *caps, unsigned n,
                  void (*found)(unsigned i, const char *seq, void *ctx), void *ctx)
{
    void *lib = openterminfo();
    if (!lib)
        return false;
    auto setup = (setuptermfn)dlsym(lib, "setupterm");
    auto getstr = (tigetstrfn)dlsym(lib, "tigetstr");
    auto setcur = (setcurtermfn)dlsym(lib, "set_curterm");
    auto delcur = (delcurtermfn)dlsym(lib, "del_curterm");
    if (!setup || !getstr || !setcur || !delcur)
        return false;
    // Leave whatever terminal the process had set up as it was.
    void *previous = setcur(nullptr);
    int err = 0;
    // Passing err makes setupterm report a failure through its result instead of ending the
    // program.
    if (setup(term, CONSOLE_OUT, &err) != 0) {
        setcur(previous);
        return false;
    }
    for (unsigned i = 0; i < n; i++) {
        char *seq = getstr(caps[i]);
        // tigetstr gives (char *)-1 for a name that is not a string capability, and null when the
        // type lacks it.
        if (seq && seq != (char *)-1)
            found(i, seq, ctx);
    }
    // set_curterm hands back the temporary terminal, which del_curterm then frees.
    delcur(setcur(previous));
    // The library stays loaded: it may be in use elsewhere in the process.
    return true;
}
