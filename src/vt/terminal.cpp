// The terminal state and what sequences mean. The model is xterm's as
// xterm.js implements it: the cursor column runs from 0 to cols, where cols
// is the pending-wrap position after a character was written in the last
// column; the next character wraps first, any cursor movement clamps the
// column back to cols - 1. The cursor primitives clamp where they move (st's
// way): set_cursor and restrict_cursor.
//
// Where this emulation departs from xterm.js, and why. The differential
// test against xterm.js (tests/test_xterm_diff.cpp) accepts those it meets
// under the names in brackets; the streams it compares don't reach the
// rest, for the reasons given. vt.cpp lists the parser's.
// - DECSC keeps the whole pen and all four character sets with the shift
//   state, as xterm does; xterm.js keeps the colours and flags but not the
//   underline style and colour, and the set in use rather than the
//   designations ["DECSC and DECRC keep the whole pen and the character
//   sets"]. DECRC puts the cursor back on the screen row it was saved on;
//   xterm.js moves it up by the lines that went into its scrollback in
//   between (a bug; the test keeps no scrollback, so none do).
// - SD (CSI T) fills the rows it brings in with the pen's background, like
//   every other scroll; xterm.js leaves them default ["SD fills with the
//   pen's background"].
// - DECALN writes its E's with the whole pen; xterm.js drops the underline
//   style and colour ["DECALN writes with the whole pen"].
// - C1 RI (U+008D) moves up like ESC M; xterm.js ignores it ["C1 RI moves
//   up"].
// - SGR 59 makes the underline colour the text's again; xterm.js stores it
//   as white ["SGR 59 reads as white in xterm.js"]. Hyperlinks (OSC 8)
//   leave the text's look alone; xterm.js draws linked cells underlined
//   (its drawing, not what the cells hold).
// - With autowrap off, a wide character that does not fit at the right
//   edge is dropped and the row stays as it was; xterm.js blanks the
//   second half of the wide character under the cursor, leaving half a
//   character ["autowrap off: a wide character that does not fit"].
// - In origin mode, relative moves (CUU, CUD, CUF, CUB, HPR, VPR) and CHA,
//   HPA stay on the cursor's row; xterm.js adds the top margin once more
//   (no generated stream sets a top margin, origin mode and then moves).
//   DSR 6 reports the row relative to the top margin in origin mode, and
//   the last column rather than one past it at the pending-wrap position,
//   as xterm does (replies are not compared).
// - ED 3 erases the scrollback even while the alternate screen is active
//   (xterm.js only erases the active buffer's, which the alternate screen
//   has none of; scrollback is not compared).
// - LS1R, LS2R and LS3R (ESC ~, ESC }, ESC |) only concern 8-bit graphic
//   characters, which UTF-8 has none of, so they change nothing; xterm.js
//   shifts them into GL. The national replacement sets are designated as
//   ASCII (xterm uses them only in NRC mode); UK (A) and DEC special
//   graphics (0) are honoured. (The streams use only these two and ASCII.)
// - REP repeats at most REP_MAX times (xterm.js has no limit and builds the
//   whole repeated text first; the streams repeat at most 999 times).
//   Counts of the other sequences are clamped to the screen, which changes
//   nothing visible.
// - Widths and clusters are Unicode 15's, utf8proc's (width.h). The data
//   of xterm.js's grapheme addon (0.4.0) is older: emoji and kana added in
//   Unicode 14 and 15 (U+1F6DC, U+1FA75, U+1AFF0...) take one cell there
//   and marks added since (U+0898, U+1AC1, U+11F00...) don't join; the
//   unassigned code points of the CJK planes take two cells there. Code
//   points that are not wide take one cell here, even marks with nothing
//   to join (xterm.js gives the few of East Asian width W, U+302A-302D and
//   U+3099-309A, two). The streams' characters are ones both agree on.
// - Reverse wraparound (mode 45) and the protection attribute (DECSCA) are
//   accepted and have no effect; DECSED and DECSEL erase like ED and EL
//   (the streams send none of them).
// - A grapheme cluster keeps at most CLUSTER_POINTS_MAX code points; the
//   rest still join it but are dropped (the streams' clusters are shorter).
// Shared with xterm.js, against xterm: at the pending-wrap position, EL,
// ED and ECH erase from one past the last column (nothing of that row), and
// HT stays put. The replies are xterm.js's (DA1 "VT100 with advanced video",
// DA2 as xterm patch 276), with "cellshot" and its version for XTVERSION.
#include "vt/terminal.h"

#include <cstdio>
#include <cstring>

#include "draw/theme.h"
#include "base/memory.h"
#include "vt/screen.h"
#include "vt/parser.h"
#include "vt/width.h"

#ifndef CELLSHOT_VERSION_STRING
#define CELLSHOT_VERSION_STRING "0"
#endif

namespace cellshot {

namespace {

constexpr int32_t TAB_WIDTH = 8;
constexpr int32_t REP_MAX = 65535;
constexpr size_t TITLE_MAX = VT_STRING_MAX;

enum Charset : uint8_t {
    CHARSET_ASCII,
    CHARSET_DEC_GRAPHICS,
    CHARSET_UK,
};

// DEC special graphics for 0x60 to 0x7E.
constexpr uint16_t DEC_GRAPHICS[31] = {
    0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,  // ` a b c d e f g
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,  // h i j k l m n o
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,  // p q r s t u v w
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,          // x y z { | } ~
};

// What DECSC keeps.
struct SavedCursor {
    int32_t x, y;
    Style pen;
    uint8_t charset[4];
    uint8_t gl;
};

// State that each screen has its own of, as in xterm.js: the alternate
// screen's margins and tab stops start afresh each time it is entered.
struct BufferState {
    int32_t top, bottom;  // scroll margins, inclusive
    SavedCursor saved;
    bool tabs[TERMINAL_SIZE_MAX];
};

}  // namespace

struct Terminal {
    VtParser vt;
    Screen screen;
    int32_t cols, rows;
    int32_t x, y;  // x in 0..cols, cols being the pending-wrap position
    Style pen;     // as SGR left it
    Style ink;     // what written cells get: the pen, its underline colour only with an underline
    BufferState buffer[2];  // primary, alternate
    uint8_t charset[4];     // G0-G3
    uint8_t gl;             // the set invoked into GL

