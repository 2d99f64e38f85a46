// Resizing the screens. Rows have room for row_cap cells: a resize within
// it changes each row in place (new cells blanked, a wide character cut at
// the new edge blanked), frees the rows that go and blanks the rows that
// come, so its cost follows the cells that change. Past that room every
// row, scrollback lines included, is copied into rows of the new width.
// Either way everything is allocated before anything changes, so that
// running out of memory leaves the screen as it was.
#include "vt/screen.h"
#include "vt/terminal_state.h"

#include <cstring>

#include "base/memory.h"

namespace cellshot {

namespace {

// What a resize allocates before it changes anything, released unless taken.
struct ResizeStorage {
    Cell **primary = nullptr;    // pointer arrays, when the rows outgrow row_slots
    Cell **alternate = nullptr;
    const Cell **view = nullptr; // when the view outgrows view_cap
    Cell **rows = nullptr;       // new rows: the rows that come, two a row (primary, alternate);
    int32_t row_count = 0;       // or, past row_cap, every row of both screens
    Cell **lines = nullptr;      // past row_cap: the scrollback's lines at the new width, oldest first
    int32_t line_count = 0;
    ~ResizeStorage()
    {
        for (int32_t i = 0; rows != nullptr && i < row_count; i++) mem_free(rows[i]);
        for (int32_t i = 0; lines != nullptr && i < line_count; i++) mem_free(lines[i]);
        mem_free(primary);
        mem_free(alternate);
        mem_free(view);
        mem_free(rows);
        mem_free(lines);
    }
};

// A new row of a resized screen, blank.
Cell *blank_row(int32_t cap, int32_t cols)
{
    Cell *row = row_new(cap);
    if (row != nullptr) row_fill(row, cols, BLANK_CELL);
    return row;
}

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

// The same change made in place, in a row with room for to_cols cells.
void resize_row(Cell *row, int32_t from_cols, int32_t to_cols)
{
    if (to_cols > from_cols) row_fill(row + from_cols, to_cols - from_cols, BLANK_CELL);
    if (row[to_cols - 1].width == 2) row[to_cols - 1] = BLANK_CELL;
}

bool resize_alloc(const Screen *s, int32_t cols, int32_t rows, ResizeStorage *n)
{
    const bool regrow = cols > s->row_cap;
    if (rows > s->row_slots) {
        n->primary = static_cast<Cell **>(mem_calloc(static_cast<size_t>(rows), sizeof(Cell *)));
        n->alternate = static_cast<Cell **>(mem_calloc(static_cast<size_t>(rows), sizeof(Cell *)));
        if (!n->primary || !n->alternate) return false;
    }
    const size_t view = static_cast<size_t>(s->scrollback.cap) + static_cast<size_t>(rows);
    if (view > static_cast<size_t>(s->view_cap)) {
        n->view = static_cast<const Cell **>(mem_alloc(view * sizeof(Cell *)));
        if (!n->view) return false;
    }
    const int32_t fresh = regrow ? 2 * rows : rows > s->rows ? 2 * (rows - s->rows) : 0;
    if (fresh > 0) {
        n->rows = static_cast<Cell **>(mem_calloc(static_cast<size_t>(fresh), sizeof(Cell *)));
        if (n->rows == nullptr) return false;
        n->row_count = fresh;
        const int32_t cap = regrow ? cols : s->row_cap;
        for (int32_t i = 0; i < fresh; i++)
            if ((n->rows[i] = blank_row(cap, cols)) == nullptr) return false;
    }
    if (!regrow || s->scrollback.count == 0) return true;
    const int32_t count = s->scrollback.count;
    n->lines = static_cast<Cell **>(mem_calloc(static_cast<size_t>(count), sizeof(Cell *)));
    if (n->lines == nullptr) return false;
    n->line_count = count;
    for (int32_t i = 0; i < count; i++)
        if ((n->lines[i] = row_new(cols)) == nullptr) return false;
    return true;
}

// Takes the new pointer arrays and view, when there are any.
void take_arrays(Screen *s, int32_t rows, ResizeStorage *n)
{
    if (n->primary != nullptr) {
        for (int32_t r = 0; r < s->rows; r++) {
            n->primary[r] = s->primary[r];
            n->alternate[r] = s->alternate[r];
        }
        mem_free(s->primary);
        mem_free(s->alternate);
        s->primary = n->primary;
        s->alternate = n->alternate;
        s->row_slots = rows;
        n->primary = n->alternate = nullptr;
    }
    if (n->view != nullptr) {
        mem_free(s->view);
        s->view = n->view;
        s->view_cap = s->scrollback.cap + rows;
        n->view = nullptr;
    }
}

// Past row_cap: every row copied into the new ones.
void regrow_rows(Screen *s, int32_t cols, int32_t rows, ResizeStorage *n)
{
    const int32_t kept_rows = s->rows < rows ? s->rows : rows;
    for (int32_t r = 0; r < kept_rows; r++) {
        copy_row(s->primary[r], s->cols, n->rows[2 * r], cols);
        copy_row(s->alternate[r], s->cols, n->rows[2 * r + 1], cols);
    }
    for (int32_t r = 0; r < s->rows; r++) {
        mem_free(s->primary[r]);
        mem_free(s->alternate[r]);
    }
    for (int32_t r = 0; r < rows; r++) {
        s->primary[r] = n->rows[2 * r];
        s->alternate[r] = n->rows[2 * r + 1];
    }
    n->row_count = 0;  // the screens have them now
    Scrollback &sb = s->scrollback;
    for (int32_t i = 0; i < n->line_count; i++) {
        Cell **slot = scrollback_at(sb, i);
        copy_row(*slot, s->cols, n->lines[i], cols);
        mem_free(*slot);
        *slot = n->lines[i];
    }
    n->line_count = 0;  // the scrollback has them now
    s->row_cap = cols;
}

// Within row_cap: the rows kept changed in place, the others freed or new.
void resize_in_place(Screen *s, int32_t cols, int32_t rows, ResizeStorage *n)
{
    const int32_t kept_rows = s->rows < rows ? s->rows : rows;
    if (cols != s->cols) {
        for (int32_t r = 0; r < kept_rows; r++) {
            resize_row(s->primary[r], s->cols, cols);
            resize_row(s->alternate[r], s->cols, cols);
        }
        Scrollback &sb = s->scrollback;
        for (int32_t i = 0; i < sb.count; i++) resize_row(*scrollback_at(sb, i), s->cols, cols);
    }
    for (int32_t r = rows; r < s->rows; r++) {
        mem_free(s->primary[r]);
        mem_free(s->alternate[r]);
    }
    for (int32_t r = s->rows; r < rows; r++) {
        s->primary[r] = n->rows[2 * (r - s->rows)];
        s->alternate[r] = n->rows[2 * (r - s->rows) + 1];
    }
    n->row_count = 0;
}

}  // namespace

bool screen_resize(Screen *s, int32_t cols, int32_t rows)
{
    if (cols == s->cols && rows == s->rows) return true;  // a recording repeats its size often: nothing changes
    ResizeStorage n;
    if (!resize_alloc(s, cols, rows, &n)) return false;
    const bool regrow = cols > s->row_cap;
    take_arrays(s, rows, &n);
    if (regrow) regrow_rows(s, cols, rows, &n);
    else resize_in_place(s, cols, rows, &n);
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
        b.left = 0;
        b.right = cols - 1;
        b.saved.margin_wrap = false;
        for (int32_t x = old_cols; x < cols; x++) b.tabs[x] = x % TAB_WIDTH == 0;
        clamp_saved(&b.saved, cols, rows);
    }
    t->margin_wrap = false;
    if (t->x > cols - 1) t->x = cols - 1;
    if (t->y > rows - 1) t->y = rows - 1;
    t->cluster = t->held_cluster = NO_CLUSTER;
    return true;
}

}  // namespace cellshot
