// The size detection and the interpreter on arbitrary bytes. The first two
// bytes choose the grid; the rest is the text, made zero-terminated (a zero
// byte inside it ends the text, as it does for a caller).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "detect.h"
#include "grid.h"

using namespace cellshot;

namespace {

constexpr uint32_t MAX_CODEPOINT = 0x1FFFFF;

void require(bool ok)
{
    if (!ok) abort();
}

bool is_flag(uint8_t v) { return v <= 1; }

void check_detection(const char *text)
{
    int32_t cols = 0, rows = 0;
    auto_detect_dims(text, &cols, &rows);
    require(cols >= 1 && cols <= AUTO_COLS_MAX);
    require(rows >= 1 && rows <= AUTO_ROWS_MAX);
    int32_t given_cols = 7, given_rows = 3;  // positive values stay
    auto_detect_dims(text, &given_cols, &given_rows);
    require(given_cols == 7 && given_rows == 3);
}

void check_grid(const CellGrid &grid, int32_t cols, int32_t rows)
{
    require(grid.cols == cols && grid.rows == rows);
    require(grid.cur_col >= 0 && grid.cur_col <= grid.cols);
    require(grid.cur_row >= 0);
    const Pen &pen = grid.pen;
    require(is_flag(pen.bg_set) && is_flag(pen.bold) && is_flag(pen.underline) && is_flag(pen.dim) &&
            is_flag(pen.reverse));
    for (int32_t i = 0; i < cols * rows; i++) {
        const Cell &cell = grid.cells[i];
        require(cell.codepoint <= MAX_CODEPOINT);
        require(is_flag(cell.bg_set) && is_flag(cell.bold) && is_flag(cell.underline) &&
                is_flag(cell.dim) && is_flag(cell.reverse));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const int32_t cols = 1 + data[0] % 128;
    const int32_t rows = 1 + data[1] % 64;
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');

    check_detection(text.data());

    CellGrid grid;
    grid_init(&grid, cols, rows);
    require(grid.cells != nullptr);
    parse_ansi_to_grid(text.data(), &grid);
    check_grid(grid, cols, rows);
    grid_free(&grid);
    return 0;
}