    // Modes.
    bool autowrap, origin, insert, newline, cursor_visible;
    bool app_cursor_keys, app_keypad, bracketed_paste, focus_events, sync_output;
    bool cursor_blink, reverse_wrap;
    uint16_t mouse_protocol;  // 0, 9, 1000, 1002 or 1003
    uint16_t mouse_encoding;  // 0, 1006 or 1016
    uint8_t cursor_style;     // DECSCUSR's parameter

    // The grapheme cluster being written, and where its first cell is.
    ClusterState cluster;

    TerminalStats stats;
    bool out_of_memory;

    TerminalPalette theme, palette;
    bool changed[TERMINAL_COLORS];

    char *reply;  // owned
    size_t reply_len, reply_cap;

    bool has_title;
    char title[TITLE_MAX + 1];
};

namespace {

BufferState &buffer(Terminal *t) { return t->buffer[t->screen.alt_active ? 1 : 0]; }
const BufferState &buffer(const Terminal *t) { return t->buffer[t->screen.alt_active ? 1 : 0]; }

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

template <typename... Args>
void replyf(Terminal *t, const char *format, Args... args)
{
    char buf[128];
    const int n = snprintf(buf, sizeof buf, format, args...);
    if (n > 0) reply(t, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// --- cursor -----------------------------------------------------------------

// Clamps the cursor to the screen, or to the margins in origin mode;
// max_col is cols - 1, or cols to keep the pending-wrap position.
void restrict_cursor(Terminal *t, int32_t max_col)
{
    if (t->x < 0) t->x = 0;
    if (t->x > max_col) t->x = max_col;
    const BufferState &b = buffer(t);
    const int32_t lo = t->origin ? b.top : 0;
    const int32_t hi = t->origin ? b.bottom : t->rows - 1;
    if (t->y < lo) t->y = lo;
    if (t->y > hi) t->y = hi;
}

void restrict_cursor(Terminal *t) { restrict_cursor(t, t->cols - 1); }

// Moves to column x and screen row y, clamped. Arithmetic on the callers'
// side is in int64_t, so that huge parameters cannot overflow.
void set_cursor(Terminal *t, int64_t x, int64_t y)
{
    const int64_t big = int64_t{TERMINAL_SIZE_MAX} * 4;
    t->x = static_cast<int32_t>(x < -big ? -big : x > big ? big : x);
    t->y = static_cast<int32_t>(y < -big ? -big : y > big ? big : y);
    restrict_cursor(t);
}

// Moves to a position given relative to the origin (the top margin in
// origin mode).
void set_cursor_origin(Terminal *t, int64_t x, int64_t y)
{
    set_cursor(t, x, y + (t->origin ? buffer(t).top : 0));
}

void move_cursor(Terminal *t, int64_t dx, int64_t dy)
{
    restrict_cursor(t);
    set_cursor(t, t->x + dx, t->y + dy);
}

// --- cells ------------------------------------------------------------------

// The cell that erasing leaves: the pen's background and nothing else.
Cell erase_cell(const Terminal *t)
{
    Cell c = BLANK_CELL;
    c.style.bg = t->pen.bg;
    return c;
}

// Keeps the ink in step with the pen; called after every change of the pen.
void pen_changed(Terminal *t)
{
    t->ink = t->pen;
    if (t->ink.underline == UNDERLINE_NONE) t->ink.underline_color = COLOR_OF_DEFAULT;
}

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
    const BufferState &b = buffer(t);
    // Lines leave into the scrollback only from the top of the screen (with
    // a top margin there is nowhere to put them).
    if (!screen_scroll_up(&t->screen, b.top, b.bottom, n, erase_cell(t), b.top == 0)) t->out_of_memory = true;
}

void line_feed(Terminal *t)
{
    if (t->newline) t->x = 0;
    t->y++;
    if (t->y == buffer(t).bottom + 1) {
        t->y--;
        scroll_up(t, 1);
    } else if (t->y >= t->rows) {
        t->y = t->rows - 1;
    }
    if (t->x >= t->cols) t->x--;
}

// IND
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

// RI
void reverse_index(Terminal *t)
{
    restrict_cursor(t);
    const BufferState &b = buffer(t);
    if (t->y == b.top) screen_scroll_down(&t->screen, b.top, b.bottom, 1, erase_cell(t));
    else if (t->y > 0) t->y--;
    restrict_cursor(t);
}

int32_t next_tab_stop(const Terminal *t, int32_t x)
{
    const bool *tabs = buffer(t).tabs;
    do x++;
    while (x < t->cols && !tabs[x]);
    return x >= t->cols ? t->cols - 1 : x;
}

int32_t prev_tab_stop(const Terminal *t, int32_t x)
{
    const bool *tabs = buffer(t).tabs;
    do x--;
    while (x > 0 && !tabs[x]);
    return x >= t->cols ? t->cols - 1 : x < 0 ? 0 : x;
}

void reset_tabs(Terminal *t, BufferState &b)
{
    for (int32_t x = 0; x < TERMINAL_SIZE_MAX; x++) b.tabs[x] = x % TAB_WIDTH == 0;
    (void)t;
}

uint32_t map_charset(const Terminal *t, uint32_t cp)
{
    switch (t->charset[t->gl]) {
    case CHARSET_DEC_GRAPHICS:
        return cp >= 0x60 && cp < 0x7F ? DEC_GRAPHICS[cp - 0x60] : cp;
    case CHARSET_UK:
        return cp == '#' ? 0x00A3 : cp;
    default:
        return cp;
    }
}

// Moves to the start of the next line for a character that does not fit,
// taking along the old_width cells of a cluster that grows past the edge.
void wrap_line(Terminal *t, int32_t old_width)
{
    Cell *old_row = screen_row(&t->screen, t->y);
    int32_t old_col = t->x - old_width;
    Cell carried[2];
    for (int32_t i = 0; i < old_width; i++) carried[i] = old_row[old_col + i];
    const Cell blank = pen_blank(t);
    for (int32_t c = old_col; c < t->cols; c++) old_row[c] = blank;
    // A full-screen program draws on the alternate screen and may lean on
    // wrapping; only the main screen's text is output that was too wide.
    if (!t->screen.alt_active) t->stats.wrapped = true;
    t->x = old_width;
    t->y++;
    if (t->y == buffer(t).bottom + 1) {
        t->y--;
        scroll_up(t, 1);
    } else if (t->y >= t->rows) {
        t->y = t->rows - 1;
    }
    Cell *row = screen_row(&t->screen, t->y);
    for (int32_t i = 0; i < old_width; i++) row[i] = carried[i];
}

// Writes one graphic code point at the cursor: xterm.js's print, one code
// point at a time.
void print(Terminal *t, uint32_t cp)
{
    if (cp < 0x7F) cp = map_charset(t, cp);
    const uint8_t before = t->cluster.width;
    const bool join = cluster_add(&t->cluster, cp);
    const int32_t width = t->cluster.width;
    const int32_t old_width = join ? before : 0;
    const int32_t cols = t->cols;
    Cell *row = screen_row(&t->screen, t->y);

    // Writing over the second half of a wide character blanks its first.
    // Only the first character after a control looks (as xterm.js looks
    // once per run of text): within a run the cursor reaches a second half
    // only by not wrapping at the edge, where the wide character stays.
    if (before == 0 && t->x > 0 && t->x < cols && row[t->x - 1].width == 2) row[t->x - 1] = pen_blank(t);

    if (t->x + width - old_width > cols) {
        if (t->autowrap) {
            wrap_line(t, old_width);
            row = screen_row(&t->screen, t->y);
            if (t->x + width - old_width > cols) return;  // wider than a one-column screen: dropped
        } else {
            t->x = cols - 1;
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
        for (int32_t grow = width - old_width; grow > 0; grow--) row[t->x++] = Cell{0, t->ink, 0};
        note_extent(t, t->x);
        // Growing over the first half of a wide character orphans its second.
        if (t->x < cols && row[t->x].width == 0) row[t->x] = pen_blank(t);
        return;
    }

    // A joining code point with no cluster before it in the row is written
    // as a cluster of its own, which a one-column screen may not hold.
    if (t->x + width > cols) return;
    if (t->insert) screen_insert_cells(&t->screen, t->y, t->x, width - old_width, pen_blank(t));

    row[t->x++] = Cell{cp, t->ink, static_cast<uint8_t>(width)};
    for (int32_t w = width; w > 1; w--) row[t->x++] = Cell{0, t->ink, 0};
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

// --- screens and resets -----------------------------------------------------

void save_cursor(Terminal *t)
{
    SavedCursor &s = buffer(t).saved;
    s.x = t->x;
    s.y = t->y;
    s.pen = t->pen;
    memcpy(s.charset, t->charset, sizeof s.charset);
    s.gl = t->gl;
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
    restrict_cursor(t);
}

void reset_saved(SavedCursor *s) { *s = SavedCursor{0, 0, DEFAULT_STYLE, {0, 0, 0, 0}, 0}; }

void reset_buffer_state(Terminal *t, BufferState &b)
{
    b.top = 0;
    b.bottom = t->rows - 1;
    reset_tabs(t, b);
}

void use_alternate(Terminal *t, bool on)
{
    if (on == t->screen.alt_active) return;
    if (!on) reset_buffer_state(t, t->buffer[1]);  // the alternate screen starts afresh next time
    screen_use_alternate(&t->screen, on, erase_cell(t));
}

void reset_modes(Terminal *t)
{
    t->autowrap = true;
    t->origin = false;
    t->insert = false;
    t->newline = false;
    t->cursor_visible = true;
    t->app_cursor_keys = false;
    t->app_keypad = false;
    t->bracketed_paste = false;
    t->focus_events = false;
    t->sync_output = false;
    t->cursor_blink = false;
    t->reverse_wrap = false;
    t->mouse_protocol = 0;
    t->mouse_encoding = 0;
    t->cursor_style = 0;
}

void reset_charsets(Terminal *t)
{
    memset(t->charset, CHARSET_ASCII, sizeof t->charset);
    t->gl = 0;
}

// The cursor, pen, modes, character sets and saved cursors of a new terminal.
void reset_state(Terminal *t)
{
    t->x = t->y = 0;
    t->pen = DEFAULT_STYLE;
    pen_changed(t);
    reset_modes(t);
    reset_charsets(t);
    for (BufferState &b : t->buffer) {
        reset_buffer_state(t, b);
        reset_saved(&b.saved);
    }
    t->cluster = NO_CLUSTER;
}

// RIS
void full_reset(Terminal *t)
{
    use_alternate(t, false);
    const Cell blank = BLANK_CELL;
    for (int32_t r = 0; r < t->rows; r++) screen_erase(&t->screen, r, 0, t->cols, blank);
    screen_clear_scrollback(&t->screen);
    reset_state(t);
}

// DECSTR. LNM and the mouse modes stay, as in xterm.js.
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
    t->pen = DEFAULT_STYLE;
    pen_changed(t);
    reset_charsets(t);
    reset_saved(&b.saved);
}

// DECALN
void screen_alignment(Terminal *t)
{
    Cell e{'E', t->ink, 1};
    for (int32_t r = 0; r < t->rows; r++) {
        Cell *row = screen_row(&t->screen, r);
        for (int32_t c = 0; c < t->cols; c++) row[c] = e;
    }
    set_cursor_origin(t, 0, 0);
}

// --- C0 and C1 controls -----------------------------------------------------

void execute(Terminal *t, uint32_t control)
{
    switch (control) {
    case 0x08:  // BS -- backspace
        restrict_cursor(t);
        if (t->x > 0) t->x--;
        break;
    case 0x09:  // HT -- horizontal tab
        if (t->x < t->cols) t->x = next_tab_stop(t, t->x);
        break;
    case 0x0A:  // LF -- line feed
    case 0x0B:  // VT -- vertical tab, as LF
    case 0x0C:  // FF -- form feed, as LF
        line_feed(t);
        break;
    case 0x0D:  // CR -- carriage return
        t->x = 0;
        break;
    case 0x0E:  // SO -- shift out: G1 into GL
        t->gl = 1;
        break;
    case 0x0F:  // SI -- shift in: G0 into GL
        t->gl = 0;
        break;
    case 0x84:  // IND -- index
        index_down(t);
        break;
    case 0x85:  // NEL -- next line
        t->x = 0;
        index_down(t);
        break;
    case 0x88:  // HTS -- tab set
        if (t->x < t->cols) buffer(t).tabs[t->x] = true;
        break;
    case 0x8D:  // RI -- reverse index
        reverse_index(t);
        break;
    default:  // BEL, CAN, SUB and the rest: nothing to draw
        break;
    }
}

// --- escape sequences -------------------------------------------------------

constexpr uint32_t key(uint32_t collect, uint32_t final) { return collect << 8 | final; }

void designate(Terminal *t, int g, uint32_t final)
{
    switch (final) {
    case '0':
        t->charset[g] = CHARSET_DEC_GRAPHICS;
        break;
    case 'A':
        t->charset[g] = CHARSET_UK;
        break;
    case 'B':
    case '4': case 'C': case '5': case 'R': case 'Q': case 'K':  // national sets, as ASCII
    case 'Y': case 'E': case '6': case 'Z': case 'H': case '7': case '=':
        t->charset[g] = CHARSET_ASCII;
        break;
    default:  // unknown sets leave the designation as it was
        break;
    }
}

void esc_dispatch(Terminal *t, uint32_t collect, uint32_t final)
{
    switch (collect) {
    case 0:
        break;
    case '(':
        designate(t, 0, final);
        return;
    case ')':
    case '-':
        designate(t, 1, final);
        return;
    case '*':
    case '.':
        designate(t, 2, final);
        return;
    case '+':
        designate(t, 3, final);
        return;
    case '#':
        if (final == '8') screen_alignment(t);  // DECALN -- screen alignment pattern
        return;
    case '%':
        if (final == '@' || final == 'G') {  // select the default set, or UTF-8
            t->gl = 0;
            t->charset[0] = CHARSET_ASCII;
        }
        return;
    default:
        return;
    }
    switch (final) {
    case '7':  // DECSC -- save cursor
        save_cursor(t);
        break;
    case '8':  // DECRC -- restore cursor
        restore_cursor(t);
        break;
    case 'D':  // IND -- index
        index_down(t);
        break;
    case 'E':  // NEL -- next line
        t->x = 0;
        index_down(t);
        break;
    case 'H':  // HTS -- tab set
        if (t->x < t->cols) buffer(t).tabs[t->x] = true;
        break;
    case 'M':  // RI -- reverse index
        reverse_index(t);
        break;
    case '=':  // DECKPAM -- application keypad
        t->app_keypad = true;
        break;
    case '>':  // DECKPNM -- numeric keypad
        t->app_keypad = false;
        break;
    case 'c':  // RIS -- full reset
        full_reset(t);
        break;
    case 'n':  // LS2 -- G2 into GL
        t->gl = 2;
        break;
    case 'o':  // LS3 -- G3 into GL
        t->gl = 3;
        break;
    default:  // LS1R, LS2R, LS3R (8-bit only), SS2, SS3, ST and the rest
        break;
    }
}

// --- SGR --------------------------------------------------------------------

// The fields of one sequence split as xterm.js sees them: values of the
// top-level fields (missing is 0) and of each one's sub-parameters
// (missing is -1).
struct SgrFields {
    int32_t value[CSI_ARGS_MAX];
    int first_sub[CSI_ARGS_MAX];  // index into sub[] of the field's first sub-parameter
    int sub_count[CSI_ARGS_MAX];
    int32_t sub[CSI_ARGS_MAX];
    int count;
};

void sgr_fields(const CsiArgs &args, SgrFields *f)
{
    f->count = 0;
    int subs = 0;
    for (int i = 0; i < args.count; i++) {
        const int32_t v = args.value[i];
        if (args.flags[i] & CSI_ARG_SUB) {
            if (f->count == 0) continue;
            f->sub[subs++] = v == CSI_ARG_MISSING ? -1 : v;
            f->sub_count[f->count - 1]++;
            continue;
        }
        f->value[f->count] = v == CSI_ARG_MISSING ? 0 : v;
        f->first_sub[f->count] = subs;
        f->sub_count[f->count] = 0;
        f->count++;
    }
}

Color color_from(int32_t mode, int32_t c1, int32_t c2, int32_t c3, Color old)
{
    if (mode == 2)
        return color_rgb(Rgb{static_cast<uint8_t>(c1 & 0xFF), static_cast<uint8_t>(c2 & 0xFF),
                             static_cast<uint8_t>(c3 & 0xFF)});
    if (mode == 5) return color_palette(static_cast<uint8_t>(c1 & 0xFF));
    return old;
}

// 38, 48 or 58 at field pos, in both the ';' and the ':' forms, read the
// way xterm.js reads them (accu holds the code, the mode, the colour space,
// then three values). Returns how many more top-level fields it used.
int sgr_extended_color(const SgrFields &f, int pos, Style *pen)
{
    int32_t accu[6] = {0, 0, -1, 0, 0, 0};
    int space = 0;
    int advance = 0;
    do {
        accu[advance + space] = f.value[pos + advance];
        if (f.sub_count[pos + advance] > 0) {
            const int32_t *subs = f.sub + f.first_sub[pos + advance];
            const int n = f.sub_count[pos + advance];
            int i = 0;
            do {
                if (accu[1] == 5) space = 1;
                if (advance + i + 1 + space < 6) accu[advance + i + 1 + space] = subs[i];
            } while (++i < n && i + advance + 1 + space < 6);
            break;
        }
        if ((accu[1] == 5 && advance + space >= 2) || (accu[1] == 2 && advance + space >= 5)) break;
        if (accu[1]) space = 1;
    } while (++advance + pos < f.count && advance + space < 6);
    for (int i = 2; i < 6; i++)
        if (accu[i] == -1) accu[i] = 0;
    switch (accu[0]) {
    case 38:
        pen->fg = color_from(accu[1], accu[3], accu[4], accu[5], pen->fg);
        break;
    case 48:
        pen->bg = color_from(accu[1], accu[3], accu[4], accu[5], pen->bg);
        break;
    default:  // 58
        pen->underline_color = color_from(accu[1], accu[3], accu[4], accu[5], pen->underline_color);
        break;
    }
    return advance;
}

void set_underline(Style *pen, int32_t style)
{
    if (style < 0 || style > UNDERLINE_DASHED) style = UNDERLINE_SINGLE;
    pen->underline = static_cast<uint8_t>(style);
}

void sgr(Terminal *t, const CsiArgs &args)
{
    SgrFields f;
    sgr_fields(args, &f);
    Style *pen = &t->pen;
    for (int i = 0; i < f.count; i++) {
        const int32_t p = f.value[i];
        switch (p) {
        case 0: *pen = DEFAULT_STYLE; break;
        case 1: pen->attrs |= ATTR_BOLD; break;
        case 2: pen->attrs |= ATTR_DIM; break;
        case 3: pen->attrs |= ATTR_ITALIC; break;
        case 4: set_underline(pen, f.sub_count[i] ? f.sub[f.first_sub[i]] : UNDERLINE_SINGLE); break;
        case 5: pen->attrs |= ATTR_BLINK; break;
        case 7: pen->attrs |= ATTR_REVERSE; break;
        case 8: pen->attrs |= ATTR_CONCEAL; break;
        case 9: pen->attrs |= ATTR_STRIKE; break;
        case 21: pen->underline = UNDERLINE_DOUBLE; break;
        case 22: pen->attrs &= ~(ATTR_BOLD | ATTR_DIM); break;
        case 23: pen->attrs &= ~ATTR_ITALIC; break;
        case 24: pen->underline = UNDERLINE_NONE; break;
        case 25: pen->attrs &= ~ATTR_BLINK; break;
        case 27: pen->attrs &= ~ATTR_REVERSE; break;
        case 28: pen->attrs &= ~ATTR_CONCEAL; break;
        case 29: pen->attrs &= ~ATTR_STRIKE; break;
        case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:
            pen->fg = color_palette(static_cast<uint8_t>(p - 30));
            break;
        case 38: case 48: case 58:
            i += sgr_extended_color(f, i, pen);
            break;
        case 39: pen->fg = COLOR_OF_DEFAULT; break;
        case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:
            pen->bg = color_palette(static_cast<uint8_t>(p - 40));
            break;
        case 49: pen->bg = COLOR_OF_DEFAULT; break;
        case 53: pen->attrs |= ATTR_OVERLINE; break;
        case 55: pen->attrs &= ~ATTR_OVERLINE; break;
        case 59: pen->underline_color = COLOR_OF_DEFAULT; break;
        case 90: case 91: case 92: case 93: case 94: case 95: case 96: case 97:
            pen->fg = color_palette(static_cast<uint8_t>(p - 90 + 8));
            break;
        case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107:
            pen->bg = color_palette(static_cast<uint8_t>(p - 100 + 8));
            break;
        default:  // 6 (rapid blink), fonts, 26, 50-52, 60-65, 73-75 and the rest
            break;
        }
    }
    pen_changed(t);
}

// --- modes ------------------------------------------------------------------

void set_ansi_mode(Terminal *t, int32_t mode, bool on)
{
    switch (mode) {
    case 4:  // IRM -- insert mode
        t->insert = on;
        break;
    case 20:  // LNM -- line feed also returns
        t->newline = on;
        break;
    default:
        break;
    }
}

void set_dec_mode(Terminal *t, int32_t mode, bool on)
{
    switch (mode) {
    case 1: t->app_cursor_keys = on; break;  // DECCKM -- application cursor keys
    case 6:                                  // DECOM -- origin mode
        t->origin = on;
        set_cursor_origin(t, 0, 0);
        break;
    case 7: t->autowrap = on; break;  // DECAWM -- autowrap
    case 12: t->cursor_blink = on; break;
    case 25: t->cursor_visible = on; break;  // DECTCEM -- show cursor
    case 45: t->reverse_wrap = on; break;
    case 66: t->app_keypad = on; break;  // DECNKM
    case 9:
    case 1000:
    case 1002:
    case 1003:  // mouse tracking: accepted, nothing to report
        t->mouse_protocol = on ? static_cast<uint16_t>(mode) : 0;
        break;
    case 1004: t->focus_events = on; break;
    case 1006:
    case 1016:
        t->mouse_encoding = on ? static_cast<uint16_t>(mode) : 0;
        break;
    case 1048:  // save or restore the cursor
        if (on) save_cursor(t);
        else restore_cursor(t);
        break;
    case 1049:  // the alternate screen, with the cursor saved
        if (on) {
            save_cursor(t);
            use_alternate(t, true);
        } else {
            use_alternate(t, false);
            restore_cursor(t);
        }
        break;
    case 47:
    case 1047:  // the alternate screen
        use_alternate(t, on);
        break;
    case 2004: t->bracketed_paste = on; break;
    case 2026: t->sync_output = on; break;
    default:
        break;
    }
}

void set_modes(Terminal *t, const CsiArgs &args, bool dec, bool on)
{
    for (int i = 0; i < args.count; i++) {
        if (args.flags[i] & CSI_ARG_SUB) continue;
        const int32_t mode = args.value[i] == CSI_ARG_MISSING ? 0 : args.value[i];
        if (dec) set_dec_mode(t, mode, on);
        else set_ansi_mode(t, mode, on);
    }
}

// DECRQM: 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset.
int mode_report(const Terminal *t, int32_t mode, bool dec)
{
    auto state = [](bool on) { return on ? 1 : 2; };
    if (!dec) {
        switch (mode) {
        case 2: return 4;
        case 4: return state(t->insert);
        case 12: return 3;
        case 20: return state(t->newline);
        default: return 0;
        }
    }
    switch (mode) {
    case 1: return state(t->app_cursor_keys);
    case 6: return state(t->origin);
    case 7: return state(t->autowrap);
    case 8: return 3;
    case 9: case 1000: case 1002: case 1003: return state(t->mouse_protocol == mode);
    case 12: return state(t->cursor_blink);
    case 25: return state(t->cursor_visible);
    case 45: return state(t->reverse_wrap);
    case 66: return state(t->app_keypad);
    case 67: return 4;
    case 1004: return state(t->focus_events);
    case 1005: case 1015: return 4;
    case 1006: case 1016: return state(t->mouse_encoding == mode);
    case 1048: return 1;
    case 47: case 1047: case 1049: return state(t->screen.alt_active);
    case 2004: return state(t->bracketed_paste);
    case 2026: return state(t->sync_output);
    default: return 0;
    }
}

// --- control sequences ------------------------------------------------------

void erase_in_display(Terminal *t, int32_t mode)
{
    restrict_cursor(t, t->cols);
    const Cell blank = erase_cell(t);
    switch (mode) {
    case 0:  // from the cursor to the end
        screen_erase(&t->screen, t->y, t->x, t->cols, blank);
        for (int32_t r = t->y + 1; r < t->rows; r++) screen_erase(&t->screen, r, 0, t->cols, blank);
        break;
    case 1:  // from the start to the cursor
        screen_erase(&t->screen, t->y, 0, t->x + 1, blank);
        for (int32_t r = 0; r < t->y; r++) screen_erase(&t->screen, r, 0, t->cols, blank);
        break;
    case 2:  // all
        for (int32_t r = 0; r < t->rows; r++) screen_erase(&t->screen, r, 0, t->cols, blank);
        break;
    case 3:  // the scrollback
        screen_clear_scrollback(&t->screen);
        break;
    default:
        break;
    }
}

void erase_in_line(Terminal *t, int32_t mode)
{
    restrict_cursor(t, t->cols);
    const Cell blank = erase_cell(t);
    switch (mode) {
    case 0: screen_erase(&t->screen, t->y, t->x, t->cols, blank); break;
    case 1: screen_erase(&t->screen, t->y, 0, t->x + 1, blank); break;
    case 2: screen_erase(&t->screen, t->y, 0, t->cols, blank); break;
    default: break;
    }
}

bool inside_margins(const Terminal *t)
{
    const BufferState &b = buffer(t);
    return t->y >= b.top && t->y <= b.bottom;
}

// IL and DL: lines inserted or deleted at the cursor's row, within the margins.
void insert_lines(Terminal *t, int32_t n, bool insert)
{
    restrict_cursor(t);
    if (!inside_margins(t)) return;
    const BufferState &b = buffer(t);
    if (insert) screen_scroll_down(&t->screen, t->y, b.bottom, n, erase_cell(t));
    else screen_scroll_up(&t->screen, t->y, b.bottom, n, erase_cell(t), false);
    t->x = 0;
}

// SL, SR, DECIC and DECDC: columns shifted in every row within the margins.
void shift_columns(Terminal *t, int32_t col, int32_t n, bool right)
{
    if (!inside_margins(t)) return;
    const BufferState &b = buffer(t);
    const Cell blank = erase_cell(t);
    for (int32_t r = b.top; r <= b.bottom; r++) {
        if (right) screen_insert_cells(&t->screen, r, col, n, blank);
        else screen_delete_cells(&t->screen, r, col, n, blank);
    }
}

void set_scroll_region(Terminal *t, const CsiArgs &args)
{
    const int32_t top = csi_count(args, 0);
    int32_t bottom = csi_arg(args, 1, 0);
    if (args.count < 2 || bottom > t->rows || bottom == 0) bottom = t->rows;
    if (bottom <= top) return;
    BufferState &b = buffer(t);
    b.top = top - 1;
    b.bottom = bottom - 1;
    set_cursor_origin(t, 0, 0);
}

void report_cursor(Terminal *t, bool dec)
{
    const int32_t row = t->y - (t->origin ? buffer(t).top : 0) + 1;
    const int32_t col = (t->x < t->cols ? t->x : t->cols - 1) + 1;
    replyf(t, dec ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", row, col);
}

void csi_dispatch(Terminal *t, const CsiArgs &args, uint32_t collect, uint32_t final)
{
    const int32_t n = csi_count(args, 0);
    const int32_t p0 = csi_arg(args, 0, 0);
    // Counts beyond the screen act as the whole screen.
    const int32_t span = n > TERMINAL_SIZE_MAX ? TERMINAL_SIZE_MAX : n;
    switch (key(collect, final)) {
    case key(0, '@'):  // ICH -- insert characters
        restrict_cursor(t);
        screen_insert_cells(&t->screen, t->y, t->x, span, erase_cell(t));
        break;
    case key(' ', '@'):  // SL -- scroll left
        shift_columns(t, 0, span, false);
        break;
    case key(0, 'A'): {  // CUU -- cursor up, stopping at the top margin
        const int32_t to_top = t->y - buffer(t).top;
        move_cursor(t, 0, -(to_top >= 0 && to_top < n ? to_top : n));
        break;
    }
    case key(' ', 'A'):  // SR -- scroll right
        shift_columns(t, 0, span, true);
        break;
    case key(0, 'B'): {  // CUD -- cursor down, stopping at the bottom margin
        const int32_t to_bottom = buffer(t).bottom - t->y;
        move_cursor(t, 0, to_bottom >= 0 && to_bottom < n ? to_bottom : n);
        break;
    }
    case key(0, 'C'):  // CUF -- cursor forward
    case key(0, 'a'):  // HPR -- character position relative
        move_cursor(t, n, 0);
        break;
    case key(0, 'D'):  // CUB -- cursor backward
        move_cursor(t, -int64_t{n}, 0);
        break;
    case key(0, 'E'): {  // CNL -- cursor next line
        const int32_t to_bottom = buffer(t).bottom - t->y;
        move_cursor(t, 0, to_bottom >= 0 && to_bottom < n ? to_bottom : n);
        t->x = 0;
        break;
    }
    case key(0, 'F'): {  // CPL -- cursor preceding line
        const int32_t to_top = t->y - buffer(t).top;
        move_cursor(t, 0, -(to_top >= 0 && to_top < n ? to_top : n));
        t->x = 0;
        break;
    }
    case key(0, 'G'):  // CHA -- cursor character absolute
    case key(0, '`'):  // HPA -- character position absolute
        set_cursor(t, int64_t{n} - 1, t->y);
        break;
    case key(0, 'H'):  // CUP -- cursor position
    case key(0, 'f'):  // HVP -- horizontal and vertical position
        set_cursor_origin(t, int64_t{args.count >= 2 ? csi_count(args, 1) : 1} - 1, int64_t{n} - 1);
        break;
    case key(0, 'I'):  // CHT -- cursor forward tabulation
        if (t->x < t->cols)
            for (int32_t i = 0; i < span; i++) t->x = next_tab_stop(t, t->x);
        break;
    case key(0, 'J'):  // ED -- erase in display
    case key('?', 'J'):  // DECSED -- selective erase, as ED
        erase_in_display(t, p0);
        break;
    case key(0, 'K'):  // EL -- erase in line
    case key('?', 'K'):  // DECSEL -- selective erase, as EL
        erase_in_line(t, p0);
        break;
    case key(0, 'L'):  // IL -- insert lines
        insert_lines(t, span, true);
        break;
    case key(0, 'M'):  // DL -- delete lines
        insert_lines(t, span, false);
        break;
    case key(0, 'P'):  // DCH -- delete characters
        restrict_cursor(t);
        screen_delete_cells(&t->screen, t->y, t->x, span, erase_cell(t));
        break;
    case key(0, 'S'): {  // SU -- scroll up; the lines are not kept, as in xterm.js
        const BufferState &b = buffer(t);
        screen_scroll_up(&t->screen, b.top, b.bottom, span, erase_cell(t), false);
        break;
    }
    case key(0, 'T'): {  // SD -- scroll down
        const BufferState &b = buffer(t);
        screen_scroll_down(&t->screen, b.top, b.bottom, span, erase_cell(t));
        break;
    }
    case key(0, 'X'):  // ECH -- erase characters
        restrict_cursor(t);
        screen_erase(&t->screen, t->y, t->x, t->x + span, erase_cell(t));
        break;
    case key(0, 'Z'):  // CBT -- cursor backward tabulation
        if (t->x < t->cols)
            for (int32_t i = 0; i < span; i++) t->x = prev_tab_stop(t, t->x);
        break;
    case key(0, 'b'):  // REP -- repeat the preceding character
        repeat_preceding(t, n);
        break;
    case key(0, 'c'):  // DA1 -- primary device attributes
        if (p0 == 0) reply(t, "\x1b[?1;2c");
        break;
    case key('>', 'c'):  // DA2 -- secondary device attributes
        if (p0 == 0) reply(t, "\x1b[>0;276;0c");
        break;
    case key(0, 'd'):  // VPA -- line position absolute
        set_cursor_origin(t, t->x, int64_t{n} - 1);
        break;
    case key(0, 'e'):  // VPR -- line position relative
        move_cursor(t, 0, n);
        break;
    case key(0, 'g'):  // TBC -- tab clear
        if (p0 == 0 && t->x < t->cols) buffer(t).tabs[t->x] = false;
        else if (p0 == 3) memset(buffer(t).tabs, 0, sizeof buffer(t).tabs);
        break;
    case key(0, 'h'):  // SM -- set mode
        set_modes(t, args, false, true);
        break;
    case key('?', 'h'):  // DECSET
        set_modes(t, args, true, true);
        break;
    case key(0, 'l'):  // RM -- reset mode
        set_modes(t, args, false, false);
        break;
    case key('?', 'l'):  // DECRST
        set_modes(t, args, true, false);
        break;
    case key(0, 'm'):  // SGR -- select graphic rendition
        sgr(t, args);
        break;
    case key(0, 'n'):  // DSR -- device status report
        if (p0 == 5) reply(t, "\x1b[0n");
        else if (p0 == 6) report_cursor(t, false);
        break;
    case key('?', 'n'):  // DSR, DEC form
        if (p0 == 6) report_cursor(t, true);
        break;
    case key('>', 'q'):  // XTVERSION -- terminal name and version
        if (p0 == 0) replyf(t, "\x1bP>|cellshot %s\x1b\\", CELLSHOT_VERSION_STRING);
        break;
    case key('!', 'p'):  // DECSTR -- soft reset
        soft_reset(t);
        break;
    case key(' ', 'q'):  // DECSCUSR -- cursor style
        t->cursor_style = static_cast<uint8_t>(p0 > 6 ? 0 : p0);
        break;
    case key(0, 'r'):  // DECSTBM -- scroll margins
        set_scroll_region(t, args);
        break;
    case key(0, 's'):  // SCOSC -- save cursor
        save_cursor(t);
        break;
    case key(0, 'u'):  // SCORC -- restore cursor
        restore_cursor(t);
        break;
    case key('\'', '}'):  // DECIC -- insert columns
        shift_columns(t, t->x < t->cols ? t->x : t->cols - 1, span, true);
        break;
    case key('\'', '~'):  // DECDC -- delete columns
        shift_columns(t, t->x < t->cols ? t->x : t->cols - 1, span, false);
        break;
    case key('$', 'p'):  // DECRQM -- request ANSI mode
        replyf(t, "\x1b[%d;%d$y", p0, mode_report(t, p0, false));
        break;
    case key(vt_collect('?', '$'), 'p'):  // DECRQM -- request DEC mode
        replyf(t, "\x1b[?%d;%d$y", p0, mode_report(t, p0, true));
        break;
    default:  // window operations (CSI t), DECSCA and the rest: no effect
        break;
    }
}

// --- OSC --------------------------------------------------------------------

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A colour as X11 writes it: rgb:R/G/B with 1 to 4 hex digits each (all
// the same count, scaled to 8 bits), or #RGB with 1 to 4 digits per
// channel (the high bits kept).
bool parse_color(const char *s, size_t len, Rgb *out)
{
    uint32_t v[3] = {0, 0, 0};
    if (len > 4 && (s[0] | 0x20) == 'r' && (s[1] | 0x20) == 'g' && (s[2] | 0x20) == 'b' && s[3] == ':') {
        size_t i = 4;
        int digits = -1;
        for (int c = 0; c < 3; c++) {
            int d = 0;
            while (i < len && hex_value(s[i]) >= 0 && d < 5) v[c] = v[c] * 16 + static_cast<uint32_t>(hex_value(s[i++])), d++;
            if (d == 0 || d > 4 || (digits >= 0 && d != digits)) return false;
            digits = d;
            if (c < 2) {
                if (i >= len || s[i] != '/') return false;
                i++;
            }
        }
        if (i != len) return false;
        const uint32_t max = (1u << (4 * digits)) - 1;
        *out = Rgb{static_cast<uint8_t>((v[0] * 255 + max / 2) / max), static_cast<uint8_t>((v[1] * 255 + max / 2) / max),
                   static_cast<uint8_t>((v[2] * 255 + max / 2) / max)};
        return true;
    }
    if (len >= 4 && s[0] == '#' && (len - 1) % 3 == 0 && len - 1 <= 12) {
        const size_t d = (len - 1) / 3;
        for (size_t c = 0; c < 3; c++)
            for (size_t k = 0; k < d; k++) {
                const int h = hex_value(s[1 + c * d + k]);
                if (h < 0) return false;
                v[c] = v[c] * 16 + static_cast<uint32_t>(h);
            }
        auto scale = [d](uint32_t x) -> uint8_t {
            return static_cast<uint8_t>(d == 1 ? x << 4 : d == 2 ? x : d == 3 ? x >> 4 : x >> 8);
        };
        *out = Rgb{scale(v[0]), scale(v[1]), scale(v[2])};
        return true;
    }
    return false;
}

void report_color(Terminal *t, const char *prefix, int index)
{
    const Rgb c = t->palette.color[index];
    replyf(t, "\x1b]%s;rgb:%02x%02x/%02x%02x/%02x%02x%s", prefix, c.r, c.r, c.g, c.g, c.b, c.b,
           t->vt.string_by_bel ? "\a" : "\x1b\\");
}

void set_color(Terminal *t, int index, Rgb c)
{
    t->palette.color[index] = c;
    t->changed[index] = true;
}

void restore_color(Terminal *t, int index)
{
    t->palette.color[index] = t->theme.color[index];
    t->changed[index] = false;
}

// The fields of an OSC payload, split at ';'.
struct Fields {
    const char *s;
    size_t len, pos;
    bool next(const char **field, size_t *n)
    {
        if (pos > len) return false;
        const char *start = s + pos;
        const void *semi = memchr(start, ';', len - pos);
        const size_t end = semi ? static_cast<size_t>(static_cast<const char *>(semi) - s) : len;
        *field = start;
        *n = end - pos;
        pos = end + 1;
        return true;
    }
};

bool parse_index(const char *s, size_t n, int *index)
{
    if (n == 0 || n > 3) return false;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v > 255) return false;
    *index = v;
    return true;
}

// OSC 4: pairs of index and colour or '?'.
void osc_palette(Terminal *t, Fields f)
{
    const char *idx, *spec;
    size_t idx_len, spec_len;
    while (f.next(&idx, &idx_len) && f.next(&spec, &spec_len)) {
        int index;
        if (!parse_index(idx, idx_len, &index)) continue;
        Rgb c;
        if (spec_len == 1 && spec[0] == '?') {
            char prefix[8];
            snprintf(prefix, sizeof prefix, "4;%d", index);
            report_color(t, prefix, index);
        } else if (parse_color(spec, spec_len, &c)) {
            set_color(t, index, c);
        }
    }
}

// OSC 10, 11, 12: the foreground, background and cursor colours; each
// further field goes to the next of them.
void osc_dynamic_colors(Terminal *t, int first, Fields f)
{
    const char *spec;
    size_t len;
    for (int which = first; which < 3 && f.next(&spec, &len); which++) {
        const int index = TERMINAL_COLOR_FG + which;
        Rgb c;
        if (len == 1 && spec[0] == '?') {
            const char *const PREFIXES[3] = {"10", "11", "12"};
            report_color(t, PREFIXES[which], index);
        } else if (parse_color(spec, len, &c)) {
            set_color(t, index, c);
        }
    }
}

void osc_dispatch(Terminal *t)
{
    const char *s = reinterpret_cast<const char *>(t->vt.string);
    const size_t len = t->vt.string_len;
    size_t i = 0;
    int32_t id = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') {
        if (id < 100000) id = id * 10 + (s[i] - '0');
        i++;
    }
    if (i == 0 || (i < len && s[i] != ';')) return;  // no number, or not followed by ';'
    const char *data = i < len ? s + i + 1 : s + len;
    const size_t data_len = i < len ? len - i - 1 : 0;
    Fields fields{data, data_len, 0};
    switch (id) {
    case 0:  // icon name and title
    case 2:  // title
        memcpy(t->title, data, data_len);
        t->title[data_len] = '\0';
        t->has_title = true;
        break;
    case 4:  // set or query palette colours
        osc_palette(t, fields);
        break;
    case 10:
    case 11:
    case 12:  // set or query the foreground, background, cursor colour
        osc_dynamic_colors(t, id - 10, fields);
        break;
    case 104: {  // restore palette colours: the listed ones, or all
        if (data_len == 0) {
            for (int k = 0; k < 256; k++) restore_color(t, k);
            break;
        }
        const char *field;
        size_t n;
        int index;
        while (fields.next(&field, &n))
            if (parse_index(field, n, &index)) restore_color(t, index);
        break;
    }
    case 110:
    case 111:
    case 112:  // restore the foreground, background, cursor colour
        restore_color(t, TERMINAL_COLOR_FG + (id - 110));
        break;
    default:  // 1 (icon name), 7, 8 (hyperlinks: the text is drawn), 52 (clipboard) and the rest
        break;
    }
}

void init_state(Terminal *t)
{
    reset_state(t);
    t->theme = terminal_palette_of(THEME_CLASSIC);
    t->palette = t->theme;
}

}  // namespace

TerminalPalette terminal_palette_of(const Theme &theme)
{
    TerminalPalette p;
    for (int i = 0; i < 256; i++) p.color[i] = theme.palette[i];
    p.color[TERMINAL_COLOR_FG] = theme.fg;
    p.color[TERMINAL_COLOR_BG] = theme.bg;
    p.color[TERMINAL_COLOR_CURSOR] = theme.fg;
    return p;
}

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

void terminal_free(Terminal *t)
{
    if (t == nullptr) return;
    screen_free(&t->screen);
    mem_free(t->reply);
    mem_free(t);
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
    t->cluster = NO_CLUSTER;
    return true;
}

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
            t->cluster = NO_CLUSTER;
            break;
        case VT_ESC_DISPATCH:
            esc_dispatch(t, vt.collect, vt.final);
            t->cluster = NO_CLUSTER;
            break;
        case VT_CSI_DISPATCH:
            csi_dispatch(t, vt.args, vt.collect, vt.final);
            t->cluster = NO_CLUSTER;
            break;
        case VT_OSC_DISPATCH:
            if (!vt.string_cancelled) osc_dispatch(t);
            t->cluster = NO_CLUSTER;
            break;
        case VT_DCS_DISPATCH:  // DECRQSS, sixel and the rest: not answered
            t->cluster = NO_CLUSTER;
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
    rows.cursor_col = t->x < t->cols ? t->x : t->cols - 1;
    return rows;
}

TerminalCursor terminal_cursor(const Terminal *t)
{
    return TerminalCursor{t->y, t->x < t->cols ? t->x : t->cols - 1, t->cursor_visible, t->x >= t->cols};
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

void terminal_set_newline_mode(Terminal *t, bool on) { t->newline = on; }

TerminalModes terminal_modes(const Terminal *t)
{
    return TerminalModes{t->app_cursor_keys, t->app_keypad, t->bracketed_paste, t->screen.alt_active};
}

TerminalStats terminal_stats(const Terminal *t) { return t->stats; }

void terminal_set_theme(Terminal *t, const TerminalPalette &theme)
{
    t->theme = theme;
    for (int i = 0; i < TERMINAL_COLORS; i++)
        if (!t->changed[i]) t->palette.color[i] = theme.color[i];
}

const TerminalPalette &terminal_palette(const Terminal *t) { return t->palette; }

bool terminal_color_changed(const Terminal *t, int i) { return i >= 0 && i < TERMINAL_COLORS && t->changed[i]; }

}  // namespace cellshot
