#include "doorlistenharness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef DOORLISTEN
#error "DOORLISTEN must name the program"
#endif

std::string tempfile(const char *tag) {
    std::string path = std::string("/tmp/doorlisten-") + tag + "-XXXXXX";
    std::vector<char> buf(path.begin(), path.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd >= 0) close(fd);
    return buf.data();
}

std::string readfile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

doorserver startserver(const std::vector<std::string> &args, int tty) {
    doorserver s;
    s.log = tempfile("log");
    bool fdmode = false;
    for (const std::string &a : args) fdmode = fdmode || a == "--fd";
    int out[2];
    if (pipe(out) != 0) return s;
    s.pid = fork();
    if (s.pid == 0) {
        if (tty >= 0) {
            setsid();
            ioctl(tty, TIOCSCTTY, 0);
            dup2(tty, 0);
            dup2(tty, 1);
        }
        int log = open(s.log.c_str(), O_WRONLY | O_TRUNC);
        dup2(fdmode ? log : out[1], 1);
        dup2(tty >= 0 ? tty : log, 2);
        close(out[0]);
        close(out[1]);
        std::vector<std::string> all = {DOORLISTEN};
        if (!fdmode) all.insert(all.end(), {"-p", "0"});
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(126);
    }
    close(out[1]);
    if (!fdmode) {
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        size_t colon = line.rfind(':');
        if (colon != std::string::npos) s.port = static_cast<unsigned>(atoi(line.c_str() + colon + 1));
    }
    close(out[0]);
    return s;
}

bool waitserver(doorserver &s, int ms) {
    if (s.ended) return true;
    for (int waited = 0;; waited += 10) {
        int status;
        pid_t r = waitpid(s.pid, &status, WNOHANG);
        if (r == s.pid) {
            s.ended = true;
            s.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (waited >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void endserver(doorserver &s) {
    if (s.pid > 0 && !s.ended) {
        kill(s.pid, SIGKILL);
        waitserver(s, 5000);
    }
    if (!s.log.empty()) unlink(s.log.c_str());
}

std::string readlog(const doorserver &s) { return readfile(s.log); }

int connectto(unsigned port, bool v6) {
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int r;
    if (v6) {
        sockaddr_in6 a = {};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        r = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    } else {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        r = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static int64_t msnow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string readsome(int fd, size_t n, int ms) {
    std::string got;
    int64_t end = msnow() + ms;
    while (got.size() < n) {
        int64_t left = end - msnow();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

bool hangsup(int fd, int ms) {
    int64_t end = msnow() + ms;
    for (;;) {
        int64_t left = end - msnow();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return true;
    }
}

void sendall(int fd, const std::string &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
        if (w <= 0) return;
        at += static_cast<size_t>(w);
    }
}
