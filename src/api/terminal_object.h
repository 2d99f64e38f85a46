// What the terminal objects of cellshot_term.h (term.cpp) offer the rest
// of the entry level: the animation draws a terminal's pictures through
// the same path as cellshot_term_picture.
#pragma once

#include <cstddef>

#include "cellshot_term.h"
#include "base/memory.h"
#include "api/options.h"
#include "draw/render.h"
#include "encode/formats.h"
#include "vt/terminal.h"

namespace cellshot {

// The terminal's picture in its options' format, with its byte count in
// *len; null after setting the terminal's error text.
MallocPtr<unsigned char> term_encode(cellshot_term *term, size_t *len);

// The terminal's picture drawn onto a new canvas, whatever the format;
// false after setting the terminal's error text.
bool term_canvas(cellshot_term *term, Picture *canvas);

// An animation frame's canvas, cut to its top-left width x height pixels
// (or smaller; 0 x 0: whole), drawing only that: each pixel is the whole
// canvas's. A frame keeps the last key's N rows even below the text.
bool term_canvas_within(cellshot_term *term, int32_t width, int32_t height, Picture *canvas);

// The pixel size an animation frame of the terminal would have at most at
// cols x rows (its font, scale, padding, title bar and the rows the lines
// and last keys keep); false after setting its error text.
bool term_picture_size(cellshot_term *term, int32_t cols, int32_t rows, int32_t *width, int32_t *height);

// Hands the terminal emulation's cells in the options' view, with the
// context they are drawn with (its layout not yet set), to visit: the
// animations made of cells. False after setting the terminal's error text,
// or when visit returns false.
using CellsVisit = bool (*)(void *user, RenderContext *ctx, const CellRows &rows);
bool term_visit_cells(cellshot_term *term, CellsVisit visit, void *user);

// Which terminal this is among all the process has made (from 1, never
// reused, unlike its address once it is freed).
uint64_t term_serial(const cellshot_term *term);

// term_encode in another format than the options'.
MallocPtr<unsigned char> term_encode_as(cellshot_term *term, const OutputFormat *format, size_t *len);

// The terminal's error text (never null).
const char *term_error_text(const cellshot_term *term);
ErrorText *term_error(cellshot_term *term);

// Whether row `row` of the screen (-1: any; CELLSHOT_CURSOR_ROW: the
// cursor's) holds a match of the pattern; -1 after setting the terminal's
// error (pty_object.cpp).
struct Pattern;
int screen_matches(cellshot_term *term, const Pattern &pattern, int32_t row);

// The terminal emulation's state; null in the classic emulation.
const Terminal *term_terminal(const cellshot_term *term);

}  // namespace cellshot
