// The modes: SM and RM (ANSI), DECSET and DECRST (DEC private), their
// reports (DECRQM), and what a reset sets them to.
#include "vt/terminal_state.h"

namespace cellshot {

void reset_modes(Terminal *t)
{
    t->autowrap = true;
    t->origin = false;
    t->insert = false;
    t->newline = t->host_newline;
    t->cursor_visible = true;
    t->app_cursor_keys = false;
    t->app_keypad = false;
    t->bracketed_paste = false;
    t->focus_events = false;
    t->sync_output = false;
    t->width_mode = t->width_default;
    t->cursor_blink = false;
    t->reverse_wrap = false;
    t->mouse_protocol = 0;
    t->mouse_encoding = 0;
    t->cursor_style = 0;
}

namespace {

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

// DECCOLM, with mode 40 on: 132 or 80 columns (when the host lets the
// program resize), the screen cleared, the margins reset, the cursor home,
// as xterm does it.
void select_columns(Terminal *t, bool wide)
{
    if (!t->allow_deccolm) return;
    const int32_t cols = wide ? 132 : 80;
    if (t->resizable && cols != t->cols) terminal_resize(t, cols, t->rows);
    erase_in_display(t, 2, false);
    BufferState &b = buffer(t);
    b.top = 0;
    b.bottom = t->rows - 1;
    set_cursor_origin(t, 0, 0);
}

void set_dec_mode(Terminal *t, int32_t mode, bool on)
{
    switch (mode) {
    case 1: t->app_cursor_keys = on; break;  // DECCKM -- application cursor keys
    case 3: select_columns(t, on); break;    // DECCOLM -- 132 or 80 columns
    case 40: t->allow_deccolm = on; break;   // allow DECCOLM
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
    case 2027: t->width_mode = on ? WIDTH_GRAPHEME : WIDTH_WCWIDTH; break;  // grapheme cluster mode
    default:
        break;
    }
}

}  // namespace

void set_modes(Terminal *t, const CsiArgs &args, bool dec, bool on)
{
    for (int i = 0; i < args.count; i++) {
        if (args.flags[i] & CSI_ARG_SUB) continue;
        const int32_t mode = args.value[i] == CSI_ARG_MISSING ? 0 : args.value[i];
        if (dec) set_dec_mode(t, mode, on);
        else set_ansi_mode(t, mode, on);
    }
}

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
    case 3: return state(t->cols == 132);
    case 40: return state(t->allow_deccolm);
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
    case 2027: return state(t->width_mode == WIDTH_GRAPHEME);
    default: return 0;
    }
}

}  // namespace cellshot
