/*
 * Keeps the screen as one row-major array of cells with a cursor and a pen, and changes it one
 * character or control at a time. grid_init must have obtained the array before grid_put or
 * grid_erase run, since they index it without a null check. Movement alters only the cursor, whose
 * column may rest one past the last until grid_put wraps it.
 */
#include "classic/grid.h"

#include <algorithm>

#include "base/memory.h"

namespace cellshot {

void grid_init(CellGrid *grid, int32_t cols, int32_t rows)
{
    grid->cols = cols;
    grid->rows = rows;
    const size_t count = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    grid->cells = static_cast<Cell *>(mem_alloc(count * sizeof(Cell)));
    grid->cur_row = 0;
    grid->cur_col = 0;
    grid->pen = DEFAULT_STYLE;
    if (grid->cells != nullptr) std::fill_n(grid->cells, count, BLANK_CELL);
}

void grid_free(CellGrid *grid)
{
    mem_free(grid->cells);
    grid->cells = nullptr;
    grid->cols = 0;
    grid->rows = 0;
}

void grid_put(CellGrid *grid, uint32_t cp)
{
    if (grid->cur_row >= grid->rows) return;
    // With 80 columns the 80th character leaves cur_col at 80, and the next one lands in column 0
    // of the row below. A line feed in between moves down just once, so a full line leaves no
    // blank row.
    if (grid->cur_col >= grid->cols) {  // deferred wrap
        grid->cur_row++;
        grid->cur_col = 0;
        if (grid->cur_row >= grid->rows) return;
    }
    grid->cells[grid->cur_row * grid->cols + grid->cur_col] = Cell{cp, grid->pen, 1};
    grid->cur_col++;
}

void grid_cursor_up(CellGrid *grid, int32_t n) { grid->cur_row = std::max<int64_t>(0, grid->cur_row - n); }

void grid_cursor_down(CellGrid *grid, int32_t n)
{
    grid->cur_row = std::min<int64_t>(grid->rows - 1, grid->cur_row + n);
}

// From the pending-wrap column this steps back onto the last one: with 80 columns, 80 + 1 becomes
// 79.
void grid_cursor_forward(CellGrid *grid, int32_t n)
{
    grid->cur_col = static_cast<int32_t>(std::min<int64_t>(grid->cols - 1, int64_t{grid->cur_col} + n));
}

void grid_cursor_back(CellGrid *grid, int32_t n)
{
    grid->cur_col = static_cast<int32_t>(std::max<int64_t>(0, int64_t{grid->cur_col} - n));
}

void grid_cursor_to(CellGrid *grid, int64_t row, int64_t col)
{
    grid->cur_row = std::clamp<int64_t>(row, 0, grid->rows - 1);
    grid->cur_col = static_cast<int32_t>(std::clamp<int64_t>(col, 0, grid->cols - 1));
}

void grid_carriage_return(CellGrid *grid) { grid->cur_col = 0; }

void grid_line_feed(CellGrid *grid)
{
    grid->cur_row++;
    grid->cur_col = 0;
}

void grid_tab(CellGrid *grid)
{
    const int32_t next = (grid->cur_col / TAB_WIDTH + 1) * TAB_WIDTH;
    grid->cur_col = std::min(next, grid->cols - 1);
}

void grid_backspace(CellGrid *grid)
{
    if (grid->cur_col > 0) grid->cur_col--;
}

// The range is not checked here; callers keep it within cols * rows.
void grid_erase(CellGrid *grid, int64_t from, int64_t to, Color fg, Color bg)
{
    for (int64_t i = from; i < to; i++) {
        Cell &cell = grid->cells[i];
        cell.text = ' ';
        cell.style.fg = fg;
        cell.style.bg = bg;
    }
}

// The stored pointers lead into the grid's own cells, so they hold only until grid_free.
CellRows grid_cell_rows(const CellGrid &grid, const Cell **row_storage)
{
    for (int32_t r = 0; r < grid.rows; r++) row_storage[r] = grid.cells + size_t(r) * size_t(grid.cols);
    return CellRows{grid.cols, grid.rows, row_storage, ClusterTable{nullptr, nullptr, 0}, -1, 0};
}

}  // namespace cellshot
