// The terminal's state, shared by the files of the emulation and by no one
// else (the rest of the library sees terminal.h). The model is xterm's as
// xterm.js implements it: the cursor column runs from 0 to cols, where cols
// is the pending-wrap position after a character was written in the last
// column; the next character wraps first, any cursor movement clamps the
// column back to cols - 1. With left and right margins (DEC mode 69) a
// character written in the right margin's column leaves the cursor at
// right + 1 with margin_wrap set: the same pending wrap, at the margin. The cursor primitives clamp where they move (st's
// way): set_cursor and restrict_cursor.
//
// The files, by what they give meaning to:
//   terminal.cpp       the primitives (print and wrap, cursor moves, erase,
//                      scroll, tabs, save and restore, resets) and the
//                      dispatch of the parser's actions
//   esc.cpp            C0 and C1 controls, escape sequences
//   csi.cpp            control sequences
//   modes.cpp          SM/RM, DECSET/DECRST, DECRQM
//   pen.cpp            SGR
//   osc.cpp            OSC: the title and the colours
//   dcs.cpp            DCS: DECRQSS
//   screen_resize.cpp  terminal_resize
// Where the emulation departs from xterm and xterm.js, and why, is
// tests/vt/departures.md.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/csi.h"
#include "base/palette.h"
#include "vt/parser.h"
#include "vt/screen.h"
#include "vt/terminal.h"
#include "vt/width.h"

namespace cellshot {

constexpr int32_t TAB_WIDTH = 8;
constexpr int32_t REP_MAX = 65535;
constexpr size_t TITLE_MAX = VT_STRING_MAX;
constexpr int TITLE_STACK_MAX = 10;  // xterm's depth; a push beyond it drops the oldest

enum Charset : uint8_t {
    CHARSET_ASCII,
    CHARSET_DEC_GRAPHICS,
    CHARSET_UK,
};

// What DECSC keeps, as xterm's does: the position with the pending wrap (x
// is cols then), the pen, the character sets and the shift, origin mode
// and the protection of the cells written next.
struct SavedCursor {
    int32_t x, y;
    Style pen;
    uint8_t charset[4];
    uint8_t gl;
    bool origin;
    bool protect;
    bool margin_wrap;
};

// State that each screen has its own of, as in xterm.js: the alternate
// screen's margins and tab stops start afresh each time it is entered.
struct BufferState {
    int32_t top, bottom;  // scroll margins, inclusive
    int32_t left, right;  // left and right margins, inclusive: the whole row unless mode 69 is set
    SavedCursor saved;
    bool tabs[TERMINAL_SIZE_MAX];
};

// Modes xterm lets a program set and report that change nothing here:
// kept so that DECRQM answers what was set (modes.cpp lists them).
constexpr int KEPT_MODES_MAX = 48;
constexpr int SAVED_MODES_MAX = 64;  // XTSAVE's distinct modes; later new ones are not saved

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
    bool cursor_blink, reverse_wrap, reverse_video;
    bool lr_margins;   // DECLRMM (mode 69): DECSLRM may set left and right margins
    bool margin_wrap;  // x is right + 1: the pending wrap at the right margin
    bool host_newline;        // LNM as the host set it: what RIS goes back to
    bool resizable;           // the host lets the program resize the terminal (XTWINOPS 8, DECCOLM)
    bool allow_deccolm;       // mode 40: DECCOLM switches between 80 and 132 columns
    bool kept_mode[KEPT_MODES_MAX];
    // XTSAVE: DEC private modes saved for XTRESTORE, each its latest value.
    struct SavedMode {
        uint16_t mode;
        bool on;
    } saved_modes[SAVED_MODES_MAX];
    int saved_mode_count;
    bool protect;             // DECSCA: cells written now are protected
    uint16_t mouse_protocol;  // 0, 9, 1000, 1002 or 1003
    uint16_t mouse_encoding;  // 0, 1006 or 1016
    uint8_t cursor_style;     // DECSCUSR's parameter

