// How the terminal emulation's pictures look around their cells: the scale,
// the padding, the window's margin, corners and shadow, what shows outside
// the window, and the cursor. Lengths are at 1x, in pixels; the layout
// (layout.h) scales every one of them once. The defaults are the classic
// rendering's, which never reads anything else.
#pragma once

#include <cstdint>

#include "base/cell.h"

namespace cellshot {

constexpr int32_t PAD_X = 16;  // background left of the first column and right of the last, at 1x
constexpr int32_t PAD_Y = 12;  // background above the first row and below the last, at 1x

constexpr float MIN_SCALE = 1.0f;
constexpr float MAX_SCALE = 4.0f;
constexpr int32_t MAX_PADDING = 256;  // each side
constexpr int32_t MAX_MARGIN = 256;
constexpr int32_t MAX_RADIUS = 64;
constexpr int32_t SHADOW_DEFAULT_MARGIN = 32;  // with a shadow and no margin given

enum CursorShape : uint8_t {
    CURSOR_NONE,       // not drawn
    CURSOR_BLOCK,      // the whole cell in the cursor colour, its glyph in the background's
    CURSOR_BAR,        // a bar at the cell's left edge
    CURSOR_UNDERLINE,  // a bar along the cell's bottom
};

struct Looks {
    float scale = 1.0f;   // MIN_SCALE to MAX_SCALE
    int32_t pad_x = PAD_X;
    int32_t pad_y = PAD_Y;
    int32_t margin = 0;   // outside the window, on every side; 0 with a shadow: SHADOW_DEFAULT_MARGIN
    int32_t radius = 0;   // of the window's corners; 0: square
    bool shadow = false;  // a soft shadow below the window
    bool opaque_background = false;  // false: outside the window is transparent
    Rgb background{0, 0, 0};         // outside the window, when opaque_background
    CursorShape cursor = CURSOR_NONE;
    // The SVG output carries a subset of each font its text is drawn from
    // (svg_fonts=embed); false: it only names the family (svg_fonts=name).
    bool embed_fonts = true;
    // Runs of text in one style are shaped with the font's ligatures (calt,
    // liga), as Fira Code and JetBrains Mono draw -> and != (ligatures=on).
    bool ligatures = false;
};

}  // namespace cellshot
