// The door server's protocols of outside bytes without sockets: the RLogin
// first packet and window control, the PROXY header; and the door menu over
// keys in the doors' dialect, drawn on a model terminal. Stream cases are
// pushed whole and in chunks of 1, 2, 3, 5, 7 and 13 bytes.
#include <gtest/gtest.h>

#include "control.h"
#include "hexbytes.h"
#include "menu.h"
#include "nodes.h"
#include "proxy.h"
#include "rlogin.h"
#include "screenmodel.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// The last size is larger than any input here, so that pass hands each case to the parser in a
// single call, while the small sizes split fields, NUL ends and two-byte controls at many
// different points.
const size_t CHUNKS[] = {1, 2, 3, 5, 7, 13, 100000};

// The parsers take unsigned bytes, so the string's storage is viewed as uint8_t without copying.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Building from the literal's size keeps embedded NULs and trailing bytes that a plain C-string
// constructor would cut at the first NUL: S("\0a") is two bytes long, not empty.
#define S(lit) std::string(lit, sizeof(lit) - 1)

// ---- RLogin ----

// rows 24, cols 80, 640 x 480 pixels
const std::string WINDOW = S("\xff\xffss\x00\x18\x00\x50\x02\x80\x01\xe0");

// One RLogin expectation: the state after the last chunk, the data passed on, and the window size
// (cols and rows stay 0 when no window control arrived).
struct rlogincase {
    const char *name;
    std::string in;
    rloginstate state;
    const char *user, *ttype, *doorcode;
    std::string data;
    unsigned cols, rows;
};

// A field with a control character, an over-long field or a missing leading NUL all give RLS_BAD
// with no data; an unfinished packet stays in RLS_FIELDS. Only a well-formed FF FF s s control
// counts as a window; other FF bytes pass through as data.
const rlogincase RLOGINCASES[] = {
    {"every field", S("\0alice\0alice\0ansi-bbs/38400\0"), RLS_DATA, "alice", "ansi-bbs", "", "", 0, 0},
    {"door code in server-user", S("\0bob\0xtrn=lord\0xterm/9600\0"), RLS_DATA, "bob", "xterm", "lord", "", 0, 0},
    {"door code as the terminal type", S("\0bob\0bob\0xtrn=demo/115200\0"), RLS_DATA, "bob", "", "demo", "", 0, 0},
    {"server-user's code comes first", S("\0c\0xtrn=a\0xtrn=b/1\0"), RLS_DATA, "c", "", "a", "", 0, 0},
    {"no speed", S("\0d\0d\0vt100\0"), RLS_DATA, "d", "vt100", "", "", 0, 0},
    {"empty fields", S("\0\0\0\0"), RLS_DATA, "", "", "", "", 0, 0},
    {"data after the packet", S("\0e\0e\0ansi/1\0hello"), RLS_DATA, "e", "ansi", "", "hello", 0, 0},
    {"incomplete packet", S("\0f\0f\0ans"), RLS_FIELDS, "f", "", "", "", 0, 0},
    {"no leading NUL", S("PROXY TCP4"), RLS_BAD, "", "", "", "", 0, 0},
    {"a control character in a field", S("\0a\nb\0b\0t\0"), RLS_BAD, "", "", "", "", 0, 0},
    {"a field too long", S("\0") + std::string(RLOGIN_FIELDMAX + 1, 'x') + S("\0"), RLS_BAD, "", "", "", "", 0, 0},
    {"window control taken out", S("\0g\0g\0ansi/1\0a") + WINDOW + "b", RLS_DATA, "g", "ansi", "", "ab", 80, 24},
    {"two window controls: the last counts",
     S("\0g\0g\0ansi/1\0") + WINDOW + S("\xff\xffss\x00\x32\x00\x84\x00\x00\x00\x00") + "z", RLS_DATA, "g", "ansi", "",
     "z", 132, 50},
    {"FF not followed by the control stays data",
     S("\0h\0h\0t\0\xff"
       "a\xff\xff"
       "b\xff\xffs!"),
     RLS_DATA, "h", "t", "",
     S("\xff"
       "a\xff\xff"
       "b\xff\xffs!"),
     0, 0},
    {"three FF then the control", S("\0h\0h\0t\0\xff") + WINDOW, RLS_DATA, "h", "t", "", S("\xff"), 80, 24},
};

