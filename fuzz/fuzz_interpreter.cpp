// The size detection and the classic interpreter on arbitrary bytes. The
// first two bytes choose the grid; the rest is the text, cut at its first
// zero byte as the classic functions cut a caller's text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "classic/interpreter.h"
#include "classic/detect.h"
#include "classic/grid.h"

using namespace cellshot;

namespace {

constexpr uint32_t MAX_CODEPOINT = 0x1FFFFF;

void require(bool ok)
{
    if (!ok) abort();
}

// The classic emulation's SGR sets only these attributes and styles.
bool is_classic_style(const Style &s)
{
    constexpr uint8_t CLASSIC_ATTRS = ATTR_BOLD | ATTR_DIM | ATTR_REVERSE;
    auto valid = [](Color c) { return c.kind <= COLOR_RGB; };
    return (s.attrs & ~CLASSIC_ATTRS) == 0 && s.underline <= UNDERLINE_SINGLE && valid(s.fg) && valid(s.bg) &&
           s.underline_color.kind == COLOR_DEFAULT;
}

void check_detection(const uint8_t *text, size_t len)
{
    int32_t cols = 0, rows = 0;
    auto_detect_dims(text, len, &cols, &rows);
    require(cols >= 1 && cols <= AUTO_COLS_MAX);
    require(rows >= 1 && rows <= AUTO_ROWS_MAX);
    int32_t given_cols = 7, given_rows = 3;  // positive values stay
    auto_detect_dims(text, len, &given_cols, &given_rows);
    require(given_cols == 7 && given_rows == 3);
}

void check_grid(const CellGrid &grid, int32_t cols, int32_t rows)
{
    require(grid.cols == cols && grid.rows == rows);
    require(grid.cur_col >= 0 && grid.cur_col <= grid.cols);
    require(grid.cur_row >= 0);
    require(is_classic_style(grid.pen));
    for (int32_t i = 0; i < cols * rows; i++) {
        const Cell &cell = grid.cells[i];
        require(cell.text <= MAX_CODEPOINT && cell.width == 1);
        require(is_classic_style(cell.style));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const int32_t cols = 1 + data[0] % 128;
    const int32_t rows = 1 + data[1] % 64;
    const uint8_t *text = data + 2;
    const auto *nul = static_cast<const uint8_t *>(memchr(text, 0, size - 2));
    const size_t len = nul != nullptr ? size_t(nul - text) : size - 2;

    check_detection(text, len);

    CellGrid grid;
    grid_init(&grid, cols, rows);
    require(grid.cells != nullptr);
    classic_interpret(text, len, &grid);
    check_grid(grid, cols, rows);
    grid_free(&grid);
    return 0;
}
