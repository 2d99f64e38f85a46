// The primitives of the terminal emulation, which every sequence family
// (terminal_state.h lists their files) is made of, and the dispatch of the
// parser's actions to the families. Where the emulation departs from xterm
// and xterm.js, and why, is tests/vt/departures.md.
#include "vt/terminal_state.h"

#include <cstring>

#include "base/memory.h"

namespace cellshot {

// --- replies ----------------------------------------------------------------

void reply(Terminal *t, const char *text, size_t len)
{
    if (t->reply_len + len > TERMINAL_REPLY_MAX) return;
    if (t->reply_len + len > t->reply_cap) {
        size_t cap = t->reply_cap ? t->reply_cap * 2 : 256;
        while (cap < t->reply_len + len) cap *= 2;
        auto *grown = static_cast<char *>(mem_realloc(t->reply, cap));
        if (grown == nullptr) {
            t->out_of_memory = true;
            return;
        }
        t->reply = grown;
        t->reply_cap = cap;
    }
    memcpy(t->reply + t->reply_len, text, len);
    t->reply_len += len;
}

void reply(Terminal *t, const char *text) { reply(t, text, strlen(text)); }

// --- cursor -----------------------------------------------------------------

void restrict_cursor(Terminal *t, int32_t max_col)
{
    const BufferState &b = buffer(t);
    if (t->margin_wrap && max_col < t->cols) {  // the pending wrap at the right margin ends
        t->margin_wrap = false;
        t->x--;
    }
    if (t->x < 0) t->x = 0;
    if (t->x > max_col) t->x = max_col;
    if (t->origin) {  // within the margins, or at the pending wrap after the right one
        const bool keep_wrap = max_col >= t->cols && (t->margin_wrap || b.right == t->cols - 1);
        const int32_t right = keep_wrap ? b.right + 1 : b.right;
        if (t->x < b.left) t->x = b.left;
        if (t->x > right) t->x = right;
    }
    const int32_t lo = t->origin ? b.top : 0;
    const int32_t hi = t->origin ? b.bottom : t->rows - 1;
    if (t->y < lo) t->y = lo;
    if (t->y > hi) t->y = hi;
}

void restrict_cursor(Terminal *t) { restrict_cursor(t, t->cols - 1); }

void set_cursor(Terminal *t, int64_t x, int64_t y)
{
    const int64_t big = int64_t{TERMINAL_SIZE_MAX} * 4;
    t->x = static_cast<int32_t>(x < -big ? -big : x > big ? big : x);
    t->y = static_cast<int32_t>(y < -big ? -big : y > big ? big : y);
    t->margin_wrap = false;
    restrict_cursor(t);
}

void set_cursor_origin(Terminal *t, int64_t x, int64_t y)
{
    set_cursor(t, x + (t->origin ? buffer(t).left : 0), y + (t->origin ? buffer(t).top : 0));
}

void move_cursor(Terminal *t, int64_t dx, int64_t dy)
{
    restrict_cursor(t);
    set_cursor(t, t->x + dx, t->y + dy);
}
Cell erase_cell(const Terminal *t)
{
    Cell c = BLANK_CELL;
    c.style.bg = t->pen.bg;
    return c;
}

namespace {

// DEC special graphics for 0x5F to 0x7E: the VT100's table, whose 0x5F is
// a blank.
constexpr uint16_t DEC_GRAPHICS[32] = {
    0x0020,                                                          // _
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,  // ` a b c d e f g
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,  // h i j k l m n o
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,  // p q r s t u v w
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,          // x y z { | } ~
};

// An empty cell in the pen's full style: what overwriting half of a wide
// character leaves in the other half.
Cell pen_blank(const Terminal *t)
{
    Cell c = BLANK_CELL;
    c.style = t->ink;
    return c;
}

void note_extent(Terminal *t, int32_t x)
{
    if (x > t->stats.widest) t->stats.widest = x;
}

void scroll_up(Terminal *t, int32_t n)
{
    // Lines leave into the scrollback only from the top of the screen (with
    // a top margin there is nowhere to put them).
    scroll_lines(t, buffer(t).top, buffer(t).bottom, n, true, buffer(t).top == 0);
}

// A wide character cut in two where cells moved on one side of column
// left or right + 1 and not on the other: both halves blank.
void mend_edges(Terminal *t, int32_t r, int32_t left, int32_t right)
{
    Cell *row = screen_row(&t->screen, r);
    const Cell blank = erase_cell(t);
    for (const int32_t p : {left, right + 1}) {
        if (p <= 0 || p >= t->cols) continue;
        if (row[p - 1].width == 2) row[p - 1] = blank;
        if (row[p].width == 0) row[p] = blank;
    }
}

}  // namespace

void scroll_lines(Terminal *t, int32_t top, int32_t bottom, int32_t n, bool up, bool keep)
{
    const BufferState &b = buffer(t);
    const Cell blank = erase_cell(t);
    if (b.left == 0 && b.right == t->cols - 1) {
        if (!up) screen_scroll_down(&t->screen, top, bottom, n, blank);
        else if (!screen_scroll_up(&t->screen, top, bottom, n, blank, keep)) t->out_of_memory = true;
        return;
    }
    // Only the cells between the margins move, and nothing is kept.
    const int32_t height = bottom - top + 1;
    if (n > height) n = height;
    const size_t width = static_cast<size_t>(b.right - b.left + 1);
    for (int32_t i = 0; i < height; i++) {
        const int32_t r = up ? top + i : bottom - i;
        const int32_t from = up ? r + n : r - n;
        Cell *row = screen_row(&t->screen, r);
        if (i < height - n) memcpy(row + b.left, screen_row(&t->screen, from) + b.left, width * sizeof(Cell));
        else row_fill(row + b.left, static_cast<int32_t>(width), blank);
        mend_edges(t, r, b.left, b.right);
    }
}

void shift_cells(Terminal *t, int32_t r, int32_t col, int32_t n, bool insert)
{
    const BufferState &b = buffer(t);
    Cell *row = screen_row(&t->screen, r);
    Cell tail[TERMINAL_SIZE_MAX];
    const int32_t kept = t->cols - 1 - b.right;
    memcpy(tail, row + b.right + 1, static_cast<size_t>(kept) * sizeof(Cell));
    // The right margin is the row's end while the cells shift (a wide
    // character across it is cut first).
    if (kept > 0 && row[b.right].width == 2) row[b.right] = erase_cell(t);
    for (int32_t c = b.right + 1; c < t->cols; c++) row[c] = erase_cell(t);
    if (insert) screen_insert_cells(&t->screen, r, col, n, erase_cell(t));
    else screen_delete_cells(&t->screen, r, col, n, erase_cell(t));
    memcpy(row + b.right + 1, tail, static_cast<size_t>(kept) * sizeof(Cell));
    mend_edges(t, r, col, b.right);
}

void set_side_margins(Terminal *t, int32_t left, int32_t right)
{
    BufferState &b = buffer(t);
    b.left = left;
    b.right = right;
}

void carriage_return(Terminal *t)
{
    t->x = line_start(t);
    t->margin_wrap = false;
}

void line_feed(Terminal *t)
{
    if (t->newline) carriage_return(t);
    t->y++;
    if (t->y == buffer(t).bottom + 1) {
        t->y--;
        scroll_up(t, 1);
    } else if (t->y >= t->rows) {
        t->y = t->rows - 1;
    }
    if (t->x >= t->cols) t->x--;
}

void index_down(Terminal *t)
{
    restrict_cursor(t);
    t->y++;
    if (t->y == buffer(t).bottom + 1) {
        t->y--;
        scroll_up(t, 1);
    } else if (t->y >= t->rows) {
        t->y = t->rows - 1;
    }
    restrict_cursor(t);
}

void reverse_index(Terminal *t)
{
    restrict_cursor(t);
    const BufferState &b = buffer(t);
    if (t->y == b.top) scroll_lines(t, b.top, b.bottom, 1, false, false);
    else if (t->y > 0) t->y--;
    restrict_cursor(t);
}

// HT and CHT stop at the right margin when the cursor starts within it, as in xterm.
int32_t next_tab_stop(const Terminal *t, int32_t x)
{
    const bool *tabs = buffer(t).tabs;
    const int32_t last = x <= buffer(t).right ? buffer(t).right : t->cols - 1;
    do x++;
    while (x < last && !tabs[x]);
    return x >= last ? last : x;
}

// CBT goes back past the left margin, as xterm's does.
int32_t prev_tab_stop(const Terminal *t, int32_t x)
{
    const bool *tabs = buffer(t).tabs;
    do x--;
    while (x > 0 && !tabs[x]);
    return x >= t->cols ? t->cols - 1 : x < 0 ? 0 : x;
}

namespace {

void reset_tabs(Terminal *t, BufferState &b)
{
    for (int32_t x = 0; x < TERMINAL_SIZE_MAX; x++) b.tabs[x] = x % TAB_WIDTH == 0;
    (void)t;
}
uint32_t map_charset(const Terminal *t, uint32_t cp)
{
    switch (t->charset[t->gl]) {
    case CHARSET_DEC_GRAPHICS:
        return cp >= 0x5F && cp < 0x7F ? DEC_GRAPHICS[cp - 0x5F] : cp;
    case CHARSET_UK:
        return cp == '#' ? 0x00A3 : cp;
    default:
        return cp;
    }
}

// Moves to the start of the next line for a character that does not fit,
// taking along the old_width cells of a cluster that grows past the edge
// (the right margin's, or the screen's).
void wrap_line(Terminal *t, int32_t old_width, int32_t edge)
{
    Cell *old_row = screen_row(&t->screen, t->y);
    int32_t old_col = t->x - old_width;
    Cell carried[2];
    for (int32_t i = 0; i < old_width; i++) carried[i] = old_row[old_col + i];
    const Cell blank = pen_blank(t);
    for (int32_t c = old_col; c < edge; c++) old_row[c] = blank;
    // A full-screen program draws on the alternate screen and may lean on
    // wrapping; only the main screen's text is output that was too wide.
    if (!t->screen.alt_active) t->stats.wrapped = true;
    t->x = line_start(t) + old_width;
    t->margin_wrap = false;
    t->y++;
    if (t->y == buffer(t).bottom + 1) {
        t->y--;
        scroll_up(t, 1);
    } else if (t->y >= t->rows) {
        t->y = t->rows - 1;
    }
    Cell *row = screen_row(&t->screen, t->y);
    for (int32_t i = 0; i < old_width; i++) row[t->x - old_width + i] = carried[i];
}

}  // namespace

namespace {

// A mark with no cluster to join (after a cursor move or a control; a
// sequence that left the cursor where it was holds the cluster, see
// end_cluster) joins the character under the cursor, and the cursor
// stays, as in xterm.
void mark_at_cursor(Terminal *t, uint32_t cp)
{
    Cell *row = screen_row(&t->screen, t->y);
    int32_t x = cursor_col(t);
    if (x > 0 && row[x].width == 0) x--;  // the second half of a wide character: into its first
    bool ok = true;
    row[x].text = screen_cluster_append(&t->screen, row[x].text, cp, &ok);
    if (!ok) t->out_of_memory = true;
}

}  // namespace

// Writes one graphic code point at the cursor: xterm.js's print, one code
// point at a time.
void print(Terminal *t, uint32_t cp)
{
    if (cp < 0x7F) cp = map_charset(t, cp);
    if (t->held_cluster.kind != 0) {
        if (t->cluster.kind == 0 && mark_joins(t->held_cluster, cp, t->width_mode)) t->cluster = t->held_cluster;
        t->held_cluster = NO_CLUSTER;
    }
    if (t->cluster.width == 0 && joins_any(cp)) {
        mark_at_cursor(t, cp);
        return;
    }
    const uint8_t before = t->cluster.width;
    const bool join = cluster_add(&t->cluster, cp, t->width_mode);
    const int32_t width = t->cluster.width;
    if (width == 0) return;  // a zero-width format character with nothing before it to join
    const int32_t old_width = join ? before : 0;
    // The row ends at the right margin for a cursor within it.
    bool in_margin = t->margin_wrap || t->x <= buffer(t).right;
    int32_t cols = in_margin ? buffer(t).right + 1 : t->cols;
    Cell *row = screen_row(&t->screen, t->y);

    // Writing over the second half of a wide character blanks its first.
    // Only the first character after a control looks (as xterm.js looks
    // once per run of text): within a run the cursor reaches a second half
    // only by not wrapping at the edge, where the wide character stays.
    if (before == 0 && t->x > 0 && t->x < cols && !t->margin_wrap && row[t->x - 1].width == 2) row[t->x - 1] = pen_blank(t);

    if (t->x + width - old_width > cols) {
        if (t->autowrap) {
            wrap_line(t, old_width, cols);
            in_margin = true;
            cols = buffer(t).right + 1;
            row = screen_row(&t->screen, t->y);
            if (t->x + width - old_width > cols) return;  // wider than a one-column screen: dropped
        } else {
            t->x = cols - 1;
            t->margin_wrap = false;
            if (width == 2) return;  // a wide character that does not fit is dropped
        }
    }

    if (join && t->x > 0) {
        // Into the cluster's first cell, which is one or two cells back.
        Cell &first = row[t->x - (row[t->x - 1].width ? 1 : 2)];
        bool ok = true;
        first.text = screen_cluster_append(&t->screen, first.text, cp, &ok);
        if (!ok) t->out_of_memory = true;
        first.width = static_cast<uint8_t>(width);
        for (int32_t grow = width - old_width; grow > 0; grow--) row[t->x++] = Cell{0, t->ink, 0, t->link, first.flags};
        if (width < old_width) row[--t->x] = pen_blank(t);  // VS15 made an emoji narrow
        t->margin_wrap = t->x == cols && cols < t->cols;
        note_extent(t, t->x);
        // Growing over the first half of a wide character orphans its second.
        if (t->x < cols && row[t->x].width == 0) row[t->x] = pen_blank(t);
        return;
    }

    // A joining code point with no cluster before it in the row is written
    // as a cluster of its own, which a one-column screen may not hold.
    if (t->x + width > cols) return;
    // Insert mode pushes cells up to the right margin; right of it nothing
    // moves (as ICH there does nothing) and the character overwrites.
    if (t->insert) {
        if (in_margin && cols < t->cols) shift_cells(t, t->y, t->x, width - old_width, true);
        else if (buffer(t).right == t->cols - 1) screen_insert_cells(&t->screen, t->y, t->x, width - old_width, pen_blank(t));
    }

    const uint8_t flags = CELL_WRITTEN | (t->protect ? CELL_PROTECTED : 0);
    row[t->x++] = Cell{cp, t->ink, static_cast<uint8_t>(width), t->link, flags};
    for (int32_t w = width; w > 1; w--) row[t->x++] = Cell{0, t->ink, 0, t->link, flags};
    t->margin_wrap = t->x == cols && cols < t->cols;
    note_extent(t, t->x);

    // A second half left without its first becomes blank.
    if (t->x < cols && row[t->x].width == 0) row[t->x] = pen_blank(t);
}

// REP: the cluster just written, n more times.
void repeat_preceding(Terminal *t, int32_t n)
{
    const ClusterState cluster = t->cluster;
    if (cluster.width == 0) return;
    const int32_t x = t->x - cluster.width;
    if (x < 0) return;
    const Cell cell = screen_row(&t->screen, t->y)[x];
    if (cell.width == 0) return;
    uint32_t points[CLUSTER_POINTS_MAX];
    uint32_t count = 1;
    points[0] = cell.text;
    if (cell.text & CELL_CLUSTER) {
        const Clusters &c = t->screen.clusters;
        const uint32_t i = cell.text & ~CELL_CLUSTER;
        count = c.start[i + 1] - c.start[i];
        memcpy(points, c.points + c.start[i], count * sizeof(uint32_t));
    }
    if (n > REP_MAX) n = REP_MAX;
    for (int32_t k = 0; k < n; k++)
        for (uint32_t i = 0; i < count; i++) print(t, points[i]);
}
// --- erasing, inserting and deleting ----------------------------------------

namespace {

bool inside_margins(const Terminal *t)
{
    const BufferState &b = buffer(t);
    return t->y >= b.top && t->y <= b.bottom;
}

}  // namespace

namespace {

void erase(Terminal *t, int32_t r, int32_t from, int32_t to, const Cell &blank, bool selective)
{
    if (selective) screen_erase_unprotected(&t->screen, r, from, to, blank);
    else screen_erase(&t->screen, r, from, to, blank);
}

}  // namespace

void erase_in_display(Terminal *t, int32_t mode, bool selective)
{
    if (mode < 0 || mode > 2) {  // 3 erases the scrollback and leaves the cursor be
        if (mode == 3 && !selective) screen_clear_scrollback(&t->screen);
        return;
    }
    restrict_cursor(t);
    const Cell blank = erase_cell(t);
    switch (mode) {
    case 0:  // from the cursor to the end
        erase(t, t->y, t->x, t->cols, blank, selective);
        for (int32_t r = t->y + 1; r < t->rows; r++) erase(t, r, 0, t->cols, blank, selective);
        break;
    case 1:  // from the start to the cursor
        erase(t, t->y, 0, t->x + 1, blank, selective);
        for (int32_t r = 0; r < t->y; r++) erase(t, r, 0, t->cols, blank, selective);
        break;
    case 2:  // all
        for (int32_t r = 0; r < t->rows; r++) erase(t, r, 0, t->cols, blank, selective);
        break;
    default:
        break;
    }
}

void erase_in_line(Terminal *t, int32_t mode, bool selective)
{
    restrict_cursor(t);
    const Cell blank = erase_cell(t);
    switch (mode) {
    case 0: erase(t, t->y, t->x, t->cols, blank, selective); break;
    case 1: erase(t, t->y, 0, t->x + 1, blank, selective); break;
    case 2: erase(t, t->y, 0, t->cols, blank, selective); break;
    default: break;
    }
}

void cursor_back(Terminal *t, int32_t n)
{
    const bool reverse = t->reverse_wrap && t->autowrap;
    if (reverse && (t->x >= t->cols || t->margin_wrap)) n--;  // the first step back only ends the pending wrap
    restrict_cursor(t);
    const BufferState &b = buffer(t);
    // Back to the left margin from within it, to the row's start from left of it.
    const int32_t first = t->x >= b.left ? b.left : 0;
    int64_t x = int64_t{t->x} - n;
    if (x >= first || !reverse) {
        t->x = x < first ? first : static_cast<int32_t>(x);
        return;
    }
    // Counted over the whole screen's rows, top and bottom margins or not,
    // between the left and right ones, and round from the top-left corner
    // to the bottom-right one.
    const int32_t width = b.right - first + 1;
    const int64_t cells = int64_t{t->rows} * width;
    int64_t offset = int64_t{t->y} * width + (x - first);
    offset %= cells;
    if (offset < 0) offset += cells;
    t->y = static_cast<int32_t>(offset / width);
    t->x = first + static_cast<int32_t>(offset % width);
}

void insert_lines(Terminal *t, int32_t n, bool insert)
{
    restrict_cursor(t);
    if (!inside_margins(t) || !inside_columns(t)) return;
    scroll_lines(t, t->y, buffer(t).bottom, n, !insert, false);
    t->x = buffer(t).left;
}

void shift_columns(Terminal *t, int32_t col, int32_t n, bool right)
{
    if (!inside_margins(t) || !inside_columns(t)) return;
    const BufferState &b = buffer(t);
    for (int32_t r = b.top; r <= b.bottom; r++) shift_cells(t, r, col, n, right);
}

// --- screens and resets -----------------------------------------------------

void save_cursor(Terminal *t)
{
    SavedCursor &s = buffer(t).saved;
    s.x = t->x;
    s.y = t->y;
    s.pen = t->pen;
    memcpy(s.charset, t->charset, sizeof s.charset);
    s.gl = t->gl;
    s.origin = t->origin;
    s.protect = t->protect;
    s.margin_wrap = t->margin_wrap;
}

void restore_cursor(Terminal *t)
{
    const SavedCursor &s = buffer(t).saved;
    t->x = s.x;
    t->y = s.y;
    t->pen = s.pen;
    pen_changed(t);
    memcpy(t->charset, s.charset, sizeof t->charset);
    t->gl = s.gl;
    t->origin = s.origin;
    t->protect = s.protect;
    t->margin_wrap = s.margin_wrap && s.x == buffer(t).right + 1;  // at the same margin
    restrict_cursor(t, s.x >= t->cols || t->margin_wrap ? t->cols : t->cols - 1);  // a pending wrap stays pending
}

namespace {

void reset_saved(SavedCursor *s) { *s = SavedCursor{0, 0, DEFAULT_STYLE, {0, 0, 0, 0}, 0, false, false, false}; }

void reset_buffer_state(Terminal *t, BufferState &b)
{
    b.top = 0;
    b.bottom = t->rows - 1;
    b.left = 0;
    b.right = t->cols - 1;
    reset_tabs(t, b);
}

}  // namespace

void use_alternate(Terminal *t, bool on)
{
    if (on == t->screen.alt_active) return;
    if (!on) reset_buffer_state(t, t->buffer[1]);  // the alternate screen starts afresh next time
    screen_use_alternate(&t->screen, on, erase_cell(t));
}

namespace {

void reset_charsets(Terminal *t)
{
    memset(t->charset, CHARSET_ASCII, sizeof t->charset);
    t->gl = 0;
}

// The cursor, pen, modes, character sets and saved cursors of a new terminal.
void reset_state(Terminal *t)
{
    t->x = t->y = 0;
    t->margin_wrap = false;
    t->pen = DEFAULT_STYLE;
    pen_changed(t);
    t->protect = false;
    t->link = 0;
    reset_modes(t);
    reset_charsets(t);
    for (BufferState &b : t->buffer) {
        reset_buffer_state(t, b);
        reset_saved(&b.saved);
    }
    t->cluster = t->held_cluster = NO_CLUSTER;
}

}  // namespace

void full_reset(Terminal *t)
{
    use_alternate(t, false);
    const Cell blank = BLANK_CELL;
    for (int32_t r = 0; r < t->rows; r++) screen_erase(&t->screen, r, 0, t->cols, blank);
    screen_clear_scrollback(&t->screen);
    reset_state(t);
}

// LNM and the mouse modes stay, as in xterm.js.
void soft_reset(Terminal *t)
{
    const bool newline = t->newline;
    const uint16_t mouse_protocol = t->mouse_protocol, mouse_encoding = t->mouse_encoding;
    reset_modes(t);
    t->newline = newline;
    t->mouse_protocol = mouse_protocol;
    t->mouse_encoding = mouse_encoding;
    BufferState &b = buffer(t);
    b.top = 0;
    b.bottom = t->rows - 1;
    set_side_margins(t, 0, t->cols - 1);
    t->margin_wrap = false;
    t->pen = DEFAULT_STYLE;
    pen_changed(t);
    t->protect = false;
    reset_charsets(t);
    reset_saved(&b.saved);
}

// As xterm: E's in the default style, the margins reset, origin mode off,
// the cursor home; the pen stays.
void screen_alignment(Terminal *t)
{
    const Cell e{'E', DEFAULT_STYLE, 1, 0, CELL_WRITTEN};
    for (int32_t r = 0; r < t->rows; r++) {
        Cell *row = screen_row(&t->screen, r);
        for (int32_t c = 0; c < t->cols; c++) row[c] = e;
    }
    BufferState &b = buffer(t);
    b.top = 0;
    b.bottom = t->rows - 1;
    set_side_margins(t, 0, t->cols - 1);
    t->origin = false;
    set_cursor(t, 0, 0);
}
namespace {

void init_state(Terminal *t)
{
    reset_state(t);
    t->host_colors = PALETTE_DEFAULT;
    t->colors = t->host_colors;
}

}  // namespace

Terminal *terminal_new(int32_t cols, int32_t rows, int32_t scrollback)
{
    if (cols < 1 || cols > TERMINAL_SIZE_MAX || rows < 1 || rows > TERMINAL_SIZE_MAX || scrollback < 0)
        return nullptr;
    auto *t = static_cast<Terminal *>(mem_calloc(1, sizeof(Terminal)));
    if (t == nullptr) return nullptr;
    if (!screen_init(&t->screen, cols, rows, scrollback)) {
        mem_free(t);
        return nullptr;
    }
    t->cols = cols;
    t->rows = rows;
    vt_init(&t->vt);
    init_state(t);
    return t;
}

void terminal_set_width_mode(Terminal *t, WidthMode mode)
{
    t->width_default = t->width_mode = mode;
    t->cluster = t->held_cluster = NO_CLUSTER;
}

void terminal_free(Terminal *t)
{
    if (t == nullptr) return;
    free_titles(t);
    screen_free(&t->screen);
    mem_free(t->reply);
    mem_free(t->link_text);
    mem_free(t->link_start);
    mem_free(t);
}

namespace {

// Where the cursor stands, to tell whether a sequence moved it.
struct CursorSpot {
    int32_t x, y;
    bool alt;
};

CursorSpot cursor_spot(const Terminal *t) { return CursorSpot{t->x, t->y, t->screen.alt_active}; }

// Ends the cluster after a control sequence or escape (REP repeats nothing
// written before one); one that left the cursor where it was keeps it held
// for a combining mark, joiner or selector to join, as in xterm (SGR between
// a letter and its accent changes nothing of the letter).
void end_cluster(Terminal *t, const CursorSpot &before)
{
    const CursorSpot now = cursor_spot(t);
    const bool unmoved = now.x == before.x && now.y == before.y && now.alt == before.alt;
    t->held_cluster = unmoved && t->cluster.kind != 0 ? t->cluster : unmoved ? t->held_cluster : NO_CLUSTER;
    t->cluster = NO_CLUSTER;
}
}  // namespace

bool terminal_write(Terminal *t, const uint8_t *bytes, size_t len)
{
    t->out_of_memory = false;
    size_t pos = 0;
    while (pos < len) {
        VtAction action;
        pos += vt_feed(&t->vt, bytes + pos, len - pos, &action);
        VtParser &vt = t->vt;
        switch (action) {
        case VT_NONE:
            break;
        case VT_PRINT:
            for (int i = 0; i < vt.text_len; i++) print(t, vt.text[i]);
            break;
        case VT_EXECUTE:
            execute(t, vt.control);
            t->cluster = t->held_cluster = NO_CLUSTER;
            break;
        case VT_ESC_DISPATCH: {
            const CursorSpot spot = cursor_spot(t);
            esc_dispatch(t, vt.collect, vt.final);
            end_cluster(t, spot);
            break;
        }
        case VT_CSI_DISPATCH: {
            const CursorSpot spot = cursor_spot(t);
            csi_dispatch(t, vt.args, vt.collect, vt.final);
            end_cluster(t, spot);
            break;
        }
        case VT_OSC_DISPATCH:
            if (!vt.string_cancelled) osc_dispatch(t);
            t->cluster = t->held_cluster = NO_CLUSTER;
            break;
        case VT_DCS_DISPATCH:  // DECRQSS answered, sixel and the rest not
            dcs_dispatch(t);
            t->cluster = t->held_cluster = NO_CLUSTER;
            break;
        }
    }
    if (t->screen.scrollback.dropped) t->stats.scrollback_dropped = true;
    return !t->out_of_memory;
}

CellRows terminal_screen(const Terminal *t) { return terminal_rows(t, false, false); }

CellRows terminal_rows(const Terminal *t, bool all, bool reach_cursor)
{
    const int32_t min_row = reach_cursor && t->cursor_visible ? t->y : 0;
    CellRows rows = screen_rows(&t->screen, all, min_row);
    // The screen's rows follow the scrollback's, possibly fewer of them.
    const int32_t first_screen_row = all && !t->screen.alt_active ? t->screen.scrollback.count : 0;
    const int32_t cursor_row = first_screen_row + t->y;
    rows.cursor_row = t->cursor_visible && cursor_row < rows.rows ? cursor_row : -1;
    rows.cursor_col = cursor_col(t);
    if (t->link_count > 0) rows.links = LinkTable{t->link_text, t->link_start, t->link_count};
    return rows;
}

TerminalCursor terminal_cursor(const Terminal *t)
{
    return TerminalCursor{t->y, cursor_col(t), t->cursor_visible, t->x >= t->cols || t->margin_wrap};
}

const char *terminal_title(const Terminal *t) { return t->has_title ? t->title : nullptr; }

size_t terminal_reply(Terminal *t, void *buf, size_t cap)
{
    const size_t n = cap < t->reply_len ? cap : t->reply_len;
    if (n == 0) return 0;
    memcpy(buf, t->reply, n);
    memmove(t->reply, t->reply + n, t->reply_len - n);
    t->reply_len -= n;
    return n;
}

void terminal_set_resizable(Terminal *t, bool on) { t->resizable = on; }

void terminal_set_geometry_source(Terminal *t, TerminalGeometrySource source, void *host)
{
    t->geometry = source;
    t->geometry_host = host;
}

void terminal_set_title_reports(Terminal *t, bool on) { t->title_reports = on; }

void terminal_size(const Terminal *t, int32_t *cols, int32_t *rows)
{
    *cols = t->cols;
    *rows = t->rows;
}

void terminal_set_newline_mode(Terminal *t, bool on)
{
    t->host_newline = on;
    t->newline = on;
}

TerminalModes terminal_modes(const Terminal *t)
{
    return TerminalModes{t->app_cursor_keys, t->app_keypad, t->bracketed_paste, t->screen.alt_active, t->reverse_video};
}

TerminalStats terminal_stats(const Terminal *t) { return t->stats; }

}  // namespace cellshot
