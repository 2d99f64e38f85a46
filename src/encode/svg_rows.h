// One row of cells as SVG shapes: its backgrounds (a <rect> per run of
// cells of one colour), its text (a <text> per run of cells of one style,
// a link's cells inside an <a>, a colour glyph as an image through
// svg_fonts.h) and its underlines, strikethrough and overlines. The row's
// coordinates are relative to its top, so that rows alike are alike in
// text, and the picture and the animation write each such text once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/cell.h"
#include "draw/render.h"

namespace cellshot {

struct ColorClasses;
struct SvgFonts;

struct RowWriter {
    const RenderContext &ctx;
    const CellRows &rows;
    ColorClasses *colors;
    int32_t cursor_row, cursor_col;  // the block cursor's cell, or -1
    SvgFonts *fonts;                 // the embedded fonts; null: the text names its family
    Buffer *defs;                    // where colour glyphs go, once each
};

// Row r's shapes; out->failed when memory ran out.
void write_row(const RowWriter &w, int32_t r, Buffer *out);

// The hash by which rows, and an animation's screens, alike are found.
uint64_t fnv1a(const uint8_t *bytes, size_t len);

// A bar or underline cursor in the cell at col of the cursor's row (a block
// cursor is the cell's colours, through RowWriter); canvas coordinates.
void write_cursor_mark(const RenderContext &ctx, const CellRows &rows, int32_t col, ColorClasses *colors, Buffer *out);

}  // namespace cellshot
