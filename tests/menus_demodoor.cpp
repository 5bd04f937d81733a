// The demo door end to end: a remote caller on a socketpair port goes
// through every screen of examples/door.rexx.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <csignal>
#include <string>

#include "kavroexports.h"
#include "rexx.h"

namespace {

// The demo door for a remote caller on descriptor 5: every screen of it,
// then the goodbye.
TEST(DemoDoor, RunsForARemoteCaller)
{
    const std::string RIGHT = "\x1b[C", DOWN = "\x1b[B", ENTER = "\r";
    rexxopts o;
    o.port = 5;
    o.args = {"5"};
    proc p = startrexxfile(DOORSCRIPT, o);
    sendbytes(p.port, RIGHT + ENTER + "Ann" + ENTER +                  // Name: Ann
                          ENTER + DOWN + ENTER +                       // Files: the second
                          RIGHT + RIGHT + ENTER + "x" + "\x1b\x1b" +   // Keys: x, ESC
                          RIGHT + RIGHT + RIGHT + ENTER);              // Quit
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Goodbye, Ann.", 15000));
    int status = waitproc(p, 5000);
    std::string console = readfor(p.out, 50);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_EQ(console, "");   // a remote door shows nothing on the console
    EXPECT_NE(port.find("You chose GAMES.ZIP (ENTER)."), std::string::npos);
    EXPECT_NE(port.find("character 120"), std::string::npos);
    EXPECT_EQ(port.find("Mouse"), std::string::npos);
}

TEST(DemoDoor, EndsQuietlyWhenTheCallerHangsUp)
{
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
TEST(DemoDoor, RegistersEveryExport)
{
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

// MIXED before the descriptor works as after it; the bar keeps the chosen
// item marked while its part of the door runs.
TEST(DemoDoor, MixedFirstAndTheChosenItemStaysMarked)
{
    const std::string RIGHT = "\x1b[C", ENTER = "\r", ESC = "\x1b";
    rexxopts o;
    o.port = 5;
    o.args = {"MIXED", "5"};
    o.env = {{"KAVRO_CONSOLE_CHARSET", "cp437"}};
    proc p = startrexxfile(DOORSCRIPT, o);
    sendbytes(p.port, ENTER + ESC + ESC + RIGHT + RIGHT + RIGHT + ENTER);   // Files, back, Quit
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Goodbye, Guest.", 15000));
    int status = waitproc(p, 5000);
    std::string console = readfor(p.out, 50);
    EXPECT_TRUE(exitedwith(status, 0)) << console;
    EXPECT_NE(console.find("Goodbye, Guest."), std::string::npos);
    EXPECT_NE(port.find(ESC + "[5;5f" + ESC + "[44m" + ESC + "[1D" + ESC + "[7m Files " + ESC + "[0m"),
              std::string::npos);
}

// A signal that ends the door (here SIGTERM, as HALT) leaves a clean screen
// with the colours reset, and no interpreter error text.
TEST(DemoDoor, HaltLeavesACleanScreen)
{
    rexxopts o;
    o.port = 5;
    o.args = {"5"};
    proc p = startrexxfile(DOORSCRIPT, o);
    std::string port;
    EXPECT_TRUE(readuntil(p.port, port, "Quit", 5000));
    sendsignal(p, SIGTERM);
    int status = waitproc(p, 5000);
    port += readfor(p.port, 50);
    std::string console = readfor(p.out, 50);
    EXPECT_TRUE(exitedwith(status, 3)) << status << console;
    EXPECT_EQ(console, "");
    const std::string tail = "\x1b[0m\x1b[2J\x1b[1;1HInterrupted.\r\n";
    ASSERT_GE(port.size(), tail.size());
    EXPECT_EQ(port.substr(port.size() - tail.size()), tail);
}

}   // namespace
