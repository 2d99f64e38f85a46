// The terminal emulation: an xterm-compatible terminal that turns a byte
// stream into screens of cells. It is resumable at any byte (any split of a
// stream into writes gives the same state as one write), keeps the lines
// that scroll off the top, answers the queries a program sends (into a
// reply buffer the host drains) and keeps the colours a program sets.
//
// parser.cpp reads the bytes, the files over terminal_state.h give them
// meaning, screen.cpp owns the cells. Where the emulation departs from
// xterm and xterm.js, and why, is tests/vt/departures.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cell.h"
#include "base/palette.h"
#include "vt/width.h"

namespace cellshot {

struct Terminal;

constexpr int32_t TERMINAL_SIZE_MAX = 500;             // columns and rows, each at least 1
constexpr int32_t TERMINAL_SCROLLBACK_DEFAULT = 10000;  // lines
constexpr size_t TERMINAL_REPLY_MAX = 65536;            // reply bytes kept undrained; later replies are dropped

// A terminal of cols x rows (1..TERMINAL_SIZE_MAX each) keeping up to
// `scrollback` lines (0 or more) that scroll off the top. Null when out of
// memory or when a size is out of range.
Terminal *terminal_new(int32_t cols, int32_t rows, int32_t scrollback);

// How the terminal counts cells (width.h), from now on and after a reset;
// the program may switch it with DEC mode 2027. WIDTH_GRAPHEME when never set.
void terminal_set_width_mode(Terminal *t, WidthMode mode);

// Releases everything the terminal owns; null does nothing.
void terminal_free(Terminal *t);

// Feeds bytes. Returns false only when memory ran out on the way: the
// bytes are all read and the terminal stays usable, but something was lost
// (a scrollback line, a combining mark or a reply).
bool terminal_write(Terminal *t, const uint8_t *bytes, size_t len);

// Gives the terminal a new size (1..TERMINAL_SIZE_MAX each), as a window
// resized by its user: rows keep their text, cut or extended at the right;
// when the screen gets shorter than the cursor's row, the lines above go
// the way a scroll sends them (the primary screen's into the scrollback)
// until the cursor's row is the last, otherwise the bottom rows are cut.
// The cursor stays on the screen, the pending wrap ends, the scroll
// regions are reset and new columns get the default tab stops. False when
// a size is out of range or memory ran out: the size is then unchanged.
bool terminal_resize(Terminal *t, int32_t cols, int32_t rows);

// The rows the terminal shows now (the active buffer: the alternate screen
// while it is active), with the cursor (row -1 when it is hidden). Valid
// until the next write or free.
CellRows terminal_screen(const Terminal *t);

// What a picture shows. `all` false: the screen, as terminal_screen. `all`
// true: every line kept in the scrollback, then the screen down to its last
// row that holds anything (at least one row; with reach_cursor at least
// down to the cursor's row); while the alternate screen is active, the
// screen alone, whole. cursor_row counts from the first row returned, and
// is -1 when the cursor is hidden. Valid until the next write or free.
CellRows terminal_rows(const Terminal *t, bool all, bool reach_cursor);

// Where the cursor is, on the screen (0-based), whether it is shown (DECTCEM,
// mode 25) and whether it waits at the right edge for the next character to
// wrap (the column is then cols - 1).
struct TerminalCursor {
    int32_t row;
    int32_t col;
    bool visible;
    bool wrap_pending;
};
TerminalCursor terminal_cursor(const Terminal *t);

// The title set by OSC 0 or 2 (UTF-8, NUL-terminated, as sent), or null
// when none was set. Valid until the next write or free.
const char *terminal_title(const Terminal *t);

// Moves up to cap bytes of pending replies (DA1, DA2, DSR, DECRQM,
// XTVERSION, colour queries) into buf and returns how many it moved; the
// rest stay for the next call.
size_t terminal_reply(Terminal *t, void *buf, size_t cap);

// Sets newline mode (LNM): a line feed also returns to column 0, as a
// terminal's line discipline makes "\n" of output "\r\n". For bytes that did
// not come through a pseudo-terminal.
void terminal_set_newline_mode(Terminal *t, bool on);

// Whether the program may resize the terminal, as a window it can resize:
// XTWINOPS 8 (CSI 8 ; rows ; cols t) and DECCOLM under mode 40 then
// resize it as terminal_resize does; otherwise they are ignored (DECCOLM
// still clears the screen and homes the cursor). Off for a new terminal.
void terminal_set_resizable(Terminal *t, bool on);

// The picture's geometry in pixels, for the window reports in pixels
// (XTWINOPS 13, 14, 15, 16, 19): the cell, the text area's corner inside
// the window, the window (title bar and padding included) and the whole
// picture, which stands for the screen.
struct TerminalGeometry {
    int32_t cell_w, cell_h;
    int32_t text_x, text_y;
    int32_t window_w, window_h;
    int32_t screen_w, screen_h;
};

// Asked at the terminal's size now when a program wants one of those
// reports; false leaves it unanswered. Without a source none is answered.
using TerminalGeometrySource = bool (*)(void *host, int32_t cols, int32_t rows, TerminalGeometry *out);
void terminal_set_geometry_source(Terminal *t, TerminalGeometrySource source, void *host);

// Whether XTWINOPS 20 and 21 report the icon label and the title. Off for a
// new terminal, as in xterm: a title a program can set and have echoed
// back is a way to type into the shell.
void terminal_set_title_reports(Terminal *t, bool on);

// The terminal's size now, in cells.
void terminal_size(const Terminal *t, int32_t *cols, int32_t *rows);

// Modes a host that types into the program needs.
struct TerminalModes {
    bool app_cursor_keys;  // DECCKM: arrows send ESC O A rather than ESC [ A
    bool app_keypad;       // DECKPAM
    bool bracketed_paste;  // mode 2004
    bool alternate_screen; // the alternate screen is active
    bool reverse_video;    // DECSCNM (mode 5): the default colours are drawn swapped
};
TerminalModes terminal_modes(const Terminal *t);

// What happened to the text, for warnings.
struct TerminalStats {
    bool scrollback_dropped;  // lines left the scrollback (its limit, or memory)
    int32_t widest;           // the most columns any line's text reached, in cells
    bool wrapped;             // a line of the main screen was wrapped at the right edge
};
TerminalStats terminal_stats(const Terminal *t);

// The colours cells are drawn with: the host's, as changed by OSC 4, 10,
// 11 and 12 and restored by OSC 104, 110, 111 and 112. A new terminal
// starts with PALETTE_DEFAULT. The painter reads the palette as it is.
// OSC numbers the entries 0-255, then these three:
constexpr int TERMINAL_COLOR_FG = 256;
constexpr int TERMINAL_COLOR_BG = 257;
constexpr int TERMINAL_COLOR_CURSOR = 258;
constexpr int TERMINAL_COLORS = 259;

// The host's colours: what queries report until a program sets a colour and
// what a reset restores. Changes a program made are kept.
void terminal_set_palette(Terminal *t, const Palette &colors);

// The colours now, and whether entry i (as OSC numbers them) was set by the
// program.
const Palette &terminal_palette(const Terminal *t);
bool terminal_color_changed(const Terminal *t, int i);

}  // namespace cellshot
