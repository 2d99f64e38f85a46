// SGR in the classic emulation. ':' and ';' both separate values and empty
// fields are skipped (1;;4 is 1, 4); at most 32 values are read. Codes outside
// the table are ignored one by one, so the values after them act as codes of
// their own.
#include "classic/sgr.h"

#include <algorithm>

namespace cellshot {

namespace {

constexpr int SGR_MAX_VALUES = 32;

// The 38 or 48 of a palette index above 255 means the classic default text
// colour, painted as a colour of its own.
constexpr Rgb CLASSIC_OUT_OF_PALETTE{210, 215, 225};

struct SgrList {
    int32_t values[SGR_MAX_VALUES];
    int count;
};

SgrList sgr_values(const CsiArgs &args)
{
    SgrList list{};
    for (int i = 0; i < args.count && list.count < SGR_MAX_VALUES; i++)
        if (args.value[i] != CSI_ARG_MISSING) list.values[list.count++] = args.value[i];
    return list;
}

uint8_t clamp_channel(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

Color color_from_256(int32_t n)
{
    if (n > 255) return color_rgb(CLASSIC_OUT_OF_PALETTE);
    return color_palette(static_cast<uint8_t>(n));  // values are never negative
}

// Reads the colour of a 38 or 48 at index i: 5;n or 2;r;g;b. Returns the
// number of values used, 1 when the colour is incomplete (the 38 or 48 alone
// is consumed and the rest is read as codes).
int sgr_extended_color(const SgrList &list, int i, Color *color)
{
    const int32_t *v = list.values;
    if (i + 2 < list.count && v[i + 1] == 5) {
        *color = color_from_256(v[i + 2]);
        return 3;
    }
    if (i + 4 < list.count && v[i + 1] == 2) {
        *color = color_rgb(Rgb{clamp_channel(v[i + 2]), clamp_channel(v[i + 3]), clamp_channel(v[i + 4])});
        return 5;
    }
    return 1;
}

}  // namespace

void sgr_apply(const CsiArgs &args, Style *pen)
{
    const SgrList list = sgr_values(args);
    if (list.count == 0) {  // ESC[m and separators only: a reset
        *pen = DEFAULT_STYLE;
        return;
    }
    for (int i = 0; i < list.count;) {
        const int32_t code = list.values[i];
        int used = 1;
        switch (code) {
        case 0: *pen = DEFAULT_STYLE; break;
        case 1: pen->attrs |= ATTR_BOLD; break;
        case 2: pen->attrs |= ATTR_DIM; break;
        case 4: pen->underline = UNDERLINE_SINGLE; break;
        case 7: pen->attrs |= ATTR_REVERSE; break;
        case 22: pen->attrs &= uint8_t(~(ATTR_BOLD | ATTR_DIM)); break;  // normal intensity
        case 24: pen->underline = UNDERLINE_NONE; break;
        case 27: pen->attrs &= uint8_t(~ATTR_REVERSE); break;
        case 38: used = sgr_extended_color(list, i, &pen->fg); break;
        case 39: pen->fg = COLOR_OF_DEFAULT; break;
        case 48: used = sgr_extended_color(list, i, &pen->bg); break;
        case 49: pen->bg = COLOR_OF_DEFAULT; break;
        case 30 ... 37: pen->fg = color_palette(uint8_t(code - 30)); break;
        case 40 ... 47: pen->bg = color_palette(uint8_t(code - 40)); break;
        case 90 ... 97: pen->fg = color_palette(uint8_t(code - 90 + 8)); break;
        case 100 ... 107: pen->bg = color_palette(uint8_t(code - 100 + 8)); break;
        default: break;  // anything else is ignored
        }
        i += used;
    }
}

}  // namespace cellshot
