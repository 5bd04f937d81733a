// Runs real REXX scripts through the real interpreter with the library
// loaded, the test holding the other end of every channel: the console (a
// pty, or pipes) and, if asked, a port (a socketpair end passed down as an
// open descriptor).
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct rexxopts {
    bool pty = false;       // console on a pty; else stdin and stdout are pipes
    int rows = 25, cols = 80;
    bool port = false;      // give the script a socketpair end as a port
    int portfd = 5;         // the descriptor number the script sees
    std::vector<std::string> args;                          // script arguments
    std::vector<std::pair<std::string, std::string>> env;   // extra environment
    std::vector<std::pair<int, int>> fds;   // test's descriptor -> number in the script
};

struct rexxproc {
    pid_t pid = -1;
    int console = -1;   // pty master, or the read end of the script's stdout
    int keys = -1;      // where the test types console keys (pty master, or stdin pipe)
    int port = -1;      // the test's end of the port, or -1
};

// The registration lines for all twelve functions under their own names.
std::string kavroprologue();

// Writes a script (the prologue, then body) to a fresh temporary file and
// returns its path.
std::string writescript(const std::string &body, bool prologue = true);

rexxproc startrexx(const std::string &scriptpath, const rexxopts &opts = rexxopts());

// Reads what is there within timeout_ms (stops early at end of file).
std::string readfor(int fd, int timeout_ms);

// Reads into acc until it contains needle; false on timeout or end of file.
bool readuntil(int fd, std::string &acc, const std::string &needle, int timeout_ms = 5000);

// Writes all bytes to fd.
void sendbytes(int fd, const std::string &bytes);

// Waits for the script to end; kills it after timeout_ms. Returns the wait
// status, or -1 after a kill on timeout.
int waitrexx(rexxproc &p, int timeout_ms = 10000);

// Closes the test's ends of the channels.
void closerexx(rexxproc &p);

struct rexxresult {
    int status = -1;    // wait status
    std::string out;    // everything the console received
    std::string port;   // everything the port received
};

// Runs body to its end, sending portinput and keys first, collecting all
// output on the console and the port.
rexxresult runrexx(const std::string &body, const rexxopts &opts = rexxopts(),
                   const std::string &keys = "", const std::string &portinput = "");

// Helpers for asserting on wait statuses.
bool exitedwith(int status, int code);