    // The grapheme cluster being written, and where its first cell is.
    ClusterState cluster;
    // The cluster before the latest control sequence or escape that left the
    // cursor where it was: a combining mark, joiner or selector printed next
    // still joins it, as in xterm. NO_CLUSTER otherwise.
    ClusterState held_cluster;
    WidthMode width_mode;     // DEC mode 2027: set is WIDTH_GRAPHEME
    WidthMode width_default;  // what a reset brings back

    TerminalStats stats;
    bool out_of_memory;

    Palette host_colors;  // what the host gave: what a reset restores
    Palette colors;       // now
    bool changed[TERMINAL_COLORS];

    char *reply;  // owned
    size_t reply_len, reply_cap;

    bool has_title, has_icon;
    char title[TITLE_MAX + 1];
    char icon[TITLE_MAX + 1];  // OSC 0 and 1: what XTWINOPS 20 reports
    // XTWINOPS 22 and 23: titles and icon labels pushed, owned (null: not
    // pushed, or none was set).
    struct PushedTitle {
        char *title, *icon;
        bool title_pushed, icon_pushed;
    } title_stack[TITLE_STACK_MAX];
    int title_depth;
    bool title_reports;
    TerminalGeometrySource geometry;
    void *geometry_host;

    // Hyperlinks (OSC 8): the URIs cells refer to, one after another, and
    // the one cells written now get (0: none).
    char *link_text;       // owned
    uint32_t *link_start;  // owned; link_count + 1 entries
    uint32_t link_text_len, link_text_cap, link_count, link_cap;
    uint16_t link;
};

inline BufferState &buffer(Terminal *t) { return t->buffer[t->screen.alt_active ? 1 : 0]; }
inline const BufferState &buffer(const Terminal *t) { return t->buffer[t->screen.alt_active ? 1 : 0]; }

// The cursor's column on screen: the pending wrap's is the column written last.
inline int32_t cursor_col(const Terminal *t)
{
    return t->margin_wrap ? t->x - 1 : t->x < t->cols ? t->x : t->cols - 1;
}

// Whether the cursor's column is within the left and right margins, where
// the primitives that honour them act (xterm: outside, ICH, IL and their
// kind do nothing).
inline bool inside_columns(const Terminal *t)
{
    const BufferState &b = buffer(t);
    const int32_t x = cursor_col(t);
    return x >= b.left && x <= b.right;
}

// Where CR, NEL and a wrap return to: the left margin, unless the cursor
// stands left of it.
inline int32_t line_start(const Terminal *t) { return cursor_col(t) >= buffer(t).left ? buffer(t).left : 0; }

// A sequence's intermediate (and private marker) bytes and final byte as
// one switch label.
constexpr uint32_t key(uint32_t collect, uint32_t final) { return collect << 8 | final; }

// --- terminal.cpp: replies ---------------------------------------------------

void reply(Terminal *t, const char *text, size_t len);
void reply(Terminal *t, const char *text);

