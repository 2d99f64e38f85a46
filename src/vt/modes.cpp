// The modes: SM and RM (ANSI), DECSET and DECRST (DEC private), their
// reports (DECRQM), and what a reset sets them to.
#include "vt/terminal_state.h"

namespace cellshot {

namespace {

// The modes xterm (379) lets a program set and reports by DECRQM, that
// draw or send nothing different here, with xterm's initial values: ANSI
// KAM, CRM and SRM (set); DEC DECANM (set), DECSCLM, DECPFF,
// DECPEX (set), the toolbar, the scrollbar (set), DECTEK, the margin bell,
// DECNRCM, DECBKM, DECSDM, and xterm's own 1001 to 1061 and 2001 to 2006,
// 8452.
struct KeptMode {
    uint16_t mode;
    bool dec;
    bool initial;
};

constexpr KeptMode KEPT_MODES[] = {
    {2, false, false}, {3, false, false}, {12, false, true},
    {2, true, true}, {4, true, false}, {18, true, false}, {19, true, true},
    {30, true, false}, {35, true, true}, {38, true, false}, {41, true, false},
    {42, true, false}, {44, true, false}, {67, true, false}, {80, true, false},
    {1001, true, false}, {1005, true, false}, {1007, true, false}, {1010, true, true}, {1011, true, false},
    {1015, true, false}, {1034, true, true}, {1035, true, true}, {1036, true, false}, {1037, true, false},
    {1039, true, false}, {1040, true, true}, {1041, true, false}, {1042, true, false}, {1043, true, false},
    {1044, true, false}, {1046, true, false}, {1050, true, false}, {1051, true, false}, {1060, true, false},
    {1061, true, false}, {2001, true, false}, {2002, true, false}, {2003, true, false}, {2005, true, false},
    {2006, true, false}, {8452, true, false},
};
static_assert(sizeof KEPT_MODES / sizeof KEPT_MODES[0] <= KEPT_MODES_MAX, "KEPT_MODES_MAX is too small");

// What xterm reports for the modes it knows and never lets change: 4,
// permanently reset (ANSI GATM, SRTM, VEM, HEM, PUM, FEAM, FETM, MATM,
// TTM, SATM, TSM, EBM; DEC DECARM and the log file 46).
constexpr uint16_t ANSI_PERMANENTLY_RESET[] = {1, 5, 7, 10, 11, 13, 14, 15, 16, 17, 18, 19};
constexpr uint16_t DEC_PERMANENTLY_RESET[] = {8, 46};

int kept_index(int32_t mode, bool dec)
{
    for (size_t i = 0; i < sizeof KEPT_MODES / sizeof KEPT_MODES[0]; i++)
        if (KEPT_MODES[i].mode == mode && KEPT_MODES[i].dec == dec) return static_cast<int>(i);
    return -1;
}

void keep_mode(Terminal *t, int32_t mode, bool dec, bool on)
{
    const int i = kept_index(mode, dec);
    if (i >= 0) t->kept_mode[i] = on;
}

template <size_t N>
bool listed(const uint16_t (&modes)[N], int32_t mode)
{
    for (uint16_t m : modes)
        if (m == mode) return true;
    return false;
}

}  // namespace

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
    t->reverse_video = false;
    t->lr_margins = false;
    t->mouse_protocol = 0;
    t->mouse_encoding = 0;
    t->cursor_style = 0;
    for (size_t i = 0; i < sizeof KEPT_MODES / sizeof KEPT_MODES[0]; i++) t->kept_mode[i] = KEPT_MODES[i].initial;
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
        keep_mode(t, mode, false, on);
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
    set_side_margins(t, 0, t->cols - 1);
    set_cursor_origin(t, 0, 0);
}

void set_dec_mode(Terminal *t, int32_t mode, bool on)
{
    switch (mode) {
    case 1: t->app_cursor_keys = on; break;  // DECCKM -- application cursor keys
    case 3: select_columns(t, on); break;    // DECCOLM -- 132 or 80 columns
    case 5: t->reverse_video = on; break;    // DECSCNM -- reverse video
    case 40: t->allow_deccolm = on; break;   // allow DECCOLM
    case 6:                                  // DECOM -- origin mode
        t->origin = on;
        set_cursor_origin(t, 0, 0);
        break;
    case 7: t->autowrap = on; break;  // DECAWM -- autowrap
    case 12: t->cursor_blink = on; break;
    case 25: t->cursor_visible = on; break;  // DECTCEM -- show cursor
    case 45: t->reverse_wrap = on; break;
    case 69:  // DECLRMM -- left and right margins; a reset takes them away
        if (t->margin_wrap) restrict_cursor(t);
        t->lr_margins = on;
        if (!on) set_side_margins(t, 0, t->cols - 1);
        break;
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
        keep_mode(t, mode, true, on);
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

void save_modes(Terminal *t, const CsiArgs &args)
{
    for (int i = 0; i < args.count; i++) {
        if (args.flags[i] & CSI_ARG_SUB || args.value[i] == CSI_ARG_MISSING) continue;
        const int32_t mode = args.value[i];
        const int state = mode_report(t, mode, true);
        if (state != 1 && state != 2) continue;  // unknown or fixed: nothing to restore
        int k = 0;
        while (k < t->saved_mode_count && t->saved_modes[k].mode != mode) k++;
        if (k == t->saved_mode_count) {
            if (k == SAVED_MODES_MAX) continue;
            t->saved_mode_count++;
        }
        t->saved_modes[k] = Terminal::SavedMode{static_cast<uint16_t>(mode), state == 1};
    }
}

void restore_modes(Terminal *t, const CsiArgs &args)
{
    for (int i = 0; i < args.count; i++) {
        if (args.flags[i] & CSI_ARG_SUB || args.value[i] == CSI_ARG_MISSING) continue;
        for (int k = 0; k < t->saved_mode_count; k++)
            if (t->saved_modes[k].mode == args.value[i]) set_dec_mode(t, args.value[i], t->saved_modes[k].on);
    }
}

int mode_report(const Terminal *t, int32_t mode, bool dec)
{
    auto state = [](bool on) { return on ? 1 : 2; };
    const int kept = kept_index(mode, dec);
    if (kept >= 0) return state(t->kept_mode[kept]);
    if (!dec) {
        switch (mode) {
        case 4: return state(t->insert);
        case 20: return state(t->newline);
        default: return listed(ANSI_PERMANENTLY_RESET, mode) ? 4 : 0;
        }
    }
    if (listed(DEC_PERMANENTLY_RESET, mode)) return 4;
    switch (mode) {
    case 1: return state(t->app_cursor_keys);
    case 3: return state(t->cols == 132);
    case 5: return state(t->reverse_video);
    case 40: return state(t->allow_deccolm);
    case 6: return state(t->origin);
    case 7: return state(t->autowrap);
    case 9: case 1000: case 1002: case 1003: return state(t->mouse_protocol == mode);
    case 12: return state(t->cursor_blink);
    case 25: return state(t->cursor_visible);
    case 45: return state(t->reverse_wrap);
    case 69: return state(t->lr_margins);
    case 66: return state(t->app_keypad);
    case 1004: return state(t->focus_events);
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
