// C0 and C1 controls, and the escape sequences (ESC and its intermediates).
#include "vt/terminal_state.h"

namespace cellshot {

void execute(Terminal *t, uint32_t control)
{
    switch (control) {
    case 0x08:  // BS -- backspace
        cursor_back(t, 1);
        break;
    case 0x09:  // HT -- horizontal tab
        if (t->x < t->cols && !t->margin_wrap) t->x = next_tab_stop(t, t->x);
        break;
    case 0x0A:  // LF -- line feed
    case 0x0B:  // VT -- vertical tab, as LF
    case 0x0C:  // FF -- form feed, as LF
        line_feed(t);
        break;
    case 0x0D:  // CR -- carriage return, to the left margin from within or right of it
        carriage_return(t);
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
        carriage_return(t);
        index_down(t);
        break;
    case 0x88:  // HTS -- tab set
        if (t->x < t->cols && !t->margin_wrap) buffer(t).tabs[t->x] = true;
        break;
    case 0x8D:  // RI -- reverse index
        reverse_index(t);
        break;
    default:  // BEL, CAN, SUB and the rest: nothing to draw
        break;
    }
}
namespace {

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

}  // namespace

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
    case '6':  // DECBI -- back index: left, or at the left margin the region's columns move right
        restrict_cursor(t);
        if (t->x == buffer(t).left) shift_columns(t, t->x, 1, true);
        else if (t->x > 0) t->x--;
        break;
    case '9':  // DECFI -- forward index: right, or at the right margin the region's columns move left
        restrict_cursor(t);
        if (t->x == buffer(t).right) shift_columns(t, buffer(t).left, 1, false);
        else if (t->x < t->cols - 1) t->x++;
        break;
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
        carriage_return(t);
        index_down(t);
        break;
    case 'H':  // HTS -- tab set
        if (t->x < t->cols && !t->margin_wrap) buffer(t).tabs[t->x] = true;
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

}  // namespace cellshot
