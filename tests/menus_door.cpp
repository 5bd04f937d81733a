// doorlisten: a caller on the loopback port reaches the door through the
// descriptor number appended to the door's command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>


namespace {

struct launcher {
    pid_t pid;
    FILE *out;  // the launcher's standard output
};

launcher startlauncher(const char *door, bool translate = false) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        if (translate)
            execl(DOORLISTEN, DOORLISTEN, "-1", "-u", "-p", "0", "sh", "-c", door, "door",
                  static_cast<char *>(nullptr));
        else
            execl(DOORLISTEN, DOORLISTEN, "-1", "-p", "0", "sh", "-c", door, "door",
                  static_cast<char *>(nullptr));
        _exit(126);
    }
    close(p[1]);
    return {pid, fdopen(p[0], "r")};
}

int connectto(unsigned port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    return fd;
}

std::string readall(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

TEST(DoorListen, HandsTheCallersSocketToTheDoor) {
    // The door greets through the handle it was given, echoes one line back
    // and ends with a status of its own, which the launcher passes on.
    launcher l = startlauncher(
        "printf 'handle %s\\n' \"$1\" >&\"$1\"; read x <&\"$1\"; "
        "printf 'got %s\\n' \"$x\" >&\"$1\"; exit 7");
    unsigned port = 0;
    ASSERT_EQ(fscanf(l.out, "Listening on 127.0.0.1:%u", &port), 1);
    int fd = connectto(port);
    ASSERT_EQ(write(fd, "hello\n", 6), 6);
    shutdown(fd, SHUT_WR);
    std::string said = readall(fd);
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(l.pid, &status, 0), l.pid);
    fclose(l.out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    int handle = -1;
    ASSERT_EQ(sscanf(said.c_str(), "handle %d", &handle), 1);
    EXPECT_GE(handle, 3);  // never one of the console's descriptors
    EXPECT_NE(said.find("got hello\n"), std::string::npos) << said;
}

// Waits for the launcher to end; its exit code, or -1.
int launcherexit(launcher &l) {
    int status = 0;
    pid_t r = waitpid(l.pid, &status, 0);
    fclose(l.out);
    return r == l.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DoorListen, TranslatesCodePage437ForUtf8Callers) {
    // Frame characters and a high letter go out as UTF-8; keys come in as
    // they were typed.
    launcher l = startlauncher(
        "printf '\\332\\304\\277 \\202\\n' >&\"$1\"; read x <&\"$1\"; "
        "printf 'got %s\\n' \"$x\" >&\"$1\"; exit 4",
        true);
    unsigned port = 0;
    ASSERT_EQ(fscanf(l.out, "Listening on 127.0.0.1:%u", &port), 1);
    int fd = connectto(port);
    ASSERT_EQ(write(fd, "\xe9t\n", 3), 3);
    shutdown(fd, SHUT_WR);
    std::string said = readall(fd);
    close(fd);
    EXPECT_EQ(launcherexit(l), 4);
    // The key byte 0xE9 reached the door unchanged and came back as CP437.
    EXPECT_EQ(said, "\u250c\u2500\u2510 \u00e9\ngot \u0398t\n");
}

TEST(DoorListen, TranslatingRelayPassesTheHangUpOn) {
    // The door reads until its input ends, which the caller's hang-up causes.
    launcher l = startlauncher("cat <&\"$1\" >/dev/null; exit 5", true);
    unsigned port = 0;
    ASSERT_EQ(fscanf(l.out, "Listening on 127.0.0.1:%u", &port), 1);
    int fd = connectto(port);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_EQ(launcherexit(l), 5);
}

TEST(DoorListen, RefusesBadUsage) {
    const char *cases[][3] = {{"-p", "70000", "true"}, {"-p", "x", "true"}, {"-1", nullptr, nullptr}};
    for (auto &c : cases) {
        SCOPED_TRACE(c[0] + std::string(" ") + (c[1] ? c[1] : ""));
        pid_t pid = fork();
        if (pid == 0) {
            execl(DOORLISTEN, DOORLISTEN, c[0], c[1], c[2], static_cast<char *>(nullptr));
            _exit(126);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

}  // namespace
