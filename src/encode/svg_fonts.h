// The fonts an SVG carries inside it. A picture shown through <img> (how
// GitHub, GitLab and most documentation sites show an SVG) loads no font
// from outside, so a document that only names its family is drawn in
// whatever the viewer has. Each face the picture's text comes from is cut
// down by HarfBuzz's subsetter to the code points drawn from it and
// embedded as an @font-face data URI, under a family name of its own, so
// that no installed font can stand in for it; colour glyphs (emoji) become
// PNG images in their cells, since a viewer cannot be trusted with colour
// font tables.
//
// The browser picks a face per character through a family list, the first
// face whose character map has it. Each face holds only the code points the
// font set drew from it, and each style's list runs in the font set's own
// order (the style's face, the primary's regular face, the fallbacks), so
// the browser lands on the face the PNG was drawn with; a face is declared
// with its own weight and slant, and the browser synthesises the rest, as
// FreeType does for the PNG.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "base/cell.h"
#include "base/memory.h"
#include "draw/render.h"

namespace cellshot {

struct SvgFonts;

struct SvgFontsFree {
    void operator()(SvgFonts *fonts) const;
};
using SvgFontsPtr = std::unique_ptr<SvgFonts, SvgFontsFree>;

// The faces the rows' text and the title are drawn from, with the code
// points each draws. Null when memory runs out.
SvgFontsPtr svg_fonts_collect(const RenderContext &ctx, const CellRows &rows, const char *title);

// The same gathered over many pictures drawn with one font set (an
// animation's frames, whose fonts are embedded once): none yet, then each
// picture's rows and title (null: none) added. False when memory runs out.
SvgFontsPtr svg_fonts_new(const RenderContext &ctx);
bool svg_fonts_add(SvgFonts *fonts, const CellRows &rows, const char *title);

// Whether the cell is drawn as a colour image rather than as text.
bool svg_cell_is_image(SvgFonts *fonts, const CellRows &rows, const Cell &cell);

// Draws a colour cell: its glyph, a PNG written once into defs, placed with
// <use> in the cell at x (coordinates are the row's). A glyph of a colour
// face that has no colour takes fg. False when memory runs out.
bool svg_cell_image(SvgFonts *fonts, const CellRows &rows, const Cell &cell, int32_t x, Rgb fg, Buffer *defs,
                    Buffer *out);

// The style rules of the text's fonts: every embedded face's @font-face,
// then the family lists of `text`, .b, .i, .b.i and the title's .t, each
// ending with `family` (the font's own name) and monospace. False when
// memory runs out.
bool svg_fonts_css(SvgFonts *fonts, const char *family, Buffer *out);

}  // namespace cellshot