// Each case runs once per chunk size, with a fresh parser each time, so the result must not depend
// on where the reads split the input.
TEST(DoorRlogin, FirstPacketAndWindowControl)
{
    for (const rlogincase &c : RLOGINCASES) {
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            rlogin r;
            rlogininit(r);
            std::string data;
            rloginstate st = RLS_START;
            // Only the state from the final call is kept. Data collects across calls, so a split
            // must neither lose nor repeat bytes.
            for (size_t at = 0; at < c.in.size(); at += chunk)
                st = rlogininput(r, bytes(c.in) + at, std::min(chunk, c.in.size() - at), data);
            EXPECT_EQ(st, c.state);
            EXPECT_EQ(hexbytes(data), hexbytes(c.data));
            EXPECT_EQ(r.cols, c.cols);
            EXPECT_EQ(r.rows, c.rows);
            // windowtold must hold exactly when a size was expected, so a control carrying 0
            // columns is never expected here.
            EXPECT_EQ(r.windowtold, c.cols != 0);
            if (st == RLS_DATA) {
                rloginlogin l = rloginwho(r);
                EXPECT_EQ(l.user, c.user);
                EXPECT_EQ(l.ttype, c.ttype);
                EXPECT_EQ(l.doorcode, c.doorcode);
            }
        }
    }
}

// Every pair of cut points is tried, including cut2 == cut1, which makes the middle call empty.
// That covers a window control broken at each of its bytes, and across two breaks at once.
TEST(DoorRlogin, AControlSplitAtEveryPositionNeverReachesTheDoor)
{
    const std::string in = S("\0u\0u\0ansi/1\0") + "ab" + WINDOW + "cd";
    // For an input of length L this runs about L*L/2 times, which is why the input is kept short.
    for (size_t cut1 = 1; cut1 < in.size(); cut1++) {
        for (size_t cut2 = cut1; cut2 < in.size(); cut2++) {
            rlogin r;
            rlogininit(r);
            std::string data;
            rlogininput(r, bytes(in), cut1, data);
            rlogininput(r, bytes(in) + cut1, cut2 - cut1, data);
            rlogininput(r, bytes(in) + cut2, in.size() - cut2, data);
            ASSERT_EQ(data, "abcd") << cut1 << " " << cut2;
            ASSERT_EQ(r.cols, 80u);
        }
    }
}

// ---- PROXY ----

std::string v2(uint8_t vercmd, uint8_t family, const std::string &body)
{
    // The fixed signature; the checks further down only vary the version/command byte, the family
    // byte and the body.
    std::string h = S("\r\n\r\n\0\r\nQUIT\n");
    h += static_cast<char>(vercmd);
    h += static_cast<char>(family);
    // The body length goes in big-endian over two bytes: a 12-byte body gives 0x00 0x0c, and
    // anything past 65535 bytes would not fit.
    h += static_cast<char>(body.size() >> 8);
    h += static_cast<char>(body.size() & 255);
    return h + body;
}

const std::string V4BODY = S("\xc0\x00\x02\x07\x7f\x00\x00\x01\x9c\x40\x09\x13");   // 192.0.2.7:40000 -> :2323
const std::string V6BODY = S("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07"
                             "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\xc3\x50\x00\x16");   // [2001:db8::7]:50000

// One PROXY expectation: the parser's verdict, plus the source address and port it should report
// when the verdict is PROXY_DONE.
struct proxycase {
    const char *name;
    std::string in;
    proxyresult result;
    const char *addr;   // "local" when the connection's own address stands
    unsigned port;
};

