// Compact text dumps of a CellGrid, so that interpreter tests read as data:
//   screen(g)    "abc|de|f @1,2"   rows without trailing blanks, then the cursor
//   cell(g,r,c)  "'a' bold fg=205,49,49 bg=36,114,200 bg_set"
//   pen(p)       "bold fg=205,49,49 bg=15,17,23"  (colours as the classic theme draws them)
// A code point outside printable ASCII is written {U+XXXX}.
#pragma once

#include <cstdio>
#include <string>

#include <cstring>

#include "classic/interpreter.h"
#include "classic/grid.h"
#include "draw/theme.h"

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

// Colours as the classic theme resolves them; bg_set marks a background of
// the cell's own.
inline std::string pen(const Style &p)
{
    std::string s;
    if (p.attrs & ATTR_BOLD) s += "bold ";
    if (p.attrs & ATTR_DIM) s += "dim ";
    if (p.underline != UNDERLINE_NONE) s += "underline ";
    if (p.attrs & ATTR_REVERSE) s += "reverse ";
    s += "fg=" + rgb_text(resolve_color(p.fg, THEME_CLASSIC, true)) +
         " bg=" + rgb_text(resolve_color(p.bg, THEME_CLASSIC, false));
    if (p.bg.kind != COLOR_DEFAULT) s += " bg_set";
    return s;
}

inline std::string cell(const CellGrid &g, int r, int c)
{
    const Cell &x = g.cells[r * g.cols + c];
    return "'" + codepoint_text(x.text) + "' " + pen(x.style);
}

inline std::string row_text(const CellGrid &g, int r)
{
    std::string s;
    for (int c = 0; c < g.cols; c++) s += codepoint_text(g.cells[r * g.cols + c].text);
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

// Interprets text up to its first zero byte, as the classic functions read it.
inline void interpret(const char *text, CellGrid *g)
{
    if (text != nullptr) classic_interpret(reinterpret_cast<const uint8_t *>(text), strlen(text), g);
}

// A grid for one test, 10 x 3 unless asked otherwise, released at scope end.
struct TestGrid {
    CellGrid g;
    explicit TestGrid(int cols = 10, int rows = 3) { grid_init(&g, cols, rows); }
    TestGrid(const std::string &input, int cols = 10, int rows = 3) : TestGrid(cols, rows)
    {
        interpret(input.c_str(), &g);
    }
    ~TestGrid() { grid_free(&g); }
    TestGrid(const TestGrid &) = delete;
    TestGrid &operator=(const TestGrid &) = delete;
};

}  // namespace test
}  // namespace cellshot
