// The fixed colours shared by the interpreter and the renderer.
#pragma once

#include <cstdint>

namespace cellshot {

struct Rgb {
    uint8_t r, g, b;
};

constexpr bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
constexpr bool operator!=(Rgb a, Rgb b) { return !(a == b); }

constexpr Rgb DEFAULT_FG{210, 215, 225};  // text colour
constexpr Rgb DEFAULT_BG{15, 17, 23};     // cell background and window background

//                         r    g    b
constexpr Rgb ANSI_STD[8] = {
    {0, 0, 0},        // black
    {205, 49, 49},    // red
    {13, 188, 121},   // green
    {229, 229, 16},   // yellow
    {36, 114, 200},   // blue
    {188, 63, 188},   // magenta
    {17, 168, 205},   // cyan
    {229, 229, 229},  // white
};

constexpr Rgb ANSI_BRIGHT[8] = {
    {102, 102, 102},  // bright black
    {241, 76, 76},    // bright red
    {35, 209, 139},   // bright green
    {245, 245, 67},   // bright yellow
    {59, 142, 234},   // bright blue
    {214, 112, 214},  // bright magenta
    {41, 184, 219},   // bright cyan
    {255, 255, 255},  // bright white
};

}  // namespace cellshot
