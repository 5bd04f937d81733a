// End-to-end tests: the real server process on a fixture filebase, real
// client processes as its sessions, with shortened periods.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "fbwriter.h"
#include "files.h"
#include "proc.h"

namespace {

const std::string mirovanepath = MIROVANE_PATH;
const std::string clientpath = CLIENT_PATH;

// Three areas: two files, none, one file. Blobs with quotes, control and
// high bytes, a zero byte inside and at the end, and empty ones.
filebase fixture()
{
    fbarea a1{1, 2, 0xff, {"General", "", std::string("a\0b", 3), "\"q\"\\", "", "", "", "", "9"}, {}};
    a1.files.push_back({10, 20, 30, 0xff, {"one.zip", std::string("x\x01\xb3", 3), std::string("desc\0", 5)}});
    a1.files.push_back({11, 21, 31, 0x01, {"two.zip", "", ""}});
    fbarea a2{3, 4, 0x40, {"Empty", "", "", "", "", "", "", "", ""}, {}};
    fbarea a3{5, 6, 0x81, {"Last", "", "", "", "", "", "", "", ""}, {}};
    a3.files.push_back({12, 22, 32, 0x20, {"three.zip", "", "z"}});
    filebase fb;
    fb.areas = {a1, a2, a3};
    return fb;
}

// What the client's text dump must read: the description of the filebase,
// with the file flag bits that the image does not carry (5 to 7) cleared.
std::string described(filebase fb)
{
    uint32_t nodes = 0;
    for (fbarea &a : fb.areas) {
        nodes += a.files.empty() ? 0 : (uint32_t)a.files.size() + 1;
        for (fbfile &f : a.files)
            f.flags &= 0x1f;
    }
    return "# areacount " + std::to_string(fb.areas.size()) + " nodecount " + std::to_string(nodes) + "\n" +
           fbdescribe(fb);
}

void writefb(const std::string &base, const filebase &fb)
{
    std::string err;
    ASSERT_EQ(0, fbwrite(fb, base, &err)) << err;
}

const char *const fixturejson =
    "{\"areacount\":3,\"nodecount\":5,\"areas\":["
    "{\"word1\":1,\"word2\":2,\"filecount\":2,\"flagword\":1,\"flags\":478,\"blobs\":"
    "[\"General\",null,\"a\\u0000b\",\"\\\"q\\\"\\\\\",null,null,null,null,\"9\"],\"files\":["
    "{\"value1\":10,\"value2\":20,\"value3\":30,\"flags\":218,\"blobs\":[\"one.zip\",\"x\\u0001\\u00b3\",\"desc\\u0000\"]},"
    "{\"value1\":11,\"value2\":21,\"value3\":31,\"flags\":2,\"blobs\":[\"two.zip\",null,null]}]},"
    "{\"word1\":3,\"word2\":4,\"filecount\":0,\"flagword\":1,\"flags\":0,\"blobs\":"
    "[\"Empty\",null,null,null,null,null,null,null,null],\"files\":[]},"
    "{\"word1\":5,\"word2\":6,\"filecount\":1,\"flagword\":0,\"flags\":258,\"blobs\":"
    "[\"Last\",null,null,null,null,null,null,null,null],\"files\":["
    "{\"value1\":12,\"value2\":22,\"value3\":32,\"flags\":0,\"blobs\":[\"three.zip\",null,\"z\"]}]}]}\n";

const std::string started = "\xD5\xCD"
                            "SharedMem Server started";
const std::string ended = "\xD4\xCD"
                          "SharedMem Server ended";
const std::string updating = "\xB3"
                             " Mirovane: updating SharedMem";
const std::string couldnotread = "* Error: Mirovane could not read Filebase";
const std::string serving = "Press ESC to end Mirovane";   // then "\n", or "\r\n" on a pty
const std::string waitingtext = "\rWaiting for processes to release Shared-Mem";

// The 24-character time text "Thu Dec 05 14:03:27 1996".
bool istimetext(const std::string &t)
{
    static const char shape[] = "Aaa Aaa 99 99:99:99 9999";
    if (t.size() != sizeof shape - 1)
        return false;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i], k = shape[i];
        bool ok = k == 'A'   ? isupper((unsigned char)c)
                  : k == 'a' ? islower((unsigned char)c)
                  : k == '9' ? isdigit((unsigned char)c)
                             : c == k;
        if (!ok)
            return false;
    }
    return true;
}

// The messages of the log, each line checked for its form: the time text,
// " Port xx :", the message, a line end.
std::vector<std::string> loglines(const std::string &log)
{
    std::vector<std::string> msgs;
    size_t at = 0;
    while (at < log.size()) {
        size_t nl = log.find('\n', at);
        std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (nl == std::string::npos || line.size() < 34 || !istimetext(line.substr(0, 24)) ||
            line.compare(24, 10, " Port xx :") != 0) {
            msgs.push_back("UNPARSED: " + log.substr(at));
            break;
        }
        msgs.push_back(line.substr(34));
        at = nl + 1;
    }
    return msgs;
}

struct ServerTest : ::testing::Test {
    tempdir home;
    std::string dir = home.path, shmname;
    spawnopts opts;

    void SetUp() override
    {
        opts.cwd = dir;
        const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("/mirovane-e2e-") + std::to_string(getpid()) + "-" + t->name();
        for (char &c : name)
            if (c == '/' && &c != &name[0])
                c = '.';
        shmname = name;
        opts.env = {{"MIROVANE_SHM_NAME", name}, {"MIROVANE_TEST_PERIODS", "100,200,5"}};
    }

    void TearDown() override
    {
        removeshm(shmname);
        removeshm(shmname + "~new");   // a switch cut short by a failed assertion
    }

    proc server(std::vector<std::string> args = {}, bool pty = false)
    {
        args.insert(args.begin(), mirovanepath);
        spawnopts o = opts;
        o.console = pty ? PTY : PIPES;
        return spawn(args, o);
    }

    std::string client(std::vector<std::string> args, int *status)
    {
        args.insert(args.begin(), clientpath);
        return runproc(args, opts, status);
    }

    proc clientbg(std::vector<std::string> args)
    {
        args.insert(args.begin(), clientpath);
        return spawn(args, opts);
    }

    std::vector<std::string> log() { return loglines(readfile(dir + "/Vizere.log")); }
};

