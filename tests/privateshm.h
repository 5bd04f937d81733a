// A /dev/shm of a given size for one child process: a mount namespace of
// its own with a fresh tmpfs there, so that "memory full" can be met for
// real. Needs CAP_SYS_ADMIN; tests skip where it is not allowed.
#pragma once

#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// In the calling process (which must have one thread): true when /dev/shm
// is now a tmpfs of size bytes ("3M") seen by this process alone.
inline bool privateshm(const char *size)
{
    std::string options = std::string("size=") + size;
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/dev/shm", "tmpfs", 0, options.c_str()) == 0;
}

// Whether a child may have a /dev/shm of its own here.
inline bool privateshmallowed()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(privateshm("64k") ? 0 : 1);
    int status;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
