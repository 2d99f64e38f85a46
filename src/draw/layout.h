// The layout of a picture: where every rectangle goes for one grid size,
// font size and set of looks, computed once from the primary font's metrics
// and read by every writer (raster and SVG alike).
//
// All size, scale and coverage arithmetic is single precision, and the
// roundings apply to the single-precision values: the exact integers depend
// on it (at 43 px the content height is 43 in float and 44 in double).
#pragma once

#include <cstdint>

#include "draw/canvas.h"
#include "draw/chrome.h"
#include "draw/looks.h"

namespace cellshot {

// The window's shadow: the window's shape moved down by `dy` and blurred
// `blur` pixels out on every side.
struct ShadowGeometry {
    bool on;
    int32_t dy;
    int32_t blur;
};

// Where everything goes, for one grid size, font size and set of looks:
// every rectangle of the picture, computed once and read by every writer
// (raster and SVG alike). Lengths are the 1x lengths scaled and rounded
// once, here; at scale 1 with the default looks, the classic layout.
struct Layout {
    int32_t font_px;    // the normalised font size at 1x
    float pixel_scale;  // the looks' scale
    float scale;        // font units to pixels, at the picture's scale
    int32_t cell_w;     // pixels per column
    int32_t line_h;     // pixels per row
    int32_t baseline;   // a row's baseline, below its top
    int32_t strike_y;   // a row's strikethrough line, below its top
    int32_t underline_dy;  // the underline below the baseline
    int32_t line_px;    // thickness of underlines, strikethrough and overline
    int32_t bar_h;      // the title bar's height, or 0
    int32_t width;      // canvas size
    int32_t height;
    Rect window;        // the terminal window on the canvas: the title bar, padding and cells
    int32_t text_x;     // the first cell's top-left corner on the canvas
    int32_t text_y;
    int32_t radius;     // of the window's corners; 0: square
    ShadowGeometry shadow;
    TitlebarGeometry titlebar;  // when bar_h is not 0
    CursorShape cursor;
    int32_t cursor_px;  // thickness of a bar or underline cursor
};

// The top-left corner of column `col`, row `row`.
inline int32_t cell_x(const Layout &l, int32_t col) { return l.text_x + col * l.cell_w; }
inline int32_t row_top(const Layout &l, int32_t row) { return l.text_y + row * l.line_h; }

struct RenderContext;

// The layout of a cols x rows grid in the context (its font or font set,
// font size, title bar and looks), stored in ctx->layout; a font set is
// told its cell box. False when the canvas size does not fit 32 bits.
bool layout_canvas(RenderContext *ctx, int32_t cols, int32_t rows);

// The primary font's advance ('M') in pixels at the layout's scale: what the
// cell width was rounded up from.
float advance_px(const RenderContext &ctx);

// The primary font's em in pixels at the layout's scale: its size as CSS
// and FreeType count it (the font size proper is its ascent-to-descent band).
float em_px(const RenderContext &ctx);

}  // namespace cellshot