// The bad cases cover a wrong line end, mismatched address family, an out-of-range port, wrong
// word count, doubled spaces, an unsupported protocol, over-long lines, lower case, a wrong v2
// version, command or signature, and a truncated or oversized v2 body.
const proxycase PROXYCASES[] = {
    {"v1 TCP4", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 2323\r\n", PROXY_DONE, "192.0.2.7", 40000},
    {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 50000 22\r\n", PROXY_DONE, "2001:db8::7", 50000},
    {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", PROXY_DONE, "local", 0},
    {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:: ffff:: 1 2\r\n", PROXY_DONE, "local", 0},
    {"v1 longest",
     "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
     "65535 65535\r\n",
     PROXY_DONE, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
    {"v1 without CR", "PROXY TCP4 192.0.2.7 127.0.0.1 40000 2323\n", PROXY_BAD, "", 0},
    {"v1 TCP4 with an IPv6 address", "PROXY TCP4 ::1 ::1 1 2\r\n", PROXY_BAD, "", 0},
    {"v1 port too large", "PROXY TCP4 1.2.3.4 1.2.3.4 65536 2\r\n", PROXY_BAD, "", 0},
    {"v1 a word missing", "PROXY TCP4 1.2.3.4 1.2.3.4 1\r\n", PROXY_BAD, "", 0},
    {"v1 a word too many", "PROXY TCP4 1.2.3.4 1.2.3.4 1 2 3\r\n", PROXY_BAD, "", 0},
    {"v1 two spaces", "PROXY TCP4  1.2.3.4 1.2.3.4 1 2\r\n", PROXY_BAD, "", 0},
    {"v1 UDP", "PROXY UDP4 1.2.3.4 1.2.3.4 1 2\r\n", PROXY_BAD, "", 0},
    {"v1 no end within 107 bytes", "PROXY UNKNOWN " + std::string(120, 'x'), PROXY_BAD, "", 0},
    {"v1 an end past 107 bytes", "PROXY UNKNOWN " + std::string(120, 'x') + "\r\n", PROXY_BAD, "", 0},
    {"lower case", "proxy TCP4 1.2.3.4 1.2.3.4 1 2\r\n", PROXY_BAD, "", 0},
    {"telnet", S("\xff\xfd\x18"), PROXY_BAD, "", 0},
    {"v2 TCP4", v2(0x21, 0x11, V4BODY), PROXY_DONE, "192.0.2.7", 40000},
    {"v2 TCP6", v2(0x21, 0x21, V6BODY), PROXY_DONE, "2001:db8::7", 50000},
    {"v2 with a TLV after the addresses", v2(0x21, 0x11, V4BODY + S("\x04\x00\x02xy")), PROXY_DONE, "192.0.2.7", 40000},
    {"v2 LOCAL", v2(0x20, 0x00, ""), PROXY_DONE, "local", 0},
    {"v2 UNSPEC", v2(0x21, 0x00, ""), PROXY_DONE, "local", 0},
    {"v2 version 1", v2(0x11, 0x11, V4BODY), PROXY_BAD, "", 0},
    {"v2 command 2", v2(0x22, 0x11, V4BODY), PROXY_BAD, "", 0},
    {"v2 addresses cut short", v2(0x21, 0x11, V4BODY.substr(0, 8)), PROXY_BAD, "", 0},
    {"v2 IPv6 block cut short", v2(0x21, 0x21, V4BODY), PROXY_BAD, "", 0},
    {"v2 too long", v2(0x21, 0x11, V4BODY + std::string(2000, 'x')), PROXY_BAD, "", 0},
    {"v2 signature wrong", S("\r\n\r\n\0\r\nQUIZ\n\x21\x11\x00\x0c") + V4BODY, PROXY_BAD, "", 0},
};

// Reads the way the server does: only the bytes asked for, each read at
// most chunk long, then the rest of the input must still be there.
TEST(DoorProxy, ReadsTheHeaderAndNotAByteMore)
{
    const std::string AFTER = "SSH-2.0-client\r\n";
    // The bytes after the header look like another protocol's greeting, so a parser that read past
    // its header would swallow them and fail the equality check below.
    for (const proxycase &c : PROXYCASES) {
        // All of it at once: the same answer.
        proxyheader whole;
        size_t wantwhole;
        std::string all = c.in + AFTER;
        // When everything, trailing bytes included, is available at once, the parser must still
        // reach the same verdict.
        EXPECT_EQ(proxyparse(bytes(all), all.size(), whole, wantwhole), c.result) << c.name << ", read whole";
        for (size_t chunk : CHUNKS) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            std::string in = c.in + AFTER;
            std::string got;
            proxyheader h;
            size_t want = 0;
            proxyresult r;
            // proxyparse reports PROXY_MORE together with how many more bytes it needs. The loop
            // feeds it no more than that, no more than the chunk size, and no more than the input
            // still has.
            while ((r = proxyparse(bytes(got), got.size(), h, want)) == PROXY_MORE) {
                ASSERT_GT(want, 0u);
                // Asking for more than is left is caught by the next assertion. Since AFTER always
                // follows the header, a correct parser never gets close to the end of the input.
                size_t take = std::min({want, chunk, in.size() - got.size()});
                ASSERT_GT(take, 0u) << "asked for more than the input has";
                got += in.substr(got.size(), take);
            }
            EXPECT_EQ(r, c.result);
            if (r != PROXY_DONE)
                continue;
            // Only the header's own bytes were read, and h.length agrees, so the caller can hand
            // everything after it to the session untouched.
            EXPECT_EQ(got, c.in);
            EXPECT_EQ(h.length, c.in.size());
            if (std::string(c.addr) == "local") {
                EXPECT_TRUE(h.local);
            } else {
                EXPECT_FALSE(h.local);
                EXPECT_EQ(ipformat(h.src), c.addr);
                EXPECT_EQ(h.srcport, c.port);
            }
        }
    }
}

// The check works on a prefix, so the server can decide from the first bytes whether to expect a
// PROXY header at all.
TEST(DoorProxy, LooksLikeAHeader)
{
    EXPECT_TRUE(proxylooksheader(bytes("PROXY TCP4"), 10));
    const std::string sig = v2(0x21, 0x11, V4BODY);
    // Twelve bytes are enough to see the v2 signature; with eleven the function answers false
    // rather than guessing.
    EXPECT_TRUE(proxylooksheader(bytes(sig), 12));
    EXPECT_FALSE(proxylooksheader(bytes(sig), 11));   // too little to tell
    EXPECT_FALSE(proxylooksheader(bytes("PROXIMA"), 7));
    EXPECT_FALSE(proxylooksheader(bytes(S("\xff\xfb\x18")), 3));
}

// ---- the door menu ----

const std::vector<menuentry> DOORS = {
    {"The demo door", 0, 4},
    {menucp437("Légende du dragon rouge"), 2, 0},
    {"A name much longer than the forty columns that the menu gives it", 1, 1},
};

// The menu is drawn as terminal output and fed to a model screen, so the check is on the picture
// the caller would see, not on the escape sequences that produce it.
TEST(DoorMenu, DrawsEachDoorWithNumberNameAndCallers)
{
    menu m;
    menuinit(m, DOORS.size());
    std::string out;
    menudraw(m, DOORS, out);
    screenmodel scr;
    scr.feed(out);
    // Only rows 2 to 11 are compared. A door with limit 0 shows just its caller count, without
    // "of". A name longer than forty columns is cut short, and the CP437 name from menucp437 is
    // drawn as the accented text.
    EXPECT_EQ(scr.picture(2, 11), "  ╔════════════════════════════════════════════════════════╗\n"
                                  "  ║  #  Door                                      Callers  ║\n"
                                  "  ╟────────────────────────────────────────────────────────╢\n"
                                  "  ║  1  The demo door                             0 of 4   ║\n"
                                  "  ║  2  Légende du dragon rouge                   2        ║\n"
                                  "  ║  3  A name much longer than the forty column  1 of 1   ║\n"
                                  "  ╚════════════════════════════════════════════════════════╝\n"
                                  "\n"
                                  "  A number and Enter, or the arrow keys and Enter. Q leaves.\n"
                                  "  Door:\n");
    // A character that CP437 cannot show becomes '?'.
    EXPECT_EQ(menucp437("snowman \xe2\x98\x83!"), "snowman ?!");
}

// A key string to type into a fresh menu, with the action and selected row it should end on.
struct menucase {
    const char *name;
    std::string keys;
    menuaction action;
    size_t selected;
};

// Arrow movement clamps at both ends of the list. A typed number outside 1..3, including 0, starts
// nothing and leaves the selection where it was.
const menucase MENUCASES[] = {
    {"Enter takes the first", "\r", MENU_START, 0},
    {"a number and Enter", "2\r", MENU_START, 1},
    {"down, down, Enter", "\x1b[B\x1b[B\r", MENU_START, 2},
    {"down past the last stays", "\x1b[B\x1b[B\x1b[B\x1b[B\r", MENU_START, 2},
    {"up past the first stays", "\x1b[A\x1b[A\r", MENU_START, 0},
    {"down then up", "\x1b[B\x1b[B\x1b[A\r", MENU_START, 1},
    {"Backspace takes a digit back", "3\b2\r", MENU_START, 1},
    {"a number out of range is no choice", "9\r", MENU_NONE, 0},
    {"zero is no choice", "0\r", MENU_NONE, 0},
    {"Q leaves", "q", MENU_LEAVE, 0},
    {"ESC leaves", "\x1b\x1b", MENU_LEAVE, 0},
    {"other keys do nothing", "x\x1b[C\t", MENU_NONE, 0},
};

TEST(DoorMenu, NumbersArrowsEnterAndLeaving)
{
    for (const menucase &c : MENUCASES) {
        SCOPED_TRACE(c.name);
        menu m;
        menuinit(m, DOORS.size());
        std::string out;
        menuaction a = MENU_NONE;
        // Keys are fed one byte at a time, as they arrive from the door dialect, and feeding stops
        // at the first action that is not MENU_NONE, so later keys cannot override it.
        for (char k : c.keys) {
            a = menukey(m, static_cast<uint8_t>(k), DOORS, out);
            if (a != MENU_NONE)
                break;
        }
        EXPECT_EQ(a, c.action);
        EXPECT_EQ(m.selected, c.selected);
    }
}

// menukey echoes typed digits at the prompt, and menusay writes its message below the prompt
// rather than over it.
TEST(DoorMenu, TypedDigitsAndMessagesShowAtThePrompt)
{
    menu m;
    menuinit(m, DOORS.size());
    std::string out;
    menudraw(m, DOORS, out);
    menukey(m, '1', DOORS, out);
    menukey(m, '2', DOORS, out);
    menusay(m, MENU_FULL_TEXT, out);
    screenmodel scr;
    scr.feed(out);
    EXPECT_EQ(scr.picture(11, 13), "  Door: 12\n\n  That door is full, please try another.\n");
}

// ---- the node table and the sysop's commands ----

struct table {
    // Storage comes as uint64_t words so the table starts 8-byte aligned. Dividing the byte size
    // by 8 and adding one rounds up: 100 bytes becomes 13 words, which is 104 bytes.
    std::vector<uint64_t> mem;
    nodetable t;
    // nodetableat lays the table out over the given memory, so mem must outlive t; both live in
    // the same object.
    table(unsigned nodes, unsigned doors) : mem(nodetablesize(nodes, doors) / 8 + 1)
    {
        t = nodetableat(mem.data(), nodes, doors);
    }
};

TEST(DoorNodes, DoorLimitsHoldAndCountsGoBack)
{
    // Three nodes and two doors. nodeenter takes a node, a door index and that door's limit, where
    // 0 means no limit.
    table tb(3, 2);
    nodetable &t = tb.t;
    nodebegin(t, 1, 101, TRANSPORT_TELNET, "127.0.0.1:1", 1000);
    nodebegin(t, 2, 102, TRANSPORT_RLOGIN, "[::1]:2", 1001);
    nodebegin(t, 3, 103, TRANSPORT_SSH, "127.0.0.1:3", 1002);
    // Door 0 has a limit of 1, so the second caller is turned away, while door 1 takes both nodes
    // 2 and 3.
    EXPECT_TRUE(nodeenter(t, 1, 0, 1));
    EXPECT_FALSE(nodeenter(t, 2, 0, 1));   // full
    EXPECT_TRUE(nodeenter(t, 2, 1, 0));    // no limit of its own
    EXPECT_TRUE(nodeenter(t, 3, 1, 0));
    // indoor holds one count per door, and it is atomic because several sessions change it at the
    // same time.
    EXPECT_EQ(t.indoor[0].load(), 1u);
    EXPECT_EQ(t.indoor[1].load(), 2u);
    nodeleave(t, 1);
    nodeleave(t, 1);   // twice: counted once
    EXPECT_EQ(t.indoor[0].load(), 0u);
    EXPECT_TRUE(nodeenter(t, 1, 0, 1));
    // A session that ended in a door, or was killed inside a write, is cleared.
    t.rows[3].seq.fetch_add(1);
    nodeclear(t, 3);
    EXPECT_EQ(t.indoor[1].load(), 1u);
    nodeinfo info;
    EXPECT_FALSE(noderead(t, 3, info));
    ASSERT_TRUE(noderead(t, 2, info));
    EXPECT_EQ(info.pid, 102);
    EXPECT_EQ(info.door, 1);
    EXPECT_EQ(info.how, TRANSPORT_RLOGIN);
    EXPECT_EQ(info.addr, "[::1]:2");
    // A user name longer than NODE_USERMAX is cut to that length rather than refused.
    nodeuser(t, 2, std::string(40, 'u'));
    nodeinput(t, 2, 1500);
    ASSERT_TRUE(noderead(t, 2, info));
    EXPECT_EQ(info.user, std::string(NODE_USERMAX, 'u'));
    EXPECT_EQ(info.lastinput, 1500);
}

// Eight threads race for a door with a limit of 3, and exactly three may get in. A check and an
// increment done as two separate steps could admit more.
TEST(DoorNodes, TheLastPlaceGoesToOneOfManyAtOnce)
{
    const unsigned N = 8;
    table tb(N, 1);
    for (unsigned n = 1; n <= N; n++)
        nodebegin(tb.t, n, static_cast<int>(n), TRANSPORT_TELNET, "", 0);
    std::atomic<unsigned> in{0};
    std::vector<std::thread> callers;
    // Node numbers are captured by value, so each thread enters under its own node.
    for (unsigned n = 1; n <= N; n++)
        callers.emplace_back([&, n] {
            if (nodeenter(tb.t, n, 0, 3))
                in++;
        });
    for (std::thread &c : callers)
        c.join();
    // The successful calls and the shared count must agree, so no refused caller has left a count
    // behind.
    EXPECT_EQ(in.load(), 3u);
    EXPECT_EQ(tb.t.indoor[0].load(), 3u);
}

TEST(DoorControl, RequestLinesBothWays)
{
    // Each request is turned into a line and parsed back, and must come back unchanged. The
    // trailing newline is removed before parsing, as a reader splitting lines would do.
    const controlrequest good[] = {
        {CTL_WHO, 0, ""}, {CTL_WHOJSON, 0, ""}, {CTL_SPY, 3, ""}, {CTL_KICK, 12, KICK_TEXT}, {CTL_KICK, 1, ""},
    };
    for (const controlrequest &r : good) {
        std::string line = controlline(r);
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        controlrequest back;
        ASSERT_TRUE(controlparse(line.substr(0, line.size() - 1), back));
        EXPECT_EQ(back.verb, r.verb);
        EXPECT_EQ(back.node, r.node);
        EXPECT_EQ(back.text, r.text);
    }
    // Refused inputs include node 0, extra or missing words, a doubled space, and kick text
    // containing an escape sequence.
    for (const char *bad :
         {"", "what", "spy", "spy 0", "spy x", "spy 1 2", "kick", "kick -1 x", "kick 1 \x1b[2J", "who  json"}) {
        controlrequest r;
        EXPECT_FALSE(controlparse(bad, r)) << bad;
    }
}

TEST(DoorControl, WhoAsTextAndJson)
{
    // The fields are node, pid, door index, transport, start time, time of last input, user and
    // address. A door index of -1 means no door.
    std::vector<nodeinfo> nodes = {
        {1, 10, 0, TRANSPORT_TELNET, 1797493081, 1797493100, "guest", "127.0.0.1:51544"},
        {2, 11, -1, TRANSPORT_RLOGIN, 0, 0, "alice", "[2001:db8::7]:50000"},
    };
    const std::vector<std::string> codes = {"demo"};
    // idle is now minus the last input: 1797493112 - 1797493100 = 12. The second node has never
    // had input, so its idle is the whole of now. The text form is column-aligned, while the JSON
    // form writes the missing door as null.
    EXPECT_EQ(whotext(nodes, codes, 1797493112, false),
              "   1  demo              guest                             127.0.0.1:51544           telnet  "
              "2026-12-17T07:38:01Z  12\n"
              "   2  -                 alice                             [2001:db8::7]:50000       rlogin  "
              "1970-01-01T00:00:00Z  1797493112\n");
    EXPECT_EQ(whotext(nodes, codes, 1797493112, true),
              "[{\"node\": 1, \"door\": \"demo\", \"user\": \"guest\", \"address\": \"127.0.0.1:51544\", "
              "\"transport\": \"telnet\", \"since\": \"2026-12-17T07:38:01Z\", \"idle\": 12},\n"
              " {\"node\": 2, \"door\": null, \"user\": \"alice\", \"address\": \"[2001:db8::7]:50000\", "
              "\"transport\": \"rlogin\", \"since\": \"1970-01-01T00:00:00Z\", \"idle\": 1797493112}]\n");
    EXPECT_EQ(whotext({}, codes, 0, true), "[]\n");
    EXPECT_EQ(whotext({}, codes, 0, false), "");
    // The first value falls on the leap day of a century year that has one; the second is the last
    // second of February in a century year that has none. Together they check the leap-year rule.
    EXPECT_EQ(utctext(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(utctext(4107542399), "2100-02-28T23:59:59Z");
}

TEST(DoorControl, CommandLines)
{
    struct cmdcase {
        std::vector<const char *> argv;
        bool ok;
        controlverb verb;
        unsigned node;
        const char *text;
    };
    // The --state-dir option may come before or after positional words. kick without text uses
    // KICK_TEXT, and without --state-dir the command is refused.
    const cmdcase cases[] = {
        {{"who", "--state-dir", "/s"}, true, CTL_WHO, 0, ""},
        {{"who", "--json", "--state-dir", "/s"}, true, CTL_WHOJSON, 0, ""},
        {{"spy", "3", "--state-dir", "/s"}, true, CTL_SPY, 3, ""},
        {{"kick", "--state-dir", "/s", "2"}, true, CTL_KICK, 2, KICK_TEXT},
        {{"kick", "2", "Closing time.", "--state-dir", "/s"}, true, CTL_KICK, 2, "Closing time."},
        {{"who"}, false, CTL_WHO, 0, ""},
        {{"spy", "--state-dir", "/s"}, false, CTL_SPY, 0, ""},
        {{"spy", "x", "--state-dir", "/s"}, false, CTL_SPY, 0, ""},
        {{"kick", "1", "a", "b", "--state-dir", "/s"}, false, CTL_KICK, 0, ""},
        {{"who", "--json", "1", "--state-dir", "/s"}, false, CTL_WHO, 0, ""},
    };
    for (const cmdcase &c : cases) {
        std::vector<const char *> argv = {"doorlisten"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        // The trace combines the verb with the argument count, so cases that share a verb can
        // still be told apart.
        SCOPED_TRACE(c.argv[0] + std::to_string(argv.size()));
        ASSERT_TRUE(iscontrolcommand(static_cast<int>(argv.size()), argv.data()));
        controlrequest r;
        std::string dir, why;
        // Everything else is checked only when the parse succeeds; for refused cases, why is
        // printed on a mismatch.
        bool ok = parsecontrolargs(static_cast<int>(argv.size()), argv.data(), r, dir, why);
        EXPECT_EQ(ok, c.ok) << why;
        if (ok && c.ok) {
            EXPECT_EQ(r.verb, c.verb);
            EXPECT_EQ(r.node, c.node);
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(dir, "/s");
        }
    }
}

}   // namespace