// The size the server reports after a load, from its console text.
long providedsize(const std::string &out, size_t from = 0)
{
    size_t at = out.find("Providing SharedMem Filebase of ", from);
    return at == std::string::npos ? -1 : atol(out.c_str() + at + 32);
}

long objectsize(const std::string &status)
{
    size_t at = status.find(" size ");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}

TEST_F(ServerTest, ServesFixtureThatClientsReadUntilEscThroughPipe)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    EXPECT_EQ(0u, out.find("Mirovane, Shared Memory Server for Drovak 1.1 beta/6 started.\n"));
    EXPECT_NE(std::string::npos, out.find(" Reading Filebase: filebase\nProviding SharedMem Filebase of "));
    long dat = (long)readfile(dir + "/filebase.DAT").size(), dmp = (long)readfile(dir + "/filebase.DMP").size();
    long alloc = 5 * dat + dmp + 280;
    long committed = providedsize(out);
    EXPECT_EQ(0, committed % 4096);
    EXPECT_GT(committed, 0);
    EXPECT_LE(committed, (alloc + 4095) / 4096 * 4096);

    int st;
    std::string status = client({"status"}, &st);
    EXPECT_TRUE(exitedwith(st, 0)) << status;
    EXPECT_EQ(alloc, objectsize(status)) << status;
    EXPECT_NE(std::string::npos, status.find(" page 4096 loading 0 reloadreq 0 numprocs 0 areacount 3 nodecount 5"))
        << "the default /dev/shm gives no huge pages: " << status;
    EXPECT_EQ("image sound: 3 areas, 5 nodes\n", client({"check"}, &st));
    EXPECT_TRUE(exitedwith(st, 0));
    EXPECT_EQ(described(fixture()), client({"dump"}, &st));
    EXPECT_TRUE(exitedwith(st, 0));
    EXPECT_EQ(fixturejson, client({"json"}, &st));
    EXPECT_TRUE(exitedwith(st, 0));

    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, ended}), log());
}

TEST_F(ServerTest, BundledSampleServedAsItsDescriptionSays)
{
    filebase fb;
    std::string err;
    ASSERT_EQ(0, fbparse(readfile(SAMPLEDIR "/filebase.txt"), &fb, &err)) << err;
    proc s = server({"FILEBASE=" SAMPLEDIR "/filebase"});
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    int st;
    EXPECT_EQ(described(fb), client({"dump"}, &st));
    EXPECT_TRUE(exitedwith(st, 0));
    std::string check = client({"check"}, &st);
    EXPECT_TRUE(exitedwith(st, 0)) << check;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
}

TEST_F(ServerTest, TerminalKeysOneAPeriodEscEndsAndModesComeBack)
{
    // The console's terminal as the controlling one, and as one that a
    // program hands over only as the standard descriptors.
    static const bool notcontrolling[] = {false, true};
    writefb(dir + "/filebase", fixture());
    for (bool nc : notcontrolling) {
        SCOPED_TRACE(nc ? "not the controlling terminal" : "controlling terminal");
        removefile(dir + "/Vizere.log");
        spawnopts o = opts;
        o.console = nc ? PTY_NOTCONTROLLING : PTY;
        proc s = spawn({mirovanepath}, o);
        std::string out;
        ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
        EXPECT_FALSE(cooked(s.slave)) << "keys must be read singly and without echo";
        // An arrow key is one key and not ESC; typed keys are not echoed.
        sendbytes(s.keys, "\x1b[Aq");
        size_t mark = out.size();
        readfor(s.out, out, 600);
        EXPECT_TRUE(running(s));
        EXPECT_EQ(std::string::npos, out.find('q', mark));
        sendbytes(s.keys, "\x1b");
        EXPECT_TRUE(exitedwith(waitproc(s), 0));
        EXPECT_TRUE(cooked(s.slave)) << "terminal modes not restored after ESC";
        EXPECT_EQ((std::vector<std::string>{started, ended}), log());
    }
}

// Started with standard descriptors closed (as some service starters do):
// the shared object must not take one of their numbers, where console texts
// would be written into the image and the image would be read as keys.
TEST_F(ServerTest, ClosedStandardDescriptorsNeverReachTheImage)
{
    static const char *const redirections[] = {">&-", "<&-", "<&- >&- 2>&-"};
    // 27 areas: the header's areacount starts with the byte 27, ESC as a key.
    filebase fb = fixture();
    while (fb.areas.size() < 27)
        fb.areas.push_back(fb.areas[1]);
    writefb(dir + "/filebase", fb);
    spawnopts o = opts;
    o.env.push_back({"MIROVANE_TEST_PERIODS", "2,200,5"});
    for (const char *r : redirections) {
        SCOPED_TRACE(r);
        removefile(dir + "/Vizere.log");
        proc s = spawn({"/bin/sh", "-c", std::string("exec \"$0\" ") + r, mirovanepath}, o);
        int st;
        std::string check = runproc({clientpath, "--wait", "10", "check"}, o, &st);
        EXPECT_TRUE(exitedwith(st, 0)) << check;
        EXPECT_EQ("image sound: 27 areas, 5 nodes\n", check);
        // A few hundred key checks, reading any console output meanwhile
        // (readfor returns at once when there is none).
        std::string out;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
             std::chrono::steady_clock::now() < until;) {
            readfor(s.out, out, 100);
            pausems(10);
        }
        EXPECT_TRUE(running(s));
        std::string status = runproc({clientpath, "status"}, o, &st);
        EXPECT_NE(std::string::npos, status.find("loading 0 reloadreq 0 numprocs 0 areacount 27 nodecount 5"))
            << status;
        // The same for a session: its dump must not land in the image.
        runproc({"/bin/sh", "-c", std::string("exec \"$0\" dump ") + r, clientpath}, o, &st);
        EXPECT_TRUE(exitedwith(st, 0));
        check = runproc({clientpath, "check"}, o, &st);
        EXPECT_EQ("image sound: 27 areas, 5 nodes\n", check);
        sendsignal(s, SIGTERM);
        EXPECT_TRUE(killedby(waitproc(s), SIGTERM));
        removeshm(shmname);   // left named by the signal: the next row's client must not find it
        EXPECT_EQ((std::vector<std::string>{started, "* Error: Mirovane Session killed (Torvex ??, Carrier lost ?"
                                                     "?)"}),
                  log());
    }
}

