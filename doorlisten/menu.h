// The door menu: what a caller without a door code sees when there is more
// than one door. A state machine over the caller's keys in the doors'
// dialect (after the key translator: ESC [ A/B for the arrows, ESC ESC for
// ESC, CR for Enter, 8 for Backspace); the screen it draws is code page 437
// with ANSI sequences, like a door's, so it goes to the caller by the same
// path as a door's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A door as the menu shows it.
struct menuentry {
    std::string name;   // code page 437
    unsigned callers;   // in it now
    unsigned limit;     // 0: no limit of its own
};

constexpr size_t MENU_NAMEMAX = 40;   // a longer name is cut
constexpr size_t MENU_TYPEDMAX = 3;   // digits of a door number

struct menu {
    size_t count;        // doors
    size_t selected;     // the highlighted door, from 0
    std::string typed;   // digits typed so far
    uint8_t esc;         // 0, or 1 after ESC, 2 after ESC [
};

enum menuaction : uint8_t { MENU_NONE, MENU_START, MENU_LEAVE };

extern const char *const MENU_FULL_TEXT;

void menuinit(menu &m, size_t count);

// The whole screen: the list with callers and limits, the prompt.
void menudraw(const menu &m, const std::vector<menuentry> &doors, std::string &out);

// One key byte. MENU_START: the caller chose m.selected; MENU_LEAVE: Q or
// ESC. Screen changes are appended to out.
menuaction menukey(menu &m, uint8_t key, const std::vector<menuentry> &doors, std::string &out);

// A line of text under the prompt (the door is full, it could not start).
void menusay(const menu &m, const std::string &text, std::string &out);

// A UTF-8 text (a door's name from the config) in code page 437; characters
// it lacks become "?".
std::string menucp437(const std::string &utf8);
