// Control sequences (CSI): each final byte, with its private marker and
// intermediates, to the primitive or the family that answers it.
#include "vt/terminal_state.h"

#include <cstring>

#ifndef CELLSHOT_VERSION_STRING
#define CELLSHOT_VERSION_STRING "0"
#endif

namespace cellshot {

// What xterm sums per cell written to (erased ones and those never written
// count nothing): the character's low byte (of the letter its cluster
// composes to; a concealed one counts as a space, the second half of a wide
// one as 0xFF), plus 0x80 bold, 0x40 blink, 0x20 reverse and 0x10
// underline; a rectangle with no cell written sums to a space. The sum is
// negated, in 16 bits. Colours don't count.
uint16_t rect_checksum(const Terminal *t, int32_t top, int32_t left, int32_t bottom, int32_t right)
{
    if (top > bottom || left > right) return 0;
    uint32_t sum = 0;
    bool any = false;
    const Clusters &c = t->screen.clusters;
    for (int32_t r = top; r <= bottom; r++) {
        const Cell *row = screen_row(&t->screen, r);
        for (int32_t x = left; x <= right; x++) {
            const Cell &cell = row[x];
            if (!(cell.flags & CELL_WRITTEN)) continue;
            any = true;
            uint32_t ch = cell.text;
            if (cell.width == 0) ch = 0xFF;
            else if (cell.text & CELL_CLUSTER) {
                const uint32_t i = cell.text & ~CELL_CLUSTER;
                ch = cluster_composed(c.points + c.start[i], c.start[i + 1] - c.start[i]);
            }
            const uint8_t a = cell.style.attrs;
            if (a & ATTR_CONCEAL) ch = ' ';
            sum += (ch & 0xFF) + (a & ATTR_BOLD ? 0x80 : 0) + (a & ATTR_BLINK ? 0x40 : 0) +
                   (a & ATTR_REVERSE ? 0x20 : 0) + (cell.style.underline != UNDERLINE_NONE ? 0x10 : 0);
        }
    }
    if (!any) sum = ' ';
    return static_cast<uint16_t>(-sum);
}

namespace {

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

// DECSLRM: CSI Pl ; Pr s, with mode 69 set; a right margin beyond the
// screen is its edge, and margins that leave less than two columns are
// ignored, as xterm does. The cursor goes home.
void set_side_margins(Terminal *t, const CsiArgs &args)
{
    const int32_t left = csi_count(args, 0);
    int32_t right = csi_arg(args, 1, 0);
    if (args.count < 2 || right > t->cols || right == 0) right = t->cols;
    if (right <= left) return;
    set_side_margins(t, left - 1, right - 1);
    set_cursor_origin(t, 0, 0);
}

// CPR, or DECXCPR with the page (there is one), from the origin.
void report_cursor(Terminal *t, bool dec)
{
    const int32_t row = t->y - (t->origin ? buffer(t).top : 0) + 1;
    const int32_t col = cursor_col(t) - (t->origin ? buffer(t).left : 0) + 1;
    replyf(t, dec ? "\x1b[?%d;%d;1R" : "\x1b[%d;%dR", row, col);
}

// DECDSR: the DEC status reports, answered as xterm (379) answers them.
void report_dec_status(Terminal *t, const CsiArgs &args)
{
    switch (csi_arg(args, 0, 0)) {
    case 5: reply(t, "\x1b[?0n"); break;              // ready
    case 6: report_cursor(t, true); break;           // DECXCPR
    case 15: reply(t, "\x1b[?13n"); break;            // no printer
    case 25: reply(t, "\x1b[?20n"); break;            // user-defined keys unlocked
    case 26: reply(t, "\x1b[?27;1;0;0n"); break;      // keyboard: North American, ready, LK201
    case 53:                                         // the locator, either way of asking
    case 55: reply(t, "\x1b[?53n"); break;            // available, as xterm's mouse is
    case 56: reply(t, "\x1b[?57;0n"); break;          // its type: not identified
    case 62: reply(t, "\x1b[0000*{"); break;          // DECMSR: no macro space
    case 63: replyf(t, "\x1bP%d!~0000\x1b\\", csi_arg(args, 1, 0)); break;  // DECCKSR: no macros to sum
    case 75: reply(t, "\x1b[?70n"); break;            // data integrity: no errors
    case 85: reply(t, "\x1b[?83n"); break;            // no multiple sessions
    default: break;
    }
}

// DECRQCRA: CSI Pi ; Pg ; Pt ; Pl ; Pb ; Pr * y, the rectangle in the
// origin's coordinates (the margins' in origin mode), by default the whole
// screen, cut to it; the page is ignored. Answered DCS Pi ! ~ XXXX ST.
void report_checksum(Terminal *t, const CsiArgs &args)
{
    const int32_t origin = t->origin ? buffer(t).top : 0;
    const int32_t origin_col = t->origin ? buffer(t).left : 0;
    const int64_t top = int64_t{csi_count(args, 2)} - 1 + origin;
    const int64_t left = int64_t{csi_count(args, 3)} - 1 + origin_col;
    const int64_t bottom = int64_t{csi_arg(args, 4, 0) > 0 ? csi_arg(args, 4, 0) : t->rows} - 1 + origin;
    const int64_t right = int64_t{csi_arg(args, 5, 0) > 0 ? csi_arg(args, 5, 0) : t->cols} - 1 + origin_col;
    auto clamp = [](int64_t v, int32_t hi) { return static_cast<int32_t>(v < 0 ? 0 : v > hi ? hi : v); };
    const uint16_t sum = rect_checksum(t, clamp(top, t->rows - 1), clamp(left, t->cols - 1),
                                       clamp(bottom, t->rows - 1), clamp(right, t->cols - 1));
    replyf(t, "\x1bP%d!~%04X\x1b\\", csi_arg(args, 0, 0), unsigned{sum});
}

// XTWINOPS 8: CSI 8 ; rows ; cols t, 0 or missing keeping that one.
void window_resize(Terminal *t, const CsiArgs &args)
{
    if (!t->resizable) return;
    const int32_t rows = csi_arg(args, 1, 0) > 0 ? csi_arg(args, 1, 0) : t->rows;
    const int32_t cols = csi_arg(args, 2, 0) > 0 ? csi_arg(args, 2, 0) : t->cols;
    if (rows <= TERMINAL_SIZE_MAX && cols <= TERMINAL_SIZE_MAX && (rows != t->rows || cols != t->cols))
        terminal_resize(t, cols, rows);
}

// XTWINOPS's reports, from the terminal's size and the host's geometry of
// its picture (the window stands on its screen, the picture, at 0, 0).
void window_op(Terminal *t, const CsiArgs &args)
{
    const int32_t op = csi_arg(args, 0, 0), p1 = csi_arg(args, 1, 0);
    const char *st = "\x1b\\";
    TerminalGeometry g{};
    const bool pixels = op == 13 || op == 14 || op == 15 || op == 16 || op == 19;
    if (pixels && (t->geometry == nullptr || !t->geometry(t->geometry_host, t->cols, t->rows, &g))) {
        if (op != 19) return;
        g = TerminalGeometry{1, 1, 0, 0, t->cols, t->rows, t->cols, t->rows};  // the screen is the text area
    }
    switch (op) {
    case 8: window_resize(t, args); break;
    case 11: reply(t, "\x1b[1t"); break;  // not iconified
    case 13:  // the window's place on the screen, or (13;2) the text area's in the window
        if (p1 == 2) replyf(t, "\x1b[3;%d;%dt", g.text_x, g.text_y);
        else reply(t, "\x1b[3;0;0t");
        break;
    case 14:  // the text area's size in pixels, or (14;2) the window's
        if (p1 == 2) replyf(t, "\x1b[4;%d;%dt", g.window_h, g.window_w);
        else replyf(t, "\x1b[4;%d;%dt", t->rows * g.cell_h, t->cols * g.cell_w);
        break;
    case 15: replyf(t, "\x1b[5;%d;%dt", g.screen_h, g.screen_w); break;  // the screen in pixels
    case 16: replyf(t, "\x1b[6;%d;%dt", g.cell_h, g.cell_w); break;      // a cell in pixels
    case 18: replyf(t, "\x1b[8;%d;%dt", t->rows, t->cols); break;        // the text area in cells
    case 19: replyf(t, "\x1b[9;%d;%dt", g.screen_h / g.cell_h, g.screen_w / g.cell_w); break;  // the screen in cells
    case 20:  // the icon label
    case 21:  // the title
        if (!t->title_reports) break;
        reply(t, op == 20 ? "\x1b]L" : "\x1b]l");
        if (op == 20 ? t->has_icon : t->has_title) reply(t, op == 20 ? t->icon : t->title);
        reply(t, st);
        break;
    case 22: push_title(t, p1); break;
    case 23: pop_title(t, p1); break;
    default: break;  // moving, raising, maximising...: a picture has no window manager
    }
}

}  // namespace

void csi_dispatch(Terminal *t, const CsiArgs &args, uint32_t collect, uint32_t final)
{
    const int32_t n = csi_count(args, 0);
    const int32_t p0 = csi_arg(args, 0, 0);
    // Counts beyond the screen act as the whole screen.
    const int32_t span = n > TERMINAL_SIZE_MAX ? TERMINAL_SIZE_MAX : n;
    switch (key(collect, final)) {
    case key(0, '@'):  // ICH -- insert characters, up to the right margin
        restrict_cursor(t);
        if (inside_columns(t)) shift_cells(t, t->y, t->x, span, true);
        break;
    case key(' ', '@'):  // SL -- scroll left
        shift_columns(t, buffer(t).left, span, false);
        break;
    case key(0, 'A'): {  // CUU -- cursor up, stopping at the top margin
        const int32_t to_top = t->y - buffer(t).top;
        move_cursor(t, 0, -(to_top >= 0 && to_top < n ? to_top : n));
        break;
    }
    case key(' ', 'A'):  // SR -- scroll right
        shift_columns(t, buffer(t).left, span, true);
        break;
    case key(0, 'B'): {  // CUD -- cursor down, stopping at the bottom margin
        const int32_t to_bottom = buffer(t).bottom - t->y;
        move_cursor(t, 0, to_bottom >= 0 && to_bottom < n ? to_bottom : n);
        break;
    }
    case key(0, 'C'): {  // CUF -- cursor forward, stopping at the right margin
        restrict_cursor(t);
        const int32_t to_right = buffer(t).right - t->x;
        move_cursor(t, to_right >= 0 && to_right < n ? to_right : n, 0);
        break;
    }
    case key(0, 'a'):  // HPR -- character position relative
        move_cursor(t, n, 0);
        break;
    case key(0, 'D'):  // CUB -- cursor backward
        cursor_back(t, span);
        break;
    case key(0, 'E'): {  // CNL -- cursor next line
        const int32_t to_bottom = buffer(t).bottom - t->y;
        move_cursor(t, 0, to_bottom >= 0 && to_bottom < n ? to_bottom : n);
        carriage_return(t);
        break;
    }
    case key(0, 'F'): {  // CPL -- cursor preceding line
        const int32_t to_top = t->y - buffer(t).top;
        move_cursor(t, 0, -(to_top >= 0 && to_top < n ? to_top : n));
        carriage_return(t);
        break;
    }
    case key(0, 'G'):  // CHA -- cursor character absolute
    case key(0, '`'):  // HPA -- character position absolute
        restrict_cursor(t);
        set_cursor(t, int64_t{n} - 1 + (t->origin ? buffer(t).left : 0), t->y);
        break;
    case key(0, 'H'):  // CUP -- cursor position
    case key(0, 'f'):  // HVP -- horizontal and vertical position
        set_cursor_origin(t, int64_t{args.count >= 2 ? csi_count(args, 1) : 1} - 1, int64_t{n} - 1);
        break;
    case key(0, 'I'):  // CHT -- cursor forward tabulation
        if (t->x < t->cols && !t->margin_wrap)
            for (int32_t i = 0; i < span; i++) t->x = next_tab_stop(t, t->x);
        break;
    case key(0, 'J'):  // ED -- erase in display
        erase_in_display(t, p0, false);
        break;
    case key('?', 'J'):  // DECSED -- selective erase in display
        erase_in_display(t, p0, true);
        break;
    case key(0, 'K'):  // EL -- erase in line
        erase_in_line(t, p0, false);
        break;
    case key('?', 'K'):  // DECSEL -- selective erase in line
        erase_in_line(t, p0, true);
        break;
    case key(0, 'L'):  // IL -- insert lines
        insert_lines(t, span, true);
        break;
    case key(0, 'M'):  // DL -- delete lines
        insert_lines(t, span, false);
        break;
    case key(0, 'P'):  // DCH -- delete characters, the right margin's cells pulled in
        restrict_cursor(t);
        if (inside_columns(t)) shift_cells(t, t->y, t->x, span, false);
        break;
    case key(0, 'S'):  // SU -- scroll up; the lines are not kept, as in xterm.js
        scroll_lines(t, buffer(t).top, buffer(t).bottom, span, true, false);
        break;
    case key(0, 'T'):  // SD -- scroll down
        scroll_lines(t, buffer(t).top, buffer(t).bottom, span, false, false);
        break;
    case key(0, 'X'):  // ECH -- erase characters, margins or not (xterm's)
        restrict_cursor(t);
        screen_erase(&t->screen, t->y, t->x, t->x + span, erase_cell(t));
        break;
    case key(0, 'Z'):  // CBT -- cursor backward tabulation, from the last column at the pending wrap
        restrict_cursor(t);
        for (int32_t i = 0; i < span; i++) t->x = prev_tab_stop(t, t->x);
        break;
    case key(0, 'b'):  // REP -- repeat the preceding character
        repeat_preceding(t, n);
        break;
    case key(0, 'c'):  // DA1 -- primary device attributes
        // A VT420 (64), the level DECSCL reports: its margins, column
        // editing (DECIC, DECDC, DECBI, DECFI) and reports are here. The
        // extensions are those this emulation has: 132 columns when the
        // host lets the program resize, selective erase (6), horizontal
        // scrolling (21) and ANSI colour (22); not rectangle editing (28:
        // of the rectangle operations only the checksum is here), nor a
        // printer, soft fonts, user keys or national sets (shown as ASCII),
        // which xterm's ?64;1;2;6;9;15;16;17;18;21;22;28c claims.
        if (p0 == 0) reply(t, t->resizable ? "\x1b[?64;1;6;21;22c" : "\x1b[?64;6;21;22c");
        break;
    case key('>', 'c'):  // DA2 -- secondary device attributes
        // A VT420, as DA1 says; 276 is the xterm version whose features
        // (the mouse's SGR form, bracketed paste...) a program may take
        // for granted here, as with xterm.js, which answers 276 too.
        if (p0 == 0) reply(t, "\x1b[>41;276;0c");
        break;
    case key(0, 'd'):  // VPA -- line position absolute
        restrict_cursor(t);
        set_cursor(t, t->x, int64_t{n} - 1 + (t->origin ? buffer(t).top : 0));
        break;
    case key(0, 'e'):  // VPR -- line position relative
        move_cursor(t, 0, n);
        break;
    case key(0, 'g'):  // TBC -- tab clear
        if (p0 == 0 && t->x < t->cols && !t->margin_wrap) buffer(t).tabs[t->x] = false;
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
    case key('?', 'n'):  // DECDSR -- DEC device status reports
        report_dec_status(t, args);
        break;
    case key('>', 'q'):  // XTVERSION -- terminal name and version
        if (p0 == 0) replyf(t, "\x1bP>|cellshot %s\x1b\\", CELLSHOT_VERSION_STRING);
        break;
    case key('!', 'p'):  // DECSTR -- soft reset
        soft_reset(t);
        break;
    case key('*', 'y'):  // DECRQCRA -- request checksum of a rectangle; xterm ignores one with no parameters
        if (args.count > 1 || args.value[0] != CSI_ARG_MISSING) report_checksum(t, args);
        break;
    case key(0, 't'):  // XTWINOPS -- window operations: reports, the title stack, resizing
        window_op(t, args);
        break;
    case key('"', 'q'):  // DECSCA -- select character protection: 1 on; 0 and 2 off
        if (p0 <= 2) t->protect = p0 == 1;
        break;
    case key(' ', 'q'):  // DECSCUSR -- cursor style
        t->cursor_style = static_cast<uint8_t>(p0 > 6 ? 0 : p0);
        break;
    case key(0, 'r'):  // DECSTBM -- scroll margins
        set_scroll_region(t, args);
        break;
    case key('?', 's'):  // XTSAVE -- save DEC private modes
        save_modes(t, args);
        break;
    case key('?', 'r'):  // XTRESTORE -- restore DEC private modes
        restore_modes(t, args);
        break;
    case key(0, 's'):  // DECSLRM -- left and right margins with mode 69, SCOSC -- save cursor without
        if (t->lr_margins) set_side_margins(t, args);
        else save_cursor(t);
        break;
    case key(0, 'u'):  // SCORC -- restore cursor
        restore_cursor(t);
        break;
    case key('\'', '}'):  // DECIC -- insert columns
        shift_columns(t, cursor_col(t), span, true);
        break;
    case key('\'', '~'):  // DECDC -- delete columns
        shift_columns(t, cursor_col(t), span, false);
        break;
    case key('$', 'p'):  // DECRQM -- request ANSI mode
        replyf(t, "\x1b[%d;%d$y", p0, mode_report(t, p0, false));
        break;
    case key(vt_collect('?', '$'), 'p'):  // DECRQM -- request DEC mode
        replyf(t, "\x1b[?%d;%d$y", p0, mode_report(t, p0, true));
        break;
    default:  // the rest: no effect
        break;
    }
}

}  // namespace cellshot
