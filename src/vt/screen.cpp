/*
 * Stores the cells of a primary and an alternate screen as arrays of row pointers, together with a
 * ring of lines scrolled off the primary one and a table of multi-code-point clusters. Scrolling
 * moves row pointers and refills the rows that come in, while erasing, inserting and deleting work
 * on cells and blank any half of a wide character that loses its partner. A cell's text is either
 * a code point or CELL_CLUSTER plus an index into the cluster table, so renumbering the table
 * means rewriting the cells of both screens and the scrollback. screen_init must succeed before
 * the other calls, and screen_rows lends out a view that later calls overwrite.
 */
#include "vt/screen.h"

#include <cstring>

#include "base/memory.h"

namespace cellshot {

namespace {

constexpr uint32_t CLUSTER_COMPACT_MIN = 4096;  // clusters before unused ones are first dropped
constexpr int32_t SCROLLBACK_FIRST_CAP = 256;

// A cell of a wide character whose other half is gone becomes blank.
void split_wide_at(Cell *row, int32_t cols, int32_t col, const Cell &blank)
{
    // Callers pass the neighbour on either side without checking the edges, so col may be -1 or
    // cols here.
    if (col < 0 || col >= cols) return;
    if (row[col].width == 0 || row[col].width == 2) row[col] = blank;
}

// Makes room for one more scrollback line (and its place in the view).
bool scrollback_grow(Screen *s)
{
    Scrollback &sb = s->scrollback;
    // The capacity doubles from its first size and is cut to the limit: with a limit of 1000 it
    // goes 256, 512, 1000.
    int32_t cap = sb.cap ? sb.cap * 2 : SCROLLBACK_FIRST_CAP;
    if (cap > sb.limit) cap = sb.limit;
    // The view has to hold the whole scrollback plus the screen, so it grows first. If the line
    // array then can't be allocated, sb.cap is still the old value and the larger view does no
    // harm.
    auto *view = static_cast<const Cell **>(
        mem_realloc(s->view, (static_cast<size_t>(cap) + static_cast<size_t>(s->rows)) * sizeof(Cell *)));
    if (view == nullptr) return false;
    s->view = view;
    s->view_cap = cap + s->rows;
    auto *line = static_cast<Cell **>(mem_alloc(static_cast<size_t>(cap) * sizeof(Cell *)));
    if (line == nullptr) return false;
    // Copying in age order unrolls the ring, which is why head can restart at 0.
    for (int32_t i = 0; i < sb.count; i++) line[i] = *scrollback_at(sb, i);
    mem_free(sb.line);
    sb.line = line;
    sb.cap = cap;
    sb.head = 0;
    return true;
}

// Hands the row that leaves the top to the scrollback and returns the row
// to use in its place: the oldest scrollback line, a new one, or (with
// *ok false, out of memory) the leaving row itself, which is then dropped.
Cell *scrollback_push(Screen *s, Cell *leaving, bool *ok)
{
    Scrollback &sb = s->scrollback;
    if (sb.limit == 0) {
        sb.dropped = true;
        return leaving;
    }
    if (sb.count == sb.limit) {  // full: the oldest line leaves
        Cell **slot = scrollback_at(sb, 0);
        Cell *oldest = *slot;
        *slot = leaving;
        // The oldest line's slot now holds the newest line, and moving head makes it the last in
        // order. With 4 slots and head 1, slot 1 is overwritten, head becomes 2, and slot 1 is
        // then read as index 3. No memory is allocated once the scrollback is full.
        sb.head = (sb.head + 1) % sb.cap;
        sb.dropped = true;
        return oldest;
    }
    Cell *fresh = screen_row_new(s);
    // Both the replacement row and the slot must be available before anything is stored, so a
    // failure leaves the ring as it was.
    if (fresh == nullptr || (sb.count == sb.cap && !scrollback_grow(s))) {
        mem_free(fresh);
        sb.dropped = true;
        *ok = false;
        return leaving;
    }
    *scrollback_at(sb, sb.count) = leaving;
    sb.count++;
    return fresh;
}

// --- clusters ---------------------------------------------------------------

bool cluster_grow(Clusters &c, uint32_t points, uint32_t clusters)
{
    // Makes room for the given numbers of further points and clusters. The start array needs one
    // entry more than there are clusters, because a cluster's end is the next one's start: for the
    // first cluster, 0 + 1 + 1 = 2 entries. Either array may move, so pointers into them must not
    // be held across this call.
    if (c.points_len + points > c.points_cap) {
        uint32_t cap = c.points_cap ? c.points_cap : 1024;
        while (cap < c.points_len + points) cap *= 2;
        auto *p = static_cast<uint32_t *>(mem_realloc(c.points, cap * sizeof(uint32_t)));
        if (p == nullptr) return false;
        c.points = p;
        c.points_cap = cap;
    }
    if (c.count + clusters + 1 > c.start_cap) {
        uint32_t cap = c.start_cap ? c.start_cap : 256;
        while (cap < c.count + clusters + 1) cap *= 2;
        auto *p = static_cast<uint32_t *>(mem_realloc(c.start, cap * sizeof(uint32_t)));
        if (p == nullptr) return false;
        c.start = p;
        c.start_cap = cap;
    }
    return true;
}

template <typename F>
void for_each_row(Screen *s, F f)
{
    // Both screens are visited whichever is active, since a cell left out would keep a stale index
    // after compaction.
    for (int32_t r = 0; r < s->rows; r++) {
        f(s->primary[r]);
        f(s->alternate[r]);
    }
    for (int32_t i = 0; i < s->scrollback.count; i++) f(*scrollback_at(s->scrollback, i));
}

// Drops the clusters that no cell refers to any more, keeping the order of
// the rest (so the newest stays newest). Skipped when out of memory.
void cluster_compact(Screen *s)
{
    Clusters &c = s->clusters;
    auto *remap = static_cast<uint32_t *>(mem_alloc(c.count * sizeof(uint32_t)));
    if (remap == nullptr) return;
    constexpr uint32_t UNUSED = UINT32_MAX;
    for (uint32_t i = 0; i < c.count; i++) remap[i] = UNUSED;
    const int32_t cols = s->cols;
    // First pass: clusters that some cell uses are marked with 0, a placeholder until the new
    // index is known.
    for_each_row(s, [&](Cell *row) {
        for (int32_t x = 0; x < cols; x++)
            if (row[x].text & CELL_CLUSTER) remap[row[x].text & ~CELL_CLUSTER] = 0;
    });
    uint32_t kept = 0, len = 0;
    for (uint32_t i = 0; i < c.count; i++) {
        if (remap[i] == UNUSED) continue;
        // Points and starts are packed in place, which works because kept never exceeds i, so
        // start[i + 1] is still unwritten when read. With starts 0, 2, 5, 7 and the middle cluster
        // unused, the last one moves from 5 to 2, the starts become 0, 2, 4, and remap[2] is 1.
        const uint32_t from = c.start[i], n = c.start[i + 1] - from;
        memmove(c.points + len, c.points + from, n * sizeof(uint32_t));
        c.start[kept] = len;
        remap[i] = kept++;
        len += n;
    }
    c.start[kept] = len;
    c.count = kept;
    c.points_len = len;
    for_each_row(s, [&](Cell *row) {
        for (int32_t x = 0; x < cols; x++)
            if (row[x].text & CELL_CLUSTER) row[x].text = CELL_CLUSTER | remap[row[x].text & ~CELL_CLUSTER];
    });
    mem_free(remap);
    // Waiting until the table doubles spreads the cost of walking all rows: 3000 kept clusters
    // give a threshold of 6000, while 1000 give the minimum of 4096.
    c.compact_at = kept * 2 > CLUSTER_COMPACT_MIN ? kept * 2 : CLUSTER_COMPACT_MIN;
}

bool row_is_blank(const Cell *row, int32_t cols)
{
    for (int32_t x = 0; x < cols; x++)
        if (!cell_is_blank(row[x])) return false;
    return true;
}

}  // namespace

bool screen_init(Screen *s, int32_t cols, int32_t rows, int32_t scrollback)
{
    *s = Screen{};
    s->cols = cols;
    s->rows = rows;
    s->row_cap = cols;
    s->row_slots = rows;
    s->scrollback.limit = scrollback;
    s->clusters.compact_at = CLUSTER_COMPACT_MIN;
    // Zeroed arrays let screen_free run after a failure halfway through the row loop, as rows not
    // reached are null.
    s->primary = static_cast<Cell **>(mem_calloc(static_cast<size_t>(rows), sizeof(Cell *)));
    s->alternate = static_cast<Cell **>(mem_calloc(static_cast<size_t>(rows), sizeof(Cell *)));
    s->view = static_cast<const Cell **>(mem_alloc(static_cast<size_t>(rows) * sizeof(Cell *)));
    s->view_cap = rows;
    s->clusters.start = static_cast<uint32_t *>(mem_alloc(sizeof(uint32_t)));
    s->clusters.start_cap = 1;
    bool ok = s->primary && s->alternate && s->view && s->clusters.start;
    for (int32_t r = 0; ok && r < rows; r++) {
        s->primary[r] = row_new(cols);
        s->alternate[r] = row_new(cols);
        ok = s->primary[r] != nullptr && s->alternate[r] != nullptr;
        if (ok) {
            row_fill(s->primary[r], cols, BLANK_CELL);
            row_fill(s->alternate[r], cols, BLANK_CELL);
        }
    }
    if (!ok) {
        screen_free(s);
        return false;
    }
    // With no clusters yet, the single start entry is the end of an empty table, where the first
    // cluster will begin.
    s->clusters.start[0] = 0;
    return true;
}

void screen_free(Screen *s)
{
    for (int32_t r = 0; r < s->rows; r++) {
        if (s->primary) mem_free(s->primary[r]);
        if (s->alternate) mem_free(s->alternate[r]);
    }
    // The lines are reached through scrollback.line, so they must be freed before that array is.
    screen_clear_scrollback(s);
    mem_free(s->scrollback.line);
    mem_free(s->primary);
    mem_free(s->alternate);
    mem_free(s->view);
    mem_free(s->clusters.points);
    mem_free(s->clusters.start);
    *s = Screen{};
}

void screen_erase(Screen *s, int32_t r, int32_t from, int32_t to, const Cell &blank)
{
    Cell *row = screen_row(s, r);
    if (from < 0) from = 0;
    if (to > s->cols) to = s->cols;
    if (from >= to) return;
    // The range is from up to but not including to, and its edges may cut a wide character.
    // Erasing from column 5 when one covers 4 and 5 blanks column 4 as well; the right edge is
    // handled the same way.
    if (row[from].width == 0) split_wide_at(row, s->cols, from - 1, blank);
    if (row[to - 1].width == 2) split_wide_at(row, s->cols, to, blank);
    row_fill(row + from, to - from, blank);
}

void screen_erase_unprotected(Screen *s, int32_t r, int32_t from, int32_t to, const Cell &blank)
{
    Cell *row = screen_row(s, r);
    if (from < 0) from = 0;
    if (to > s->cols) to = s->cols;
    for (int32_t c = from; c < to; c++) {
        if (row[c].flags & CELL_PROTECTED) continue;  // a wide character is protected in both halves
        // Only the ends of the range need this, because the loop itself reaches both halves of a
        // wide character lying inside it.
        if (row[c].width == 0 && c == from) split_wide_at(row, s->cols, c - 1, blank);
        if (row[c].width == 2 && c == to - 1) split_wide_at(row, s->cols, c + 1, blank);
        row[c] = blank;
    }
}

void screen_insert_cells(Screen *s, int32_t r, int32_t col, int32_t n, const Cell &blank)
{
    Cell *row = screen_row(s, r);
    const int32_t cols = s->cols;
    if (col >= cols) return;
    // The first half stays at col - 1 while its second half is about to move, so it is blanked
    // beforehand.
    if (row[col].width == 0) split_wide_at(row, cols, col - 1, blank);
    if (n > cols - col) n = cols - col;
    memmove(row + col + n, row + col, static_cast<size_t>(cols - col - n) * sizeof(Cell));
    row_fill(row + col, n, blank);
    // Inserting at the second half of a wide character pushes that half on,
    // without its first: it becomes a cell of its own, as text and SVG count.
    if (col + n < cols && row[col + n].width == 0) row[col + n] = blank;
    // A first half in the last column has had its second half pushed off the row.
    if (row[cols - 1].width == 2) row[cols - 1] = blank;
}

void screen_delete_cells(Screen *s, int32_t r, int32_t col, int32_t n, const Cell &blank)
{
    Cell *row = screen_row(s, r);
    const int32_t cols = s->cols;
    if (col >= cols) return;
    if (n > cols - col) n = cols - col;
    memmove(row + col, row + col + n, static_cast<size_t>(cols - col - n) * sizeof(Cell));
    row_fill(row + cols - n, n, blank);
    // Checked after the move: a first half left of col has lost its partner to the deletion, and a
    // second half now at col came from a character whose first half was deleted.
    if (col > 0 && row[col - 1].width == 2) row[col - 1] = blank;
    if (row[col].width == 0) row[col] = blank;
}

bool screen_scroll_up(Screen *s, int32_t top, int32_t bottom, int32_t n, const Cell &blank, bool keep)
{
    Cell **rows = s->alt_active ? s->alternate : s->primary;
    const int32_t height = bottom - top + 1;
    if (n > height) n = height;
    // Lines of the alternate screen do not enter the scrollback, whatever the caller asks.
    keep = keep && !s->alt_active;
    bool ok = true;
    // Rotate by one n times when keeping, so each line leaves in order; a
    // plain rotation otherwise.
    if (keep) {
        for (int32_t i = 0; i < n; i++) {
            Cell *leaving = rows[top];
            memmove(rows + top, rows + top + 1, static_cast<size_t>(height - 1) * sizeof(Cell *));
            // The row handed back may be an old scrollback line or the leaving row itself, so it
            // still has content and must be filled before it is shown.
            Cell *entering = scrollback_push(s, leaving, &ok);
            row_fill(entering, s->cols, blank);
            rows[bottom] = entering;
        }
        return ok;
    }
    Cell *moved[512];  // rows are at most 500
    memcpy(moved, rows + top, static_cast<size_t>(n) * sizeof(Cell *));
    memmove(rows + top, rows + top + n, static_cast<size_t>(height - n) * sizeof(Cell *));
    memcpy(rows + bottom - n + 1, moved, static_cast<size_t>(n) * sizeof(Cell *));
    for (int32_t i = bottom - n + 1; i <= bottom; i++) row_fill(rows[i], s->cols, blank);
    return ok;
}

void screen_scroll_down(Screen *s, int32_t top, int32_t bottom, int32_t n, const Cell &blank)
{
    Cell **rows = s->alt_active ? s->alternate : s->primary;
    const int32_t height = bottom - top + 1;
    if (n > height) n = height;
    Cell *moved[512];
    // The bottom n rows are reused as the new top ones, and their content is lost. With top 0,
    // bottom 4 and n 2, rows 3 and 4 become 0 and 1, and rows 0 to 2 become 2 to 4.
    memcpy(moved, rows + bottom - n + 1, static_cast<size_t>(n) * sizeof(Cell *));
    memmove(rows + top + n, rows + top, static_cast<size_t>(height - n) * sizeof(Cell *));
    memcpy(rows + top, moved, static_cast<size_t>(n) * sizeof(Cell *));
    for (int32_t i = top; i < top + n; i++) row_fill(rows[i], s->cols, blank);
}

void screen_use_alternate(Screen *s, bool on, const Cell &blank)
{
    // Blanking happens on entry, so switching on a screen that is already active keeps its
    // content.
    if (on && !s->alt_active) {
        for (int32_t r = 0; r < s->rows; r++) row_fill(s->alternate[r], s->cols, blank);
    }
    s->alt_active = on;
}

void screen_clear_scrollback(Screen *s)
{
    Scrollback &sb = s->scrollback;
    for (int32_t i = 0; i < sb.count; i++) mem_free(*scrollback_at(sb, i));
    // The line array and its capacity stay for reuse; just the rows are freed.
    sb.count = 0;
    sb.head = 0;
}

uint32_t screen_cluster_append(Screen *s, uint32_t text, uint32_t cp, bool *ok)
{
    Clusters &c = s->clusters;
    // Adds cp to a cell's text and returns the value the cell should now hold. On failure, or when
    // the cluster already has CLUSTER_POINTS_MAX points, the text comes back unchanged and cp is
    // dropped; *ok is cleared for failure but not for a full cluster.
    if (text & CELL_CLUSTER) {
        const uint32_t index = text & ~CELL_CLUSTER;
        const uint32_t len = c.start[index + 1] - c.start[index];
        if (len >= CLUSTER_POINTS_MAX) return text;
        if (index + 1 != c.count) {
            // An older cluster (a mark joined to a character under the
            // cursor) is copied into a new one that grows: others may
            // still refer to it.
            if (c.count >= (CELL_CLUSTER - 1) || !cluster_grow(c, len + 1, 1)) {
                *ok = false;
                return text;
            }
            // Read after cluster_grow and used as an index, so the copy still works if the points
            // array has moved.
            const uint32_t from = c.start[index];
            for (uint32_t i = 0; i < len; i++) c.points[c.points_len++] = c.points[from + i];
            c.points[c.points_len++] = cp;
            c.count++;
            c.start[c.count] = c.points_len;
            return CELL_CLUSTER | (c.count - 1);
        }
        if (!cluster_grow(c, 1, 0)) {
            *ok = false;
            return text;
        }
        // The newest cluster's points lie at the end of the array, so it can grow in place by
        // moving its end, and its index stays the same.
        c.points[c.points_len++] = cp;
        c.start[c.count] = c.points_len;
        return text;
    }
    // Compaction runs just on this path, where text is a plain code point. In the branch above, it
    // could renumber the cluster that text refers to.
    if (c.count >= c.compact_at) cluster_compact(s);
    if (c.count >= (CELL_CLUSTER - 1) || !cluster_grow(c, 2, 1)) {
        *ok = false;
        return text;
    }
    c.points[c.points_len++] = text;
    c.points[c.points_len++] = cp;
    c.count++;
    c.start[c.count] = c.points_len;
    return CELL_CLUSTER | (c.count - 1);
}

CellRows screen_rows(const Screen *s, bool all, int32_t min_row)
{
    CellRows out{};
    out.cols = s->cols;
    out.clusters = ClusterTable{s->clusters.points, s->clusters.start, s->clusters.count};
    out.cursor_row = -1;
    out.cursor_col = 0;
    Cell *const *screen = s->alt_active ? s->alternate : s->primary;
    int32_t n = 0;
    int32_t shown = s->rows;
    if (all && !s->alt_active) {
        const Scrollback &sb = s->scrollback;
        // The result points into s->view and the cluster arrays, so it is valid until the next
        // call here or a change that refills or reallocates them. Although s is const, the view's
        // entries are overwritten.
        for (int32_t i = 0; i < sb.count; i++) s->view[n++] = *scrollback_at(sb, i);
        shown = s->rows;
        while (shown > 1 && shown - 1 > min_row && row_is_blank(screen[shown - 1], s->cols)) shown--;
    }
    // Blank rows at the bottom were trimmed down to min_row at the lowest, leaving at least one
    // row. With 24 rows, text ending on row 2 and min_row 5, rows 0 to 5 are listed.
    for (int32_t r = 0; r < shown; r++) s->view[n++] = screen[r];
    out.rows = n;
    out.row = s->view;
    return out;
}

}  // namespace cellshot
