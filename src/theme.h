// Themes, and the colour rule that applies one to a cell when it is drawn.
//
// A cell keeps where its colours came from; the rule resolves them in
// visible steps: source (default, palette or RGB) to a colour, then reverse,
// then dim, then bold-bright.
#pragma once

#include <string_view>

#include "cell.h"

namespace cellshot {

struct Theme {
    const char *name;
    Rgb palette[256];  // 16 named colours, a 6 x 6 x 6 cube, a 24-step grey ramp
    Rgb fg;            // default text colour
    Rgb bg;            // default cell background, and the window's
    // The window's title bar.
    Rgb bar;
    Rgb separator;
    Rgb title;
    Rgb lights[3];     // close, minimise, maximise
};

// The colours of the classic rendering: the eight functions draw with them.
extern const Theme THEME_CLASSIC;

// The built-in theme of that name; null when there is none.
const Theme *theme_find(std::string_view name);

// How bold brightens the foreground.
enum BoldBright {
    // A colour equal to one of the eight standard colours becomes its bright
    // twin, whatever its source: the classic rendering's rule.
    BOLD_BRIGHT_BY_VALUE,
    // Palette colours 0-7 become 8-15; other sources stay.
    BOLD_BRIGHT_BY_INDEX,
};

// The colours a cell of this style is drawn in.
struct CellColors {
    Rgb fg;
    Rgb bg;
    bool paint_bg;  // false: the window background shows
};

CellColors style_colors(const Style &style, const Theme &theme, BoldBright bold_bright);

// A colour source resolved against the theme; is_fg picks the default.
Rgb resolve_color(Color color, const Theme &theme, bool is_fg);

}  // namespace cellshot
