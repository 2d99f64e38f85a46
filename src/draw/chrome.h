// Window chrome: the title bar with its separator, three circles and title.
// Its geometry is computed first, from the window's place and the picture's
// scale, then painted.
#pragma once

#include <cstdint>

#include "draw/canvas.h"
#include "draw/embedded_font.h"
#include "draw/theme.h"

namespace cellshot {

constexpr int32_t TITLEBAR_H = 28;  // rows of the window title bar at 1x, when shown

// A rectangle of pixels: its top-left corner and size.
struct Rect {
    int32_t x, y, w, h;
};

// Where the title bar's parts go on the canvas. Circle centres and the
// title's pen are in pixel edges: pixel (x, y) has its centre at
// (x + 0.5, y + 0.5).
struct TitlebarGeometry {
    Rect bar;
    Rect separator;      // the bar's bottom rows
    float light_cx[3];   // close, minimise, maximise
    float light_cy;
    float light_radius;
    float title_px;      // the title's font pixel height
    float title_x;       // its pen's first column
    int32_t title_baseline;
};

// The title bar across the top of a window `width` pixels wide whose
// top-left corner is (x, y), at `scale` (1 to 4): the 1x lengths, each
// scaled and rounded once. At scale 1 and (0, 0) these are the classic
// rendering's.
TitlebarGeometry titlebar_geometry(const Font &font, int32_t x, int32_t y, int32_t width, float scale);

// The bar's height at the scale: TITLEBAR_H scaled and rounded.
int32_t titlebar_height(float scale);

// Paints the title bar in the theme's window colours. title is UTF-8; null
// or "" shows "Terminal".
void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title,
                   const TitlebarGeometry &geometry);

struct FontSet;

// The title bar with its title drawn through a font set, with its fallback
// (the terminal emulation's pictures): the title's clusters on a grid of
// cells of the title's size in the set's primary font, one or two cells
// each, a cluster of several code points shaped whole.
void draw_titlebar(Canvas *canvas, FontSet *fonts, const Theme &theme, const char *title,
                   const TitlebarGeometry &geometry);

// The classic title bar: over the top TITLEBAR_H rows of the whole canvas, at 1x.
void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title);

// The title as drawn: the text, or "Terminal" for null or "".
const char *titlebar_text(const char *title);

// A filled disc, anti-aliased by the distance of each pixel's centre from
// (cx, cy), in pixel edges.
void draw_circle(Canvas *canvas, float cx, float cy, float radius, Rgb color);

// Pixels scaled and rounded once: the layout's one rounding of a 1x length.
inline int32_t scale_px(int32_t px, float scale)
{
    return static_cast<int32_t>(static_cast<float>(px) * scale + 0.5f);
}

}  // namespace cellshot
