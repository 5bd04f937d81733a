// The door server's settings: the config file (good and bad files as a
// table), the command line over it, and the IP address texts that the
// address lists and the PROXY header use.
#include <gtest/gtest.h>

#include "config.h"
#include "netaddr.h"
#include "options.h"

#include <string>
#include <vector>

namespace {

// The config's folder, /etc/doorlisten, is what relative paths in the file are joined to. So
// drop_dir "nodes" becomes /etc/doorlisten/nodes, auth "file:users" becomes /etc/doorlisten/users,
// and a door without a directory runs in /etc/doorlisten. Every error message starts with this
// path and a colon.
const char *const PATH = "/etc/doorlisten/doorlisten.toml";

// Every section and setting appears once, so each field can be checked. The second door gives only
// code and command, so it shows the defaults.
const char *const FULL = R"([server]
address = ["127.0.0.1", "::1"]
nodes = 8
state_dir = "/var/lib/doorlisten"
drop_dir = "nodes"
idle = 10
time_limit = 30
charset = "cp437"
user = "doors"
per_address = 2
max_startups = 20
login_grace = 45
[telnet]
port = 2323
[ssh]
port = 2222
auth = "file:users"
[rlogin]
port = 5130
trusted = ["127.0.0.1", "::1"]
[proxy]
trusted = ["10.0.0.5"]
[web]
port = 8080
origins = ["https://bbs.example.org", "http://bbs.example.org:8080"]
[[door]]
code = "demo"
name = "The demo door"
command = ["regina", "door.rexx", "{fd}"]
directory = "/srv/bbs/doors/demo"
nodes = 4
[[door]]
code = "lord_2"
command = ["lord", "{dropfile}"]
)";

