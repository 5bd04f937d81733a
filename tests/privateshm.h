// A /dev/shm of its own for one process: a mount namespace of its own with a
// fresh tmpfs there, so that "memory full" can be met for real, or huge pages
// be had where /dev/shm gives none. Needs CAP_SYS_ADMIN; tests skip (and
// benchmarks leave out what needs it) where it is not allowed.
#pragma once

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// In the calling process (which must have one thread): true when /dev/shm
// is now a tmpfs mounted with options ("size=3M", "huge=within_size") and
// seen by this process and the children it makes from now on alone.
inline bool privateshmmount(const char *options)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", 0, options) == 0;
}

// The same with a tmpfs of size bytes ("3M").
inline bool privateshm(const char *size) { return privateshmmount((std::string("size=") + size).c_str()); }

// Whether a child may have a /dev/shm of its own here.
inline bool privateshmallowed()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(privateshm("64k") ? 0 : 1);
    int status;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
