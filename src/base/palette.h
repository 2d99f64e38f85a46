// The colours cells are drawn with: what the terminal emulation keeps (its
// host's, as a program changed them) and what the painter reads. A theme is
// one with window colours added (draw/theme.h); the emulator hands its own
// to the painter read-only, so it needs to know nothing of themes.
#pragma once

#include "base/cell.h"

namespace cellshot {

struct Palette {
    Rgb palette[256];  // 16 named colours, a 6 x 6 x 6 cube, a 24-step grey ramp
    Rgb fg;            // default text colour
    Rgb bg;            // default cell background, and the window's
    Rgb cursor;        // the cursor's block, bar or underline
};

// The 16 named colours in the order black, red, green, yellow, blue,
// magenta, cyan, white, then their bright twins.
struct NamedColors {
    Rgb colors[16];
};

// The six levels of each channel in the 6 x 6 x 6 cube, palette 16-231.
struct CubeLevels {
    uint8_t level[6];
};

constexpr CubeLevels CUBE_CLASSIC{{0, 51, 102, 153, 204, 255}};
constexpr CubeLevels CUBE_XTERM{{0, 95, 135, 175, 215, 255}};  // xterm's: 0, then 55 + 40n

// The palette from its 16 named colours; above them the cube at the given
// levels, and the greys 8, 18, ..., 238. The cursor takes the text colour.
constexpr Palette make_palette(const NamedColors &named, const CubeLevels &cube, Rgb fg, Rgb bg)
{
    Palette p{};
    for (int i = 0; i < 16; i++) p.palette[i] = named.colors[i];
    for (int i = 0; i < 216; i++)
        p.palette[16 + i] = Rgb{cube.level[i / 36], cube.level[i / 6 % 6], cube.level[i % 6]};
    for (int i = 0; i < 24; i++) {
        const auto grey = uint8_t(8 + 10 * i);
        p.palette[232 + i] = Rgb{grey, grey, grey};
    }
    p.fg = fg;
    p.bg = bg;
    p.cursor = fg;
    return p;
}

//                                      r    g    b
constexpr NamedColors CLASSIC_NAMED{{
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

// The classic rendering's colours, which the eight functions draw with; its
// cube steps by 51 (0, 51, ..., 255).
constexpr Palette PALETTE_CLASSIC = make_palette(CLASSIC_NAMED, CUBE_CLASSIC, {210, 215, 225}, {15, 17, 23});

// The terminal emulation's default: classic's 16 colours, text and
// background with xterm's cube and grey ramp, which programs that pick
// 256-colour entries by xterm's levels expect. A new terminal starts with
// it until its host gives it others.
constexpr Palette PALETTE_DEFAULT = make_palette(CLASSIC_NAMED, CUBE_XTERM, {210, 215, 225}, {15, 17, 23});

}  // namespace cellshot
