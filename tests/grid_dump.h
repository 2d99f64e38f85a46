// Compact text dumps of a CellGrid, so that interpreter tests read as data:
//   screen(g)    "abc|de|f @1,2"   rows without trailing blanks, then the cursor
//   cell(g,r,c)  "'a' bold fg=205,49,49 bg=36,114,200 bg_set"
//   pen(p)       "bold fg=205,49,49 bg=15,17,23"
// A code point outside printable ASCII is written {U+XXXX}.
#pragma once

#include <cstdio>
#include <string>

#include "grid.h"

#define ESC "\x1b"
#define BEL "\x07"

namespace cellshot {
namespace test {

// The default colours as they appear at the end of a pen or cell dump.
constexpr const char *DEFAULT_COLORS = "fg=210,215,225 bg=15,17,23";

inline std::string codepoint_text(uint32_t cp)
{
    if (cp >= 0x20 && cp < 0x7F) return std::string(1, static_cast<char>(cp));
    char buf[16];
    snprintf(buf, sizeof buf, "{U+%04X}", cp);
    return buf;
}

inline std::string rgb_text(Rgb c)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d,%d,%d", c.r, c.g, c.b);
    return buf;
}

inline std::string attrs_text(uint8_t bold, uint8_t dim, uint8_t underline, uint8_t reverse,
                              Rgb fg, Rgb bg, uint8_t bg_set)
{
    std::string s;
    if (bold) s += "bold ";
    if (dim) s += "dim ";
    if (underline) s += "underline ";
    if (reverse) s += "reverse ";
    s += "fg=" + rgb_text(fg) + " bg=" + rgb_text(bg);
    if (bg_set) s += " bg_set";
    return s;
}

inline std::string pen(const Pen &p)
{
    return attrs_text(p.bold, p.dim, p.underline, p.reverse, p.fg, p.bg, p.bg_set);
}

inline std::string cell(const CellGrid &g, int r, int c)
{
    const Cell &x = g.cells[r * g.cols + c];
    return "'" + codepoint_text(x.codepoint) + "' " +
           attrs_text(x.bold, x.dim, x.underline, x.reverse, x.fg, x.bg, x.bg_set);
}

inline std::string row_text(const CellGrid &g, int r)
{
    std::string s;
    for (int c = 0; c < g.cols; c++) s += codepoint_text(g.cells[r * g.cols + c].codepoint);
    return s.erase(s.find_last_not_of(' ') + 1);
}

inline std::string cursor(const CellGrid &g)
{
    return std::to_string(g.cur_row) + "," + std::to_string(g.cur_col);
}

inline std::string screen(const CellGrid &g)
{
    std::string s;
    for (int r = 0; r < g.rows; r++) s += (r ? "|" : "") + row_text(g, r);
    return s + " @" + cursor(g);
}

// A grid for one test, 10 x 3 unless asked otherwise, released at scope end.
struct TestGrid {
    CellGrid g;
    explicit TestGrid(int cols = 10, int rows = 3) { grid_init(&g, cols, rows); }
    TestGrid(const std::string &input, int cols = 10, int rows = 3) : TestGrid(cols, rows)
    {
        parse_ansi_to_grid(input.c_str(), &g);
    }
    ~TestGrid() { grid_free(&g); }
    TestGrid(const TestGrid &) = delete;
    TestGrid &operator=(const TestGrid &) = delete;
};

}  // namespace test
}  // namespace cellshot
