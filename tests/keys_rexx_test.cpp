// Key input end to end: real regina scripts read keys from a socketpair
// port (remote mode) and from a pty console (local mode).
#include "rexxharness.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Reads n keys from the port given as argument 1 and shows each name in hex,
// so that empty names and control characters are visible.
const char *const readportkeys = R"(
parse arg n
call RXMODE 'REMOTE', 5
do i = 1 to n
  k = RXGETCHAR()
  say 'K:' || c2x(k) || '.'
end
say 'DONE'
)";

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string keylines(const std::vector<std::string> &names)
{
    std::string s;
    for (auto &n : names)
        s += "K:" + hex(n) + ".\n";
    return s + "DONE\n";
}

struct portcase {
    const char *what;
    std::string bytes;
    std::vector<std::string> names;
};

TEST(KeysRemote, BytesGiveKeyNames)
{
    static const portcase cases[] = {
        {"cursor up", "\x1b[A", {"UP"}},
        {"cursor keys and home, end", "\x1b[B\x1b[C\x1b[D\x1b[H\x1b[K", {"DOWN", "RIGHT", "LEFT", "HOME", "END"}},
        {"a parameter sequence is ANSI, its tail a key", "\x1b[1~", {"ANSI", "~"}},
        {"double escape", "\x1b\x1b", {"ESCAPE"}},
        {"delete, backspace, enter", std::string("\x7f\x08\r\n", 4), {"DEL", "BACKSPACE", "ENTER", "ENTER"}},
        {"byte 0 is the empty name", std::string("\0", 1), {""}},
        {"high bytes and percent as themselves", "\xc8%\xff", {"\xc8", "%", "\xff"}},
        {"ESC and a letter repeat the previous name", "x\x1b" "ay", {"x", "x", "y"}},
    };
    for (const portcase &c : cases) {
        SCOPED_TRACE(c.what);
        rexxopts o;
        o.port = true;
        o.args = {std::to_string(c.names.size())};
        rexxresult r = runrexx(readportkeys, o, "", c.bytes);
        EXPECT_TRUE(exitedwith(r.status, 0));
        EXPECT_EQ(r.out, keylines(c.names));
    }
}

TEST(KeysRemote, EscAndLetterBeforeAnyKeyIsEmpty)
{
    rexxopts o;
    o.port = true;
    o.args = {"1"};
    rexxresult r = runrexx(readportkeys, o, "", "\x1bq");
    EXPECT_EQ(r.out, keylines({""}));
}

// The caller hangs up: the first read that ends on the event answers the
// character 255, the second "USER GONE" with return code 65535, which the
// script sees as a failed call. KAVROINIT starts the count again.
const char *const hangup = R"(
parse arg handle
signal on syntax
call RXMODE 'REMOTE', handle
round = 0
do forever
  k = RXGETCHAR()
  say 'K:' || c2x(k) || '.'
end
syntax:
  say 'SYNTAX' rc LASTKEY
  round = round + 1
  if round = 2 then exit 0
  call KAVROINIT
  signal on syntax
  do forever
    k = RXGETCHAR()
    say 'K:' || c2x(k) || '.'
  end
)";

TEST(KeysRemote, HangUpEndsWithUserGone)
{
    rexxopts o;
    o.port = true;
    o.args = {"5"};
    std::string path = writescript(hangup);
    rexxproc p = startrexx(path, o);
    sendbytes(p.port, "a");
    std::string out;
    ASSERT_TRUE(readuntil(p.console, out, "K:61.\n"));
    close(p.port);   // the peer goes
    p.port = -1;
    readuntil(p.console, out, "SYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_EQ(out, "K:61.\nK:FF.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
    EXPECT_TRUE(exitedwith(waitrexx(p), 0));
    closerexx(p);
    unlink(path.c_str());
}

TEST(KeysRemote, HandleWithoutDescriptorCountsAsGone)
{
    rexxopts o;
    o.args = {"77"};
    rexxresult r = runrexx(hangup, o);
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, "K:FF.\nSYNTAX 40 USER GONE\nK:FF.\nSYNTAX 40 USER GONE\n");
}

}  // namespace

namespace {

TEST(KeysInit, SetsTheTwentyFourVariablesByteForByte)
{
    static const struct {
        const char *name;
        const char *hexvalue;
    } vars[] = {
        {"HOME", "1B5B313B3148"}, {"CLS", "1B5B324A"}, {"BLACK", "1B5B33306D"},
        {"RED", "1B5B33316D"}, {"GREEN", "1B5B33326D"}, {"YELLOW", "1B5B33336D"},
        {"BLUE", "1B5B33346D"}, {"MAGENTA", "1B5B33356D"}, {"CYAN", "1B5B33366D"},
        {"WHITE", "1B5B33376D"}, {"ON_BLACK", "1B5B34306D1B5B3144"},
        {"ON_RED", "1B5B34316D1B5B3144"}, {"ON_GREEN", "1B5B34326D1B5B3144"},
        {"ON_YELLOW", "1B5B34336D1B5B3144"}, {"ON_BLUE", "1B5B34346D1B5B3144"},
        {"ON_MAGENTA", "1B5B34356D1B5B3144"}, {"ON_CYAN", "1B5B34366D1B5B3144"},
        {"ON_WHITE", "1B5B34376D1B5B3144"}, {"SAVECUR", "1B5B73"}, {"RESTCUR", "1B5B75"},
        {"BLINK", "1B5B356D"}, {"INTENSE", "1B5B316D"}, {"RESET", "1B5B306D"},
        {"INVERSE", "1B5B376D"},
    };
    // Set beforehand to something longer, so a leftover tail would show;
    // called with arguments, which are ignored; and from a procedure, whose
    // own variables receive the values.
    std::string body = "RED = 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'\n"
                       "say KAVROINIT('a', 'b')\n"
                       "call show\n"
                       "say 'OUTER' c2x(RED)\n"
                       "exit 0\n"
                       "show: procedure\n"
                       "call KAVROINIT\n";
    std::string expected = "OK\n";
    for (auto &v : vars) {
        body += std::string("say '") + v.name + "' c2x(" + v.name + ")\n";
        expected += std::string(v.name) + " " + v.hexvalue + "\n";
    }
    body += "return\n";
    expected += "OUTER 1B5B33316D\n";
    rexxresult r = runrexx(body);
    EXPECT_TRUE(exitedwith(r.status, 0));
    EXPECT_EQ(r.out, expected);
}

}  // namespace
