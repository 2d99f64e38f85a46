// The cell dump: a screen as text, one JSON value per line, which every side
// of the differential test prints (tests/xterm/dump.mjs for xterm.js,
// vterm_dump for libvterm, celldump() here for a CellRows); and the shorter
// views of cells the terminal tests compare (row_text, rows_text, cell_text).
//
//   {"cols":80,"rows":24,"cursor":[ROW,COL],"alt":false}      0-based; keys may be missing
//   [[TEXT,WIDTH,ATTRS,FG,BG,UL], ...]                         one line per row, top first
//
// TEXT is the cell's grapheme cluster (" " when blank, "" in the second cell
// of a wide character), WIDTH 1, 2 or 0 (that second cell). ATTRS holds the
// letters b dim-d i blink-k reverse-r conceal-h strike-s overline-o in this
// order, then u1..u5 for the underline style. FG, BG and UL (the underline
// colour) are colour sources: "d" default, "pN" palette index, "#rrggbb".
// Dumps in one text are separated by a line "---". A dumper that could not
// run a stream prints the header alone, with "failed":"why" and no rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cell.h"

namespace cellshot {
namespace test {

inline void append_utf8(std::string &out, uint32_t cp)
{
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
}

// ---------------------------------------------------------------------------
// Writing: a CellRows as a dump.

inline void append_json_string(std::string &out, std::string_view utf8)
{
    out += '"';
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

inline std::string color_source(Color c)
{
    char buf[16];
    switch (c.kind) {
    case COLOR_PALETTE: snprintf(buf, sizeof buf, "p%d", c.index); return buf;
    case COLOR_RGB: snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.r, c.rgb.g, c.rgb.b); return buf;
    default: return "d";
    }
}

inline std::string attr_letters(const Style &s)
{
    static constexpr struct {
        uint8_t flag;
        char letter;
    } LETTERS[] = {
        {ATTR_BOLD, 'b'},    {ATTR_DIM, 'd'},     {ATTR_ITALIC, 'i'}, {ATTR_BLINK, 'k'},
        {ATTR_REVERSE, 'r'}, {ATTR_CONCEAL, 'h'}, {ATTR_STRIKE, 's'}, {ATTR_OVERLINE, 'o'},
    };
    std::string out;
    for (const auto &l : LETTERS)
        if (s.attrs & l.flag) out += l.letter;
    if (s.underline != UNDERLINE_NONE) out += "u" + std::to_string(s.underline);
    return out;
}

inline std::string cell_text(const Cell &cell, const ClusterTable &clusters)
{
    std::string out;
    if (cell.width == 0) return out;
    if (!(cell.text & CELL_CLUSTER)) {
        append_utf8(out, cell.text);
        return out;
    }
    uint32_t i = cell.text & ~CELL_CLUSTER;
    if (i >= clusters.count) return "\xef\xbf\xbd";  // a broken index shows, as U+FFFD
    for (uint32_t p = clusters.start[i]; p < clusters.start[i + 1]; p++) append_utf8(out, clusters.points[p]);
    return out;
}

// The dump of a screen; alt is left out when the caller can't tell, and the
// cursor when its row is -1.
inline std::string celldump(const CellRows &screen, std::optional<bool> alt = std::nullopt)
{
    std::string out = "{\"cols\":" + std::to_string(screen.cols) + ",\"rows\":" + std::to_string(screen.rows);
    if (screen.cursor_row >= 0)
        out += ",\"cursor\":[" + std::to_string(screen.cursor_row) + "," + std::to_string(screen.cursor_col) + "]";
    if (alt) out += std::string(",\"alt\":") + (*alt ? "true" : "false");
    out += "}\n";
    for (int32_t r = 0; r < screen.rows; r++) {
        out += '[';
        for (int32_t c = 0; c < screen.cols; c++) {
            const Cell &cell = screen.row[r][c];
            if (c) out += ',';
            out += '[';
            append_json_string(out, cell_text(cell, screen.clusters));
            out += ',' + std::to_string(cell.width) + ',';
            append_json_string(out, attr_letters(cell.style));
            out += ",\"" + color_source(cell.style.fg) + "\",\"" + color_source(cell.style.bg) + "\",\"" +
                   color_source(cell.style.underline_color) + "\"]";
        }
        out += "]\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Shorter views, for tests that read as data.

// A row's text, trailing blanks trimmed, a wide character once.
inline std::string row_text(const CellRows &rows, int32_t r)
{
    std::string s;
    for (int32_t c = 0; c < rows.cols; c++) s += cell_text(rows.row[r][c], rows.clusters);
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

// One cell: "'a' w1 bu1 fg=p1 bg=d ul=d".
inline std::string cell_text(const CellRows &rows, int32_t r, int32_t c)
{
    const Cell &cell = rows.row[r][c];
    const Style &s = cell.style;
    const std::string a = attr_letters(s);
    return "'" + cell_text(cell, rows.clusters) + "' w" + std::to_string(cell.width) + (a.empty() ? "" : " " + a) +
           " fg=" + color_source(s.fg) + " bg=" + color_source(s.bg) + " ul=" + color_source(s.underline_color);
}

// ---------------------------------------------------------------------------
// Reading: dumps back into cells, for the comparer.

struct DumpCell {
    std::string text;
    int width = 1;
    std::string attrs, fg, bg, ul;
};

inline bool operator==(const DumpCell &a, const DumpCell &b)
{
    return a.text == b.text && a.width == b.width && a.attrs == b.attrs && a.fg == b.fg && a.bg == b.bg &&
           a.ul == b.ul;
}
inline bool operator!=(const DumpCell &a, const DumpCell &b) { return !(a == b); }

struct Dump {
    int cols = 0, rows = 0;
    std::optional<int> cursor_row, cursor_col;
    std::optional<bool> alt;
    std::string failed;                        // why the dumper has no screen; then no cells
    std::vector<std::vector<DumpCell>> cells;  // rows x cols
};

// A reader of the JSON subset the dumps use; errors name the line and column.
class DumpReader {
public:
    explicit DumpReader(std::string_view text) : s_(text) {}

    // The next dump; false at the end of the text or on an error (then error() is set).
    bool next(Dump &dump)
    {
        dump = Dump{};
        skip_space();
        if (at_end() || !error_.empty()) return false;
        if (!header(dump)) return false;
        if (dump.failed.empty()) dump.cells.resize(size_t(dump.rows));
        for (auto &row : dump.cells)
            if (!cell_row(row, dump.cols)) return false;
        skip_space();
        if (s_.substr(pos_, 3) == "---") pos_ += 3;
        else if (!at_end()) return fail("expected --- or the end");
        return true;
    }

    const std::string &error() const { return error_; }

private:
    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;

    bool at_end() const { return pos_ >= s_.size(); }
    bool fail(const std::string &what)
    {
        if (error_.empty()) {
            size_t line = 1, col = 1;
            for (size_t i = 0; i < pos_ && i < s_.size(); i++) {
                if (s_[i] == '\n') line++, col = 1;
                else col++;
            }
            error_ = "dump line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + what;
        }
        return false;
    }
    void skip_space()
    {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) pos_++;
    }
    bool expect(char c)
    {
        skip_space();
        if (at_end() || s_[pos_] != c) return fail(std::string("expected ") + c);
        pos_++;
        return true;
    }
    bool peek(char c)
    {
        skip_space();
        return !at_end() && s_[pos_] == c;
    }
    bool integer(int &v)
    {
        skip_space();
        bool minus = !at_end() && s_[pos_] == '-';
        if (minus) pos_++;
        if (at_end() || s_[pos_] < '0' || s_[pos_] > '9') return fail("expected a number");
        long n = 0;
        while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9' && n < 100000000) n = n * 10 + (s_[pos_++] - '0');
        v = int(minus ? -n : n);
        return true;
    }
    bool hex4(uint32_t &v)
    {
        v = 0;
        for (int i = 0; i < 4; i++, pos_++) {
            if (at_end()) return fail("short \\u escape");
            char c = s_[pos_];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return fail("bad \\u escape");
            v = v * 16 + uint32_t(d);
        }
        return true;
    }
    bool string(std::string &out)
    {
        out.clear();
        if (!expect('"')) return false;
        while (!at_end() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_end()) break;
            char e = s_[pos_++];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!hex4(cp)) return false;
                if (cp >= 0xd800 && cp < 0xdc00 && s_.substr(pos_, 2) == "\\u") {
                    size_t save = pos_;
                    pos_ += 2;
                    uint32_t low;
                    if (!hex4(low)) return false;
                    if (low >= 0xdc00 && low < 0xe000) cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    else pos_ = save;
                }
                append_utf8(out, cp);  // a lone surrogate becomes U+FFFD
                break;
            }
            default: out += e; break;
            }
        }
        return expect('"');
    }
    bool boolean(bool &v)
    {
        skip_space();
        if (s_.substr(pos_, 4) == "true") return v = true, pos_ += 4, true;
        if (s_.substr(pos_, 5) == "false") return v = false, pos_ += 5, true;
        return fail("expected true or false");
    }
    // Skips a value of a key this reader doesn't know.
    bool skip_value()
    {
        skip_space();
        if (peek('"')) {
            std::string ignored;
            return string(ignored);
        }
        if (peek('[') || peek('{')) {
            char close = s_[pos_] == '[' ? ']' : '}';
            pos_++;
            if (peek(close)) return ++pos_, true;
            do {
                if (close == '}') {
                    std::string key;
                    if (!string(key) || !expect(':')) return false;
                }
                if (!skip_value()) return false;
            } while (peek(',') && ++pos_);
            return expect(close);
        }
        while (!at_end() && s_[pos_] != ',' && s_[pos_] != '}' && s_[pos_] != ']' && s_[pos_] != '\n') pos_++;
        return true;
    }
    bool header(Dump &d)
    {
        if (!expect('{')) return false;
        bool has_cols = false, has_rows = false;
        while (!peek('}')) {
            std::string key;
            if (!string(key) || !expect(':')) return false;
            if (key == "cols") {
                if (!integer(d.cols)) return false;
                has_cols = true;
            } else if (key == "rows") {
                if (!integer(d.rows)) return false;
                has_rows = true;
            } else if (key == "cursor") {
                int r = 0, c = 0;
                if (!expect('[') || !integer(r) || !expect(',') || !integer(c) || !expect(']')) return false;
                d.cursor_row = r;
                d.cursor_col = c;
            } else if (key == "alt") {
                bool alt = false;
                if (!boolean(alt)) return false;
                d.alt = alt;
            } else if (key == "failed") {
                if (!string(d.failed)) return false;
            } else if (!skip_value()) {
                return false;
            }
            if (!peek(',')) break;
            pos_++;
        }
        if (!expect('}')) return false;
        if (!has_cols || !has_rows || d.cols < 1 || d.rows < 1 || d.cols > 1000 || d.rows > 1000)
            return fail("the header needs cols and rows");
        return true;
    }
    bool cell_row(std::vector<DumpCell> &row, int cols)
    {
        row.resize(size_t(cols));
        if (!expect('[')) return false;
        for (int c = 0; c < cols; c++) {
            DumpCell &cell = row[size_t(c)];
            if ((c && !expect(',')) || !expect('[') || !string(cell.text) || !expect(',') || !integer(cell.width) ||
                !expect(',') || !string(cell.attrs) || !expect(',') || !string(cell.fg) || !expect(',') ||
                !string(cell.bg) || !expect(',') || !string(cell.ul) || !expect(']'))
                return false;
        }
        return expect(']');
    }
};

// All dumps of a text; false with error set when one is malformed.
inline bool read_dumps(std::string_view text, std::vector<Dump> &dumps, std::string &error)
{
    DumpReader reader(text);
    Dump d;
    while (reader.next(d)) dumps.push_back(std::move(d));
    error = reader.error();
    return error.empty();
}

}  // namespace test
}  // namespace cellshot
