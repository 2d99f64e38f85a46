// Text dumps of the terminal emulation's cells, so that its tests read as
// data and can be compared with other terminal emulators:
//   celldump(rows, alt)  the shared cell dump format: a JSON header line
//                        {"cols":..,"rows":..,"cursor":[r,c],"alt":..}, then
//                        one JSON array of [text, width, attrs, fg, bg, ul]
//                        cells per row
//   row_text(rows, r)    a row's text, trailing blanks trimmed, a wide
//                        character once
//   cell_text(rows,r,c)  one cell: "'a' w1 bu1 fg=p1 bg=d ul=d"
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/cell.h"

namespace cellshot {
namespace test {

inline void utf8_append(std::string &s, uint32_t cp)
{
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The cell's text as UTF-8: its code point or cluster; "" for the second
// half of a wide character.
inline std::string cell_string(const CellRows &rows, const Cell &c)
{
    std::string s;
    if (c.width == 0) return s;
    if (c.text & CELL_CLUSTER) {
        const uint32_t i = c.text & ~CELL_CLUSTER;
        for (uint32_t k = rows.clusters.start[i]; k < rows.clusters.start[i + 1]; k++)
            utf8_append(s, rows.clusters.points[k]);
    } else {
        utf8_append(s, c.text);
    }
    return s;
}

inline std::string attrs_letters(const Style &s)
{
    std::string a;
    if (s.attrs & ATTR_BOLD) a += 'b';
    if (s.attrs & ATTR_DIM) a += 'd';
    if (s.attrs & ATTR_ITALIC) a += 'i';
    if (s.attrs & ATTR_BLINK) a += 'k';
    if (s.attrs & ATTR_REVERSE) a += 'r';
    if (s.attrs & ATTR_CONCEAL) a += 'h';
    if (s.attrs & ATTR_STRIKE) a += 's';
    if (s.attrs & ATTR_OVERLINE) a += 'o';
    if (s.underline) a += "u" + std::to_string(s.underline);
    return a;
}

inline std::string color_text(Color c)
{
    char buf[16];
    switch (c.kind) {
    case COLOR_PALETTE:
        snprintf(buf, sizeof buf, "p%d", c.index);
        return buf;
    case COLOR_RGB:
        snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.r, c.rgb.g, c.rgb.b);
        return buf;
    default:
        return "d";
    }
}

inline std::string json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

inline std::string celldump(const CellRows &rows, bool alt)
{
    std::string out = "{\"cols\":" + std::to_string(rows.cols) + ",\"rows\":" + std::to_string(rows.rows);
    if (rows.cursor_row >= 0)
        out += ",\"cursor\":[" + std::to_string(rows.cursor_row) + "," + std::to_string(rows.cursor_col) + "]";
    out += std::string(",\"alt\":") + (alt ? "true" : "false") + "}\n";
    for (int32_t r = 0; r < rows.rows; r++) {
        out += "[";
        for (int32_t c = 0; c < rows.cols; c++) {
            const Cell &cell = rows.row[r][c];
            const std::string text = cell.width == 0 ? "" : cell_string(rows, cell);
            if (c) out += ",";
            out += "[" + json_string(text) + "," + std::to_string(cell.width) + "," +
                   json_string(attrs_letters(cell.style)) + ",\"" + color_text(cell.style.fg) + "\",\"" +
                   color_text(cell.style.bg) + "\",\"" + color_text(cell.style.underline_color) + "\"]";
        }
        out += "]\n";
    }
    return out;
}

inline std::string row_text(const CellRows &rows, int32_t r)
{
    std::string s;
    for (int32_t c = 0; c < rows.cols; c++) {
        const Cell &cell = rows.row[r][c];
        if (cell.width == 0) continue;
        s += cell_string(rows, cell);
    }
    return s.erase(s.find_last_not_of(' ') + 1);
}

// The rows' text joined by '|', trailing blank rows left out.
inline std::string rows_text(const CellRows &rows)
{
    std::vector<std::string> lines;
    for (int32_t r = 0; r < rows.rows; r++) lines.push_back(row_text(rows, r));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string s;
    for (size_t i = 0; i < lines.size(); i++) s += (i ? "|" : "") + lines[i];
    return s;
}

inline std::string cell_text(const CellRows &rows, int32_t r, int32_t c)
{
    const Cell &cell = rows.row[r][c];
    const Style &s = cell.style;
    std::string a = attrs_letters(s);
    return "'" + cell_string(rows, cell) + "' w" + std::to_string(cell.width) + (a.empty() ? "" : " " + a) +
           " fg=" + color_text(s.fg) + " bg=" + color_text(s.bg) + " ul=" + color_text(s.underline_color);
}

}  // namespace test
}  // namespace cellshot
