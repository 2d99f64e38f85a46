// The SVG output: the picture as shapes and text, laid out by the same
// Layout (layout.h) the raster path paints, so that every rectangle, cell
// origin and baseline is where the PNG has it.
//
// Each row's backgrounds are <rect>s, a run of cells of one colour merged
// into one; its text is one <text> per run of cells of one style, stretched
// to the run's width in cells (textLength, lengthAdjust="spacingAndGlyphs")
// so that a renderer's font, whatever its advance, keeps to the grid; its
// spaces are kept (white-space: pre, and xml:space for older viewers), or
// a browser would collapse a run of them and stretch what is left. The
// rows' shapes snap to device pixels (shape-rendering: crispEdges), so
// that two cells of different colours leave no seam between them. Rows
// that are alike are written once and reused (<use>). Colours are CSS
// classes. The window's chrome (title bar, separator, circles, title,
// rounded corners, shadow, background) is shapes too. Text is XML-escaped,
// and characters XML 1.0 does not allow are left out.
#pragma once

#include "base/buffer.h"
#include "base/cell.h"
#include "draw/render.h"
#include "encode/encoder.h"

namespace cellshot {

// Writes the rows as an SVG document in the context's layout (already set
// by layout_canvas), with its theme, title bar, looks and cursor. The text's
// font family is the font set's primary family, else the embedded
// "DejaVu Sans Mono", with monospace after it; with looks.embed_fonts, the
// faces it draws from come first, inside the document (svg_fonts.h). False
// when memory ran out.
bool write_svg(const RenderContext &ctx, const CellRows &rows, Buffer *out);

// The format table's entry: lays the rows out, then write_svg.
bool svg_still(RenderContext *ctx, const CellRows &rows, Buffer *out, ErrorText *error);

// An animated SVG, written as its frames come (svg_anim.cpp says how).
// The first frame sets the size, the window and its title; every frame's
// context has its layout set and the same font set. Past spill_at bytes
// (0: APNG_SPILL_BYTES) the document moves to a temporary file. False when
// memory runs out, or with the error set when the file fails.
struct SvgAnimation;
SvgAnimation *svg_anim_new(size_t spill_at);
void svg_anim_free(SvgAnimation *anim);
bool svg_anim_frame(SvgAnimation *anim, const RenderContext &ctx, const CellRows &rows, uint64_t ms,
                    ErrorText *error);
bool svg_anim_finish(SvgAnimation *anim, Encoded *out, ErrorText *error);

// The format table's animation of cells.
extern const CellsAnimCodec SVG_ANIM;

}  // namespace cellshot
