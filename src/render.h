// The screenshot renderer: the render context, the layout of a picture, and
// the cell painter that draws rows of cells onto a new canvas.
//
// All size, scale and coverage arithmetic is single precision, and the
// roundings apply to the single-precision values: the exact integers depend
// on it (at 43 px the content height is 43 in float and 44 in double).
#pragma once

#include <cstdint>

#include "canvas.h"
#include "cell.h"
#include "error.h"
#include "font.h"
#include "memory.h"
#include "theme.h"

namespace cellshot {

constexpr int32_t PAD_X = 16;  // background left of the first column and right of the last
constexpr int32_t PAD_Y = 12;  // background above the first row and below the last

// Where everything goes, for one grid size and font size.
struct Layout {
    int32_t font_px;   // the normalised font size
    float scale;       // font units to pixels
    int32_t cell_w;    // pixels per column
    int32_t line_h;    // pixels per row
    int32_t baseline;  // a row's baseline, below its top
    int32_t strike_y;  // a row's strikethrough line, below its top
    int32_t bar_h;     // TITLEBAR_H or 0
    int32_t width;     // canvas size
    int32_t height;
};

struct FontSet;

// Everything a picture is drawn with; one per call or object, nothing shared.
struct RenderContext {
    const Font *font = nullptr;  // the classic rendering's glyphs, and the title's
    const Theme *theme = nullptr;
    BoldBright bold_bright = BOLD_BRIGHT_BY_VALUE;
    int32_t font_size = 0;          // 0 or less: 14; 1 to 7: 8; above 96: 96
    const char *title = nullptr;    // UTF-8; null or "": the window's default
    bool titlebar = true;
    bool builtin_graphics = false;  // box drawing, blocks, braille and powerline drawn by the library
    int threads = 1;                // the encoder's, 1 or more
    ErrorText *error = nullptr;
    Layout layout{};                // set by layout_canvas
    // Null: cells are drawn with the embedded font through stb_truetype, as
    // the classic rendering always has been. Otherwise the cells' glyphs,
    // and the cell size, come from this font set (fontset.h), which the
    // context's owner keeps for as long as the context; its caches fill as
    // pictures are drawn.
    FontSet *fonts = nullptr;
};

// The layout of a cols x rows grid in the context (its font or font set,
// font size and title bar), stored in ctx->layout; a font set is told its
// cell box. False when the canvas size does not fit
// 32 bits.
bool layout_canvas(RenderContext *ctx, int32_t cols, int32_t rows);

// A drawn canvas.
struct Picture {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// Draws the rows (and the title bar when the context has one) onto a new
// canvas in the layout already set. False after setting the error text.
bool render_cells(const RenderContext &ctx, const CellRows &rows, Picture *picture);

}  // namespace cellshot
