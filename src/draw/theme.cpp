#include "draw/theme.h"

#include <iterator>
#include <utility>

namespace cellshot {

namespace {

constexpr float DIM_FACTOR = 0.6f;

// The title bar's circles: close, minimise, maximise.
constexpr Rgb LIGHT_CLOSE{255, 95, 86};
constexpr Rgb LIGHT_MINIMISE{255, 189, 46};
constexpr Rgb LIGHT_MAXIMISE{39, 201, 63};

// Window colours of a derived theme, as percentages of the way from one
// colour to another: the bar and its separator lean from the background
// toward the text, the title from the text toward the background. Close to
// the classic window's hand-picked values.
constexpr int BAR_TOWARD_FG = 5;
constexpr int SEPARATOR_TOWARD_FG = 12;
constexpr int TITLE_TOWARD_BG = 25;

constexpr Rgb hex(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// From a toward b by percent, rounded to the nearest level.
constexpr uint8_t mix_channel(uint8_t a, uint8_t b, int percent)
{
    return uint8_t((int(a) * (100 - percent) + int(b) * percent + 50) / 100);
}

constexpr Rgb mix(Rgb a, Rgb b, int percent)
{
    return Rgb{mix_channel(a.r, b.r, percent), mix_channel(a.g, b.g, percent), mix_channel(a.b, b.b, percent)};
}

constexpr void derive_window(Theme *t)
{
    t->bar = mix(t->bg, t->fg, BAR_TOWARD_FG);
    t->separator = mix(t->bg, t->fg, SEPARATOR_TOWARD_FG);
    t->title = mix(t->fg, t->bg, TITLE_TOWARD_BG);
    t->lights[0] = LIGHT_CLOSE;
    t->lights[1] = LIGHT_MINIMISE;
    t->lights[2] = LIGHT_MAXIMISE;
    t->cursor = t->fg;
}

// A theme with xterm's cube and window colours derived from its defaults.
constexpr Theme make_theme(const char *name, const NamedColors &named, Rgb fg, Rgb bg)
{
    Theme t{make_palette(named, CUBE_XTERM, fg, bg), name, {}, {}, {}, {}};
    derive_window(&t);
    return t;
}

// The classic colours (base/palette.h) with their hand-picked window.
constexpr Theme make_classic()
{
    return Theme{PALETTE_CLASSIC, "classic", {22, 24, 32}, {35, 38, 50}, {160, 165, 180},
                 {LIGHT_CLOSE, LIGHT_MINIMISE, LIGHT_MAXIMISE}};
}

// The named colours of the built-in themes, in the order black, red, green,
// yellow, blue, magenta, cyan, white, then their bright twins; each from the
// palette's own published values.

// xterm's resource file XTerm-color, in X11 colour names (rgb.txt): black,
// red3, green3, yellow3, blue2, magenta3, cyan3, gray90; gray50, red, green,
// yellow, rgb:5c/5c/ff, magenta, cyan, white. Text gray90 on black.
constexpr NamedColors XTERM_NAMED{{
    hex(0x000000), hex(0xcd0000), hex(0x00cd00), hex(0xcdcd00),
    hex(0x0000ee), hex(0xcd00cd), hex(0x00cdcd), hex(0xe5e5e5),
    hex(0x7f7f7f), hex(0xff0000), hex(0x00ff00), hex(0xffff00),
    hex(0x5c5cff), hex(0xff00ff), hex(0x00ffff), hex(0xffffff),
}};

// GNOME Terminal's Tango palette: the Tango Desktop Project's colours with
// its two cyans. Text Aluminium 2 on Aluminium 6, its "Tango dark" scheme.
constexpr NamedColors TANGO_NAMED{{
    hex(0x2e3436), hex(0xcc0000), hex(0x4e9a06), hex(0xc4a000),
    hex(0x3465a4), hex(0x75507b), hex(0x06989a), hex(0xd3d7cf),
    hex(0x555753), hex(0xef2929), hex(0x8ae234), hex(0xfce94f),
    hex(0x729fcf), hex(0xad7fa8), hex(0x34e2e2), hex(0xeeeeec),
}};

// Dracula's published palette (draculatheme.com), its ANSI colours.
// Foreground #f8f8f2 on Background #282a36.
constexpr NamedColors DRACULA_NAMED{{
    hex(0x21222c), hex(0xff5555), hex(0x50fa7b), hex(0xf1fa8c),
    hex(0xbd93f9), hex(0xff79c6), hex(0x8be9fd), hex(0xf8f8f2),
    hex(0x6272a4), hex(0xff6e6e), hex(0x69ff94), hex(0xffffa5),
    hex(0xd6acff), hex(0xff92df), hex(0xa4ffff), hex(0xffffff),
}};

// Solarized (ethanschoonover.com/solarized), the 16 colours in its own
// terminal order: base02, red, green, yellow, blue, magenta, cyan, base2;
// base03, orange, base01, base00, base0, violet, base1, base3. Dark: base0 on
// base03; light: base00 on base3.
constexpr NamedColors SOLARIZED_NAMED{{
    hex(0x073642), hex(0xdc322f), hex(0x859900), hex(0xb58900),
    hex(0x268bd2), hex(0xd33682), hex(0x2aa198), hex(0xeee8d5),
    hex(0x002b36), hex(0xcb4b16), hex(0x586e75), hex(0x657b83),
    hex(0x839496), hex(0x6c71c4), hex(0x93a1a1), hex(0xfdf6e3),
}};

// gruvbox (github.com/morhetz/gruvbox, the palette of its README), dark
// mode: bg, the neutral colours, fg4; gray, the bright colours, fg1. Text fg1
// #ebdbb2 on bg #282828.
constexpr NamedColors GRUVBOX_DARK_NAMED{{
    hex(0x282828), hex(0xcc241d), hex(0x98971a), hex(0xd79921),
    hex(0x458588), hex(0xb16286), hex(0x689d6a), hex(0xa89984),
    hex(0x928374), hex(0xfb4934), hex(0xb8bb26), hex(0xfabd2f),
    hex(0x83a598), hex(0xd3869b), hex(0x8ec07c), hex(0xebdbb2),
}};

// gruvbox, light mode: bg, the neutral colours, fg4; gray, the faded
// colours, fg1. Text fg1 #3c3836 on bg #fbf1c7.
constexpr NamedColors GRUVBOX_LIGHT_NAMED{{
    hex(0xfbf1c7), hex(0xcc241d), hex(0x98971a), hex(0xd79921),
    hex(0x458588), hex(0xb16286), hex(0x689d6a), hex(0x7c6f64),
    hex(0x928374), hex(0x9d0006), hex(0x79740e), hex(0xb57614),
    hex(0x076678), hex(0x8f3f71), hex(0x427b58), hex(0x3c3836),
}};

// Nord (nordtheme.com), as its own terminal ports map it: nord1, nord11,
// nord14, nord13, nord9, nord15, nord8, nord5; nord3, then the same colours
// but nord7 for cyan and nord6 for white. Text nord4 on nord0.
constexpr NamedColors NORD_NAMED{{
    hex(0x3b4252), hex(0xbf616a), hex(0xa3be8c), hex(0xebcb8b),
    hex(0x81a1c1), hex(0xb48ead), hex(0x88c0d0), hex(0xe5e9f0),
    hex(0x4c566a), hex(0xbf616a), hex(0xa3be8c), hex(0xebcb8b),
    hex(0x81a1c1), hex(0xb48ead), hex(0x8fbcbb), hex(0xeceff4),
}};

// Tokyo Night (github.com/folke/tokyonight.nvim), the night style of its
// terminal extras (extras/kitty/tokyonight_night.conf), in the form where
// the bright colours repeat the normal ones. Text #c0caf5 on #1a1b26.
constexpr NamedColors TOKYO_NIGHT_NAMED{{
    hex(0x15161e), hex(0xf7768e), hex(0x9ece6a), hex(0xe0af68),
    hex(0x7aa2f7), hex(0xbb9af7), hex(0x7dcfff), hex(0xa9b1d6),
    hex(0x414868), hex(0xf7768e), hex(0x9ece6a), hex(0xe0af68),
    hex(0x7aa2f7), hex(0xbb9af7), hex(0x7dcfff), hex(0xc0caf5),
}};

// Catppuccin Mocha, the "ansiColors" of the project's palette.json (1.8.0).
// Text #cdd6f4 on base #1e1e2e.
constexpr NamedColors CATPPUCCIN_MOCHA_NAMED{{
    hex(0x45475a), hex(0xf38ba8), hex(0xa6e3a1), hex(0xf9e2af),
    hex(0x89b4fa), hex(0xf5c2e7), hex(0x94e2d5), hex(0xa6adc8),
    hex(0x585b70), hex(0xf37799), hex(0x89d88b), hex(0xebd391),
    hex(0x74a8fc), hex(0xf2aede), hex(0x6bd7ca), hex(0xbac2de),
}};

// Monokai (Wimer Hazenberg) as base16 writes it down (the base16 "monokai"
// scheme), in base16's terminal order: base00, 08, 0B, 0A, 0D, 0E, 0C, 05;
// base03, 08, 0B, 0A, 0D, 0E, 0C, 07. Text base05 on base00.
constexpr NamedColors MONOKAI_NAMED{{
    hex(0x272822), hex(0xf92672), hex(0xa6e22e), hex(0xf4bf75),
    hex(0x66d9ef), hex(0xae81ff), hex(0xa1efe4), hex(0xf8f8f2),
    hex(0x75715e), hex(0xf92672), hex(0xa6e22e), hex(0xf4bf75),
    hex(0x66d9ef), hex(0xae81ff), hex(0xa1efe4), hex(0xf9f8f5),
}};

Rgb dimmed(Rgb c)
{
    auto dim = [](uint8_t v) { return static_cast<uint8_t>(static_cast<float>(v) * DIM_FACTOR); };
    return Rgb{dim(c.r), dim(c.g), dim(c.b)};
}

Rgb brightened_by_value(Rgb c, const Palette &colors)
{
    for (int i = 0; i < 8; i++)
        if (c == colors.palette[i]) return colors.palette[i + 8];
    return c;
}

}  // namespace

constexpr Theme THEME_CLASSIC = make_classic();
constexpr Theme THEME_DEFAULT{PALETTE_DEFAULT, nullptr, THEME_CLASSIC.bar, THEME_CLASSIC.separator, THEME_CLASSIC.title,
                              {LIGHT_CLOSE, LIGHT_MINIMISE, LIGHT_MAXIMISE}};
constexpr Theme THEME_XTERM = make_theme("xterm", XTERM_NAMED, hex(0xe5e5e5), hex(0x000000));

namespace {

constexpr Theme THEME_TANGO = make_theme("tango", TANGO_NAMED, hex(0xd3d7cf), hex(0x2e3436));
constexpr Theme THEME_DRACULA = make_theme("dracula", DRACULA_NAMED, hex(0xf8f8f2), hex(0x282a36));
constexpr Theme THEME_SOLARIZED_DARK = make_theme("solarized-dark", SOLARIZED_NAMED, hex(0x839496), hex(0x002b36));
constexpr Theme THEME_SOLARIZED_LIGHT = make_theme("solarized-light", SOLARIZED_NAMED, hex(0x657b83), hex(0xfdf6e3));
constexpr Theme THEME_GRUVBOX_DARK = make_theme("gruvbox-dark", GRUVBOX_DARK_NAMED, hex(0xebdbb2), hex(0x282828));
constexpr Theme THEME_GRUVBOX_LIGHT = make_theme("gruvbox-light", GRUVBOX_LIGHT_NAMED, hex(0x3c3836), hex(0xfbf1c7));
constexpr Theme THEME_NORD = make_theme("nord", NORD_NAMED, hex(0xd8dee9), hex(0x2e3440));
constexpr Theme THEME_TOKYO_NIGHT = make_theme("tokyo-night", TOKYO_NIGHT_NAMED, hex(0xc0caf5), hex(0x1a1b26));
constexpr Theme THEME_CATPPUCCIN_MOCHA =
    make_theme("catppuccin-mocha", CATPPUCCIN_MOCHA_NAMED, hex(0xcdd6f4), hex(0x1e1e2e));
constexpr Theme THEME_MONOKAI = make_theme("monokai", MONOKAI_NAMED, hex(0xf8f8f2), hex(0x272822));

// The order in which the names are listed: classic first.
constexpr const Theme *THEMES[] = {
    &THEME_CLASSIC, &THEME_XTERM, &THEME_TANGO, &THEME_DRACULA,
    &THEME_SOLARIZED_DARK, &THEME_SOLARIZED_LIGHT, &THEME_GRUVBOX_DARK, &THEME_GRUVBOX_LIGHT,
    &THEME_NORD, &THEME_TOKYO_NIGHT, &THEME_CATPPUCCIN_MOCHA, &THEME_MONOKAI,
};

}  // namespace

size_t theme_count() { return std::size(THEMES); }

const Theme &theme_at(size_t i) { return *THEMES[i]; }

const Theme *theme_find(std::string_view name)
{
    for (const Theme *theme : THEMES)
        if (name == theme->name) return theme;
    return nullptr;
}

void theme_derive_window(Theme *theme) { derive_window(theme); }

Rgb resolve_color(Color color, const Palette &colors, bool is_fg)
{
    switch (color.kind) {
    case COLOR_PALETTE: return colors.palette[color.index];
    case COLOR_RGB: return color.rgb;
    case COLOR_DEFAULT: break;
    }
    return is_fg ? colors.fg : colors.bg;
}

CellColors style_colors(const Style &style, const Palette &colors, BoldBright bold_bright)
{
    Color fg_source = style.fg;
    CellColors c{resolve_color(style.fg, colors, true), resolve_color(style.bg, colors, false),
                 style.bg.kind != COLOR_DEFAULT};
    if (style.attrs & ATTR_REVERSE) {
        // Without a background of its own the cell takes the window's as text.
        if (!c.paint_bg) c.bg = colors.bg;
        fg_source = c.paint_bg ? style.bg : COLOR_OF_DEFAULT;
        std::swap(c.fg, c.bg);
        c.paint_bg = true;
    }
    // The classic rule dims first, and a dimmed colour is then rarely one to
    // brighten; the others dim the colour bold gave, so bold and dim
    // together are dimmer than bold alone, as in xterm.
    const bool dim = style.attrs & ATTR_DIM;
    if (dim && bold_bright == BOLD_BRIGHT_BY_VALUE) c.fg = dimmed(c.fg);
    if (style.attrs & ATTR_BOLD) {
        if (bold_bright == BOLD_BRIGHT_BY_VALUE) c.fg = brightened_by_value(c.fg, colors);
        else if (bold_bright == BOLD_BRIGHT_BY_INDEX && fg_source.kind == COLOR_PALETTE && fg_source.index < 8) c.fg = colors.palette[fg_source.index + 8];
    }
    if (dim && bold_bright != BOLD_BRIGHT_BY_VALUE) c.fg = dimmed(c.fg);
    return c;
}

}  // namespace cellshot
