// The screenshot renderer: the render context, and the cell painter that
// draws rows of cells onto a new canvas in the context's layout (layout.h).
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
#include "draw/layout.h"
#include "draw/looks.h"
#include "base/memory.h"
#include "draw/theme.h"

namespace cellshot {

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
    Layout layout{};                // set by layout_canvas (layout.h)
    Looks looks{};                  // the classic rendering's are the defaults
    Rgb cursor_color{0, 0, 0};      // with looks.cursor
    // Null: cells are drawn with the embedded font through stb_truetype, as
    // the classic rendering always has been. Otherwise the cells' glyphs,
    // and the cell size, come from this font set (fontset.h), which the
    // context's owner keeps for as long as the context; its caches fill as
    // pictures are drawn.
    FontSet *fonts = nullptr;
    // Above 0: only the top-left part of the picture this size is drawn,
    // each pixel as in the whole picture (an animation cuts its frames to
    // its canvas's size, and a terminal resized far larger must not cost
    // its whole picture).
    int32_t clip_width = 0, clip_height = 0;
};

// The colours cells and the window's background are drawn with.
inline const Palette &cell_palette(const RenderContext &ctx) { return ctx.palette != nullptr ? *ctx.palette : *ctx.theme; }

// A drawn canvas.
struct Picture {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// Draws the rows (and the title bar when the context has one) onto a new
// canvas in the layout already set (cut to the context's clip), then frames
// the window (corners, shadow, background). False after setting the error
// text.
bool render_cells(const RenderContext &ctx, const CellRows &rows, Picture *picture);

// The picture drawn a band of rows at a time, for an encoder that takes
// rows as it goes, so that no canvas of the whole picture is made. Every
// glyph is looked up first, on the calling thread; bands are then drawn
// reading only, on any number of threads at once, each pixel exactly as
// render_cells draws it.
struct BandPainterState;
struct BandPainter {
    const RenderContext *ctx = nullptr;
    const CellRows *rows = nullptr;
    BandPainterState *state = nullptr;

    BandPainter() = default;
    BandPainter(const BandPainter &) = delete;
    BandPainter &operator=(const BandPainter &) = delete;
    ~BandPainter();
};

// Readies the painter for the rows in the context's layout (both must
// outlive it). False when the picture must be drawn whole instead: a frame
// round the window (corners, shadow, margin), or a glyph that could not be
// had.
bool band_painter_init(BandPainter *painter, const RenderContext &ctx, const CellRows &rows);

// Draws the picture's rows y to y + count - 1 into pixels (RGBA8, rows of
// the layout's width x 4 bytes).
void paint_band(const BandPainter &painter, int32_t y, int32_t count, uint8_t *pixels);

// The colours a cell is drawn in, the cursor's block included: what both
// the raster and the SVG writer paint. `cursor` tells the cell is under a
// block cursor.
CellColors cell_colors(const RenderContext &ctx, const Cell &cell, bool cursor);

// The column of the cell the cursor is drawn on (the first half of a wide
// character when it sits on the second), or -1 when none is drawn.
int32_t cursor_cell(const RenderContext &ctx, const CellRows &rows);

}  // namespace cellshot
