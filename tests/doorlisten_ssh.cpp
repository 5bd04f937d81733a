// SSH callers with Debian's OpenSSH client in tmux: the demo door driven
// with keys, a field and a menu, and a hang-up; the terminal type and
// window size the door sees; open and file-based logins (password and
// key), a wrong password refused three times without reaching a door; the
// host key kept; the listener serving on through garbage and half-open
// connections.
#include <gtest/gtest.h>

#include "doorserver.h"
#include "rexx.h"

#include <crypt.h>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(SSH_PATH) || !defined(SSHKEYGEN_PATH) || !defined(REGINA_PATH) || !defined(DOORSCRIPT)
#error "SSH_PATH, SSHKEYGEN_PATH, REGINA_PATH and DOORSCRIPT must be given"
#endif

namespace {

// The pane for an ssh client: 100 x 30, and the client's exit status shown
// when it ends.
struct pane : tmuxpane {
    pane()
    {
        cols = 100;
        rows = 30;
    }
    void start(const std::string &command) { tmuxpane::start(command + "; echo SSH-EXIT $?"); }
};

struct sshserver {
    tempdir state;
    doorserver s;
    unsigned port = 0;
    std::string fingerprint;
};

// Starts doorlisten for SSH only; the door command after --.
void startssh(sshserver &x, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--ssh-port", "0", "--state-dir", x.state.at("state")});
    x.s = startserver(args);
    waitlog(x.s, "SSH host key SHA256:", 8000);
    waitlog(x.s, "\n", 2000, x.s.out.find("SSH host key"));
    size_t at = x.s.out.find("Listening for SSH on ");
    if (at != std::string::npos)
        x.port = static_cast<unsigned>(atoi(x.s.out.c_str() + x.s.out.find(':', at) + 1));
    size_t fp = x.s.out.find("SSH host key ");
    if (fp != std::string::npos)
        x.fingerprint = x.s.out.substr(fp + 13, x.s.out.find('\n', fp) - fp - 13);
}

// The client's command line; extra options before the destination.
std::string sshcommand(unsigned port, const std::string &user, const std::string &extra = "")
{
    return std::string(SSH_PATH) + " -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null" +
           " -o LogLevel=ERROR -o NumberOfPasswordPrompts=3 -p " + std::to_string(port) + " " + extra + " " + user +
           "@127.0.0.1";
}

std::string demodoor() { return "exec env " + rexxenvwords() + " \"$0\" \"$1\" \"$2\""; }

TEST(DoorSsh, TheDemoDoorOverSshAndAHangUp)
{
    sshserver x;
    startssh(x, {"-1", "--", "sh", "-c", demodoor(), REGINA_PATH, DOORSCRIPT, "{fd}"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    pane p;
    p.start(sshcommand(x.port, "guest"));
    std::string seen;
    ASSERT_TRUE(p.waitfor("Hello, Guest.", seen)) << seen;
    EXPECT_NE(seen.find("\u2554\u2550\u2550"), std::string::npos) << seen;   // UTF-8 frames
    p.keys("Right");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("Name:", seen)) << seen;
    p.text("Annx");
    p.keys("BSpace");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("Hello, Ann.", seen)) << seen;
    p.keys("Left");
    p.keys("Enter");
    ASSERT_TRUE(p.waitfor("GAMES.ZIP", seen)) << seen;
    p.keys("Escape");
    ASSERT_TRUE(p.waitfor("No file chosen.", seen)) << seen;
    // The caller hangs up (the client is killed): the door hears it at once
    // and ends through USER GONE with status 0.
    p.keys("Enter");   // opens the file menu again; the client's escape then cuts the line
    p.text("~.");
    ASSERT_TRUE(p.waitfor("SSH-EXIT", seen)) << seen;
    EXPECT_EQ(serverexit(x.s, 10000), 0);
    // The caller's line: node, address, transport, user, door, terminal, charset, seconds, why.
    EXPECT_NE(x.s.out.find(" node 1 127.0.0.1:"), std::string::npos) << x.s.out;
    EXPECT_NE(x.s.out.find(" ssh guest door "), std::string::npos) << x.s.out;
    EXPECT_NE(x.s.out.find("s hangup\n"), std::string::npos) << x.s.out;
}

TEST(DoorSsh, TheDoorSeesUserTerminalAndWindowAndItsStatusComesBack)
{
    sshserver x;
    tempdir drop;
    startssh(x, {"-1", "--dropdir", drop.path, "--", "sh", "-c",
                 "printf '[%s %s %s %s %s %s]\\r\\n' \"$1\" \"$2\" \"$3\" \"$(sed -n 6p \"$4\" | tr -d '\\r')\""
                 " \"$COLUMNS\" \"$LINES\" >&$0;"
                 " head -c 1 <&$0 >/dev/null; exit 6",
                 "{fd}", "{user}", "{cols}", "{rows}", "{dropfile}"});
    pane p;
    p.start(sshcommand(x.port, "carol"));
    std::string seen;
    ASSERT_TRUE(p.waitfor("[carol 100 30 carol 100 30]", seen)) << seen << x.s.out;
    p.resize(90, 20);
    p.text("k");
    ASSERT_TRUE(p.waitfor("SSH-EXIT 6", seen)) << seen;   // the door's status, through ssh
    EXPECT_EQ(serverexit(x.s), 6);
    EXPECT_NE(x.s.out.find(" tmux-256color utf8 "), std::string::npos) << x.s.out;
}

TEST(DoorSsh, FileLoginsPasswordAndKeyAndThreeWrongPasswords)
{
    sshserver x;
    tempdir keys;
    int status;
    runproc({SSHKEYGEN_PATH, "-q", "-t", "ed25519", "-N", "", "-f", keys.at("id")}, spawnopts(), &status);
    std::string pub = readfile(keys.at("id.pub"));
    ASSERT_EQ(pub.compare(0, 12, "ssh-ed25519 "), 0) << pub;
    crypt_data cd = {};
    std::string hash = crypt_r("sesame", "$6$saltsaltsalt$", &cd);
    tempfile users("# callers\ndave:" + hash + "\nerin:" + pub);
    tempfile askpass("#!/bin/sh\necho \"$PW\"\n");
    chmod(askpass.path.c_str(), 0700);
    tempfile marker("");
    unlink(marker.path.c_str());
    startssh(x, {"--ssh-auth", "file:" + users.path, "--", "sh", "-c",
                 "echo in >>\"$1\"; printf 'Welcome %s\\r\\n' \"$2\" >&$0; head -c 1 <&$0 >/dev/null", "{fd}",
                 marker.path, "{user}"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    std::string askenv = "SSH_ASKPASS=" + askpass.path + " SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ";
    std::string nokeys = "-o PubkeyAuthentication=no -o PreferredAuthentications=password";
    {
        pane p;
        p.start(askenv + "PW=wrong " + sshcommand(x.port, "dave", nokeys));
        std::string seen;
        ASSERT_TRUE(p.waitfor("SSH-EXIT", seen)) << seen;
        EXPECT_NE(seen.find("Permission denied"), std::string::npos) << seen;
        EXPECT_EQ(readfile(marker.path), "");   // no door for a failed login
    }
    {
        pane p;
        p.start(askenv + "PW=sesame " + sshcommand(x.port, "dave", nokeys));
        std::string seen;
        ASSERT_TRUE(p.waitfor("Welcome dave", seen)) << seen;
        p.text("q");
        ASSERT_TRUE(p.waitfor("SSH-EXIT", seen)) << seen;
    }
    {
        pane p;
        p.start(sshcommand(x.port, "erin", "-i " + keys.at("id") + " -o PreferredAuthentications=publickey"));
        std::string seen;
        ASSERT_TRUE(p.waitfor("Welcome erin", seen)) << seen;
        p.text("q");
        ASSERT_TRUE(p.waitfor("SSH-EXIT", seen)) << seen;
    }
    EXPECT_EQ(readfile(marker.path), "in\nin\n");
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s), 0);
    EXPECT_NE(x.s.out.find(" ssh dave "), std::string::npos) << x.s.out;
    EXPECT_NE(x.s.out.find(" ssh dave - - - 0s refused: authentication failed"), std::string::npos) << x.s.out;
}

TEST(DoorSsh, TheHostKeyIsMadeOnceAndKept)
{
    sshserver x;
    startssh(x, {"--", "true"});
    ASSERT_EQ(x.fingerprint.compare(0, 7, "SHA256:"), 0) << x.s.out;
    struct stat dir, key;
    ASSERT_EQ(stat(x.state.at("state").c_str(), &dir), 0);
    ASSERT_EQ(stat(x.state.at("state/ssh_host_ed25519_key").c_str(), &key), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s), 0);
    std::string first = x.fingerprint;
    x.s = startserver({"--ssh-port", "0", "--state-dir", x.state.at("state"), "--", "true"});
    waitlog(x.s, "SSH host key " + first, 8000);
    EXPECT_NE(x.s.out.find("SSH host key " + first), std::string::npos) << x.s.out;
}

