// A small model of an ANSI terminal for tests: applies cursor positioning
// (ESC [ row ; col f or H), relative moves (ESC [ n A/B/C/D) and printable
// bytes to a grid, so that a test can state what the user would see.
// Anything else in an escape sequence is skipped.
#pragma once

#include <string>
#include <vector>

#include "cp437iconv.h"

struct screenmodel {
    int rows, cols;
    int row = 1, col = 1;             // cursor, counted from 1
    std::vector<std::string> cells;   // CP437 bytes, one string per row

    screenmodel(int r = 25, int c = 80) : rows(r), cols(c), cells((size_t)r, std::string((size_t)c, ' ')) {}

    static int clampto(int v, int hi) { return v < 1 ? 1 : v > hi ? hi : v; }

    void put(unsigned char b)
    {
        cells[(size_t)row - 1][(size_t)col - 1] = (char)b;
        if (col < cols)
            col++;
    }

    // Applies one CSI sequence with its numeric parameters and final byte.
    void csi(const std::vector<int> &p, char final)
    {
        int n = p.empty() || p[0] == 0 ? 1 : p[0];
        switch (final) {
        case 'f':
        case 'H':
            row = clampto(p.size() > 0 ? p[0] : 1, rows);
            col = clampto(p.size() > 1 ? p[1] : 1, cols);
            break;
        case 'A': row = clampto(row - n, rows); break;
        case 'B': row = clampto(row + n, rows); break;
        case 'C': col = clampto(col + n, cols); break;
        case 'D': col = clampto(col - n, cols); break;
        default: break;
        }
    }

    void feed(const std::string &bytes)
    {
        for (size_t i = 0; i < bytes.size(); i++) {
            unsigned char b = (unsigned char)bytes[i];
            if (b == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::vector<int> p(1, 0);
                size_t j = i + 2;
                for (; j < bytes.size(); j++) {
                    char c = bytes[j];
                    if (c >= '0' && c <= '9')
                        p.back() = p.back() * 10 + (c - '0');
                    else if (c == ';')
                        p.push_back(0);
                    else
                        break;
                }
                if (j < bytes.size())
                    csi(p, bytes[j]);
                i = j;
            } else if (b >= 32) {
                put(b);
            }
        }
    }

    // Rows first to last (1-based, inclusive) as UTF-8 with trailing blanks
    // cut, joined by newlines.
    std::string picture(int first, int last) const
    {
        std::string out;
        for (int r = first; r <= last; r++) {
            std::string line = cells[(size_t)r - 1];
            line.erase(line.find_last_not_of(' ') + 1);
            out += cp437utf8(line) + "\n";
        }
        return out;
    }
};
