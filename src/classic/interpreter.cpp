/*
 * Walks the bytes once, sending controls to the grid's cursor primitives, ESC to escape_read and
 * the rest through UTF-8 decoding to grid_put.
 */
#include "classic/interpreter.h"

#include "classic/escape.h"
#include "base/utf8.h"

namespace cellshot {

void classic_interpret(const uint8_t *text, size_t len, CellGrid *grid)
{
    if (grid->cells == nullptr) return;
    size_t pos = 0;
    while (pos < len) {
        const uint8_t b = text[pos];
        switch (b) {
        // escape_read returns where to continue, so this skips the pos++ below, which would lose a
        // byte of text.
        case ESC: pos = escape_read(text, len, pos, grid); continue;
        case '\r': grid_carriage_return(grid); break;
        case '\n': grid_line_feed(grid); break;
        case '\t': grid_tab(grid); break;
        case '\b': grid_backspace(grid); break;
        default: {
            if (b < 0x20) break;  // BEL, VT, FF, SO, SI and the rest: ignored
            size_t consumed;
            grid_put(grid, decode_utf8(text + pos, len - pos, &consumed));
            pos += consumed;
            continue;
        }
        }
        pos++;
    }
}

}  // namespace cellshot
