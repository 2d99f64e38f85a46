// Golden checks: a terminal's picture compared with one made before, cell by
// cell. A golden text (txt) or escape-sequence (ansi) picture is emulated
// again, and so is the terminal's own in the same format, so that both are
// rows of cells on the same terms; a golden PNG is decoded and compared
// pixel by pixel with the terminal's canvas, each differing pixel charged to
// the cell it falls in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cell.h"
#include "base/error.h"
#include "base/memory.h"
#include "draw/render.h"

namespace cellshot {

enum GoldenKind {
    GOLDEN_TXT,   // the cells' text
    GOLDEN_ANSI,  // the cells' text, widths and styles
    GOLDEN_PNG,   // the picture's pixels
};

// Which cells differ, over a grid of cols x rows, and whether anything
// outside the cells (the title bar, the padding, the size) does.
struct CellDiff {
    int32_t cols = 0;
    int32_t rows = 0;
    MallocPtr<uint8_t> marks;  // rows x cols, 1 where the cell differs
    size_t cells = 0;
    int32_t first_row = -1;
    int32_t first_col = -1;
    bool outside = false;
};

// Compares two pictures in a text format cell by cell: each is emulated on
// a terminal of MAX_GRID_DIM columns, and its cells' text (and with ANSI
// their widths and styles) compared. False after setting the error text.
bool compare_text(GoldenKind kind, const uint8_t *actual, size_t actual_len, const uint8_t *golden,
                  size_t golden_len, CellDiff *diff, ErrorText *error);

// Compares the canvas, drawn in the layout for a cols x rows grid, with the
// golden PNG's pixels. False after setting the error text (a golden that is
// no PNG of 8-bit RGB or RGBA, or out of memory).
bool compare_png(const Picture &canvas, const Layout &layout, int32_t cols, int32_t rows, const uint8_t *golden,
                 size_t golden_len, CellDiff *diff, ErrorText *error);

// Frames each differing cell of the canvas, drawn in the layout, in a
// colour no theme uses for text.
// Only the cells of the drawn cols x rows grid are framed.
void frame_cells(Picture *canvas, const Layout &layout, int32_t cols, int32_t rows, const CellDiff &diff);

}  // namespace cellshot