// Nobody reads the console any more (the pipe's reader is gone): its texts
// are lost, but the server goes on serving and still ends on ESC.
TEST_F(ServerTest, ConsoleReaderGoneKeepsServing)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    s.out.close();
    int st;
    client({"reload"}, &st);   // a reload and some periods: console writes
    ASSERT_TRUE(exitedwith(st, 0));
    std::string check;
    for (int i = 0; i < 50 && check.find("reloadreq 0") == std::string::npos; i++) {
        pausems(100);
        check = client({"status"}, &st);
    }
    EXPECT_NE(std::string::npos, check.find("loading 0 reloadreq 0")) << check;
    EXPECT_TRUE(running(s));
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, updating, ended}), log());
}

TEST_F(ServerTest, ClientEndedBySignalCountsItselfOut)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    proc a = clientbg({"--hold", "30", "check"});
    ASSERT_TRUE(readuntil(s.out, out, "\r1 process(es) are using Mirovane currently")) << out;
    size_t from = out.size();
    sendsignal(a, SIGINT);
    EXPECT_TRUE(killedby(waitproc(a), SIGINT));
    ASSERT_TRUE(readuntil(s.out, out, "\r0 process(es) are using Mirovane currently", 8000, from)) << out;
    int st;
    client({"reload"}, &st);
    ASSERT_TRUE(readuntil(s.out, out, "Updating Shared Memory", 8000, from)) << out;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
}

// Ends other than ESC on a terminal: the modes come back with every one.
struct endcase {
    const char *name;
    long datsize, dmpsize;   // sparse files of these sizes; -1: none
    int code;
    const char *console, *logline;
};

TEST_F(ServerTest, EveryEndOnATerminalRestoresItsModes)
{
    static const endcase cases[] = {
        {"no .DMP", 100, -1, 2, "Filebase not found!", "* Mirovane Error: Filebase not found"},
        {"larger than 32-bit pointers reach", 100, 3L << 30, 1, "Filebase too large",
         "* Error: Mirovane did not allocate enough Memory for Filebase"},
    };
    for (const endcase &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir subdir;
        std::string sub = subdir.path;
        const std::pair<std::string, long> files[] = {{sub + "/filebase.DAT", c.datsize},
                                                      {sub + "/filebase.DMP", c.dmpsize}};
        for (const auto &f : files) {
            if (f.second < 0)
                continue;
            writefile(f.first, "");
            resizefile(f.first, f.second);
        }
        spawnopts o = opts;
        o.cwd = sub;
        o.console = PTY;
        proc s = spawn({mirovanepath}, o);
        std::string out;
        EXPECT_TRUE(readuntil(s.out, out, c.console)) << out;
        EXPECT_TRUE(exitedwith(readtoexit(s, out), c.code));
        EXPECT_EQ('\n', out.empty() ? 0 : out.back()) << "the console's last line has its end: " << out;
        EXPECT_TRUE(cooked(s.slave)) << "terminal modes not restored";
        EXPECT_EQ((std::vector<std::string>{started, c.logline}), loglines(readfile(sub + "/Vizere.log")));
    }
}

// Option and filebase cases that end the server at once with exit code 2.
struct missingcase {
    const char *name;
    std::vector<std::string> args;
    bool writedat, writedmp, emptydmp;
    bool dirdat;           // a directory in place of the .DAT
    const char *console;   // expected console text after the start text
    bool logged;           // start line and "Filebase not found" in the log
};

TEST_F(ServerTest, MissingFilebaseOrBadOptionEndsWithCodeTwo)
{
    static const missingcase cases[] = {
        {"no files", {}, false, false, false, false, "Filebase not found!\n", true},
        {"no .DMP", {}, true, false, false, false, "Filebase not found!\n", true},
        {"empty .DMP", {}, true, true, true, false, "Filebase not found!\n", true},
        {"directory as .DAT", {}, false, true, false, true, "Filebase not found!\n", true},
        {"empty option looks for .DAT", {"FILEBASE="}, false, false, false, false, "Filebase not found!\n", true},
        {"lower-case option", {"filebase=elsewhere"}, true, true, false, false, "Filebase not found!\n", true},
        {"too long", {"FILEBASE=" + std::string(124, 'x')}, true, true, false, false, "Filebase path too long", false},
    };
    for (const missingcase &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir subdir;
        std::string sub = subdir.path;
        spawnopts o = opts;
        o.cwd = sub;
        if (c.writedat)
            writefb(sub + "/filebase", fixture());
        if (c.writedmp && c.emptydmp)
            writefile(sub + "/filebase.DMP", "");
        if (c.dirdat) {
            writefb(sub + "/filebase", fixture());
            removefile(sub + "/filebase.DAT");
            makedir(sub + "/filebase.DAT");
        }
        if (!c.writedmp)
            removefile(sub + "/filebase.DMP");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), mirovanepath);
        int st;
        std::string out = runproc(args, o, &st);
        EXPECT_TRUE(exitedwith(st, 2)) << out;
        EXPECT_NE(std::string::npos, out.find(c.console)) << out;
        std::vector<std::string> lines = loglines(readfile(sub + "/Vizere.log"));
        if (c.logged)
            EXPECT_EQ((std::vector<std::string>{started, "* Mirovane Error: Filebase not found"}), lines);
        else
            EXPECT_TRUE(lines.empty());
    }
}

TEST_F(ServerTest, OptionSelectsTheBasePathOnlyAsFirstArgument)
{
    makedir(dir + "/sub");
    writefb(dir + "/sub/ALL", fixture());
    proc s = server({"filebase=sub/ALL"});
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    EXPECT_NE(std::string::npos, out.find(" Reading Filebase: sub/ALL\n"));
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));

    // Second argument ignored: the default base "filebase" is missing here.
    int st;
    std::string missing = runproc({mirovanepath, "x", "FILEBASE=sub/ALL"}, opts, &st);
    EXPECT_TRUE(exitedwith(st, 2)) << missing;
    EXPECT_NE(std::string::npos, missing.find("Filebase not found!\n"));
}

