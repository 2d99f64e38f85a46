// Escape sequences. Of the control sequences only cursor movement (CUU, CUD,
// CUF, CUB), cursor positioning (CUP, HVP), erasing (ED, EL) and SGR act;
// every other one is consumed without effect, and so are OSC strings and
// two-byte escapes. Unlike a full terminal:
// - an escape other than CSI or OSC is always exactly two bytes, so the rest
//   of a longer one (the B of ESC ( B) is read as text;
// - '<', '=' and '>' are not parameter bytes but final bytes;
// - only the first 127 parameter bytes of a sequence are kept.
// The grid's cursor primitives clamp where they move.
#include "classic/escape.h"

#include <algorithm>

#include "classic/sgr.h"

namespace cellshot {

namespace {

constexpr size_t CSI_PARAM_MAX = 127;  // parameter bytes kept per sequence

bool is_param_byte(uint8_t b) { return (b >= '0' && b <= ';') || b == '?'; }
bool is_digit(uint8_t b) { return b >= '0' && b <= '9'; }
bool is_separator(uint8_t b) { return b == ';' || b == ':'; }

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
        if (text[i] == ESC && i + 1 < len && text[i + 1] == '\\') return EscapeFrame{ESCAPE_OSC, i + 2, 0, 0};
    }
    return frame_cut(len);
}

// CUP reads "row;col" the way sscanf("%d;%d") does: scanning stops at the
// first mismatch and leaves what it did not reach at 1. So the column counts
// only after a row of nothing but digits and a ';'.
void csi_cursor_position(const CsiArgs &args, CellGrid *grid)
{
    const int32_t row = csi_count(args, 0);
    const bool column_read = args.count > 1 && args.value[0] != CSI_ARG_MISSING &&
                             !(args.flags[0] & CSI_ARG_PARTIAL) && !(args.flags[1] & CSI_ARG_SUB);
    const int32_t col = column_read ? csi_count(args, 1) : 1;
    grid_cursor_to(grid, int64_t{row} - 1, int64_t{col} - 1);
}

// ED blanks to the default colours over a linear range of cells, so at the
// pending-wrap position mode 0 starts at the next row.
void csi_erase_display(int32_t mode, CellGrid *grid)
{
    const int64_t total = int64_t{grid->rows} * grid->cols;
    const int64_t cursor = grid->cur_row * grid->cols + grid->cur_col;
    int64_t from = 0, to = total;
    if (mode == 0) from = std::min(cursor, total);
    else if (mode == 1) to = std::min(cursor + 1, total);
    grid_erase(grid, from, to, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT);
}

// EL fills with the pen's colours, so a pen with a background paints the line.
void csi_erase_line(int32_t mode, CellGrid *grid)
{
    if (grid->cur_row >= grid->rows) return;
    int32_t from = 0, to = grid->cols;
    if (mode == 0) from = grid->cur_col;
    else if (mode == 1) to = std::min(grid->cur_col, grid->cols - 1) + 1;
    const int64_t row = grid->cur_row * grid->cols;
    grid_erase(grid, row + from, row + to, grid->pen.fg, grid->pen.bg);
}

void csi_dispatch(const CsiArgs &args, uint8_t final_byte, CellGrid *grid)
{
    switch (final_byte) {
    case 'A': grid_cursor_up(grid, csi_count(args, 0)); break;       // CUU -- cursor up
    case 'B': grid_cursor_down(grid, csi_count(args, 0)); break;     // CUD -- cursor down
    case 'C': grid_cursor_forward(grid, csi_count(args, 0)); break;  // CUF -- cursor forward
    case 'D': grid_cursor_back(grid, csi_count(args, 0)); break;     // CUB -- cursor back
    case 'H':  // CUP -- cursor position
    case 'f':  // HVP -- horizontal and vertical position, the same
        csi_cursor_position(args, grid);
        break;
    case 'J': csi_erase_display(csi_arg(args, 0, 0), grid); break;  // ED -- erase in display
    case 'K': csi_erase_line(csi_arg(args, 0, 0), grid); break;     // EL -- erase in line
    case 'm': sgr_apply(args, &grid->pen); break;                   // SGR -- select graphic rendition
    default: break;  // everything else is consumed without effect
    }
}

}  // namespace

EscapeFrame escape_frame(const uint8_t *text, size_t len, size_t p)
{
    if (p + 1 >= len) return frame_cut(len);
    switch (text[p + 1]) {
    case '[': return frame_csi(text, len, p + 2);
    case ']': return frame_osc(text, len, p + 2);
    default: return EscapeFrame{ESCAPE_TWO_BYTE, p + 2, 0, 0};
    }
}

CsiArgs csi_args_parse(const uint8_t *params, size_t len)
{
    CsiArgs args;
    args.count = 0;
    if (len == 0) return args;
    // Each separator ends a field and starts the next, a last one included.
    uint8_t sub = 0;
    for (size_t i = 0; args.count < CSI_ARGS_MAX; i++) {
        const size_t start = i;
        int64_t value = 0;
        for (; i < len && is_digit(params[i]); i++)
            value = std::min<int64_t>(value * 10 + (params[i] - '0'), CSI_ARG_LIMIT);
        const size_t digits_end = i;
        while (i < len && !is_separator(params[i])) i++;
        const bool empty = i == start;
        const bool partial = !empty && (digits_end == start || digits_end < i);
        args.value[args.count] = empty ? CSI_ARG_MISSING : static_cast<int32_t>(value);
        args.flags[args.count] = uint8_t(sub | (partial ? CSI_ARG_PARTIAL : 0));
        args.count++;
        if (i == len) break;
        sub = params[i] == ':' ? CSI_ARG_SUB : 0;
    }
    return args;
}

size_t escape_read(const uint8_t *text, size_t len, size_t p, CellGrid *grid)
{
    const EscapeFrame frame = escape_frame(text, len, p);
    if (frame.kind == ESCAPE_CSI) {
        const size_t n = std::min(frame.final_byte - frame.params, CSI_PARAM_MAX);
        csi_dispatch(csi_args_parse(text + frame.params, n), text[frame.final_byte], grid);
    }
    return frame.end;
}

}  // namespace cellshot
