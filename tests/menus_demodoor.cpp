// The demo door end to end: a remote caller on a socketpair port goes
// through every screen of examples/door.rexx.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "rexxharness.h"

namespace {

// The demo door for a remote caller on descriptor 5: every screen of it,
// then the goodbye.
TEST(DemoDoor, RunsForARemoteCaller) {
    const std::string RIGHT = "\x1b[C", DOWN = "\x1b[B", ENTER = "\r";
    rexxopts o;
    o.port = true;
    o.args = {"5"};
    rexxproc p = startrexx(DOORSCRIPT, o);
    sendbytes(p.port, RIGHT + ENTER + "Ann" + ENTER +          // Name: Ann
                          ENTER + DOWN + ENTER +               // Files: the second
                          RIGHT + RIGHT + ENTER + "x" + "\x1b\x1b" +  // Keys: x, ESC
                          RIGHT + RIGHT + RIGHT + ENTER);      // Quit
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Goodbye, Ann.", 15000));
    int status = waitrexx(p, 5000);
    std::string console = readfor(p.console, 50);
    closerexx(p);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_EQ(console, "");  // a remote door shows nothing on the console
    EXPECT_NE(port.find("You chose GAMES.ZIP (ENTER)."), std::string::npos);
    EXPECT_NE(port.find("character 120"), std::string::npos);
    EXPECT_EQ(port.find("Mouse"), std::string::npos);
}

TEST(DemoDoor, EndsQuietlyWhenTheCallerHangsUp) {
    rexxopts o;
    o.port = true;
    o.args = {"5"};
    rexxproc p = startrexx(DOORSCRIPT, o);
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Quit", 5000));
    shutdown(p.port, SHUT_RDWR);
    int status = waitrexx(p, 5000);
    std::string console = readfor(p.console, 50);
    closerexx(p);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_EQ(console, "");
}

}  // namespace