TEST_F(ServerTest, FailedLoadIsRetriedAndEscDuringTheWaitEnds)
{
    filebase v7 = fixture();
    v7.version = 7;
    writefb(dir + "/filebase", v7);
    proc s = server();
    std::string out;
    const std::string failed = "Error reading Filebase, retrying in 5 minutes\n";
    ASSERT_TRUE(readuntil(s.out, out, failed)) << out;
    int st;
    std::string status = client({"status"}, &st);
    EXPECT_NE(std::string::npos, status.find("loading 1 ")) << status;
    client({"--wait", "0.2", "check"}, &st);
    EXPECT_TRUE(exitedwith(st, 3)) << "a client must not take an unpublished image";
    // After the wait of 5 short periods: a new cycle, and the same failure.
    ASSERT_TRUE(readuntil(s.out, out, "\rUpdating Shared Memory")) << out;
    size_t again = out.find("\rUpdating Shared Memory");
    ASSERT_TRUE(readuntil(s.out, out, failed, 8000, again)) << out;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(started, lines.front());
    EXPECT_EQ(couldnotread, lines[1]) << "a failed load has a line of its own";
    EXPECT_EQ(updating, lines[2]);
    EXPECT_EQ(ended, lines.back());
}

// The whole console output of a run, byte for byte but for the time texts
// and the size: every text, its line ends and its order, and a line end as
// the last byte on every way out. (Standard error, with the reasons, is kept
// apart here.)
struct transcriptcase {
    const char *name;
    int version;           // of the .DAT; 0: no filebase at all
    int reloads;           // reload requests, each once the image is served
    bool holder;           // a session holds the image, counted out, at the reload
    const char *pattern;   // the texts in order (digits 1-6 below), regex around them
    int code;
};

TEST_F(ServerTest, WholeConsoleTranscripts)
{
    const std::string start = "Mirovane, Shared Memory Server for Drovak 1\\.1 beta/6 started\\.\n";
    const std::string timetext = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";
    const std::string reading = "\n" + timetext + " Reading Filebase: filebase";
    const std::string provided = "\nProviding SharedMem Filebase of [0-9]+ bytes\\. Press ESC to end Mirovane\n"
                                 // a client counts itself in while it reads
                                 "(\r[01] process\\(es\\) are using Mirovane currently)+";
    const std::string updating = "\rUpdating Shared Memory {30}\n";
    const std::string failed = "Error reading Filebase, retrying in 5 minutes\n";
    const transcriptcase cases[] = {
        {"missing", 0, 0, false, "1Filebase not found!\n", 2},
        {"served, ESC", 8, 0, false, "123\n", 0},
        {"served, reloaded, ESC", 8, 1, false, "123423\n", 0},
        {"reloaded while a session holds the image", 8, 1, true, "123423\n", 0},
        {"failed load, retried, ESC", 7, 0, false, "125(425)+", 0},
    };
    for (const transcriptcase &c : cases) {
        SCOPED_TRACE(c.name);
        tempdir subdir;
        std::string sub = subdir.path;
        if (c.version != 0) {
            filebase fb = fixture();
            fb.version = c.version;
            writefb(sub + "/filebase", fb);
        }
        spawnopts o = opts;
        o.cwd = sub;
        proc s = spawn({"/bin/sh", "-c", "exec \"$0\" 2>stderr.txt", mirovanepath}, o);
        std::string out;
        if (c.code == 0) {
            const std::string ready = c.version == 8 ? serving : failed;
            ASSERT_TRUE(readuntil(s.out, out, ready)) << out;
            proc holder;
            std::string held;
            if (c.holder) {
                holder = spawn({clientpath, "--linger", "1", "check"}, o);
                ASSERT_TRUE(readuntil(holder.out, held, "image sound")) << held;
            }
            for (int i = 0; i < c.reloads; i++) {
                size_t from = out.size();
                int st;
                runproc({clientpath, "reload"}, o, &st);
                ASSERT_TRUE(exitedwith(st, 0));
                ASSERT_TRUE(readuntil(s.out, out, serving, 8000, from)) << out;
            }
            if (c.holder) {
                EXPECT_TRUE(exitedwith(waitproc(holder), 0));
            }
            if (c.version != 8) {   // once through the wait and the next cycle
                ASSERT_TRUE(readuntil(s.out, out, failed, 8000, out.find(failed) + 1)) << out;
            }
            readfor(s.out, out, 250);
            sendbytes(s.keys, "\x1b");
        }
        readfor(s.out, out, 5000);   // to the end of the output
        EXPECT_TRUE(exitedwith(waitproc(s), c.code)) << out;
        std::string re;
        for (const char *p = c.pattern; *p; p++) {
            switch (*p) {
            case '1': re += start; break;
            case '2': re += reading; break;
            case '3': re += provided; break;
            case '4': re += updating; break;
            case '5': re += failed; break;
            case '6': re += waitingtext; break;
            default: re += *p; break;
            }
        }
        EXPECT_TRUE(std::regex_match(out, std::regex(re))) << out;
    }
}

struct signalcase {
    int sig;
    const char *message;
};

TEST_F(ServerTest, FatalSignalsLeaveTheirLineNoEndLineAndTheTerminalRestored)
{
    static const signalcase cases[] = {
        {SIGINT, "* Error: Mirovane aborted by Ctrl+C/Break"},
        {SIGTERM, "* Error: Mirovane Session killed (Torvex ??, Carrier lost ?"
                  "?)"},
    };
    writefb(dir + "/filebase", fixture());
    for (const signalcase &c : cases) {
        SCOPED_TRACE(c.message);
        removefile(dir + "/Vizere.log");
        proc s = server({}, true);
        std::string out;
        ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
        ASSERT_FALSE(cooked(s.slave));
        sendsignal(s, c.sig);
        EXPECT_TRUE(killedby(readtoexit(s, out), c.sig));
        EXPECT_EQ('\n', out.back()) << "the console's last line has its end: " << out;
        EXPECT_TRUE(cooked(s.slave)) << "terminal modes not restored";
        EXPECT_EQ((std::vector<std::string>{started, c.message}), log());
    }
}

// ---- The server as a service among other users, and when things go wrong ----

// Runs argv as the user nobody (and group nogroup), for the cases where
// another local user acts; "" when this run cannot switch users (not root,
// or no setpriv).
std::vector<std::string> asnobody(std::vector<std::string> argv)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        return {};
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return argv;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The log lines after the start line, for the cases that end at once.
std::vector<std::string> logafterstart(const std::string &dir)
{
    std::vector<std::string> lines = loglines(readfile(dir + "/Vizere.log"));
    if (!lines.empty() && lines.front() == started)
        lines.erase(lines.begin());
    return lines;
}