template <typename... Args>
void replyf(Terminal *t, const char *format, Args... args)
{
    char buf[128];
    const int n = snprintf(buf, sizeof buf, format, args...);
    if (n > 0) reply(t, buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// --- terminal.cpp: the primitives ---------------------------------------------

// Clamps the cursor to the screen, or to the margins in origin mode;
// max_col is cols - 1, or cols to keep the pending-wrap position.
void restrict_cursor(Terminal *t, int32_t max_col);
void restrict_cursor(Terminal *t);
// Moves to column x and screen row y, clamped. Arithmetic on the callers'
// side is in int64_t, so that huge parameters cannot overflow.
void set_cursor(Terminal *t, int64_t x, int64_t y);
// Moves to a position given relative to the origin (the top margin in
// origin mode).
void set_cursor_origin(Terminal *t, int64_t x, int64_t y);
void move_cursor(Terminal *t, int64_t dx, int64_t dy);

// The cell that erasing leaves: the pen's background and nothing else.
Cell erase_cell(const Terminal *t);

// Scrolls rows top..bottom between the left and right margins by n, up
// (keeping lines that leave the screen's top in the scrollback when keep
// and the margins span the row) or down.
void scroll_lines(Terminal *t, int32_t top, int32_t bottom, int32_t n, bool up, bool keep);
// ICH and DCH: n cells inserted or deleted at col of row r, the cells
// beyond the right margin staying.
void shift_cells(Terminal *t, int32_t r, int32_t col, int32_t n, bool insert);
// DECSLRM, and what mode 69's reset does: the margins, inclusive.
void set_side_margins(Terminal *t, int32_t left, int32_t right);

void line_feed(Terminal *t);
void carriage_return(Terminal *t);
void index_down(Terminal *t);     // IND
void reverse_index(Terminal *t);  // RI
int32_t next_tab_stop(const Terminal *t, int32_t x);
int32_t prev_tab_stop(const Terminal *t, int32_t x);

void print(Terminal *t, uint32_t cp);
void repeat_preceding(Terminal *t, int32_t n);  // REP

// ED and EL, or with selective DECSED and DECSEL, which leave protected
// cells. At the pending-wrap position both erase the last column, as
// xterm's do, and the wrap is over.
void erase_in_display(Terminal *t, int32_t mode, bool selective);
void erase_in_line(Terminal *t, int32_t mode, bool selective);
// BS and CUB: n columns back; with reverse wraparound (and autowrap) on,
// onto the end of the rows above, as xterm does.
void cursor_back(Terminal *t, int32_t n);
// IL and DL: lines inserted or deleted at the cursor's row, within the margins.
void insert_lines(Terminal *t, int32_t n, bool insert);
// SL, SR, DECIC and DECDC: columns shifted in every row within the margins,
// from col to the right margin.
void shift_columns(Terminal *t, int32_t col, int32_t n, bool right);

void save_cursor(Terminal *t);     // DECSC
void restore_cursor(Terminal *t);  // DECRC
void use_alternate(Terminal *t, bool on);
void full_reset(Terminal *t);        // RIS
void soft_reset(Terminal *t);        // DECSTR
void screen_alignment(Terminal *t);  // DECALN

// --- the sequence families ----------------------------------------------------

void execute(Terminal *t, uint32_t control);                         // esc.cpp
void esc_dispatch(Terminal *t, uint32_t collect, uint32_t final);    // esc.cpp
void csi_dispatch(Terminal *t, const CsiArgs &args, uint32_t collect, uint32_t final);  // csi.cpp
void osc_dispatch(Terminal *t);                                      // osc.cpp
void dcs_dispatch(Terminal *t);                                      // dcs.cpp

// modes.cpp
void reset_modes(Terminal *t);
void set_modes(Terminal *t, const CsiArgs &args, bool dec, bool on);
// XTSAVE and XTRESTORE: the listed DEC private modes saved, or set again
// as saved (one never saved stays as it is).
void save_modes(Terminal *t, const CsiArgs &args);
void restore_modes(Terminal *t, const CsiArgs &args);
// DECRQM: 0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset.
int mode_report(const Terminal *t, int32_t mode, bool dec);

// csi.cpp
// DECRQCRA's checksum of the rectangle [top, bottom] x [left, right] of
// the screen (0-based, inclusive), as xterm computes it.
uint16_t rect_checksum(const Terminal *t, int32_t top, int32_t left, int32_t bottom, int32_t right);

// osc.cpp
// XTWINOPS 22 and 23: which 0 both, 1 the icon label, 2 the title.
void push_title(Terminal *t, int32_t which);
void pop_title(Terminal *t, int32_t which);
void free_titles(Terminal *t);

// pen.cpp
// Keeps the ink in step with the pen; called after every change of the pen.
void pen_changed(Terminal *t);
void sgr(Terminal *t, const CsiArgs &args);

}  // namespace cellshot
