// The cell: what one character position of a screen holds, and the rows of
// cells that a picture shows. Both emulations write cells; the renderer and
// the text writers read them. A cell keeps where its colours came from (the
// default, a palette index or an RGB value), so that a theme is applied only
// when the cell is drawn.
#pragma once

#include <cstdint>
#include <string_view>

namespace cellshot {

struct Rgb {
    uint8_t r, g, b;
};

constexpr bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
constexpr bool operator!=(Rgb a, Rgb b) { return !(a == b); }

enum ColorKind : uint8_t {
    COLOR_DEFAULT,  // the theme's default foreground or background
    COLOR_PALETTE,  // index 0-255 of the theme's palette
    COLOR_RGB,      // a direct colour
};

struct Color {
    ColorKind kind;
    uint8_t index;  // COLOR_PALETTE only
    Rgb rgb;        // COLOR_RGB only
};

constexpr Color COLOR_OF_DEFAULT{COLOR_DEFAULT, 0, {0, 0, 0}};
constexpr Color color_palette(uint8_t index) { return Color{COLOR_PALETTE, index, {0, 0, 0}}; }
constexpr Color color_rgb(Rgb rgb) { return Color{COLOR_RGB, 0, rgb}; }

constexpr bool operator==(Color a, Color b)
{
    if (a.kind != b.kind) return false;
    if (a.kind == COLOR_PALETTE) return a.index == b.index;
    return a.kind == COLOR_DEFAULT || a.rgb == b.rgb;
}
constexpr bool operator!=(Color a, Color b) { return !(a == b); }

// Attribute flags of a style.
enum : uint8_t {
    ATTR_BOLD = 1 << 0,
    ATTR_DIM = 1 << 1,
    ATTR_ITALIC = 1 << 2,
    ATTR_BLINK = 1 << 3,
    ATTR_REVERSE = 1 << 4,
    ATTR_CONCEAL = 1 << 5,  // drawn blank
    ATTR_STRIKE = 1 << 6,
    ATTR_OVERLINE = 1 << 7,
};

enum UnderlineStyle : uint8_t {
    UNDERLINE_NONE,
    UNDERLINE_SINGLE,
    UNDERLINE_DOUBLE,
    UNDERLINE_CURLY,
    UNDERLINE_DOTTED,
    UNDERLINE_DASHED,
};

// How text is drawn: the pen's state, and what every written cell keeps.
struct Style {
    Color fg;
    Color bg;         // COLOR_DEFAULT: the cell's background is not painted
    Color underline_color;  // COLOR_DEFAULT: the foreground's
    uint8_t attrs;    // ATTR_* flags
    uint8_t underline;  // UnderlineStyle
};

constexpr Style DEFAULT_STYLE{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, UNDERLINE_NONE};

constexpr bool operator==(const Style &a, const Style &b)
{
    return a.fg == b.fg && a.bg == b.bg && a.underline_color == b.underline_color && a.attrs == b.attrs &&
           a.underline == b.underline;
}
constexpr bool operator!=(const Style &a, const Style &b) { return !(a == b); }

// A cell's text is one code point, or, with CELL_CLUSTER set, the index of a
// grapheme cluster of several code points in the screen's cluster table.
constexpr uint32_t CELL_CLUSTER = 0x80000000u;

struct Cell {
    uint32_t text;  // a code point (32 in a blank cell), or CELL_CLUSTER | index
    Style style;
    uint8_t width;  // 1; 2 for the first cell of a wide character; 0 for its second
    uint16_t link = 0;  // 0: none; else the hyperlink (OSC 8) it belongs to, in its rows' LinkTable
    uint8_t flags = 0;  // CELL_WRITTEN, CELL_PROTECTED: the terminal emulation's alone; nothing draws them
};

enum : uint8_t {
    CELL_WRITTEN = 1 << 0,    // a character was written here, not erased since (checksums count it)
    CELL_PROTECTED = 1 << 1,  // written under DECSCA 1: a selective erase leaves it
};

constexpr Cell BLANK_CELL{' ', DEFAULT_STYLE, 1};

// The clusters of more than one code point that cells refer to: cluster i is
// points[start[i]] up to points[start[i + 1]].
struct ClusterTable {
    const uint32_t *points;
    const uint32_t *start;  // count + 1 entries
    uint32_t count;
};

// The hyperlinks cells refer to: link k (1 to count) is the URI from
// text[start[k - 1]] up to text[start[k]], its bytes printable (no controls).
struct LinkTable {
    const char *text;
    const uint32_t *start;  // count + 1 entries
    uint32_t count;
};

// A cell's link's URI; empty when it has none.
inline std::string_view link_uri(const LinkTable &links, uint16_t link)
{
    if (link == 0 || link > links.count) return {};
    return std::string_view(links.text + links.start[link - 1], links.start[link] - links.start[link - 1]);
}

// What a picture shows: rows of cols cells each, top row first, and where the
// cursor is (row -1 when it is not shown).
struct CellRows {
    int32_t cols;
    int32_t rows;
    const Cell *const *row;  // rows pointers to cols cells each
    ClusterTable clusters;   // empty in the classic emulation
    int32_t cursor_row;
    int32_t cursor_col;
    LinkTable links{nullptr, nullptr, 0};  // empty in the classic emulation
};

}  // namespace cellshot