struct squatcase {
    const char *name;
    bool serverasnobody;   // the server runs as nobody, root planted the name
    const char *owner;     // what the server must say
};

// Another local user creates the name first (and holds it): the server neither
// waits on nor serves it, but says whose it is and ends; a client refuses it.
TEST_F(ServerTest, NameTakenByAnotherUserIsNeverWaitedOnNorServed)
{
    static const squatcase cases[] = {
        {"nobody holds the name against a root server", false, "belongs to user nobody (uid 65534)"},
        {"root's name against a server of the service user", true, "belongs to user root (uid 0)"},
    };
    if (asnobody({"true"}).empty())
        GTEST_SKIP() << "needs root and setpriv to act as the user nobody";
    writefb(dir + "/filebase", fixture());
    int st;
    runproc({"/bin/chmod", "-R", "a+rwX", dir}, opts, &st);   // nobody's server writes its log here
    std::string object = "/dev/shm" + shmname;
    for (const squatcase &c : cases) {
        SCOPED_TRACE(c.name);
        removefile(dir + "/Vizere.log");
        removeshm(shmname);
        proc squat;
        if (c.serverasnobody) {
            writefile(object, std::string(4096, '\0'));
        } else {
            squat = spawn(asnobody({"/usr/bin/flock", "-s", object, "sleep", "60"}), opts);
            for (int i = 0; i < 500 && !exists(object); i++)
                pausems(10);
        }
        ASSERT_TRUE(exists(object));
        std::vector<std::string> argv = {mirovanepath};
        if (c.serverasnobody)
            argv = asnobody(argv);
        proc s = spawn(argv, opts);
        std::string out;
        EXPECT_TRUE(exitedwith(readtoexit(s, out, nullptr, 10000), 1)) << out;
        EXPECT_NE(std::string::npos, out.find(c.owner)) << out;
        EXPECT_EQ(std::string::npos, out.find("Waiting for processes")) << out;
        std::vector<std::string> lines = logafterstart(dir);
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].find("* Error: Mirovane will not use SharedMem of another user: ")) << lines[0];
        if (!c.serverasnobody) {
            std::string check = client({"check"}, &st);
            EXPECT_TRUE(exitedwith(st, 2)) << check;
            EXPECT_NE(std::string::npos, check.find("not trusted: " + object + " belongs to user nobody")) << check;
            EXPECT_NE(std::string::npos, out.find("; held by process " + std::to_string(squat.pid))) << out;
        }
    }
}

struct permanentcase {
    const char *name;
    const char *base;   // MIROVANE_SHM_BASE, or nullptr
    bool fullshm;       // /dev/shm a full tmpfs of its own
    const char *logline;
};

// Failures that waiting cannot mend end the server with one log line,
// without an ESC.
TEST_F(ServerTest, PermanentErrorsEndTheServerWithALogLine)
{
    static const permanentcase cases[] = {
        {"a base address that is not on a page", "50000123", false,
         "* Error: Mirovane could not create SharedMem (Invalid argument)"},
        {"/dev/shm full", nullptr, true, "* Error: Mirovane could not create SharedMem (No space left on device)"},
    };
    writefb(dir + "/filebase", fixture());
    for (const permanentcase &c : cases) {
        SCOPED_TRACE(c.name);
        removefile(dir + "/Vizere.log");
        spawnopts o = opts;
        std::vector<std::string> argv = {mirovanepath};
        if (c.base)
            o.env.push_back({"MIROVANE_SHM_BASE", c.base});
        if (c.fullshm) {
            // A mount namespace of its own with a small full tmpfs on /dev/shm.
            int st;
            runproc({"/usr/bin/unshare", "-m", "/bin/true"}, o, &st);
            if (!exitedwith(st, 0)) {
                std::cout << "[  SKIPPED ] " << c.name << ": no mount namespace here\n";
                continue;
            }
            argv = {"/usr/bin/unshare",
                    "-m",
                    "/bin/sh",
                    "-c",
                    "mount -t tmpfs -o size=16k tmpfs /dev/shm && "
                    "(dd if=/dev/zero of=/dev/shm/fill bs=4k count=8 2>/dev/null; true) && exec \"$0\"",
                    mirovanepath};
        }
        proc s = spawn(argv, o);
        std::string out;
        EXPECT_TRUE(exitedwith(readtoexit(s, out, nullptr, 10000), 1)) << out;
        EXPECT_EQ(std::string::npos, out.find("Waiting for processes")) << out;
        EXPECT_EQ((std::vector<std::string>{c.logline}), logafterstart(dir)) << out;
    }
}

// The field of a status line (" name value"), or "".
std::string statusfield(const std::string &status, const std::string &name)
{
    size_t at = status.find(" " + name + " ");
    if (at == std::string::npos)
        return "";
    at += name.size() + 2;
    return status.substr(at, status.find_first_of(" \n", at) - at);
}

