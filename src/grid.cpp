/*
 * Turns terminal text into a grid of styled cells. parse_ansi_to_grid walks the bytes once:
 * control characters move the cursor, ESC hands over to escape_read, and other text passes through
 * decode_utf8 into grid_put. Cursor and pen live in the CellGrid and are shared with the escape
 * handling, so a colour change affects cells written after it. grid_init must come first and
 * grid_free last.
 */
#include "grid.h"

#include <cstring>

#include "escape.h"
#include "memory.h"

namespace cellshot {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint32_t REPLACEMENT = '?';
constexpr int32_t TAB_WIDTH = 8;

constexpr Cell BLANK_CELL{' ', DEFAULT_FG, DEFAULT_BG, 0, 0, 0, 0, 0};

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

void grid_init(CellGrid *grid, int32_t cols, int32_t rows)
{
    grid->cols = cols;
    grid->rows = rows;
    size_t count = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    // Zero-filled, so the flags and the padding of every cell start at 0.
    grid->cells = static_cast<Cell *>(mem_calloc(count, sizeof(Cell)));
    // Set before the null check, so cursor and pen are defined even when the allocation failed.
    grid->cur_row = 0;
    grid->cur_col = 0;
    grid->pen = DEFAULT_PEN;
    if (grid->cells == nullptr) return;
    for (size_t i = 0; i < count; i++) {
        Cell &cell = grid->cells[i];
        cell.codepoint = BLANK_CELL.codepoint;
        cell.fg = BLANK_CELL.fg;
        cell.bg = BLANK_CELL.bg;
    }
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
    // With 80 columns, the 80th character leaves cur_col at 80 and the row unchanged. Another
    // character then starts the next row, while a newline there moves down just one row, leaving
    // no blank line.
    if (grid->cur_col >= grid->cols) {  // deferred wrap
        grid->cur_row++;
        grid->cur_col = 0;
        if (grid->cur_row >= grid->rows) return;
    }
    const Pen &pen = grid->pen;
    grid->cells[grid->cur_row * grid->cols + grid->cur_col] =
        Cell{cp, pen.fg, pen.bg, pen.bg_set, pen.bold, pen.underline, pen.dim, pen.reverse};
    grid->cur_col++;
}

uint32_t decode_utf8(const uint8_t *text, size_t avail, size_t *consumed)
{
    uint8_t b0 = text[0];
    size_t length;
    uint32_t cp;
    if (b0 < 0x80) {
        *consumed = 1;
        return b0;
    } else if (b0 >= 0xC0 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
        length = 4;
        cp = b0 & 0x07;
    } else {  // a stray continuation byte or 0xF8 and up
        *consumed = 1;
        return REPLACEMENT;
    }
    // Check the length before reading any continuation byte.
    if (avail < length) {
        *consumed = 1;
        return REPLACEMENT;
    }
    for (size_t i = 1; i < length; i++) {
        // Only the lead byte is used up, so the byte that broke the sequence is read afresh: E2 41
        // gives '?' and then 'A'.
        if (!is_continuation(text[i])) {
            *consumed = 1;
            return REPLACEMENT;
        }
        // Each continuation byte adds six low bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    *consumed = length;
    return cp;
}

void parse_ansi_to_grid(const char *ansi_text, CellGrid *grid)
{
    // A grid whose cell array could not be allocated is never written.
    if (ansi_text == nullptr || grid->cells == nullptr) return;
    const auto *text = reinterpret_cast<const uint8_t *>(ansi_text);
    size_t len = strlen(ansi_text);
    size_t pos = 0;
    while (pos < len) {
        uint8_t b = text[pos];
        switch (b) {
        case ESC:
            // The returned position is already past the sequence, so the pos++ below must be
            // skipped.
            pos = escape_read(text, len, pos, grid);
            continue;
        case '\r':
            grid->cur_col = 0;
            break;
        case '\n':
            grid->cur_row++;
            grid->cur_col = 0;
            break;
        case '\t': {
            // Column 3 goes to 8, and 8 to 16. With 80 columns, 75 stops at 79, and a pending wrap
            // at 80 also falls back to 79. No cells are written.
            int32_t next = (grid->cur_col / TAB_WIDTH + 1) * TAB_WIDTH;
            grid->cur_col = next < grid->cols ? next : grid->cols - 1;
            break;
        }
        case '\b':
            // From the pending-wrap position this lands on the last column, so the next character
            // overwrites the one just written there.
            if (grid->cur_col > 0) grid->cur_col--;
            break;
        default:
            if (b < 0x20) break;  // BEL, VT, FF, SO, SI and the rest: ignored
            size_t consumed;
            // Text dropped below the grid still advances pos, because decoding sets consumed
            // whether or not a cell is written.
            grid_put(grid, decode_utf8(text + pos, len - pos, &consumed));
            pos += consumed;
            continue;
        }
        pos++;
    }
}

}  // namespace cellshot
