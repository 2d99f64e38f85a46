// The screenshot renderer: cell geometry, the canvas and its drawing
// primitives, the per-cell colour rule, and the drawing of a whole grid.
//
// All size, scale and coverage arithmetic is single precision, and the
// roundings apply to the single-precision values: the exact integers depend
// on it (at 43 px the content height is 43 in float and 44 in double).
#pragma once

#include <cstdint>

#include "grid.h"

namespace cellshot {

constexpr int32_t PAD_X = 16;       // background left of the first column and right of the last
constexpr int32_t PAD_Y = 12;       // background above the first row and below the last
constexpr int32_t TITLEBAR_H = 28;  // rows of the window title bar, when shown

// An RGBA8 picture, row-major, top row first, rows 4 x width bytes apart.
struct Canvas {
    uint8_t *pixels;
    int32_t width;
    int32_t height;
};

// Where everything goes, for one grid size and font size.
struct Layout {
    int32_t font_px;   // the normalised font size
    float scale;       // font units to pixels
    int32_t cell_w;    // pixels per column
    int32_t line_h;    // pixels per row
    int32_t baseline;  // a row's baseline, below its top
    int32_t bar_h;     // TITLEBAR_H or 0
    int32_t width;     // canvas size
    int32_t height;
};

// The layout of a cols x rows grid at font_size (0 or less: 14, 1 to 7: 8,
// above 96: 96). Needs the font ready. False when the canvas size does not
// fit 32 bits.
bool layout_canvas(int32_t cols, int32_t rows, int32_t font_size, int32_t titlebar, Layout *out);

// The colours one cell is drawn in, after reverse, dim and bold.
struct CellColors {
    Rgb fg;
    Rgb bg;
    bool paint_bg;
};

CellColors cell_colors(const Cell &cell);

// Paints a w x h rectangle at (x, y) opaque, clipped to the canvas.
void fill_rect(Canvas *canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g,
               uint8_t b);

// Composites (r, g, b) with coverage alpha over one pixel (4 bytes, RGBA):
// straight source-over in single precision.
void blend_pixel(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, float alpha);

// Coverage (0 none to 255 full) of (r, g, b) over one pixel: blend_pixel
// with alpha coverage / 255, in exact integers when the pixel is opaque.
void blend_coverage(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, uint8_t coverage);

// Draws one code point with its pen at column x on row baseline; bold draws
// it a second time one pixel to the right. Clipped to the canvas; a glyph
// whose coverage buffer cannot be had is left out.
void render_glyph(Canvas *canvas, int32_t x, int32_t baseline, uint32_t codepoint, float scale,
                  uint8_t r, uint8_t g, uint8_t b, int bold);

// Draws the grid (and the title bar when titlebar is non-zero) onto a new
// canvas. Returns its pixels, which the caller releases with mem_free, and
// writes the size; null on failure, after setting the error text (except for
// a canvas size that does not fit 32 bits).
uint8_t *render_grid_to_rgba(const CellGrid *grid, int32_t font_size, const char *title,
                             int32_t titlebar, int32_t *out_width, int32_t *out_height);

}  // namespace cellshot