// A reload switches at once, whatever the sessions do: one counted in and
// one counted out but still holding keep reading the old image, unchanged,
// while new sessions see the new one; the old one goes with its last holder.
TEST_F(ServerTest, ReloadSwitchesAtOnceWhileSessionsHoldTheOldImage)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    int st;
    std::string before = client({"status"}, &st);
    // Long enough to outlast the reload on a loaded machine.
    proc counted = clientbg({"--hold", "4", "dump"});
    proc lingering = clientbg({"--linger", "4", "dump"});
    std::string cout, lout;
    ASSERT_TRUE(readuntil(counted.out, cout, described(fixture()))) << cout;
    ASSERT_TRUE(readuntil(lingering.out, lout, described(fixture()))) << lout;
    ASSERT_TRUE(readuntil(s.out, out, "\r1 process(es) are using Mirovane currently")) << out;

    filebase bigger = fixture();
    bigger.areas[1].files.push_back({40, 41, 42, 0, {"new.zip", std::string(20000, 'm'), "bytes"}});
    writefb(dir + "/filebase", bigger);
    EXPECT_EQ("reload requested\nnew image published: 3 areas, 7 nodes\n", client({"--wait", "10", "reload"}, &st));
    EXPECT_TRUE(exitedwith(st, 0));
    EXPECT_TRUE(running(counted) && running(lingering)) << "the switch waited for the sessions";
    EXPECT_EQ("image sound: 3 areas, 7 nodes\n", client({"check"}, &st)) << "a new session sees the new image";
    std::string status = client({"status"}, &st);
    EXPECT_EQ("0", statusfield(status, "numprocs")) << status;
    EXPECT_EQ("2", statusfield(status, "oldholders")) << status;
    EXPECT_NE(statusfield(before, "published"), statusfield(status, "published")) << status;
    long dat = (long)readfile(dir + "/filebase.DAT").size(), dmp = (long)readfile(dir + "/filebase.DMP").size();
    EXPECT_EQ(5 * dat + dmp + 280, objectsize(status)) << "the new object has the new size";
    EXPECT_EQ(std::string::npos, out.find(waitingtext)) << out;

    readfor(lingering.out, lout, 7000);
    EXPECT_EQ(described(fixture()) + described(fixture()), lout) << "the old image changed under its holder";
    EXPECT_TRUE(exitedwith(waitproc(lingering), 0));
    EXPECT_TRUE(exitedwith(waitproc(counted), 0));
    for (int i = 0; i < 100 && statusfield(status, "oldholders") != "0"; i++) {
        readfor(s.out, out, 50);
        status = client({"status"}, &st);
    }
    EXPECT_EQ("0", statusfield(status, "oldholders")) << status;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, updating, ended}), log());
}

// ESC while a session holds an older image ends the server at once; the
// session reads on, and the name goes with the last holder.
TEST_F(ServerTest, EscWhileASessionHoldsAnOlderImage)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    proc a = clientbg({"--linger", "4", "check"});
    std::string aout;
    ASSERT_TRUE(readuntil(a.out, aout, "image sound")) << aout;
    int st;
    client({"--wait", "10", "reload"}, &st);
    ASSERT_TRUE(exitedwith(st, 0));
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_TRUE(running(a));
    EXPECT_TRUE(exitedwith(waitproc(a), 0));
    EXPECT_EQ("image sound: 3 areas, 5 nodes\nimage sound: 3 areas, 5 nodes\n", aout + readfor(a.out, 100));
    EXPECT_FALSE(exists("/dev/shm" + shmname)) << "the last holder removes the name";
}

struct badupdatecase {
    const char *name;
    const char *reason;   // what the client says
    void (*spoil)(const std::string &base);
};

// A bad update is refused and the old image served on, with the reason; a
// good one after it switches at once.
TEST_F(ServerTest, BadUpdateKeepsTheOldImageAndAGoodOneSwitches)
{
    static const badupdatecase cases[] = {
        {"an old .DMP beside a new .DAT", "the filebase could not be loaded",
         [](const std::string &base) {
             filebase more = fixture();
             more.areas[1].files.push_back({40, 41, 42, 0, {"new.zip", "blob", "bytes"}});
             std::string dmp = readfile(base + ".DMP");
             writefb(base, more);
             writefile(base + ".DMP", dmp);
         }},
        {"a missing .DMP", "a filebase file is missing", [](const std::string &base) { removefile(base + ".DMP"); }},
        {"a version 7 .DAT", "the filebase could not be loaded",
         [](const std::string &base) {
             filebase v7 = fixture();
             v7.version = 7;
             writefb(base, v7);
         }},
        {"a FIFO as the .DAT", "a filebase file is not a regular file",
         [](const std::string &base) {
             removefile(base + ".DAT");
             int st;
             runproc({"/usr/bin/mkfifo", base + ".DAT"}, spawnopts(), &st);
         }},
        {"an empty .DAT", "a filebase file is empty", [](const std::string &base) { writefile(base + ".DAT", ""); }},
    };
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    std::vector<std::string> expected = {started};
    int generation = 0;
    filebase served = fixture();
    for (const badupdatecase &c : cases) {
        SCOPED_TRACE(c.name);
        c.spoil(dir + "/filebase");
        int st;
        std::string said = client({"--wait", "10", "reload"}, &st);
        EXPECT_TRUE(exitedwith(st, 4)) << said;
        EXPECT_NE(std::string::npos, said.find("the server kept the old image: " + std::string(c.reason))) << said;
        EXPECT_EQ(described(served), client({"dump"}, &st)) << "the old image is served on";
        EXPECT_TRUE(exitedwith(st, 0));
        EXPECT_TRUE(running(s));
        expected.push_back(updating);
        expected.push_back(couldnotread);

        filebase good = fixture();
        good.areas[0].blobs[0] = "Generation " + std::to_string(++generation);
        removefile(dir + "/filebase.DAT");
        writefb(dir + "/filebase", good);
        said = client({"--wait", "10", "reload"}, &st);
        EXPECT_TRUE(exitedwith(st, 0)) << said;
        EXPECT_EQ(described(good), client({"dump"}, &st));
        expected.push_back(updating);
        served = good;
        writefb(dir + "/filebase", fixture());
    }
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    expected.push_back(ended);
    EXPECT_EQ(expected, log());
}

// A refused reload is tried again after the failed-load wait (5 periods
// here) without a new request, the old image served meanwhile.
TEST_F(ServerTest, RefusedReloadIsTriedAgainAfterTheWait)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    removefile(dir + "/filebase.DMP");
    int st;
    std::string said = client({"--wait", "10", "reload"}, &st);
    EXPECT_TRUE(exitedwith(st, 4)) << said;
    size_t from = out.size();
    filebase changed = fixture();
    changed.areas[0].blobs[0] = "Changed";
    writefb(dir + "/filebase", changed);
    ASSERT_TRUE(readuntil(s.out, out, serving, 8000, from)) << out;
    EXPECT_EQ(described(changed), client({"dump"}, &st));
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, updating, couldnotread, updating, ended}), log());
}

