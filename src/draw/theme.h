// Themes, and the colour rule that applies one to a cell when it is drawn.
//
// A cell keeps where its colours came from; the rule resolves them in
// visible steps: source (default, palette or RGB) to a colour, then reverse,
// then bold-bright, then dim (the classic rendering dims before it brightens).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/cell.h"
#include "base/palette.h"

namespace cellshot {

// A theme is plain data, copied by value: the options keep their own,
// whether built in or read from a file. Its cells' colours are a Palette,
// which a terminal takes a copy of.
struct Theme : Palette {
    const char *name;  // static; null for a theme read from a file
    // The window's title bar.
    Rgb bar;
    Rgb separator;
    Rgb title;
    Rgb lights[3];     // close, minimise, maximise
};

// The colours of the classic rendering: the eight functions draw with them.
// Its cube steps by 51 (0, 51, ..., 255); every other theme has xterm's.
extern const Theme THEME_CLASSIC;

// The terminal emulation's colours when no theme is named: classic's, its
// window too, but with xterm's cube and greys (base/palette.h). Not a named
// theme: naming classic gives classic.
extern const Theme THEME_DEFAULT;

// xterm's own colours: the base of a theme file, for what the file leaves out.
extern const Theme THEME_XTERM;

// The built-in themes, classic first; theme_at(i) for i below theme_count().
size_t theme_count();
const Theme &theme_at(size_t i);

// The built-in theme of that name; null when there is none.
const Theme *theme_find(std::string_view name);

// Sets the window colours (bar, separator, title, lights) from the theme's
// default foreground and background, so that they suit a dark or a light
// background alike; the cursor takes the foreground.
void theme_derive_window(Theme *theme);

// How bold brightens the foreground.
enum BoldBright {
    // A colour equal to one of the eight standard colours becomes its bright
    // twin, whatever its source: the classic rendering's rule.
    BOLD_BRIGHT_BY_VALUE,
    // Palette colours 0-7 become 8-15; other sources stay.
    BOLD_BRIGHT_BY_INDEX,
    // Bold changes the weight alone: light themes, whose bright colours are
    // often their greys, want the colour the program asked for.
    BOLD_BRIGHT_NONE,
};

// The colours a cell of this style is drawn in.
struct CellColors {
    Rgb fg;
    Rgb bg;
    bool paint_bg;  // false: the window background shows
};

CellColors style_colors(const Style &style, const Palette &colors, BoldBright bold_bright);

// A colour source resolved against a palette (a theme's or a terminal's);
// is_fg picks the default.
Rgb resolve_color(Color color, const Palette &colors, bool is_fg);

}  // namespace cellshot
