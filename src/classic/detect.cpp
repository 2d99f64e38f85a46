// The scan counts columns and lines only. It frames escape sequences exactly
// as the interpreter does, but unlike the interpreter it counts BS and the
// other C0 controls as one column each and does not stop TAB at an edge.
#include "classic/detect.h"

#include <algorithm>

#include "classic/escape.h"
#include "base/utf8.h"

namespace cellshot {

void auto_detect_dims(const uint8_t *text, size_t len, int32_t *cols, int32_t *rows)
{
    // Counters are 64-bit: a column grows by up to 8 per byte of text.
    int64_t column = 0, widest = 0, lines = 1;
    size_t pos = 0;
    while (pos < len) {
        uint8_t b = text[pos];
        if (b == ESC) {
            EscapeFrame frame = escape_frame(text, len, pos);
            if (frame.kind == ESCAPE_CUT) break;
            pos = frame.end;
        } else if (b == '\r') {
            column = 0;
            pos++;
        } else if (b == '\n') {
            column = 0;
            lines++;
            pos++;
        } else if (b == '\t') {
            column = (column + TAB_WIDTH) / TAB_WIDTH * TAB_WIDTH;
            widest = std::max(widest, column);
            pos++;
        } else {
            size_t consumed;
            decode_utf8(text + pos, len - pos, &consumed);
            column++;
            widest = std::max(widest, column);
            pos += consumed;
        }
    }
    if (*cols <= 0)
        *cols = widest < AUTO_COLS_MIN ? DEFAULT_COLS
                                       : static_cast<int32_t>(std::min<int64_t>(widest, AUTO_COLS_MAX));
    if (*rows <= 0)
        *rows = lines >= AUTO_ROWS_MIN ? static_cast<int32_t>(std::min<int64_t>(lines, AUTO_ROWS_MAX))
                                       : DEFAULT_ROWS;
}

}  // namespace cellshot