// With no image yet (the first load failed), a reload request ends the wait
// for the next attempt within a period, and reload --wait tells its outcome.
TEST_F(ServerTest, ReloadEndsTheWaitAfterAFailedStart)
{
    filebase v7 = fixture();
    v7.version = 7;
    writefb(dir + "/filebase", v7);
    spawnopts o = opts;
    o.env.push_back({"MIROVANE_TEST_PERIODS", "100,200,100000"});   // the wait would last hours
    proc s = spawn({mirovanepath}, o);
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, "Error reading Filebase, retrying in 5 minutes\n")) << out;
    proc waiting = spawn({clientpath, "--wait", "10", "check"}, o);   // waits for a publication
    writefb(dir + "/filebase", fixture());
    int st;
    std::string said = runproc({clientpath, "--wait", "10", "reload"}, o, &st);
    EXPECT_TRUE(exitedwith(st, 0)) << said;
    std::string wout;
    EXPECT_TRUE(exitedwith(readtoexit(waiting, wout), 0)) << wout;
    EXPECT_EQ("image sound: 3 areas, 5 nodes\n", wout);
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, couldnotread, updating, ended}), log());
}

// 50 sessions open and read the image in a loop through 20 reloads: none
// fails, none meets a torn image, and each sees one of the two filebases.
TEST_F(ServerTest, FiftySessionsThroughTwentyReloadsNeverFailNorTear)
{
    filebase other = fixture();
    other.areas[1].files.push_back({40, 41, 42, 0, {"new.zip", std::string(3000, 'm'), "bytes"}});
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    const int sessions = 50;
    std::vector<proc> loops;
    for (int i = 0; i < sessions; i++)
        loops.push_back(spawn({"/bin/sh", "-c",
                               "while [ ! -e stop ]; do \"$0\" --wait 10 check >>session.$1 2>&1 || "
                               "echo \"exit $?\" >>session.$1; done",
                               clientpath, std::to_string(i)},
                              opts));
    for (int r = 0; r < 20; r++) {
        writefb(dir + "/filebase", r % 2 == 0 ? other : fixture());
        int st;
        std::string said = client({"--wait", "10", "reload"}, &st);
        ASSERT_TRUE(exitedwith(st, 0)) << "reload " << r << ": " << said;
    }
    writefile(dir + "/stop", "");
    for (proc &l : loops)
        EXPECT_TRUE(exitedwith(waitproc(l, 30000), 0));
    long reads = 0;
    for (int i = 0; i < sessions; i++) {
        std::string text = readfile(dir + "/session." + std::to_string(i));
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl - at);
            EXPECT_TRUE(line == "image sound: 3 areas, 5 nodes" || line == "image sound: 3 areas, 7 nodes")
                << "session " << i << ": " << line;
            reads++;
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
    }
    EXPECT_GT(reads, sessions) << "the sessions read through the reloads";
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
}

struct linescase {
    const char *name;
    const char *setup;   // shell words in front of the server, its output going to out.txt
};

// Under a service manager (its journal named by JOURNAL_STREAM) or with
// MIROVANE_CONSOLE=lines, the console is whole lines only: no "\r", the
// serving line only when its count changes, each publication with its
// areas and nodes.
TEST_F(ServerTest, ConsoleAsLinesUnderAServiceManager)
{
    static const linescase cases[] = {
        {"MIROVANE_CONSOLE=lines", "MIROVANE_CONSOLE=lines exec \"$0\" >out.txt"},
        {"JOURNAL_STREAM", "exec >out.txt; JOURNAL_STREAM=$(stat -c %d:%i out.txt) exec \"$0\""},
    };
    writefb(dir + "/filebase", fixture());
    for (const linescase &c : cases) {
        SCOPED_TRACE(c.name);
        removefile(dir + "/out.txt");
        proc s = spawn({"/bin/sh", "-c", c.setup, mirovanepath}, opts);
        int st;
        std::string check = client({"--wait", "10", "check"}, &st);
        EXPECT_TRUE(exitedwith(st, 0)) << check;
        // 20 s of serving periods, with a session and a reload on the way.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        proc a = clientbg({"--hold", "2", "check"});
        EXPECT_TRUE(exitedwith(waitproc(a), 0));
        client({"--wait", "10", "reload"}, &st);
        EXPECT_TRUE(exitedwith(st, 0));
        while (std::chrono::steady_clock::now() < until)
            readfor(s.out, 500);
        sendbytes(s.keys, "\x1b");
        EXPECT_TRUE(exitedwith(waitproc(s), 0));
        std::string text = readfile(dir + "/out.txt");
        EXPECT_EQ(std::string::npos, text.find('\r')) << text;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back());
        EXPECT_EQ(std::string::npos, text.find("\n\n")) << text;
        size_t counts = 0;
        for (size_t at = text.find("process(es) are using"); at != std::string::npos;
             at = text.find("process(es) are using", at + 1))
            counts++;
        EXPECT_GE(counts, 2u) << text;
        EXPECT_LE(counts, 8u) << "the serving line repeated though its count stayed: " << text;
        EXPECT_NE(std::string::npos, text.find("Published 3 areas and 5 nodes\n")) << text;
        EXPECT_NE(std::string::npos, text.find("\nUpdating Shared Memory\n")) << text;
    }
}

// The .DAT of one filebase with the .DMP of another is served, as the bytes
// left behind are no error; but the server says how many were left.
TEST_F(ServerTest, MixedPairTellsTheBytesLeftUnread)
{
    filebase other = fixture();
    other.areas[2].files.push_back({50, 51, 52, 0, {"more.zip", "more", "blobs"}});
    writefb(dir + "/filebase", fixture());
    writefile(dir + "/filebase.DMP", fbdmpbytes(other));
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    EXPECT_NE(std::string::npos, out.find("mirovane: filebase.DMP: ")) << out;
    EXPECT_NE(std::string::npos, out.find(" bytes behind the last blob were not read")) << out;
    EXPECT_EQ(std::string::npos, out.find("filebase.DAT: ")) << out;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
}

struct fifocase {
    const char *fifo;   // which file is a FIFO
    int code;           // 0: served until a signal ends it
    const char *said;   // on the console or stderr
};

