/*
 * Builds the built-in theme at compile time and works out the colours a styled cell is drawn in.
 * style_colors drives the work: it has resolve_color look up both colour sources, then changes the
 * results in place for reverse, dim and bold. Each step sees what the one before left, so their
 * order decides the outcome. No mutable state is kept; the theme is passed in by the caller.
 */
#include "theme.h"

#include <utility>

namespace cellshot {

namespace {

constexpr float DIM_FACTOR = 0.6f;

struct Named16 {
    Rgb colors[16];
};

// The palette from its 16 named colours; above them the cube steps by
// cube_step and the greys run 8, 18, ..., 238.
constexpr Theme make_theme(const char *name, const Named16 &named, uint8_t cube_step, Rgb fg, Rgb bg,
                           Rgb bar, Rgb separator, Rgb title, Rgb close, Rgb minimise, Rgb maximise)
{
    Theme t{name, {}, fg, bg, bar, separator, title, {close, minimise, maximise}};
    for (int i = 0; i < 16; i++) t.palette[i] = named.colors[i];
    // Reads i as a three-digit number in base 6. For i = 123 the digits are 3, 2, 3, so with step
    // 51 entry 139 is (153, 102, 153).
    for (int i = 0; i < 216; i++)
        t.palette[16 + i] = Rgb{uint8_t(cube_step * (i / 36)), uint8_t(cube_step * (i / 6 % 6)),
                                uint8_t(cube_step * (i % 6))};
    for (int i = 0; i < 24; i++) {
        const auto grey = uint8_t(8 + 10 * i);
        t.palette[232 + i] = Rgb{grey, grey, grey};
    }
    return t;
}

//                              r    g    b
constexpr Named16 CLASSIC_NAMED{{
    {0, 0, 0},        // black
    {205, 49, 49},    // red
    {13, 188, 121},   // green
    {229, 229, 16},   // yellow
    {36, 114, 200},   // blue
    {188, 63, 188},   // magenta
    {17, 168, 205},   // cyan
    {229, 229, 229},  // white
    {102, 102, 102},  // bright black
    {241, 76, 76},    // bright red
    {35, 209, 139},   // bright green
    {245, 245, 67},   // bright yellow
    {59, 142, 234},   // bright blue
    {214, 112, 214},  // bright magenta
    {41, 184, 219},   // bright cyan
    {255, 255, 255},  // bright white
}};

Rgb dimmed(Rgb c)
{
    // The cast drops the fraction: 229 gives 137.
    auto dim = [](uint8_t v) { return static_cast<uint8_t>(static_cast<float>(v) * DIM_FACTOR); };
    return Rgb{dim(c.r), dim(c.g), dim(c.b)};
}

// Needs an exact match on a colour that may already be dimmed: dimmed red matches nothing and
// stays, while black dims to itself and still turns bright.
Rgb brightened_by_value(Rgb c, const Theme &theme)
{
    for (int i = 0; i < 8; i++)
        if (c == theme.palette[i]) return theme.palette[i + 8];
    return c;
}

}  // namespace

// Step 51 takes the cube's top level to 5 * 51 = 255, the most a channel holds.
constexpr Theme THEME_CLASSIC = make_theme("classic", CLASSIC_NAMED, 51, {210, 215, 225}, {15, 17, 23},
                                           {22, 24, 32}, {35, 38, 50}, {160, 165, 180}, {255, 95, 86},
                                           {255, 189, 46}, {39, 201, 63});

const Theme *theme_find(std::string_view name)
{
    if (name == THEME_CLASSIC.name) return &THEME_CLASSIC;
    return nullptr;
}

Rgb resolve_color(Color color, const Theme &theme, bool is_fg)
{
    switch (color.kind) {
    case COLOR_PALETTE: return theme.palette[color.index];
    case COLOR_RGB: return color.rgb;
    case COLOR_DEFAULT: break;
    }
    return is_fg ? theme.fg : theme.bg;
}

CellColors style_colors(const Style &style, const Theme &theme, BoldBright bold_bright)
{
    // Follows the text colour's origin through reverse, for the by-index bold rule.
    Color fg_source = style.fg;
    CellColors c{resolve_color(style.fg, theme, true), resolve_color(style.bg, theme, false),
                 style.bg.kind != COLOR_DEFAULT};
    if (style.attrs & ATTR_REVERSE) {
        // Without a background of its own the cell takes the window's as text.
        if (!c.paint_bg) c.bg = theme.bg;
        // Must read paint_bg before it is set below. With text 1 on background 4, reversed and
        // bold by index, the text is drawn in colour 12.
        fg_source = c.paint_bg ? style.bg : COLOR_OF_DEFAULT;
        std::swap(c.fg, c.bg);
        c.paint_bg = true;
    }
    // Comes after the swap, so a reversed cell dims its former background colour.
    if (style.attrs & ATTR_DIM) c.fg = dimmed(c.fg);
    if (style.attrs & ATTR_BOLD) {
        if (bold_bright == BOLD_BRIGHT_BY_VALUE) c.fg = brightened_by_value(c.fg, theme);
        else if (fg_source.kind == COLOR_PALETTE && fg_source.index < 8) c.fg = theme.palette[fg_source.index + 8];
    }
    return c;
}

}  // namespace cellshot
