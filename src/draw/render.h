// The screenshot renderer: the render context, the layout of a picture, and
// the cell painter that draws rows of cells onto a new canvas.
//
// All size, scale and coverage arithmetic is single precision, and the
// roundings apply to the single-precision values: the exact integers depend
// on it (at 43 px the content height is 43 in float and 44 in double).
#pragma once

#include <cstdint>

#include "draw/canvas.h"
#include "base/cell.h"
#include "draw/chrome.h"
#include "base/error.h"
#include "draw/embedded_font.h"
#include "draw/looks.h"
#include "base/memory.h"
#include "draw/theme.h"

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

struct FontSet;

// Everything a picture is drawn with; one per call or object, nothing shared.
struct RenderContext {
    const Font *font = nullptr;  // the classic rendering's glyphs, and the title's
    const Theme *theme = nullptr;      // the window's colours, and the cells' without a palette
    const Palette *palette = nullptr;  // the cells' colours when they are not the theme's: a terminal's
    BoldBright bold_bright = BOLD_BRIGHT_BY_VALUE;
    int32_t font_size = 0;          // 0 or less: 14; 1 to 7: 8; above 96: 96
    const char *title = nullptr;    // UTF-8; null or "": the window's default
    bool titlebar = true;
    bool builtin_graphics = false;  // box drawing, blocks, braille and powerline drawn by the library
    int threads = 1;                // the encoder's, 1 or more
    ErrorText *error = nullptr;
    Layout layout{};                // set by layout_canvas
    Looks looks{};                  // the classic rendering's are the defaults
    Rgb cursor_color{0, 0, 0};      // with looks.cursor
    // Null: cells are drawn with the embedded font through stb_truetype, as
    // the classic rendering always has been. Otherwise the cells' glyphs,
    // and the cell size, come from this font set (fontset.h), which the
    // context's owner keeps for as long as the context; its caches fill as
    // pictures are drawn.
    FontSet *fonts = nullptr;
};

// The layout of a cols x rows grid in the context (its font or font set,
// font size, title bar and looks), stored in ctx->layout; a font set is
// told its cell box. False when the canvas size does not fit 32 bits.
bool layout_canvas(RenderContext *ctx, int32_t cols, int32_t rows);

// The colours cells and the window's background are drawn with.
inline const Palette &cell_palette(const RenderContext &ctx) { return ctx.palette != nullptr ? *ctx.palette : *ctx.theme; }

// The primary font's advance ('M') in pixels at the layout's scale: what the
// cell width was rounded up from.
float advance_px(const RenderContext &ctx);

// The primary font's em in pixels at the layout's scale: its size as CSS
// and FreeType count it (the font size proper is its ascent-to-descent band).
float em_px(const RenderContext &ctx);

// A drawn canvas.
struct Picture {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// Draws the rows (and the title bar when the context has one) onto a new
// canvas in the layout already set, then frames the window (corners,
// shadow, background). False after setting the error text.
bool render_cells(const RenderContext &ctx, const CellRows &rows, Picture *picture);

// The colours a cell is drawn in, the cursor's block included: what both
// the raster and the SVG writer paint. `cursor` tells the cell is under a
// block cursor.
CellColors cell_colors(const RenderContext &ctx, const Cell &cell, bool cursor);

// The column of the cell the cursor is drawn on (the first half of a wide
// character when it sits on the second), or -1 when none is drawn.
int32_t cursor_cell(const RenderContext &ctx, const CellRows &rows);

}  // namespace cellshot
