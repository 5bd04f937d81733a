// Runs the real server and real client processes for the end-to-end tests:
// the server's console on a pty or on pipes, the clients to completion or in
// the background. The test's platform layer.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct procopts {
    bool pty = false;                  // console on a pty; else stdin/stdout are pipes
    bool notcontrolling = false;       // pty only as the standard descriptors of a session
                                       // without a controlling terminal
    std::string cwd;                   // working directory ("" = the test's)
    std::vector<std::string> env;      // extra "NAME=value" entries
};

struct proc {
    pid_t pid = -1;
    int out = -1;     // pty master, or the read end of stdout+stderr
    int keys = -1;    // where keys are typed (pty master, or the stdin pipe)
    int slave = -1;   // the test's own descriptor of the pty slave, to look at its modes
    bool cookedatend = false;   // slavecooked() as waitproc found it
};

proc startproc(const std::vector<std::string> &argv, const procopts &opts);

// Reads into acc until it contains needle at or after from; false on
// timeout or end of output.
bool readuntil(proc &p, std::string &acc, const std::string &needle, int timeoutms = 8000, size_t from = 0);
// Reads whatever arrives within ms into acc.
void readfor(proc &p, std::string &acc, int ms);
void sendbytes(proc &p, const std::string &bytes);
void closekeys(proc &p);
void sendsignal(const proc &p, int sig);
// Waits for the end; kills the process after timeoutms. Wait status, or -1
// after a kill on timeout. Closes the test's descriptors.
int waitproc(proc &p, int timeoutms = 10000);
// Whether the process is still running (not reaped).
bool running(const proc &p);

// Runs argv to its end; returns its output (stdout and stderr) and status.
std::string runproc(const std::vector<std::string> &argv, const procopts &opts, int *status);

// Terminal modes of the pty slave: whether canonical mode and echo are on
// (after waitproc: as the process left them).
bool slavecooked(const proc &p);

// A fresh empty directory for one test.
std::string tempdir();
std::string readfile(const std::string &path);
void writefile(const std::string &path, const std::string &bytes);

// Removes a shared object left behind by a server that a signal ended.
void removeshm(const std::string &posixname);

// After a test, also one cut short by a failed assertion: kills and reaps
// every process startproc started that waitproc has not reaped, and removes
// every directory tempdir made, with its contents.
void cleanupprocs();
void cleanuptempdirs();

bool exited(int status, int code);
bool killedby(int status, int sig);