TEST(DoorSsh, GarbageAndHalfOpenCallersHoldUpNoOne)
{
    sshserver x;
    startssh(x, {"-n", "8", "--", "sh", "-c", "printf 'served\\r\\n' >&$0; head -c 1 <&$0 >/dev/null", "{fd}"});
    std::vector<ownedfd> bad;
    for (int i = 0; i < 3; i++)
        bad.push_back(connectto(x.port));   // say nothing
    ownedfd noise = connectto(x.port);
    std::string junk;
    for (int i = 0; i < 4096; i++)
        junk += static_cast<char>((i * 7919) & 0xff);
    sendbytes(noise, junk);
    ownedfd liar = connectto(x.port);
    sendbytes(liar, "SSH-2.0-x\r\n" + junk);
    pane p;
    p.start(sshcommand(x.port, "frank"));
    std::string seen;
    ASSERT_TRUE(p.waitfor("served", seen)) << seen << x.s.out;
    p.text("q");
    ASSERT_TRUE(p.waitfor("SSH-EXIT", seen)) << seen;
    // The garbage callers were turned away; the silent ones hold a node
    // each until the 30 s login grace ends.
    EXPECT_TRUE(hangsup(noise, 5000));
    EXPECT_TRUE(hangsup(liar, 5000));
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s), 0);
}

}   // namespace
