/*
 * Draws a framed list of doors at a fixed screen position, using ANSI cursor moves and code page
 * 437 line characters. It also runs a key state machine that moves the highlight, collects typed
 * door numbers, and reports start or leave. menuinit must come first. menukey and menusay redraw
 * only the changed rows and the prompt, so they need menudraw's full screen to be on the terminal
 * already. count must equal the doors vector's size in every call.
 */
#include "menu.h"

#include "charset.h"

#include <cassert>

const char *const MENU_FULL_TEXT = "That door is full, please try another.";

namespace {

// Code page 437 strokes of the frame.
const char TOPLEFT = '\xc9', TOPRIGHT = '\xbb', BOTTOMLEFT = '\xc8', BOTTOMRIGHT = '\xbc';
const char HORIZONTAL = '\xcd', VERTICAL = '\xba', TEELEFT = '\xc7', TEERIGHT = '\xb6', THIN = '\xc4';

const size_t INNER = 56;   // columns inside the frame
const unsigned LEFT = 3;   // the frame's column
const unsigned TOP = 2;    // the frame's row

// Moves the cursor to row and column, both 1-based.
std::string at(unsigned row, unsigned col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

// Cuts to width, then pads with blanks, so the result is always exactly width characters. For
// example, padded("abc", 5) gives "abc  ".
std::string padded(const std::string &s, size_t width)
{
    std::string t = s.substr(0, width);
    return t + std::string(width - t.size(), ' ');
}

// Door rows start below the top border, the heading and the separator, so door 0 is on row 5. With
// three doors the bottom border is on row 8, the prompt on row 10, the typed line on 11, and
// messages on 13.
unsigned doorrow(size_t i) { return TOP + 3 + static_cast<unsigned>(i); }
unsigned promptrow(const menu &m) { return doorrow(m.count) + 2; }

// One door's line, highlighted when selected.
void drawdoor(const menu &m, const std::vector<menuentry> &doors, size_t i, std::string &out)
{
    assert(i < doors.size());
    const menuentry &d = doors[i];
    std::string num = std::to_string(i + 1);
    // For example, 2 callers with a limit of 5 give "2 of 5"; with no limit, just "2".
    std::string callers = std::to_string(d.callers) + (d.limit > 0 ? " of " + std::to_string(d.limit) : "");
    // One-digit numbers get an extra blank, so numbers up to two digits align. The parts sum to
    // INNER: 1 + 2 + 2 + 40 + 2 + 9 = 56. A three-digit number makes 57, and padded cuts the last
    // column.
    std::string line = " " + std::string(num.size() < 2 ? 1 : 0, ' ') + num + "  " + padded(d.name, MENU_NAMEMAX) +
                       "  " + padded(callers, INNER - MENU_NAMEMAX - 7);
    out += at(doorrow(i), LEFT) + "\x1b[1;36m" + VERTICAL + (i == m.selected ? "\x1b[0;30;46m" : "\x1b[0;37m") +
           padded(line, INNER) + "\x1b[1;36m" + VERTICAL + "\x1b[0m";
}

void drawtyped(const menu &m, std::string &out)
{
    // \x1b[K clears what a longer earlier entry left. The cursor stays after the typed digits.
    out += at(promptrow(m) + 1, LEFT) + "\x1b[0mDoor: \x1b[1;33m" + m.typed + "\x1b[0m\x1b[K";
}

size_t typednumber(const menu &m)
{
    // menukey appends only '0' to '9', and at most three of them, so n is at most 999.
    size_t n = 0;
    for (char c : m.typed)
        n = n * 10 + static_cast<size_t>(c - '0');
    return n;
}

void select(menu &m, const std::vector<menuentry> &doors, size_t to, std::string &out)
{
    // Only the old and the new row are redrawn.
    if (to == m.selected)
        return;
    size_t was = m.selected;
    m.selected = to;
    drawdoor(m, doors, was, out);
    drawdoor(m, doors, to, out);
    drawtyped(m, out);   // the cursor goes back to the prompt
}

}   // namespace

void menuinit(menu &m, size_t count)
{
    // selected starts at 0, and drawdoor asserts that it is a real door, so at least one door is
    // needed.
    assert(count > 0);
    m.count = count;
    m.selected = 0;
    m.typed.clear();
    m.esc = 0;
}

void menudraw(const menu &m, const std::vector<menuentry> &doors, std::string &out)
{
    assert(doors.size() == m.count);
    std::string rule(INNER, HORIZONTAL);
    out += "\x1b[0m\x1b[2J";
    out += at(TOP, LEFT) + "\x1b[1;36m" + TOPLEFT + rule + TOPRIGHT;
    // "  #  Door" plus 38 blanks is 47 columns, so "Callers" lines up with the callers field of
    // each door line.
    out += at(TOP + 1, LEFT) + VERTICAL + "\x1b[1;37m" +
           padded("  #  Door" + std::string(MENU_NAMEMAX - 2, ' ') + "Callers", INNER) + "\x1b[1;36m" + VERTICAL;
    out += at(TOP + 2, LEFT) + TEELEFT + std::string(INNER, THIN) + TEERIGHT;
    for (size_t i = 0; i < m.count; i++)
        drawdoor(m, doors, i, out);
    out += at(doorrow(m.count), LEFT) + "\x1b[1;36m" + BOTTOMLEFT + rule + BOTTOMRIGHT + "\x1b[0m";
    out += at(promptrow(m), LEFT) + "A number and Enter, or the arrow keys and Enter. Q leaves.";
    drawtyped(m, out);
}

menuaction menukey(menu &m, uint8_t key, const std::vector<menuentry> &doors, std::string &out)
{
    // After an ESC, '[' waits for an arrow. A second ESC is the ESC key itself, which the
    // translator sends as ESC ESC. Anything else drops the sequence.
    if (m.esc == 1) {
        m.esc = key == '[' ? 2 : 0;
        if (key == 0x1b)
            return MENU_LEAVE;   // ESC ESC: the ESC key itself
        return MENU_NONE;
    }
    if (m.esc == 2) {
        m.esc = 0;
        // Only up and down move the highlight, and not past either end. Other finals are ignored.
        if (key == 'A' && m.selected > 0)
            select(m, doors, m.selected - 1, out);
        else if (key == 'B' && m.selected + 1 < m.count)
            select(m, doors, m.selected + 1, out);
        return MENU_NONE;
    }
    if (key == 0x1b) {
        m.esc = 1;
        return MENU_NONE;
    }
    if (key == 'q' || key == 'Q')
        return MENU_LEAVE;
    // A fourth digit is ignored. Each digit selects a door if the number so far is one. With 12
    // doors, typing "1" selects door 1, then "2" selects door 12.
    if (key >= '0' && key <= '9' && m.typed.size() < MENU_TYPEDMAX) {
        m.typed += static_cast<char>(key);
        size_t n = typednumber(m);
        if (n >= 1 && n <= m.count)
            select(m, doors, n - 1, out);
        drawtyped(m, out);
        return MENU_NONE;
    }
    if (key == 8 && !m.typed.empty()) {
        m.typed.pop_back();
        drawtyped(m, out);
        return MENU_NONE;
    }
    // With nothing typed, Enter starts the highlighted door. A typed number in range has already
    // selected its door. A number out of range, such as "0" or "99" with 12 doors, is cleared and
    // starts nothing.
    if (key == '\r') {
        bool valid = true;
        if (!m.typed.empty()) {
            size_t n = typednumber(m);
            valid = n >= 1 && n <= m.count;
        }
        m.typed.clear();
        drawtyped(m, out);
        return valid ? MENU_START : MENU_NONE;
    }
    return MENU_NONE;
}

void menusay(const menu &m, const std::string &text, std::string &out)
{
    // The message goes three rows below the prompt, in red, clearing the rest of its line. The
    // cursor then returns to the typed line.
    out += at(promptrow(m) + 3, LEFT) + "\x1b[1;31m" + text + "\x1b[0m\x1b[K";
    drawtyped(m, out);
}

std::string menucp437(const std::string &utf8)
{
    std::string out;
    // r is declared outside the loop, so its state carries from one byte to the next.
    utf8reader r = {};
    for (char c : utf8) {
        size_t before = out.size();
        uint8_t b = static_cast<uint8_t>(c);
        utf8tocp437(r, b, out);
        // A finished (or broken) character that code page 437 lacks left nothing.
        if (out.size() == before && r.need == 0)
            out += '?';
    }
    return out;
}
