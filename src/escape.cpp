// Escape sequences. Of the control sequences only cursor movement (CUU, CUD,
// CUF, CUB), cursor positioning (CUP, HVP), erasing (ED, EL) and SGR act;
// every other one is consumed without effect, and so are OSC strings and
// two-byte escapes. Unlike a full terminal:
// - an escape other than CSI or OSC is always exactly two bytes, so the rest
//   of a longer one (the B of ESC ( B) is read as text;
// - '<', '=' and '>' are not parameter bytes but final bytes;
// - only the first 127 parameter bytes of a sequence are kept.
// The cursor helpers clamp where they move; parameters saturate at INT32_MAX.
#include "escape.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "sgr.h"

namespace cellshot {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t BEL = 0x07;
constexpr size_t CSI_PARAM_MAX = 127;  // parameter bytes kept per sequence

bool is_param_byte(uint8_t b) { return (b >= '0' && b <= ';') || b == '?'; }

EscapeFrame frame_cut(size_t len) { return EscapeFrame{ESCAPE_CUT, len, 0, 0}; }

EscapeFrame frame_csi(const uint8_t *text, size_t len, size_t start)
{
    size_t i = start;
    while (i < len && is_param_byte(text[i])) i++;
    if (i >= len) return frame_cut(len);
    return EscapeFrame{ESCAPE_CSI, i + 1, start, i};
}

EscapeFrame frame_osc(const uint8_t *text, size_t len, size_t start)
{
    for (size_t i = start; i < len; i++) {
        if (text[i] == BEL) return EscapeFrame{ESCAPE_OSC, i + 1, 0, 0};
        // ESC '\' ends the string; an ESC before any other byte belongs to it
        // and that byte is looked at afresh.
        if (text[i] == ESC && i + 1 < len && text[i + 1] == '\\')
            return EscapeFrame{ESCAPE_OSC, i + 2, 0, 0};
    }
    return frame_cut(len);
}

// The decimal digits at the start of s, saturating at INT32_MAX; *used
// receives how many bytes they took (0 when s does not start with a digit).
int32_t parse_decimal(std::string_view s, size_t *used)
{
    int64_t value = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        value = std::min<int64_t>(value * 10 + (s[i] - '0'), INT32_MAX);
    *used = i;
    return static_cast<int32_t>(value);
}

// The number at the very start of the parameters; 0 when there is none.
int32_t first_number(std::string_view params)
{
    size_t used;
    return parse_decimal(params, &used);
}

// A count parameter: missing, 0 and negative all mean 1.
int32_t first_count(std::string_view params) { return std::max(first_number(params), 1); }

// Cursor position from the parameters "row;col", 1-based, the way
// sscanf("%d;%d") reads them: scanning stops at the first mismatch and
// leaves what it did not reach at 1.
void csi_cursor_position(std::string_view params, CellGrid *grid)
{
    int32_t row = 1, col = 1;
    size_t used;
    int32_t value = parse_decimal(params, &used);
    if (used > 0) {
        row = value;
        params.remove_prefix(used);
        if (!params.empty() && params.front() == ';') {
            params.remove_prefix(1);
            value = parse_decimal(params, &used);
            if (used > 0) col = value;
        }
    }
    grid->cur_row = std::min(std::max(row, 1) - 1, grid->rows - 1);
    grid->cur_col = std::min(std::max(col, 1) - 1, grid->cols - 1);
}

// ED blanks to the default colours over a linear range of cells, so at the
// pending-wrap position mode 0 starts at the next row.
void csi_erase_display(int32_t mode, CellGrid *grid)
{
    int64_t total = static_cast<int64_t>(grid->rows) * grid->cols;
    int64_t cursor = grid->cur_row * grid->cols + grid->cur_col;
    int64_t from = 0, to = total;
    if (mode == 0) from = std::min(cursor, total);
    else if (mode == 1) to = std::min(cursor + 1, total);
    for (int64_t i = from; i < to; i++) {
        Cell &cell = grid->cells[i];
        cell.codepoint = ' ';
        cell.fg = DEFAULT_FG;
        cell.bg = DEFAULT_BG;
        cell.bg_set = 0;
    }
}

// EL fills with the pen's colours, so a pen with a background paints the line.
void csi_erase_line(int32_t mode, CellGrid *grid)
{
    if (grid->cur_row < 0 || grid->cur_row >= grid->rows) return;
    int32_t from = 0, to = grid->cols;
    if (mode == 0) from = grid->cur_col;
    else if (mode == 1) to = std::min(grid->cur_col, grid->cols - 1) + 1;
    Cell *row = grid->cells + grid->cur_row * grid->cols;
    for (int32_t c = from; c < to; c++) {
        row[c].codepoint = ' ';
        row[c].fg = grid->pen.fg;
        row[c].bg = grid->pen.bg;
        row[c].bg_set = grid->pen.bg_set;
    }
}

void csi_dispatch(std::string_view params, uint8_t final_byte, CellGrid *grid)
{
    switch (final_byte) {
    case 'A':  // CUU -- cursor up; may stay below the grid
        grid->cur_row = std::max<int64_t>(0, grid->cur_row - first_count(params));
        break;
    case 'B':  // CUD -- cursor down; always ends on the grid
        grid->cur_row = std::min<int64_t>(grid->rows - 1, grid->cur_row + first_count(params));
        break;
    case 'C':  // CUF -- cursor forward
        grid->cur_col = static_cast<int32_t>(
            std::min<int64_t>(grid->cols - 1, int64_t{grid->cur_col} + first_count(params)));
        break;
    case 'D':  // CUB -- cursor back
        grid->cur_col = static_cast<int32_t>(
            std::max<int64_t>(0, int64_t{grid->cur_col} - first_count(params)));
        break;
    case 'H':  // CUP -- cursor position
    case 'f':  // HVP -- horizontal and vertical position, the same
        csi_cursor_position(params, grid);
        break;
    case 'J':  // ED -- erase in display
        csi_erase_display(first_number(params), grid);
        break;
    case 'K':  // EL -- erase in line
        csi_erase_line(first_number(params), grid);
        break;
    case 'm':  // SGR -- select graphic rendition
        sgr_apply(params, &grid->pen);
        break;
    default:  // everything else is consumed without effect
        break;
    }
}

}  // namespace

EscapeFrame escape_frame(const uint8_t *text, size_t len, size_t p)
{
    if (p + 1 >= len) return frame_cut(len);
    switch (text[p + 1]) {
    case '[':
        return frame_csi(text, len, p + 2);
    case ']':
        return frame_osc(text, len, p + 2);
    default:
        return EscapeFrame{ESCAPE_TWO_BYTE, p + 2, 0, 0};
    }
}

size_t escape_read(const uint8_t *text, size_t len, size_t p, CellGrid *grid)
{
    EscapeFrame frame = escape_frame(text, len, p);
    if (frame.kind == ESCAPE_CSI) {
        std::string_view params(reinterpret_cast<const char *>(text + frame.params),
                                std::min(frame.final_byte - frame.params, CSI_PARAM_MAX));
        csi_dispatch(params, text[frame.final_byte], grid);
    }
    return frame.end;
}

}  // namespace cellshot
