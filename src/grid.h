// The cell grid and the interpreter's main loop.
//
// The grid models a plain screen, not a full terminal: it never scrolls, every
// code point takes exactly one cell, wrapping at the right edge is deferred
// until the next printable character, and LF also returns to column 0. The
// cursor may move below the last row; text written there is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "palette.h"

namespace cellshot {

// The attributes that newly written cells receive.
struct Pen {
    Rgb fg;
    Rgb bg;
    uint8_t bg_set;  // 1: the background was chosen and is painted
    uint8_t bold;
    uint8_t underline;
    uint8_t dim;
    uint8_t reverse;
};

constexpr Pen DEFAULT_PEN{DEFAULT_FG, DEFAULT_BG, 0, 0, 0, 0, 0};

// One character position: a code point and the pen it was written with.
struct Cell {
    uint32_t codepoint;  // as decoded, 0 to U+1FFFFF; 32 in a blank cell
    Rgb fg;
    Rgb bg;
    uint8_t bg_set;
    uint8_t bold;
    uint8_t underline;
    uint8_t dim;
    uint8_t reverse;
};

struct CellGrid {
    int32_t cols;
    int32_t rows;
    Cell *cells;      // cols x rows, row-major; owned, released by grid_free
    int64_t cur_row;  // 0-based; rows or more is below the grid, never negative
    int32_t cur_col;  // 0 to cols; cols is the pending-wrap position
    Pen pen;
};

// A blank grid of cols x rows (both at least 1), cursor at the top left,
// default pen. When the cell array cannot be allocated `cells` stays null and
// the caller must not interpret into the grid nor draw it.
void grid_init(CellGrid *grid, int32_t cols, int32_t rows);

// Releases the cell array and empties the size; harmless when already released.
void grid_free(CellGrid *grid);

// Writes code point cp at the cursor with the pen, wrapping first when the
// cursor waits at the right edge; text below the grid is dropped.
void grid_put(CellGrid *grid, uint32_t cp);

// Decodes one UTF-8 sequence from text, of which avail (at least 1) bytes are
// readable. Stores the bytes used (1 to 4) in *consumed. Invalid or truncated
// sequences give '?' with one byte consumed; overlong forms, surrogates and
// values up to U+1FFFFF are accepted as they are.
uint32_t decode_utf8(const uint8_t *text, size_t avail, size_t *consumed);

// Interprets ansi_text, read up to its first zero byte, into the grid from its
// current cursor and pen. Null does nothing. Never fails.
void parse_ansi_to_grid(const char *ansi_text, CellGrid *grid);

}  // namespace cellshot
