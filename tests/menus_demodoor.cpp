// The demo door end to end: a remote caller on a socketpair port goes
// through every screen of examples/door.rexx.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "kavroexports.h"
#include "rexx.h"

namespace {

// The demo door for a remote caller on descriptor 5: every screen of it,
// then the goodbye.
TEST(DemoDoor, RunsForARemoteCaller) {
    const std::string RIGHT = "\x1b[C", DOWN = "\x1b[B", ENTER = "\r";
    rexxopts o;
    o.port = 5;
    o.args = {"5"};
    proc p = startrexxfile(DOORSCRIPT, o);
    sendbytes(p.port, RIGHT + ENTER + "Ann" + ENTER +          // Name: Ann
                          ENTER + DOWN + ENTER +               // Files: the second
                          RIGHT + RIGHT + ENTER + "x" + "\x1b\x1b" +  // Keys: x, ESC
                          RIGHT + RIGHT + RIGHT + ENTER);      // Quit
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Goodbye, Ann.", 15000));
    int status = waitproc(p, 5000);
    std::string console = readfor(p.out, 50);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_EQ(console, "");  // a remote door shows nothing on the console
    EXPECT_NE(port.find("You chose GAMES.ZIP (ENTER)."), std::string::npos);
    EXPECT_NE(port.find("character 120"), std::string::npos);
    EXPECT_EQ(port.find("Mouse"), std::string::npos);
}

TEST(DemoDoor, EndsQuietlyWhenTheCallerHangsUp) {
    rexxopts o;
    o.port = 5;
    o.args = {"5"};
    proc p = startrexxfile(DOORSCRIPT, o);
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Quit", 5000));
    hangup(p.port);
    int status = waitproc(p, 5000);
    std::string console = readfor(p.out, 50);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_EQ(console, "");
}

// The door shows every function of the library: it registers exactly the
// library's exports.
TEST(DemoDoor, RegistersEveryExport) {
    std::string text = readfile(DOORSCRIPT);
    size_t at = text.find("names = ");
    ASSERT_NE(at, std::string::npos);
    size_t end = text.find("\ndo ", at);
    ASSERT_NE(end, std::string::npos);
    std::string list = text.substr(at + 8, end - at - 8);
    for (char &c : list)
        if (c == '\'' || c == ',')
            c = ' ';
    std::set<std::string> names;
    std::istringstream in(list);
    for (std::string w; in >> w;)
        names.insert(w);
    EXPECT_EQ(names, std::set<std::string>(std::begin(kavroexports), std::end(kavroexports)));
}

}  // namespace
