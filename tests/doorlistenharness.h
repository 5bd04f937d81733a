// Runs doorlisten as a real process and plays its callers over loopback.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct doorserver {
    pid_t pid = -1;
    unsigned port = 0;
    std::string log;  // file that gets the server's standard error
    bool ended = false;
    int code = -1;    // exit code once ended, 128 + signal when killed
};

// Starts DOORLISTEN with args; -p 0 comes first unless args has --fd. The
// log gets standard error, unless tty >= 0: then the terminal is standard
// input and error and the controlling terminal. Standard output is read
// for the port on its first line; with --fd it goes to the log too.
doorserver startserver(const std::vector<std::string> &args, int tty = -1);

// Waits up to ms for the server to end; false when it is still running.
bool waitserver(doorserver &s, int ms);

// Kills the server if it still runs and removes its log.
void endserver(doorserver &s);

std::string readlog(const doorserver &s);

int connectto(unsigned port, bool v6 = false);

// Reads until n bytes have come, the peer has gone or ms have passed.
std::string readsome(int fd, size_t n, int ms);

// Whether the peer hangs up within ms (bytes before that are skipped).
bool hangsup(int fd, int ms);

void sendall(int fd, const std::string &bytes);

// A temporary file name (the file is made empty).
std::string tempfile(const char *tag);
std::string readfile(const std::string &path);
