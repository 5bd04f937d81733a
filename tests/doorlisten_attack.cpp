// doorlisten under attack, end to end: callers that flood, stop reading or
// guess passwords, with small clients of our own over loopback and the
// OpenSSH client. The memory of a session under a flood is read from /proc;
// every case ends within a stated time.
#include <gtest/gtest.h>

#include "doorserver.h"
#include "hexbytes.h"
#include "session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(SSH_PATH)
#error "SSH_PATH must be given"
#endif

namespace {

#define S(lit) std::string(lit, sizeof(lit) - 1)

// What a session may grow by under any flood: its bounds (64 KiB of keys,
// 256 KiB of output, each passed by one read) and libssh's window (1.3 MB),
// with room for the allocator.
const long GROWTHMAX_KIB = 16 * 1024;

long long msnow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// doorlisten with a small allocator quarantine under AddressSanitizer, so
// that the memory read from /proc is the program's, not the checker's.
spawnopts leanopts()
{
    spawnopts o;
    const char *asan = getenv("ASAN_OPTIONS");
    o.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1"}};
    return o;
}

doorserver startlean(const std::vector<std::string> &args) { return startserver(args, leanopts()); }

// A caller who floods a door that reads nothing (keys), or floods telnet
// requests and reads nothing (answers): the session stops reading it, and
// grows by no more than its bounds.
TEST(DoorAttack, FloodsAreHeldAtTheBounds)
{
    for (const floodkind &k : FLOODS) {
        SCOPED_TRACE(k.name);
        floodfigures f = floodsession(k, 20000, leanopts());
        ASSERT_GT(f.startkib, 0);
        EXPECT_LT(f.peakkib - f.startkib, GROWTHMAX_KIB) << f.sent << " bytes sent";
        EXPECT_GT(f.sent, SESSION_INMAX);   // the flood went past the bound
        EXPECT_LT(f.sent, 64u << 20);       // the caller was made to wait
        EXPECT_EQ(f.exitcode, 0);
    }
}

// A telnet caller that reads nothing while its door floods is still hung
// up at the time limit; one who sends NOP every 20 s is still idle.
TEST(DoorAttack, LimitsFireWhateverTheCallerAndTheDoorDo)
{
    doorserver limited =
        startserver({"-1", "--raw", "--time-limit", "1", "--", "sh", "-c", "exec cat /dev/zero >&$0", "{fd}"});
    doorserver idle = startserver({"-1", "--idle", "1", "--", "sh", "-c", "exec cat <&$0 >/dev/null", "{fd}"});
    ASSERT_NE(limited.port, 0u);
    ASSERT_NE(idle.port, 0u);
    long long start = msnow();
    ownedfd deaf = connectto(limited.port);
    ownedfd nop = connectto(idle.port);
    for (long long at : {20000, 40000}) {
        readsome(nop, 1u << 20, static_cast<int>(start + at - msnow()));
        sendbytes(nop, S("\xff\xf1"));   // IAC NOP
    }
    std::string told = readsome(nop, 1u << 20, static_cast<int>(start + 75000 - msnow()));
    EXPECT_NE(told.find("\r\nIdle time limit reached.\r\n"), std::string::npos) << hexbytes(told.substr(0, 64));
    EXPECT_EQ(serverexit(idle, 5000), 0);
    // The deaf caller's session has ended, its line closed, though it read
    // nothing and the door never stopped writing.
    EXPECT_TRUE(waitlog(limited, " node 1 ", static_cast<int>(start + 75000 - msnow()))) << limited.out;
    EXPECT_TRUE(hangsup(deaf, 10000));
    EXPECT_NE(serverexit(limited, 5000), -1);
}

std::string sshcommand(unsigned port, const std::string &user)
{
    return std::string(SSH_PATH) + " -tt -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null" +
           " -o LogLevel=ERROR -p " + std::to_string(port) + " " + user + "@127.0.0.1";
}

struct sshserver {
    tempdir state;
    doorserver s;
    unsigned port = 0;
};

void startssh(sshserver &x, std::vector<std::string> args)
{
    args.insert(args.begin(), {"--ssh-port", "0", "--state-dir", x.state.at("state")});
    x.s = startlean(args);
    waitlog(x.s, "SSH host key SHA256:", 8000);
    size_t at = x.s.out.find("Listening for SSH on ");
    if (at != std::string::npos)
        x.port = static_cast<unsigned>(atoi(x.s.out.c_str() + x.s.out.find(':', at) + 1));
}

// The OpenSSH client pasting without end into a door that reads nothing:
// the session holds no more than its bound and libssh's window.
TEST(DoorAttack, AnSshPasteIsHeldAtTheBound)
{
    sshserver x;
    startssh(x, {"-1", "--", "sh", "-c", "printf 'in\\r\\n' >&$0; exec sleep 600", "{fd}"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    std::string line = sshcommand(x.port, "paster");
    proc client = spawn({"/bin/sh", "-c", "exec " + line});
    std::string seen;
    ASSERT_TRUE(readuntil(client.out, seen, "in", 15000)) << seen;
    int pid = onesession(x.s);
    ASSERT_GT(pid, 0);
    long before = vmkib(pid, "VmRSS");
    size_t sent = flood(client.keys, "paste ", 20000);
    long peak = vmkib(pid, "VmHWM");
    EXPECT_LT(peak - before, GROWTHMAX_KIB) << sent << " bytes sent";
    EXPECT_GT(sent, 1u << 20);   // past the bound, into the window libssh gave
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s, 12000), 0);
}

// SIGTERM with callers who read nothing while their doors flood, one of
// them an OpenSSH client stopped with SIGSTOP: every one is gone, and the
// server with them, within 10 s.
TEST(DoorAttack, StopEndsCallersWhoDoNotRead)
{
    sshserver x;
    startssh(x, {"--", "sh", "-c", "exec cat /dev/zero >&$0", "{fd}"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    ASSERT_NE(x.s.port, 0u) << x.s.out;   // telnet too
    ownedfd deaf = connectto(x.s.port);
    proc client = spawn({"/bin/sh", "-c", "exec " + sshcommand(x.port, "stopped") + " >/dev/null"});
    ASSERT_TRUE(waituntil([&] { return sessionsof(x.s.p.pid).size() == 2; }, 15000));
    sendsignal(client, SIGSTOP);
    ASSERT_TRUE(waitstate(client.pid, 'T'));
    long long start = msnow();
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s, 15000), 0) << x.s.out;
    EXPECT_LT(msnow() - start, 10000);
    sendsignal(client, SIGCONT);
}

// A guesser pays 2 s for each wrong password and is logged with the name
// it tried; the third ends the connection. A client's banner with escape
// sequences reaches the log without them.
TEST(DoorAttack, GuessesCostTimeAndTheLogStaysClean)
{
    sshserver x;
    tempfile users("dave:$6$saltsaltsalt$notahashofanything\n");
    tempfile askpass("#!/bin/sh\necho wrong\n");
    chmod(askpass.path.c_str(), 0700);
    startssh(x, {"--ssh-auth", "file:" + users.path, "--", "true"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    long long start = msnow();
    int status;
    spawnopts o;
    o.env = {{"SSH_ASKPASS", askpass.path}, {"SSH_ASKPASS_REQUIRE", "force"}, {"DISPLAY", ":0"}};
    std::string said = runproc({SSH_PATH, "-tt", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
                                "NumberOfPasswordPrompts=3", "-p", std::to_string(x.port), "dave@127.0.0.1"},
                               o, &status);
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
    EXPECT_GE(msnow() - start, 4000);   // two waits of 2 s between three guesses
    ownedfd hostile = connectto(x.port);
    sendbytes(hostile, S("SSH-2.0-\x1b[2J\x1b]0;owned\x07\r\nnot a packet\r\n"));
    EXPECT_TRUE(hangsup(hostile, 10000));
    EXPECT_TRUE(waitlog(x.s, "refused: authentication failed"));
    EXPECT_TRUE(waitlog(x.s, "refused: key exchange")) << x.s.out;
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s), 0);
    size_t wrong = 0;
    for (size_t at = 0; (at = x.s.out.find("ssh wrong password for dave", at)) != std::string::npos; at++)
        wrong++;
    EXPECT_EQ(wrong, 3u) << x.s.out;
    EXPECT_EQ(x.s.out.find('\x1b'), std::string::npos) << hexbytes(x.s.out);
    EXPECT_EQ(x.s.out.find('\x07'), std::string::npos) << hexbytes(x.s.out);
}

}   // namespace

