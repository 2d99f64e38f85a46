// SGR. ':' and ';' both separate values and empty fields are skipped (1;;4 is
// 1, 4); at most 32 values are read. Codes outside the table are ignored one
// by one, so the values after them act as codes of their own.
#include "sgr.h"

#include <algorithm>
#include <climits>

namespace cellshot {

namespace {

constexpr int SGR_MAX_VALUES = 32;

struct SgrList {
    int32_t values[SGR_MAX_VALUES];
    int count;
};

bool is_separator(char c) { return c == ';' || c == ':'; }

// A field's value is the number formed by its leading digits (0 when it has
// none, as for '?'), saturating at INT32_MAX.
int32_t field_value(std::string_view field)
{
    int64_t value = 0;
    for (size_t i = 0; i < field.size() && field[i] >= '0' && field[i] <= '9'; i++)
        value = std::min<int64_t>(value * 10 + (field[i] - '0'), INT32_MAX);
    return static_cast<int32_t>(value);
}

SgrList sgr_split(std::string_view params)
{
    SgrList list{};
    size_t i = 0;
    while (list.count < SGR_MAX_VALUES) {
        while (i < params.size() && is_separator(params[i])) i++;
        if (i >= params.size()) break;
        size_t start = i;
        while (i < params.size() && !is_separator(params[i])) i++;
        list.values[list.count++] = field_value(params.substr(start, i - start));
    }
    return list;
}

uint8_t clamp_channel(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reads the colour of a 38 or 48 at index i: 5;n or 2;r;g;b. Returns the
// number of values used, 1 when the colour is incomplete (the 38 or 48 alone
// is consumed and the rest is read as codes).
int sgr_extended_color(const SgrList &list, int i, Rgb *color)
{
    const int32_t *v = list.values;
    if (i + 2 < list.count && v[i + 1] == 5) {
        *color = color_from_256(v[i + 2]);
        return 3;
    }
    if (i + 4 < list.count && v[i + 1] == 2) {
        *color = Rgb{clamp_channel(v[i + 2]), clamp_channel(v[i + 3]), clamp_channel(v[i + 4])};
        return 5;
    }
    return 1;
}

void set_background(Pen *pen, Rgb color)
{
    pen->bg = color;
    pen->bg_set = 1;
}

}  // namespace

Rgb color_from_256(int32_t n)
{
    if (n < 0) return ANSI_STD[0];
    if (n < 8) return ANSI_STD[n];
    if (n < 16) return ANSI_BRIGHT[n - 8];
    if (n < 232) {
        int c = n - 16;
        return Rgb{static_cast<uint8_t>(51 * (c / 36)), static_cast<uint8_t>(51 * (c / 6 % 6)),
                   static_cast<uint8_t>(51 * (c % 6))};
    }
    if (n < 256) {
        auto grey = static_cast<uint8_t>(8 + 10 * (n - 232));
        return Rgb{grey, grey, grey};
    }
    return DEFAULT_FG;
}

void sgr_apply(std::string_view params, Pen *pen)
{
    SgrList list = sgr_split(params);
    if (list.count == 0) {  // ESC[m and separators only: a reset
        *pen = DEFAULT_PEN;
        return;
    }
    for (int i = 0; i < list.count;) {
        int32_t code = list.values[i];
        int used = 1;
        switch (code) {
        case 0: *pen = DEFAULT_PEN; break;
        case 1: pen->bold = 1; break;
        case 2: pen->dim = 1; break;
        case 4: pen->underline = 1; break;
        case 7: pen->reverse = 1; break;
        case 22: pen->bold = 0; pen->dim = 0; break;  // normal intensity
        case 24: pen->underline = 0; break;
        case 27: pen->reverse = 0; break;
        case 38: used = sgr_extended_color(list, i, &pen->fg); break;
        case 39: pen->fg = DEFAULT_FG; break;
        case 48: {
            Rgb color;
            used = sgr_extended_color(list, i, &color);
            if (used > 1) set_background(pen, color);
            break;
        }
        case 49: pen->bg = DEFAULT_BG; pen->bg_set = 0; break;
        default:
            if (code >= 30 && code <= 37) pen->fg = ANSI_STD[code - 30];
            else if (code >= 40 && code <= 47) set_background(pen, ANSI_STD[code - 40]);
            else if (code >= 90 && code <= 97) pen->fg = ANSI_BRIGHT[code - 90];
            else if (code >= 100 && code <= 107) set_background(pen, ANSI_BRIGHT[code - 100]);
            break;  // anything else is ignored
        }
        i += used;
    }
}

}  // namespace cellshot
