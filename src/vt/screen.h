// The cells of the terminal emulation: the primary screen, the alternate
// screen, the scrollback and the grapheme clusters they refer to. The
// terminal state (terminal.cpp) changes them only through these functions:
// write a cell, erase, insert or delete cells in a row, scroll a range of
// rows, switch screens.
//
// Each screen is an array of row pointers, so that a scroll rotates
// pointers; a line that leaves the top of the primary screen moves into the
// scrollback without being copied, and the oldest scrollback line is
// recycled once the scrollback holds its limit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cell.h"
#include "base/memory.h"

namespace cellshot {

constexpr uint32_t CLUSTER_POINTS_MAX = 32;  // code points kept per cluster; later ones are dropped

struct Scrollback {
    Cell **line;     // ring of count lines of cols cells, oldest at head; owned
    int32_t cap;     // slots allocated
    int32_t count;
    int32_t head;
    int32_t limit;   // lines kept at most
    bool dropped;    // a line was dropped (the limit was reached, or memory ran out)
};

struct Clusters {
    uint32_t *points;  // owned
    uint32_t *start;   // count + 1 entries; owned
    uint32_t points_len, points_cap;
    uint32_t count, start_cap;
    uint32_t compact_at;  // count at which unused clusters are next dropped
};

struct Screen {
    int32_t cols;
    int32_t rows;
    // Every row of both screens and of the scrollback is allocated alone
    // with room for row_cap cells (row_cap >= cols), so that a resize
    // within that room changes rows in place; the pointer arrays of the
    // screens have row_slots entries (>= rows).
    int32_t row_cap;
    int32_t row_slots;
    Cell **primary;    // rows row pointers; owned
    Cell **alternate;  // rows row pointers; owned
    bool alt_active;
    Scrollback scrollback;
    Clusters clusters;
    mutable const Cell **view;  // scrollback and screen rows for screen_rows; owned
    int32_t view_cap;
};

// A blank screen of cols x rows keeping up to scrollback lines. False when
// out of memory (the screen is then freed and empty).
bool screen_init(Screen *s, int32_t cols, int32_t rows, int32_t scrollback);
void screen_free(Screen *s);

// The active screen's row r (0 <= r < rows).
inline Cell *screen_row(const Screen *s, int32_t r) { return (s->alt_active ? s->alternate : s->primary)[r]; }

// Fills cells [from, to) of row r with blank, splitting any wide character
// that the range cuts in two: its other half becomes blank too.
void screen_erase(Screen *s, int32_t r, int32_t from, int32_t to, const Cell &blank);

// As screen_erase, but protected cells (CELL_PROTECTED) stay.
void screen_erase_unprotected(Screen *s, int32_t r, int32_t from, int32_t to, const Cell &blank);

// Inserts n blank cells at col of row r, pushing the rest right (cells
// pushed past the edge are lost), or deletes n cells at col, pulling the
// rest left and filling the end with blank. Wide characters cut in two
// become blank.
void screen_insert_cells(Screen *s, int32_t r, int32_t col, int32_t n, const Cell &blank);
void screen_delete_cells(Screen *s, int32_t r, int32_t col, int32_t n, const Cell &blank);

// Scrolls rows top..bottom (inclusive) up by n: the top n leave, n blank
// rows enter at the bottom. With keep, the rows that leave go into the
// scrollback (the primary screen only). False when memory ran out: the
// scroll is still done, and the lines that could not be kept are dropped.
bool screen_scroll_up(Screen *s, int32_t top, int32_t bottom, int32_t n, const Cell &blank, bool keep);

// Scrolls rows top..bottom down by n: the bottom n leave, n blank rows
// enter at the top.
void screen_scroll_down(Screen *s, int32_t top, int32_t bottom, int32_t n, const Cell &blank);

// Switches to the alternate screen (filled with blank) or back to the
// primary one, whose cells were kept.
void screen_use_alternate(Screen *s, bool on, const Cell &blank);

void screen_clear_scrollback(Screen *s);

// Gives both screens and the scrollback lines a new size (1..500 each):
// every row keeps its first cells and is cut or filled with blank at its
// right, a wide character cut in two becomes blank, rows beyond the new
// height are cut at the bottom and new ones are blank. Everything new is
// allocated before anything is freed: false when out of memory, and the
// screen is then as it was.
bool screen_resize(Screen *s, int32_t cols, int32_t rows);

// Adds code point cp to the text of a cell (a code point or a cluster,
// see Cell) and returns the new text. The newest cluster grows in place;
// an older one (a mark joined to a character written before) is copied
// into a new cluster, since other cells may refer to it. When memory runs
// out *ok becomes false and the text is returned unchanged.
uint32_t screen_cluster_append(Screen *s, uint32_t text, uint32_t cp, bool *ok);

// The rows that a picture shows: the active screen (`all` false), or every
// scrollback line then the primary screen down to its last row with
// anything in it (at least one row, and at least down to row min_row). The
// alternate screen, while active, is shown whole either way. The cursor
// fields are left to the caller. Valid until the screen next changes.
CellRows screen_rows(const Screen *s, bool all, int32_t min_row);

// Row storage, for screen.cpp and screen_resize.cpp: n cells of one
// value, a new row of cols cells (null when out of memory), and the
// scrollback's i-th line, oldest first.
inline void row_fill(Cell *cells, int32_t n, const Cell &blank)
{
    for (int32_t i = 0; i < n; i++) cells[i] = blank;
}
inline Cell *row_new(int32_t cols) { return static_cast<Cell *>(mem_alloc(static_cast<size_t>(cols) * sizeof(Cell))); }
inline Cell *screen_row_new(const Screen *s) { return row_new(s->row_cap); }
inline Cell **scrollback_at(const Scrollback &sb, int32_t i) { return &sb.line[(sb.head + i) % sb.cap]; }

// Whether a cell shows anything: text other than a space, or a style.
inline bool cell_is_blank(const Cell &c) { return c.text == ' ' && c.width == 1 && c.style == DEFAULT_STYLE; }

}  // namespace cellshot
