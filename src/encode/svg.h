// The SVG output: the picture as shapes and text, laid out by the same
// Layout (render.h) the raster path paints, so that every rectangle, cell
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

namespace cellshot {

// What the document does for its text's fonts.
enum SvgFontMode : uint8_t {
    SVG_FONTS_EMBED,  // a subset of each face it draws from, and colour glyphs as images (svg_fonts.h)
    SVG_FONTS_NAME,   // only the family's name: the viewer's own font of that name, or its monospace
};

// Writes the rows as an SVG document in the context's layout (already set
// by layout_canvas), with its theme, title bar, looks and cursor. The text's
// font family is the font set's primary family, else the embedded
// "DejaVu Sans Mono", with monospace after it; embedded fonts come before
// them. False when memory ran out.
bool write_svg(const RenderContext &ctx, const CellRows &rows, SvgFontMode font_mode, Buffer *out);

// Appends UTF-8 text XML-escaped (&, <, >, " and '), leaving out what XML
// 1.0 does not allow or a document should not hold: C0 and C1 controls
// (tab, line feed and carriage return included), DEL, surrogates, U+FFFE and
// U+FFFF. Invalid UTF-8 becomes '?'. False when memory ran out.
bool append_xml_text(Buffer *out, const char *text, size_t len);

}  // namespace cellshot
