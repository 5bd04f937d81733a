// What the menus send, line by line, for the layouts the menu tests use.
#pragma once

#include <string>

namespace menus {

const std::string ESC = "\x1b";
const std::string BLUE = ESC + "[44m", BLACK = ESC + "[40m";
const std::string RESET = ESC + "[0m", INVERSE = ESC + "[7m";

inline std::string at(int row, int col) { return ESC + "[" + std::to_string(row) + ";" + std::to_string(col) + "f"; }

// The vertical menu at row 5, column 10 with Files, Mail, Logoff (W = 6).
const char *const VPADDED[] = {"Files ", "Mail  ", "Logoff"};
const std::string VTOP = at(5, 10) + BLUE + "\xDA" + std::string(8, '\xC4') + "\xBF";
const std::string VBOTTOM = at(9, 10) + "\xC0" + std::string(8, '\xC4') + "\xD9";

inline std::string vplain(int i) { return at(5 + i, 10) + "\xB3 " + VPADDED[i - 1] + " \xB3"; }
inline std::string vhigh(int i)
{
    return at(5 + i, 10) + "\xB3" + INVERSE + " " + VPADDED[i - 1] + " " + RESET + BLUE + "\xB3";
}
inline std::string vclear(int row) { return at(row, 10) + BLACK + std::string(10, ' '); }
inline std::string vdrawn() { return VTOP + vhigh(1) + vplain(2) + vplain(3) + VBOTTOM; }
inline std::string vcleared() { return vclear(5) + vclear(6) + vclear(7) + vclear(8) + vclear(9); }

// The bar at (row, col) with Alfa and Beta: texts at bar offsets 4 and 12.
inline std::string hbar(int row, int col, int current)
{
    std::string bar = at(row, col) + BLUE + "   ";
    if (current == 1)
        return bar + INVERSE + " Alfa " + RESET + BLUE + "   Beta" + std::string(64, ' ');
    return bar + " Alfa   " + INVERSE + " Beta " + RESET + BLUE + std::string(63, ' ');
}
inline std::string hclosing(int row, int col)
{
    return at(row, col) + BLUE + "    Alfa    Beta" + std::string(63, ' ');
}

}   // namespace menus
