// Characters the library draws itself instead of asking a font: box drawing
// (U+2500-257F), block elements (U+2580-259F), braille (U+2800-28FF), the
// block sextants (U+1FB00-1FB3B), the powerline separators, triangular,
// rounded and slanted (U+E0B0-E0BF), and powerline's branch and padlock
// (U+E0A0, U+E0A2; its LN and CN between them are letters, the font's). A font's glyphs for them stop short of
// the cell, so lines come out dashed and blocks leave seams; these shapes are
// computed for the cell's exact size instead, and join their neighbours.
//
// Everything here is a pure function of its arguments: no state, no
// allocation, single-precision arithmetic in a fixed order, so a cell comes
// out the same byte for byte in every build.
#pragma once

#include <cstdint>

namespace cellshot {

// True when cp is one the library draws itself: every code point of the
// ranges above.
bool boxdraw_covers(uint32_t cp);

// Pixels across a light line in a cell cell_w pixels wide: cell_w / 8 times
// line_scale, rounded half up, at least 1. A heavy line is twice as thick, a
// double line two light strokes one light stroke apart. line_scale is 1 for
// regular text, more for bold; 0 or less, or NaN, counts as 1, and above 8 as
// 8.
int32_t boxdraw_line_px(int32_t cell_w, float line_scale);

// Draws cp filling a cell of cell_w x cell_h pixels: out receives its 8-bit
// coverage (0 none to 255 full), every one of the cell_w x cell_h bytes
// written and none outside them, rows stride bytes apart, top row first.
// line_scale thickens lines and outlines as in boxdraw_line_px; blocks,
// shades and braille dots ignore it. False, with out untouched, when cp is
// not covered, the cell is empty (cell_w or cell_h below 1), stride is below
// cell_w, or out is null.
bool boxdraw_coverage(uint32_t cp, int32_t cell_w, int32_t cell_h, float line_scale, uint8_t *out, int32_t stride);

}  // namespace cellshot