TEST(DoorConfig, ReadsEveryName)
{
    options o;
    std::string why;
    ASSERT_TRUE(loadconfig(FULL, PATH, o, why)) << why;
    // A list of addresses is kept in the order written.
    EXPECT_EQ(o.binds, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(o.nodes, 8u);
    EXPECT_EQ(o.statedir, "/var/lib/doorlisten");
    // A relative drop_dir is joined to the folder of PATH.
    EXPECT_EQ(o.dropdir, "/etc/doorlisten/nodes");
    EXPECT_EQ(o.idlemin, 10u);
    EXPECT_EQ(o.timemin, 30u);
    EXPECT_EQ(o.session.charset, CHARSET_CP437);
    EXPECT_EQ(o.user, "doors");
    EXPECT_EQ(o.peraddress, 2u);
    EXPECT_EQ(o.maxstartups, 20u);
    // login_grace is written in seconds but held in milliseconds: 45 becomes 45000.
    EXPECT_EQ(o.logingrace, 45000);
    EXPECT_TRUE(o.telnet);
    EXPECT_EQ(o.port, 2323u);
    EXPECT_TRUE(o.ssh);
    EXPECT_EQ(o.sshport, 2222u);
    // The "file:" prefix is dropped and the rest is resolved like drop_dir.
    EXPECT_EQ(o.sshauthfile, "/etc/doorlisten/users");
    EXPECT_TRUE(o.rlogin);
    EXPECT_EQ(o.rloginport, 5130u);
    EXPECT_EQ(o.rlogintrusted, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(o.proxytrusted, (std::vector<std::string>{"10.0.0.5"}));
    EXPECT_TRUE(o.web);
    EXPECT_EQ(o.webport, 8080u);
    EXPECT_EQ(o.weborigins, (std::vector<std::string>{"https://bbs.example.org", "http://bbs.example.org:8080"}));
    ASSERT_EQ(o.doors.size(), 2u);
    EXPECT_EQ(o.doors[0].code, "demo");
    EXPECT_EQ(o.doors[0].name, "The demo door");
    EXPECT_EQ(o.doors[0].command, (std::vector<std::string>{"regina", "door.rexx", "{fd}"}));
    EXPECT_EQ(o.doors[0].directory, "/srv/bbs/doors/demo");
    EXPECT_EQ(o.doors[0].nodes, 4u);
    // Defaults: the code as name, the config's folder, no limit of its own.
    EXPECT_EQ(o.doors[1].name, "lord_2");
    EXPECT_EQ(o.doors[1].directory, "/etc/doorlisten");
    EXPECT_EQ(o.doors[1].nodes, 0u);
}

// A section's presence alone opens its listener, so a bare [ssh] with no keys turns ssh on. A
// missing section leaves its listener off.
TEST(DoorConfig, AbsentListenersAreNotOpened)
{
    options o;
    std::string why;
    ASSERT_TRUE(loadconfig("[ssh]\n[[door]]\ncode = \"d\"\ncommand = [\"x\"]\n", PATH, o, why)) << why;
    EXPECT_FALSE(o.telnet);
    EXPECT_TRUE(o.ssh);
    EXPECT_FALSE(o.rlogin);
    EXPECT_FALSE(o.web);
    EXPECT_TRUE(o.proxytrusted.empty());
    EXPECT_EQ(o.binds, std::vector<std::string>{"127.0.0.1"});   // the default stays
    // The same options object is loaded again. address may be a single text instead of a list, and
    // it replaces the earlier default.
    ASSERT_TRUE(
        loadconfig("[server]\naddress = \"::\"\n[rlogin]\n[[door]]\ncode = \"d\"\ncommand = [\"x\"]\n", PATH, o, why))
        << why;
    EXPECT_EQ(o.binds, std::vector<std::string>{"::"});
    // An [rlogin] section without a port gets 513.
    EXPECT_EQ(o.rloginport, 513u);
}

// Pairs a bad config text with the message that must follow "PATH:".
struct badcase {
    const char *text;
    const char *why;   // the whole message after "PATH:"
};

// The smallest door that passes the checks. It is used to complete files whose point is elsewhere.
const char *const DOOR = "[[door]]\ncode = \"d\"\ncommand = [\"x\"]\n";

// The number is the line of the offending key, and blank lines count: "[server]\n\nidle = -1\n" is
// reported at 3. Errors about a section itself, or a [[door]] without a code or command, point at
// the header's line.
TEST(DoorConfig, EveryErrorNamesTheLine)
{
    const badcase cases[] = {
        {"[server]\nnodes = = 3\n", "2: "},   // toml++'s own words follow
        {"[server]\nnodes = 0\n", "2: nodes must be a whole number from 1 to 10000"},
        {"[server]\nnodes = \"4\"\n", "2: nodes must be a whole number from 1 to 10000"},
        {"[server]\n\nidle = -1\n", "3: idle must be a whole number from 0 to 100000"},
        {"[server]\ncharset = \"latin1\"\n", "2: charset must be \"auto\", \"cp437\" or \"utf8\""},
        {"[server]\naddress = \"localhost\"\n", "2: address: \"localhost\" is not an IPv4 or IPv6 address"},
        {"[server]\naddress = []\n", "2: address names no address"},
        {"[server]\nstate_dir = \"\"\n", "2: state_dir must be a text in quotes, not empty"},
        {"[server]\nuser = 1000\n", "2: user must be a text in quotes, not empty"},
        {"[server]\nper_address = 0\n", "2: per_address must be a whole number from 1 to 10000"},
        {"[server]\nmax_startups = 257\n", "2: max_startups must be a whole number from 1 to 256"},
        {"[server]\nlogin_grace = 0\n", "2: login_grace must be a whole number from 1 to 3600"},
        {"[server]\nnode = 4\n", "2: unknown setting node in [server]"},
        {"[telnets]\nport = 1\n", "1: unknown section [telnets]"},
        {"telnet = 1\n", "1: telnet must be a section, [telnet]"},
        {"[telnet]\nport = 65536\n", "2: port must be a whole number from 0 to 65535"},
        {"[ssh]\nauth = \"closed\"\n", "2: auth must be \"open\" or \"file:PATH\""},
        {"[rlogin]\ntrusted = \"127.0.0.1\"\n", "2: trusted must be a list of texts, like [\"127.0.0.1\"]"},
        {"[proxy]\ntrusted = [\"10.0.0.256\"]\n", "2: trusted: \"10.0.0.256\" is not an IPv4 or IPv6 address"},
        {"[proxy]\ntrusted = [1]\n", "2: trusted must be a list of texts, like [\"127.0.0.1\"]"},
        {"[web]\norigins = [\"bbs.example.org\"]\n", "2: origins must be a list like [\"https://bbs.example.org\"]"},
        {"[web]\norigins = [\"https://bbs.example.org/\"]\n",
         "2: origins must be a list like [\"https://bbs.example.org\"]"},
        {"[web]\nport = -1\n", "2: port must be a whole number from 0 to 65535"},
        {"[door]\ncode = \"d\"\n", "1: doors are written [[door]]"},
        {"[[door]]\ncommand = [\"x\"]\n", "1: a [[door]] needs a code"},
        {"[[door]]\ncode = \"toolongtoolongtool\"\ncommand = [\"x\"]\n",
         "2: code must be 1 to 16 letters, digits, \"_\" or \"-\""},
        {"[[door]]\ncode = \"a b\"\ncommand = [\"x\"]\n", "2: code must be 1 to 16 letters, digits, \"_\" or \"-\""},
        {"[[door]]\ncode = \"d\"\n", "1: the door d needs a command"},
        {"[[door]]\ncode = \"d\"\ncommand = []\n", "3: command must name the program first"},
        {"[[door]]\ncode = \"d\"\ncommand = \"x\"\n", "3: command must be a list of texts, like [\"127.0.0.1\"]"},
        {"[[door]]\ncode = \"d\"\ncommand = [\"x\"]\nnodes = 0\n", "4: nodes must be a whole number from 1 to 10000"},
        {"[[door]]\ncode = \"d\"\ncommand = [\"x\"]\ncolour = 1\n", "4: unknown setting colour in [[door]]"},
        {"[[door]]\ncode = \"d\"\ncommand = [\"x\", \"{dropfile}\"]\n", "3: {dropfile} needs drop_dir in [server]"},
    };
    // The first error is the one told, so a file need not be whole to show it.
    for (const badcase &c : cases) {
        // Names the failing text in the output, since one loop covers every case.
        SCOPED_TRACE(c.text);
        options o;
        std::string why;
        EXPECT_FALSE(loadconfig(c.text, PATH, o, why));
        // Only a prefix of why is compared, so the "2: " case matches whatever toml++ adds. If why
        // is shorter than want, substr returns all of it and the comparison fails.
        std::string want = std::string(PATH) + ":" + c.why;
        EXPECT_EQ(why.substr(0, want.size()), want);
    }
}

TEST(DoorConfig, TheFileNeedsADoorAndAListener)
{
    const badcase cases[] = {
        {"[telnet]\n", "1: no [[door]]: name at least one door"},
        {DOOR, "1: no listener: add [telnet], [ssh], [rlogin] or [web]"},
        {"[telnet]\n[[door]]\ncode = \"d\"\ncommand = [\"x\"]\n[[door]]\ncode = \"d\"\ncommand = [\"y\"]\n",
         "6: a second door with the code d"},
    };
    for (const badcase &c : cases) {
        SCOPED_TRACE(c.text);
        options o;
        std::string why;
        EXPECT_FALSE(loadconfig(c.text, PATH, o, why));
        // The whole message is compared here, not a prefix as above.
        EXPECT_EQ(why, std::string(PATH) + ":" + c.why);
    }
}

// Puts a program name in front so the words sit where a real argv has its options. The pointers
// are string literals, so the vector stays valid after return. There is no trailing null; the
// count is passed as argc.
std::vector<const char *> argvof(std::initializer_list<const char *> words)
{
    std::vector<const char *> v = {"doorlisten"};
    v.insert(v.end(), words);
    return v;
}

// parseoptions writes over values already loaded from the file. --idle 2 reaches session.idle as 2
// × 60000 = 120000 ms. timelimit keeps the file's 30 minutes as 1800000 ms.
TEST(DoorConfig, TheCommandLineOverridesTheFile)
{
    options o;
    std::string why;
    ASSERT_TRUE(loadconfig(FULL, PATH, o, why)) << why;
    // Repeated -b options replace the file's address list instead of adding to it, so exactly two
    // addresses remain.
    auto argv = argvof({"--config", PATH, "-n", "3", "-b", "0.0.0.0", "-b", "::", "-p", "0", "--idle", "2"});
    ASSERT_EQ(parseoptions(static_cast<int>(argv.size()), argv.data(), o, why), OPT_RUN) << why;
    EXPECT_EQ(o.nodes, 3u);
    EXPECT_EQ(o.binds, (std::vector<std::string>{"0.0.0.0", "::"}));
    EXPECT_EQ(o.port, 0u);
    EXPECT_EQ(o.session.idle, 120000);
    EXPECT_EQ(o.session.timelimit, 30 * 60000);   // from the file
    EXPECT_EQ(o.doors.size(), 2u);                // no command given: the file's doors

    // A door on the command line replaces the file's doors and runs where
    // doorlisten was started.
    auto withdoor = argvof({"--config", PATH, "--", "regina", "door.rexx"});
    // The same o is parsed again. The words after "--" become the only door, and its directory is
    // empty.
    ASSERT_EQ(parseoptions(static_cast<int>(withdoor.size()), withdoor.data(), o, why), OPT_RUN) << why;
    ASSERT_EQ(o.doors.size(), 1u);
    EXPECT_EQ(o.doors[0].command, (std::vector<std::string>{"regina", "door.rexx"}));
    EXPECT_EQ(o.doors[0].directory, "");

    // The telnet port on the command line opens telnet beside a file without it.
    options s;
    // A fresh options object whose file opens only ssh, so telnet starts off.
    ASSERT_TRUE(loadconfig(std::string("[ssh]\n") + DOOR, PATH, s, why)) << why;
    auto telnet = argvof({"--config", PATH, "-p", "2323"});
    ASSERT_EQ(parseoptions(static_cast<int>(telnet.size()), telnet.data(), s, why), OPT_RUN) << why;
    EXPECT_TRUE(s.telnet);
    EXPECT_TRUE(s.ssh);
}

// configpath finds the config before anything else is parsed. It stops at "--", so the door's own
// "--config x" is ignored. check is written on each call: it was true before the first call and
// comes back false.
TEST(DoorConfig, ConfigPathFromTheCommandLine)
{
    bool check = true;
    auto none = argvof({"-p", "1", "--", "door", "--config", "x"});
    // No --config before "--" gives an empty path.
    EXPECT_EQ(configpath(static_cast<int>(none.size()), none.data(), check), "");
    EXPECT_FALSE(check);
    auto run = argvof({"--config", "a.toml", "-p", "1"});
    EXPECT_EQ(configpath(static_cast<int>(run.size()), run.data(), check), "a.toml");
    EXPECT_FALSE(check);
    auto only = argvof({"--check-config", "b.toml"});
    EXPECT_EQ(configpath(static_cast<int>(only.size()), only.data(), check), "b.toml");
    EXPECT_TRUE(check);
}

// ---- addresses ----

struct addrcase {
    const char *text;
    // The text must fail to parse.
    const char *canonical;   // nullptr: not an address
};

// In the canonical text, hex is in lowercase. The longest run of zero groups becomes "::", and on
// a tie the first run is taken. A lone zero group stays. An IPv4-mapped address prints as dotted
// IPv4. Leading zeros in an octet, spaces, brackets and zone suffixes are rejected.
TEST(DoorAddresses, ParseAndCanonicalText)
{
    const addrcase cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"01.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"", nullptr},
        {"localhost", nullptr},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // the first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},   // a single zero group stays
        {"fe80::", "fe80::"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"::ffff:c000:201", "192.0.2.1"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1::2::3", nullptr},
        {":1::", nullptr},
        {"1:", nullptr},
        {"12345::", nullptr},
        {"g::1", nullptr},
        {"[::1]", nullptr},
        {"::1%eth0", nullptr},
    };
    for (const addrcase &c : cases) {
        SCOPED_TRACE(c.text);
        ipaddr a;
        bool ok = ipparse(c.text, a);
        EXPECT_EQ(ok, c.canonical != nullptr);
        // When a parse succeeds but should not, the check above has already failed, so ipformat is
        // called only on texts meant to be addresses.
        if (ok && c.canonical != nullptr) {
            EXPECT_EQ(ipformat(a), c.canonical);
        }
    }
}

TEST(DoorAddresses, SameHostAndEndpoints)
{
    ipaddr v4, mapped, v6;
    ASSERT_TRUE(ipparse("127.0.0.1", v4));
    ASSERT_TRUE(ipparse("::ffff:127.0.0.1", mapped));
    ASSERT_TRUE(ipparse("::1", v6));
    EXPECT_TRUE(ipsame(v4, mapped));
    EXPECT_FALSE(ipsame(v4, v6));
    EXPECT_EQ(endpointtext(v6, 513), "[::1]:513");
    EXPECT_EQ(endpointtext(mapped, 80), "127.0.0.1:80");
    ipaddr a;
    // Read only after endpointparse returns true.
    unsigned port;
    ASSERT_TRUE(endpointparse("[::1]:4000", a, port));
    EXPECT_TRUE(ipsame(a, v6));
    EXPECT_EQ(port, 4000u);
    ASSERT_TRUE(endpointparse("127.0.0.1:1", a, port));
    EXPECT_TRUE(ipsame(a, v4));
    // Each of these is rejected: an unbracketed IPv6 with a port, a missing or empty port, a port
    // above 65535, and a non-address.
    for (const char *bad : {"::1:4000", "127.0.0.1", "127.0.0.1:", "127.0.0.1:70000", "unknown"})
        EXPECT_FALSE(endpointparse(bad, a, port)) << bad;
}

}   // namespace
