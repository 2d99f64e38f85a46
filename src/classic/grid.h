// The classic emulation's cell grid and the primitives that change it.
//
// The grid models a plain screen, not a full terminal: it never scrolls, every
// code point takes exactly one cell, wrapping at the right edge is deferred
// until the next printable character, and LF also returns to column 0. The
// cursor may move below the last row; text written there is dropped. Each
// primitive clamps the cursor where it moves it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/limits.h"
#include "base/cell.h"

namespace cellshot {

struct CellGrid {
    int32_t cols;
    int32_t rows;
    Cell *cells;      // cols x rows, row-major; owned, released by grid_free
    int64_t cur_row;  // 0-based; rows or more is below the grid, never negative
    int32_t cur_col;  // 0 to cols; cols is the pending-wrap position
    Style pen;        // what newly written cells receive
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

// Cursor movement. Up may leave a cursor below the grid there; down ends on
// the grid; to places it on the grid, 0-based.
void grid_cursor_up(CellGrid *grid, int32_t n);
void grid_cursor_down(CellGrid *grid, int32_t n);
void grid_cursor_forward(CellGrid *grid, int32_t n);
void grid_cursor_back(CellGrid *grid, int32_t n);
void grid_cursor_to(CellGrid *grid, int64_t row, int64_t col);

// CR, LF (which also returns to column 0), TAB (to the next multiple of
// TAB_WIDTH, at most the last column) and BS (stops at column 0).
void grid_carriage_return(CellGrid *grid);
void grid_line_feed(CellGrid *grid);
void grid_tab(CellGrid *grid);
void grid_backspace(CellGrid *grid);

// Blanks cells from..to-1 of the row-major array with the colours given.
// The erased cells keep their other attributes.
void grid_erase(CellGrid *grid, int64_t from, int64_t to, Color fg, Color bg);

// The grid as the rows a picture shows; row_storage holds grid->rows pointers.
CellRows grid_cell_rows(const CellGrid &grid, const Cell **row_storage);

}  // namespace cellshot