namespace {

// What a door leaves running ends with the call, though it ignores SIGHUP;
// a drop folder or drop file planted as a link is not followed.
TEST(DoorAttack, DoorsLeaveNothingBehindAndPlantedLinksAreNotFollowed)
{
    tempfile pidfile("");
    doorserver s = startserver({"-1", "--raw", "--", "sh", "-c",
                                "(trap '' HUP; exec sleep 600) & echo $! >\"$1\"; exit 3", "{fd}", pidfile.path});
    ownedfd fd = connectto(s.port);
    EXPECT_TRUE(hangsup(fd, 5000));
    EXPECT_EQ(serverexit(s), 3);
    int left = atoi(readfile(pidfile.path).c_str());
    ASSERT_GT(left, 0);
    EXPECT_TRUE(waituntil([&] { return kill(left, 0) != 0; }, 1000)) << "pid " << left;

    // Each plant as node 1's folder or file, under a drop folder of its own.
    struct plant {
        const char *name;
        bool folder;   // the node's folder is the link, else the file in it
    };
    for (const plant &p : {plant{"the node's folder a link", true}, plant{"the drop file a link", false}}) {
        SCOPED_TRACE(p.name);
        tempdir drop, elsewhere;
        writefile(elsewhere.at("victim"), "untouched");
        if (p.folder) {
            ASSERT_EQ(symlink(elsewhere.path.c_str(), drop.at("node1").c_str()), 0);
        } else {
            makedir(drop.at("node1"));
            chmod(drop.at("node1").c_str(), 0700);
            ASSERT_EQ(symlink(elsewhere.at("victim").c_str(), drop.at("node1/DOOR32.SYS").c_str()), 0);
        }
        doorserver d = startserver({"-1", "--raw", "--dropdir", drop.path, "--", "sh", "-c",
                                    "printf 'door ran\\r\\n' >&$0", "{fd}", "{dropfile}"});
        ownedfd a = connectto(d.port);
        EXPECT_TRUE(hangsup(a, 5000));
        EXPECT_EQ(serverexit(d), 0);   // the door ran, without a drop file
        EXPECT_EQ(readfile(elsewhere.at("victim")), "untouched");
        EXPECT_NE(access(elsewhere.at("DOOR32.SYS").c_str(), F_OK), 0);
        EXPECT_NE(d.out.find(p.folder ? "node1:" : "node1/DOOR32.SYS:"), std::string::npos) << d.out;
    }
}

}   // namespace

