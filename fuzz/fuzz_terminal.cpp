// The terminal emulation under arbitrary bytes: the input is written once
// whole and once cut into pieces at points taken from its first bytes, and
// the two terminals must show the same cells, cursor, title and replies.
// The sanitizers catch crashes, leaks and undefined behaviour.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vt/terminal.h"

using namespace cellshot;

namespace {

bool same_rows(const CellRows &a, const CellRows &b)
{
    if (a.rows != b.rows || a.cols != b.cols || a.cursor_row != b.cursor_row || a.cursor_col != b.cursor_col)
        return false;
    for (int32_t r = 0; r < a.rows; r++)
        for (int32_t c = 0; c < a.cols; c++) {
            const Cell &x = a.row[r][c], &y = b.row[r][c];
            if (x.width != y.width || x.style != y.style) return false;
            const bool cx = x.text & CELL_CLUSTER, cy = y.text & CELL_CLUSTER;
            if (cx != cy) return false;
            if (!cx) {
                if (x.text != y.text) return false;
                continue;
            }
            const uint32_t i = x.text & ~CELL_CLUSTER, j = y.text & ~CELL_CLUSTER;
            const uint32_t n = a.clusters.start[i + 1] - a.clusters.start[i];
            if (n != b.clusters.start[j + 1] - b.clusters.start[j]) return false;
            if (memcmp(a.clusters.points + a.clusters.start[i], b.clusters.points + b.clusters.start[j],
                       n * sizeof(uint32_t)) != 0)
                return false;
        }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    // The first bytes choose the size and the cuts; the rest is the stream.
    const int32_t cols = 1 + data[0] % 40;
    const int32_t rows = 1 + data[1] % 12;
    const uint8_t step = data[2];
    data += 3;
    size -= 3;
    Terminal *whole = terminal_new(cols, rows, 50);
    Terminal *split = terminal_new(cols, rows, 50);
    if (whole == nullptr || split == nullptr) abort();
    terminal_write(whole, data, size);
    size_t pos = 0, k = 0;
    while (pos < size) {
        size_t n = 1 + (data[k % size] ^ step) % 17;
        if (n > size - pos) n = size - pos;
        terminal_write(split, data + pos, n);
        pos += n;
        k += 7;
    }
    if (!same_rows(terminal_rows(whole, true, false), terminal_rows(split, true, false))) abort();
    if (!same_rows(terminal_screen(whole), terminal_screen(split))) abort();
    const char *ta = terminal_title(whole), *tb = terminal_title(split);
    if ((ta == nullptr) != (tb == nullptr) || (ta && strcmp(ta, tb) != 0)) abort();
    static uint8_t ra[TERMINAL_REPLY_MAX], rb[TERMINAL_REPLY_MAX];
    const size_t na = terminal_reply(whole, ra, sizeof ra), nb = terminal_reply(split, rb, sizeof rb);
    if (na != nb || memcmp(ra, rb, na) != 0) abort();
    terminal_free(whole);
    terminal_free(split);
    return 0;
}