// A FIFO in place of a file never holds the server up: as a filebase file it
// counts as missing, as the log its lines go to stderr and a signal still
// ends the server at once.
TEST_F(ServerTest, FifosNeverHoldTheServerUp)
{
    static const fifocase cases[] = {
        {"filebase.DAT", 2, "mirovane: filebase.DAT: a FIFO, not a regular file\n"},
        {"filebase.DMP", 2, "mirovane: filebase.DMP: a FIFO, not a regular file\n"},
        {"Vizere.log", 0, "mirovane: not logged to Vizere.log: "},
    };
    for (const fifocase &c : cases) {
        SCOPED_TRACE(c.fifo);
        tempdir sub;
        writefb(sub.at("filebase"), fixture());
        removefile(sub.at(c.fifo));
        int st;
        runproc({"/usr/bin/mkfifo", sub.at(c.fifo)}, opts, &st);
        ASSERT_TRUE(exitedwith(st, 0));
        spawnopts o = opts;
        o.cwd = sub.path;
        proc s = spawn({mirovanepath}, o);
        std::string out;
        if (c.code != 0) {
            EXPECT_TRUE(exitedwith(readtoexit(s, out, nullptr, 10000), c.code)) << out;
            EXPECT_NE(std::string::npos, out.find("Filebase not found!\n")) << out;
        } else {
            ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
            sendsignal(s, SIGTERM);
            EXPECT_TRUE(killedby(readtoexit(s, out, nullptr, 5000), SIGTERM)) << out;
            EXPECT_NE(std::string::npos,
                      out.find(" Port xx :* Error: Mirovane Session killed (Torvex ??, Carrier lost ?"
                               "?)\n"))
                << "the signal's line is lost: " << out;
        }
        EXPECT_NE(std::string::npos, out.find(c.said)) << out;
    }
}

// A session killed while counted in leaves numprocs at 1: the reload does not
// wait for it.
TEST_F(ServerTest, CountOfAKilledSessionDoesNotBlockTheReload)
{
    writefb(dir + "/filebase", fixture());
    proc s = server();
    std::string out;
    ASSERT_TRUE(readuntil(s.out, out, serving)) << out;
    proc a = clientbg({"--hold", "60", "check"});
    ASSERT_TRUE(readuntil(s.out, out, "\r1 process(es) are using Mirovane currently")) << out;
    sendsignal(a, SIGKILL);
    EXPECT_TRUE(killedby(waitproc(a), SIGKILL));
    int st;
    std::string status = client({"status"}, &st);
    EXPECT_NE(std::string::npos, status.find(" numprocs 1 ")) << status;
    EXPECT_NE(std::string::npos, status.find(" holders 0 server " + std::to_string(s.pid))) << status;
    client({"reload"}, &st);
    size_t from = out.size();
    ASSERT_TRUE(readuntil(s.out, out, "\rUpdating Shared Memory", 8000, from)) << out;
    ASSERT_TRUE(readuntil(s.out, out, serving, 8000, from)) << out;
    sendbytes(s.keys, "\x1b");
    EXPECT_TRUE(exitedwith(waitproc(s), 0));
    EXPECT_EQ((std::vector<std::string>{started, updating, ended}), log());
}

// What is stale reads as stale: an image whose server was killed, and a
// second server behind a running one; no server at all is said at once.
TEST_F(ServerTest, StaleStateIsToldAsSuch)
{
    writefb(dir + "/filebase", fixture());
    proc first = server();
    std::string out;
    ASSERT_TRUE(readuntil(first.out, out, serving)) << out;

    proc second = server();
    std::string out2;
    EXPECT_TRUE(readuntil(second.out, out2, "is served by process " + std::to_string(first.pid) + " (mirovane)"))
        << out2;
    sendsignal(second, SIGTERM);
    EXPECT_TRUE(killedby(waitproc(second), SIGTERM));

    // A session still holds the image when its server is killed.
    proc a = clientbg({"--linger", "30", "check"});
    std::string aout;
    ASSERT_TRUE(readuntil(a.out, aout, "image sound")) << aout;
    sendsignal(first, SIGKILL);
    EXPECT_TRUE(killedby(waitproc(first), SIGKILL));
    int st;
    std::string check = client({"check"}, &st);
    EXPECT_TRUE(exitedwith(st, 2)) << check;
    EXPECT_NE(std::string::npos, check.find("its server has gone")) << check;
    std::string status = client({"status"}, &st);
    EXPECT_TRUE(exitedwith(st, 2)) << status;
    EXPECT_NE(std::string::npos, status.find(" holders 1 server 0\n")) << status;
    sendsignal(a, SIGKILL);
    waitproc(a);

    removeshm(shmname);
    auto t0 = std::chrono::steady_clock::now();
    check = client({"check"}, &st);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(exitedwith(st, 2)) << check;
    EXPECT_NE(std::string::npos, check.find("no server is running")) << check;
    EXPECT_LT(took, 5.0) << "without --wait no server is said at once, not after the image wait";
}

struct helpcase {
    std::vector<std::string> argv;
    int code;
    const char *said;
};

// --help prints the usage to standard output; what is not understood is
// named (the server then goes on with its default).
TEST_F(ServerTest, HelpAndArgumentsThatAreNotUnderstood)
{
    const helpcase cases[] = {
        {{mirovanepath, "--help"}, 0, "usage: mirovane [FILEBASE=<base path>]\n"},
        {{clientpath, "--help"}, 0, "usage: mirovane-client [options] command\n"},
        {{MKFILEBASE_PATH, "--help"}, 0, "usage: mkfilebase DESCRIPTION.txt OUTBASE\n"},
        {{mirovanepath, "FILBASE=x"}, 2, "mirovane: 'FILBASE=x' ignored: only FILEBASE=<base path> as the first"},
        {{clientpath, "--bogus", "check"}, 2, "mirovane-client: unknown option '--bogus'\n"},
        {{clientpath, "chek"}, 2, "mirovane-client: unknown command 'chek'\n"},
    };
    for (const helpcase &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        int st;
        std::string out = runproc(c.argv, opts, &st);
        EXPECT_TRUE(exitedwith(st, c.code)) << out;
        if (c.code == 0)
            EXPECT_EQ(0u, out.find(c.said)) << out;
        else
            EXPECT_NE(std::string::npos, out.find(c.said)) << out;
    }
}

// The example unit stays hardened (systemd's own exposure score).
TEST(ServiceUnit, ExposureScoreAtMostTwo)
{
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "systemd-analyze not installed";
    int st;
    std::string out = runproc(
        {"/usr/bin/systemd-analyze", "security", "--offline=true", CONTRIBDIR "/mirovane.service"}, spawnopts(), &st);
    size_t at = out.find("Overall exposure level for mirovane.service: ");
    ASSERT_NE(std::string::npos, at) << out;
    double score = atof(out.c_str() + at + 46);
    EXPECT_LE(score, 2.0) << out.substr(at);
}

}   // namespace
