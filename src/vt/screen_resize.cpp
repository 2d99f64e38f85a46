// Resizing the screens: every row, scrollback lines included, copied into
// storage allocated before anything is freed, so that running out of
// memory leaves the screen as it was.
#include "vt/screen.h"
#include "vt/terminal_state.h"

#include <cstring>

#include "base/memory.h"

namespace cellshot {

namespace {

// The new storage of a resize, released unless it was taken.
struct ResizeStorage {
    Cell **primary = nullptr;
    int32_t primary_rows = 0;
    Cell **alternate = nullptr;
    Cell *alt_cells = nullptr;
    const Cell **view = nullptr;
    Cell **lines = nullptr;  // the scrollback's lines at the new width, oldest first
    int32_t line_count = 0;
    ~ResizeStorage()
    {
        for (int32_t r = 0; primary != nullptr && r < primary_rows; r++) mem_free(primary[r]);
        for (int32_t i = 0; lines != nullptr && i < line_count; i++) mem_free(lines[i]);
        mem_free(primary);
        mem_free(alternate);
        mem_free(alt_cells);
        mem_free(view);
        mem_free(lines);
    }
};

// Copies the first cells of a row of from_cols into one of to_cols,
// filling the rest with blank; the half of a wide character the new edge
// cuts off takes the other half with it.
void copy_row(const Cell *from, int32_t from_cols, Cell *to, int32_t to_cols)
{
    const int32_t kept = from_cols < to_cols ? from_cols : to_cols;
    memcpy(to, from, static_cast<size_t>(kept) * sizeof(Cell));
    row_fill(to + kept, to_cols - kept, BLANK_CELL);
    if (to[to_cols - 1].width == 2) to[to_cols - 1] = BLANK_CELL;
}

bool resize_alloc(const Screen *s, int32_t cols, int32_t rows, ResizeStorage *n)
{
    const size_t cells = static_cast<size_t>(cols) * static_cast<size_t>(rows);
    n->primary = static_cast<Cell **>(mem_calloc(static_cast<size_t>(rows), sizeof(Cell *)));
    n->primary_rows = rows;
    n->alternate = static_cast<Cell **>(mem_alloc(static_cast<size_t>(rows) * sizeof(Cell *)));
    n->alt_cells = static_cast<Cell *>(mem_alloc(cells * sizeof(Cell)));
    const size_t view = static_cast<size_t>(s->scrollback.cap) + static_cast<size_t>(rows);
    n->view = static_cast<const Cell **>(mem_alloc(view * sizeof(Cell *)));
    if (!n->primary || !n->alternate || !n->alt_cells || !n->view) return false;
    for (int32_t r = 0; r < rows; r++)
        if ((n->primary[r] = row_new(cols)) == nullptr) return false;
    if (cols == s->cols || s->scrollback.count == 0) return true;
    const int32_t count = s->scrollback.count;
    n->lines = static_cast<Cell **>(mem_calloc(static_cast<size_t>(count), sizeof(Cell *)));
    if (n->lines == nullptr) return false;
    n->line_count = count;
    for (int32_t i = 0; i < count; i++)
        if ((n->lines[i] = row_new(cols)) == nullptr) return false;
    return true;
}

}  // namespace

bool screen_resize(Screen *s, int32_t cols, int32_t rows)
{
    if (cols == s->cols && rows == s->rows) return true;  // a recording repeats its size often: nothing to copy
    ResizeStorage n;
    if (!resize_alloc(s, cols, rows, &n)) return false;
    const int32_t kept_rows = s->rows < rows ? s->rows : rows;
    for (int32_t r = 0; r < rows; r++) {
        n.alternate[r] = n.alt_cells + static_cast<size_t>(r) * cols;
        if (r < kept_rows) {
            copy_row(s->primary[r], s->cols, n.primary[r], cols);
            copy_row(s->alternate[r], s->cols, n.alternate[r], cols);
        } else {
            row_fill(n.primary[r], cols, BLANK_CELL);
            row_fill(n.alternate[r], cols, BLANK_CELL);
        }
    }
    Scrollback &sb = s->scrollback;
    for (int32_t i = 0; i < n.line_count; i++) {
        Cell **slot = scrollback_at(sb, i);
        copy_row(*slot, s->cols, n.lines[i], cols);
        mem_free(*slot);
        *slot = n.lines[i];
    }
    n.line_count = 0;  // the scrollback has them now
    for (int32_t r = 0; r < s->rows; r++) mem_free(s->primary[r]);
    mem_free(s->primary);
    mem_free(s->alternate);
    mem_free(s->alt_cells);
    mem_free(s->view);
    s->primary = n.primary;
    s->alternate = n.alternate;
    s->alt_cells = n.alt_cells;
    s->view = n.view;
    s->view_cap = sb.cap + rows;
    n.primary = nullptr;
    n.alternate = nullptr;
    n.alt_cells = nullptr;
    n.view = nullptr;
    s->cols = cols;
    s->rows = rows;
    return true;
}

namespace {

void clamp_saved(SavedCursor *saved, int32_t cols, int32_t rows)
{
    if (saved->x > cols - 1) saved->x = cols - 1;
    if (saved->y > rows - 1) saved->y = rows - 1;
}

}  // namespace

bool terminal_resize(Terminal *t, int32_t cols, int32_t rows)
{
    if (cols < 1 || cols > TERMINAL_SIZE_MAX || rows < 1 || rows > TERMINAL_SIZE_MAX) return false;
    if (t->y >= rows) {  // the cursor's row stays the last one shown
        const int32_t shift = t->y - rows + 1;
        screen_scroll_up(&t->screen, 0, t->rows - 1, shift, BLANK_CELL, true);
        t->y -= shift;
    }
    if (!screen_resize(&t->screen, cols, rows)) return false;
    const int32_t old_cols = t->cols;
    t->cols = cols;
    t->rows = rows;
    for (BufferState &b : t->buffer) {
        b.top = 0;
        b.bottom = rows - 1;
        for (int32_t x = old_cols; x < cols; x++) b.tabs[x] = x % TAB_WIDTH == 0;
        clamp_saved(&b.saved, cols, rows);
    }
    if (t->x > cols - 1) t->x = cols - 1;
    if (t->y > rows - 1) t->y = rows - 1;
    t->cluster = t->held_cluster = NO_CLUSTER;
    return true;
}

}  // namespace cellshot
