// The pen: SGR in both the ';' and the ':' forms, read as xterm.js reads
// them, and the ink that written cells take from the pen.
#include "vt/terminal_state.h"

namespace cellshot {

void pen_changed(Terminal *t)
{
    t->ink = t->pen;
    if (t->ink.underline == UNDERLINE_NONE) t->ink.underline_color = COLOR_OF_DEFAULT;
}

namespace {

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
    // 38:2:R:G:B, without the colour space, is how xterm reads three values
    // after 2 (xterm.js takes the first for the colour space).
    if (f.sub_count[pos] == 4 && f.sub[f.first_sub[pos]] == 2) {
        const int32_t *v = f.sub + f.first_sub[pos] + 1;
        const Color rgb = color_from(2, v[0] < 0 ? 0 : v[0], v[1] < 0 ? 0 : v[1], v[2] < 0 ? 0 : v[2], pen->fg);
        if (f.value[pos] == 38) pen->fg = rgb;
        else if (f.value[pos] == 48) pen->bg = rgb;
        else pen->underline_color = rgb;
        return 0;
    }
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

}  // namespace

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

}  // namespace cellshot
