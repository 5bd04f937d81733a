// Why the server kept the image it serves at a reload: a number the server
// marks on that image (shmsetreason) and a session reads back (shmreason),
// with the text that names it.
#pragma once

enum reloadreason {
    RELOADDONE,       // none: the new image was put under the name
    RELOADMISSING,    // a filebase file is missing or cannot be opened
    RELOADNOTFILE,    // a filebase file is not a regular file
    RELOADEMPTY,      // a filebase file is empty
    RELOADLOAD,       // the load failed
    RELOADCHANGED,    // a file changed during the load
    RELOADTOOLARGE,   // larger than the image's 32-bit pointers reach
    RELOADOBJECT,     // the new object could not be made or named
    RELOADMEMORY,     // no room for the new image beside the served one
    NRELOADREASONS
};

// The text for the sysop (never nullptr).
inline const char *reloadreasontext(int r)
{
    switch (r) {
    case RELOADDONE: return "the new image was published";
    case RELOADMISSING: return "a filebase file is missing or cannot be opened";
    case RELOADNOTFILE: return "a filebase file is not a regular file";
    case RELOADEMPTY: return "a filebase file is empty";
    case RELOADLOAD:
        return "the filebase could not be loaded (a .DAT and .DMP that do not belong together, a version other "
               "than 8, or a file cut short)";
    case RELOADCHANGED:
        return "the filebase changed during the load (update it by renaming new files over the old ones)";
    case RELOADTOOLARGE: return "the filebase is too large for a shared image";
    case RELOADOBJECT: return "the new shared object could not be made";
    case RELOADMEMORY: return "the shared memory is full: no room for the new image beside the served one";
    default: return "the server did not say why";
    }
}