namespace {

// Started as root with --user, doorlisten reads the host key and binds,
// then runs as that user: its doors cannot read the key, which stays
// root's.
TEST(DoorAttack, DoorsNeverReadTheHostKey)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, as the service starts it";
    tempdir state;
    std::string key = state.at("state/ssh_host_ed25519_key");
    doorserver s = startserver({"-1", "--raw", "--ssh-port", "0", "--state-dir", state.at("state"), "--user", "nobody",
                                "--", "sh", "-c", "id -u >&$0; cat \"$1\" >&$0 2>&1; echo end >&$0", "{fd}", key});
    ASSERT_NE(s.port, 0u) << s.out;
    ownedfd fd = connectto(s.port);
    std::string said = readsome(fd, 4096, 5000);
    EXPECT_EQ(said.compare(0, 6, "65534\n"), 0) << said;
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
    EXPECT_EQ(said.find("PRIVATE KEY"), std::string::npos) << said;
    EXPECT_EQ(serverexit(s), 0);
    struct stat st;
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}   // namespace

namespace {

// Callers refused for lack of a node are counted: one line at once, then at
// most one a minute, never one per caller.
TEST(DoorAttack, RefusalsAreCountedNotLoggedOneByOne)
{
    doorserver s =
        startserver({"-n", "1", "--raw", "--", "sh", "-c", "printf 'in\\r\\n' >&$0; exec sleep 600", "{fd}"});
    ownedfd holder = connectto(s.port);
    ASSERT_EQ(readsome(holder, 4, 3000), "in\r\n");
    sendbytes(holder, "x");   // a caller who spoke keeps the node
    for (int i = 0; i < 200; i++) {
        ownedfd busy = connectto(s.port);
        EXPECT_TRUE(hangsup(busy, 3000));
    }
    EXPECT_TRUE(waitlog(s, "1 callers refused: busy\n"));
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
    // The rest of the minute, counted, when the server stops.
    EXPECT_NE(s.out.find(" 199 callers refused: busy\n"), std::string::npos) << s.out;
    size_t lines = 0;
    for (size_t at = 0; (at = s.out.find("callers refused", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 2u) << s.out;
}

}   // namespace

namespace {

// One address holds at most --per-address calls at once; one more is hung
// up at once (and counted), and can call again when one of its calls ends.
TEST(DoorAttack, OneAddressHoldsAtMostItsShare)
{
    doorserver s = startserver({"-n", "8", "--per-address", "2", "--raw", "--", "sh", "-c",
                                "printf 'in\\r\\n' >&$0; exec cat <&$0 >/dev/null", "{fd}"});
    ownedfd a = connectto(s.port), b = connectto(s.port);
    ASSERT_EQ(readsome(a, 4, 3000), "in\r\n");
    ASSERT_EQ(readsome(b, 4, 3000), "in\r\n");
    ownedfd c = connectto(s.port);
    EXPECT_EQ(readsome(c, 100, 3000), "");   // hung up with nothing said
    EXPECT_TRUE(hangsup(c, 1000));
    EXPECT_TRUE(waitlog(s, "1 callers refused: per address\n")) << s.out;
    a.close();
    ASSERT_TRUE(waituntil([&] { return sessionsof(s.p.pid).size() == 1; }));
    ownedfd d = connectto(s.port);
    EXPECT_EQ(readsome(d, 4, 3000), "in\r\n");
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
}

}   // namespace

namespace {

// Telnet connections that have sent nothing cannot keep a caller who has
// out: one that speaks takes the node of a silent one, which is hung up at
// once and logged; a silent one beyond the nodes hears they are busy; and
// silence past the first-byte grace ends a call with a log line.
TEST(DoorAttack, SilentTelnetConnectionsGiveWayToCallersWhoSpeak)
{
    doorserver s = startserver({"-n", "2", "--login-grace", "6", "--", "sh", "-c",
                                "printf 'in\\r\\n' >&$0; exec cat <&$0 >/dev/null", "{fd}"});
    ASSERT_NE(s.port, 0u) << s.out;
    // Telnet offers come first; the door's line once the negotiation is over.
    auto door = [](int fd) {
        std::string seen;
        return readuntil(fd, seen, "in\r\n", 4000);
    };
    ownedfd silent1 = connectto(s.port), silent2 = connectto(s.port);
    ASSERT_TRUE(door(silent1));
    ASSERT_TRUE(door(silent2));

    ownedfd honest = connectto(s.port);
    sendbytes(honest, S("\xff\xfc\x18"));   // WONT TTYPE
    EXPECT_TRUE(door(honest)) << s.out;
    EXPECT_TRUE(waitlog(s, "refused: silent, its node went to a caller")) << s.out;
    EXPECT_TRUE(hangsup(silent1, 3000) || hangsup(silent2, 100));

    // One node left with a silent caller, one with a caller who spoke:
    // another silent one finds none for it.
    ownedfd late = connectto(s.port);
    std::string busy;
    EXPECT_TRUE(readuntil(late, busy, "All nodes are busy, please call again later.\r\n", 4000)) << busy;
    EXPECT_TRUE(hangsup(late, 3000));

    // The silent caller still on a node is gone at the grace, with its line;
    // the one who spoke stays.
    size_t from = s.out.size();
    EXPECT_TRUE(waitlog(s, "refused: first-byte grace time over", 8000, from)) << s.out;
    sendbytes(honest, "x");
    EXPECT_FALSE(hangsup(honest, 300));
    sendsignal(s.p, SIGTERM);
    EXPECT_EQ(serverexit(s), 0);
    EXPECT_NE(s.out.find("1 callers refused: busy"), std::string::npos) << s.out;
}

// SSH connections hold no node until they have logged in, and at most
// --max-startups of them wait at once: a new one takes the place of the
// oldest that has sent nothing (else the oldest), so an OpenSSH client gets
// in past any number of silent connections. A caller who logs in beyond
// the nodes hears they are busy.
TEST(DoorAttack, ConnectionsNotLoggedInHoldNoNode)
{
    sshserver x;
    startssh(x, {"-n", "1", "--max-startups", "3", "--per-address", "100", "--", "sh", "-c",
                 "printf 'in\\r\\n' >&$0; exec cat <&$0 >/dev/null", "{fd}"});
    ASSERT_NE(x.port, 0u) << x.s.out;
    ownedfd talker = connectto(x.port);
    sendbytes(talker, "SSH-2.0-talker\r\n");   // spoke, then says no more
    std::string banner;
    ASSERT_TRUE(readuntil(talker, banner, "SSH-2.0-", 8000));   // the server's: the listener has heard
    std::vector<ownedfd> silent;
    for (int i = 0; i < 6; i++)
        silent.push_back(connectto(x.port));
    // Three places: the talker and the two newest silent ones; the older
    // silent ones had to go, the talker did not.
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(hangsup(silent[i], 3000)) << i;
    EXPECT_FALSE(hangsup(talker, 300));
    EXPECT_EQ(sessionsof(x.s.p.pid).size(), 3u);

    // A real client still gets in, and its node is the only one.
    proc first = spawn({"/bin/sh", "-c", "exec " + sshcommand(x.port, "first")});
    std::string seen;
    ASSERT_TRUE(readuntil(first.out, seen, "in", 15000)) << seen << x.s.out;
    proc second = spawn({"/bin/sh", "-c", "exec " + sshcommand(x.port, "second")});
    std::string busy;
    EXPECT_TRUE(readuntil(second.out, busy, "All nodes are busy, please call again later.", 15000)) << busy;
    sendsignal(x.s.p, SIGTERM);
    EXPECT_EQ(serverexit(x.s, 12000), 0);
    EXPECT_NE(x.s.out.find("callers dropped: max startups"), std::string::npos) << x.s.out;
    EXPECT_NE(x.s.out.find("1 callers refused: busy"), std::string::npos) << x.s.out;
}

}   // namespace
