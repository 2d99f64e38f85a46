// Device control strings (DCS): DECRQSS, the request for a setting, as
// xterm answers it; the rest (sixel, XTGETTCAP...) go unanswered.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "vt/terminal_state.h"

namespace cellshot {

namespace {

// A growing answer, cut at its buffer's end (a pen is far shorter).
struct Answer {
    char text[256];
    size_t len = 0;
    __attribute__((format(printf, 2, 3))) void add(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(text + len, sizeof text - len, format, args);
        va_end(args);
        if (n > 0) len = len + static_cast<size_t>(n) < sizeof text ? len + static_cast<size_t>(n) : sizeof text - 1;
    }
};

// SGR 38, 48 or 58 (base 30, 40, or 0 for the underline's, which has no
// short form) of a colour, as xterm writes it back: the 16 in their short
// codes, the palette and RGB in the colon forms.
void add_color(Answer *a, Color c, int base, int extended)
{
    switch (c.kind) {
    case COLOR_DEFAULT: return;
    case COLOR_PALETTE:
        if (base != 0 && c.index < 8) a->add(";%d", base + c.index);
        else if (base != 0 && c.index < 16) a->add(";%d", base + 60 + c.index - 8);
        else a->add(";%d:5:%d", extended, c.index);
        return;
    case COLOR_RGB: a->add(";%d:2::%d:%d:%d", extended, c.rgb.r, c.rgb.g, c.rgb.b); return;
    }
}

// The pen in xterm's order: 0, bold, underline, blink, inverse, invisible,
// faint, italic, crossed out, double underline, the colours. Bold on a
// colour 0-7 comes back bright (90-97), as xterm stores it; overline and
// the underline's colour and style, which xterm lacks, follow.
void report_pen(Terminal *t, Answer *a)
{
    const Style &p = t->pen;
    a->add("0");
    if (p.attrs & ATTR_BOLD) a->add(";1");
    if (p.underline == UNDERLINE_SINGLE) a->add(";4");
    if (p.underline >= UNDERLINE_CURLY) a->add(";4:%d", p.underline);
    if (p.attrs & ATTR_BLINK) a->add(";5");
    if (p.attrs & ATTR_REVERSE) a->add(";7");
    if (p.attrs & ATTR_CONCEAL) a->add(";8");
    if (p.attrs & ATTR_DIM) a->add(";2");
    if (p.attrs & ATTR_ITALIC) a->add(";3");
    if (p.attrs & ATTR_STRIKE) a->add(";9");
    if (p.underline == UNDERLINE_DOUBLE) a->add(";21");
    Color fg = p.fg;
    if ((p.attrs & ATTR_BOLD) && fg.kind == COLOR_PALETTE && fg.index < 8) fg.index = static_cast<uint8_t>(fg.index + 8);
    add_color(a, fg, 30, 38);
    add_color(a, p.bg, 40, 48);
    if (p.attrs & ATTR_OVERLINE) a->add(";53");
    add_color(a, p.underline_color, 0, 58);
    a->add("m");
}

// DECRQSS: DCS $ q Pt ST, answered DCS 1 $ r setting Pt ST, or DCS 0 $ r
// ST for a request not understood. The values are xterm's forms.
void request_setting(Terminal *t, const char *s, size_t len)
{
    const std::string_view what(s, len);
    Answer a;
    const BufferState &b = buffer(t);
    if (what == "m") report_pen(t, &a);  // SGR
    else if (what == "r") a.add("%d;%dr", b.top + 1, b.bottom + 1);  // DECSTBM
    else if (what == "s") a.add("%d;%ds", b.left + 1, b.right + 1);  // DECSLRM
    else if (what == " q") a.add("%d q", t->cursor_style == 0 ? 2 : t->cursor_style);  // DECSCUSR: 0 is xterm's steady block
    else if (what == "\"q") a.add("%d\"q", t->protect ? 1 : 0);  // DECSCA
    else if (what == "\"p") a.add("64;1\"p");  // DECSCL: xterm's level, 7-bit controls
    else if (what == "t") a.add("%dt", t->rows);      // DECSLPP
    else if (what == "$|") a.add("%d$|", t->cols);    // DECSCPP
    else if (what == "*|") a.add("%d*|", t->rows);    // DECSNLS
    if (a.len == 0) {
        reply(t, "\x1bP0$r\x1b\\");
        return;
    }
    reply(t, "\x1bP1$r");
    reply(t, a.text, a.len);
    reply(t, "\x1b\\");
}

}  // namespace

void dcs_dispatch(Terminal *t)
{
    const VtParser &vt = t->vt;
    if (vt.string_cancelled) return;
    if (vt.string_collect == vt_collect('$') && vt.final == 'q')
        request_setting(t, reinterpret_cast<const char *>(vt.string), vt.string_len);
}

}  // namespace cellshot
