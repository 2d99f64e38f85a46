// Operating system commands (OSC): the title, and the colours a program
// sets, queries and restores over its host's.
#include <cstring>

#include "base/hex_color.h"
#include "vt/terminal_state.h"
#include "vt/x11_colors.h"

namespace cellshot {

namespace {

// Entry i of a palette as OSC numbers them: 0-255, then the text,
// background and cursor colours (TERMINAL_COLOR_FG, _BG, _CURSOR).
template <typename P>
auto &entry(P &p, int i)
{
    switch (i) {
    case TERMINAL_COLOR_FG: return p.fg;
    case TERMINAL_COLOR_BG: return p.bg;
    case TERMINAL_COLOR_CURSOR: return p.cursor;
    default: return p.palette[i];
    }
}

void report_color(Terminal *t, const char *prefix, int index)
{
    const Rgb c = entry(t->colors, index);
    replyf(t, "\x1b]%s;rgb:%02x%02x/%02x%02x/%02x%02x%s", prefix, c.r, c.r, c.g, c.g, c.b, c.b,
           t->vt.string_by_bel ? "\a" : "\x1b\\");
}

void set_color(Terminal *t, int index, Rgb c)
{
    entry(t->colors, index) = c;
    t->changed[index] = true;
}

void restore_color(Terminal *t, int index)
{
    entry(t->colors, index) = entry(t->host_colors, index);
    t->changed[index] = false;
}

// The fields of an OSC payload, split at ';'.
struct Fields {
    const char *s;
    size_t len, pos;
    bool next(const char **field, size_t *n)
    {
        if (pos > len) return false;
        const char *start = s + pos;
        const void *semi = memchr(start, ';', len - pos);
        const size_t end = semi ? static_cast<size_t>(static_cast<const char *>(semi) - s) : len;
        *field = start;
        *n = end - pos;
        pos = end + 1;
        return true;
    }
};

bool parse_index(const char *s, size_t n, int *index)
{
    if (n == 0 || n > 3) return false;
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    if (v > 255) return false;
    *index = v;
    return true;
}

// A decimal number as Xcms reads an intensity: digits with an optional
// fraction and exponent, from 0 to 1 (read here, not by strtod, whose
// decimal point is the locale's).
bool parse_intensity(std::string_view s, double *out)
{
    size_t i = 0;
    double v = 0;
    int digits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, digits++) v = v * 10 + (s[i] - '0');
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for (i++; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++, digits++, scale /= 10) v += (s[i] - '0') * scale;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        const bool minus = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) i++;
        int e = 0, e_digits = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && e < 100; i++, e_digits++) e = e * 10 + (s[i] - '0');
        if (e_digits == 0) return false;
        for (; e > 0; e--) v = minus ? v / 10 : v * 10;
    }
    if (i != s.size() || v > 1) return false;
    *out = v;
    return true;
}

bool has_prefix(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if ((s[i] | 0x20) != prefix[i]) return false;
    return true;
}

// "rgbi:R/G/B", each an intensity from 0 to 1, taken as the channel's
// share of full scale.
bool parse_rgbi(std::string_view s, Rgb *out)
{
    if (!has_prefix(s, "rgbi:")) return false;
    s.remove_prefix(5);
    uint8_t channel[3];
    for (int i = 0; i < 3; i++) {
        const size_t slash = i < 2 ? s.find('/') : s.size();
        if (slash == std::string_view::npos) return false;
        double v;
        if (!parse_intensity(s.substr(0, slash), &v)) return false;
        channel[i] = static_cast<uint8_t>(v * 255 + 0.5);
        s.remove_prefix(i < 2 ? slash + 1 : slash);
    }
    *out = Rgb{channel[0], channel[1], channel[2]};
    return true;
}

// A colour as xterm reads one (XParseColor): "rgb:" and "#" in hex,
// "rgbi:" intensities, or an X11 colour name.
bool parse_color_value(std::string_view s, Rgb *out)
{
    return parse_hex_color(s, HEX_X11, out) || parse_rgbi(s, out) || x11_color_named(s, out);
}

// OSC 4: pairs of index and colour or '?'.
void osc_palette(Terminal *t, Fields f)
{
    const char *idx, *value;
    size_t idx_len, value_len;
    while (f.next(&idx, &idx_len) && f.next(&value, &value_len)) {
        int index;
        if (!parse_index(idx, idx_len, &index)) continue;
        Rgb c;
        if (value_len == 1 && value[0] == '?') {
            char prefix[8];
            snprintf(prefix, sizeof prefix, "4;%d", index);
            report_color(t, prefix, index);
        } else if (parse_color_value(std::string_view(value, value_len), &c)) {
            set_color(t, index, c);
        }
    }
}

// OSC 10, 11, 12: the foreground, background and cursor colours; each
// further field goes to the next of them.
void osc_dynamic_colors(Terminal *t, int first, Fields f)
{
    const char *value;
    size_t len;
    for (int which = first; which < 3 && f.next(&value, &len); which++) {
        const int index = TERMINAL_COLOR_FG + which;
        Rgb c;
        if (len == 1 && value[0] == '?') {
            const char *const PREFIXES[3] = {"10", "11", "12"};
            report_color(t, PREFIXES[which], index);
        } else if (parse_color_value(std::string_view(value, len), &c)) {
            set_color(t, index, c);
        }
    }
}

}  // namespace

namespace {

constexpr uint32_t LINK_URI_MAX = 8192;         // longer: not a link
constexpr uint32_t LINK_TEXT_MAX = 4u << 20;    // every URI of a terminal together
constexpr uint32_t LINK_COUNT_MAX = 65535;  // what a cell's link field holds

// The link of a URI, added to the table unless it is the last one added
// (a program opens the same link again and again as it redraws); 0 when
// the table is full, and the text is then plain, or when memory runs out,
// which the write reports.
uint16_t add_link(Terminal *t, const char *uri, uint32_t len)
{
    if (t->link_count > 0 && t->link_start[t->link_count] - t->link_start[t->link_count - 1] == len &&
        memcmp(t->link_text + t->link_start[t->link_count - 1], uri, len) == 0)
        return uint16_t(t->link_count);
    if (t->link_count >= LINK_COUNT_MAX || t->link_text_len + len > LINK_TEXT_MAX) return 0;
    if (t->link_count + 2 > t->link_cap) {
        const uint32_t cap = t->link_cap == 0 ? 16 : t->link_cap * 2;
        auto *start = static_cast<uint32_t *>(mem_realloc(t->link_start, sizeof(uint32_t) * cap));
        if (start == nullptr) {
            t->out_of_memory = true;
            return 0;
        }
        if (t->link_cap == 0) start[0] = 0;
        t->link_start = start;
        t->link_cap = cap;
    }
    if (t->link_text_len + len > t->link_text_cap) {
        uint32_t cap = t->link_text_cap == 0 ? 1024 : t->link_text_cap;
        while (cap < t->link_text_len + len) cap *= 2;
        auto *text = static_cast<char *>(mem_realloc(t->link_text, cap));
        if (text == nullptr) {
            t->out_of_memory = true;
            return 0;
        }
        t->link_text = text;
        t->link_text_cap = cap;
    }
    memcpy(t->link_text + t->link_text_len, uri, len);
    t->link_text_len += len;
    t->link_start[++t->link_count] = t->link_text_len;
    return uint16_t(t->link_count);
}

// OSC 8 ; params ; URI: the cells written from now on belong to the link,
// up to the next OSC 8 (an empty URI ends it). The parameters (id=) are not
// kept: cells of one URI make one link wherever they are. Controls in the
// URI are left out, so that nothing written back out can end its string.
void osc_hyperlink(Terminal *t, const char *data, size_t len)
{
    const char *semicolon = static_cast<const char *>(memchr(data, ';', len));
    t->link = 0;
    if (semicolon == nullptr) return;
    const char *uri = semicolon + 1;
    const size_t uri_len = len - size_t(uri - data);
    if (uri_len == 0 || uri_len > LINK_URI_MAX) return;
    char clean[LINK_URI_MAX];
    uint32_t n = 0;
    for (size_t i = 0; i < uri_len; i++) {
        const auto byte = static_cast<uint8_t>(uri[i]);
        if (byte >= 0x20 && byte != 0x7F) clean[n++] = char(byte);
    }
    if (n > 0) t->link = add_link(t, clean, n);
}

void set_text(char *to, bool *has, const char *text, size_t len)
{
    memcpy(to, text, len);
    to[len] = '\0';
    *has = true;
}

// A copy of a title that was set, or null.
char *copy_text(const char *text, bool has)
{
    if (!has) return nullptr;
    const size_t len = strlen(text);
    auto *copy = static_cast<char *>(mem_alloc(len + 1));
    if (copy != nullptr) memcpy(copy, text, len + 1);
    return copy;
}

}  // namespace

void push_title(Terminal *t, int32_t which)
{
    if (t->title_depth == TITLE_STACK_MAX) {  // the oldest goes
        Terminal::PushedTitle &oldest = t->title_stack[0];
        mem_free(oldest.title);
        mem_free(oldest.icon);
        memmove(t->title_stack, t->title_stack + 1, (TITLE_STACK_MAX - 1) * sizeof t->title_stack[0]);
        t->title_depth--;
    }
    Terminal::PushedTitle &p = t->title_stack[t->title_depth++];
    p = Terminal::PushedTitle{nullptr, nullptr, which != 1, which != 2};
    if (p.title_pushed) p.title = copy_text(t->title, t->has_title);
    if (p.icon_pushed) p.icon = copy_text(t->icon, t->has_icon);
    if ((p.title_pushed && t->has_title && p.title == nullptr) || (p.icon_pushed && t->has_icon && p.icon == nullptr))
        t->out_of_memory = true;
}

void pop_title(Terminal *t, int32_t which)
{
    if (t->title_depth == 0) return;
    Terminal::PushedTitle &p = t->title_stack[--t->title_depth];
    auto restore = [](char *to, bool *has, const char *pushed) {
        *has = pushed != nullptr;
        if (pushed != nullptr) memcpy(to, pushed, strlen(pushed) + 1);
    };
    if (p.title_pushed && which != 1) restore(t->title, &t->has_title, p.title);
    if (p.icon_pushed && which != 2) restore(t->icon, &t->has_icon, p.icon);
    mem_free(p.title);
    mem_free(p.icon);
}

void free_titles(Terminal *t)
{
    while (t->title_depth > 0) pop_title(t, 0);
}

void osc_dispatch(Terminal *t)
{
    const char *s = reinterpret_cast<const char *>(t->vt.string);
    const size_t len = t->vt.string_len;
    size_t i = 0;
    int32_t id = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') {
        if (id < 100000) id = id * 10 + (s[i] - '0');
        i++;
    }
    if (i == 0 || (i < len && s[i] != ';')) return;  // no number, or not followed by ';'
    const char *data = i < len ? s + i + 1 : s + len;
    const size_t data_len = i < len ? len - i - 1 : 0;
    Fields fields{data, data_len, 0};
    switch (id) {
    case 0:  // icon name and title
    case 1:  // icon name
    case 2:  // title
        if (id != 1) set_text(t->title, &t->has_title, data, data_len);
        if (id != 2) set_text(t->icon, &t->has_icon, data, data_len);
        break;
    case 4:  // set or query palette colours
        osc_palette(t, fields);
        break;
    case 10:
    case 11:
    case 12:  // set or query the foreground, background, cursor colour
        osc_dynamic_colors(t, id - 10, fields);
        break;
    case 104: {  // restore palette colours: the listed ones, or all
        if (data_len == 0) {
            for (int k = 0; k < 256; k++) restore_color(t, k);
            break;
        }
        const char *field;
        size_t n;
        int index;
        while (fields.next(&field, &n))
            if (parse_index(field, n, &index)) restore_color(t, index);
        break;
    }
    case 110:
    case 111:
    case 112:  // restore the foreground, background, cursor colour
        restore_color(t, TERMINAL_COLOR_FG + (id - 110));
        break;
    case 8:
        osc_hyperlink(t, data, data_len);
        break;
    default:  // 1 (icon name), 7, 52 (clipboard) and the rest
        break;
    }
}

void terminal_set_palette(Terminal *t, const Palette &colors)
{
    t->host_colors = colors;
    for (int i = 0; i < TERMINAL_COLORS; i++)
        if (!t->changed[i]) entry(t->colors, i) = entry(colors, i);
}

const Palette &terminal_palette(const Terminal *t) { return t->colors; }

bool terminal_color_changed(const Terminal *t, int i) { return i >= 0 && i < TERMINAL_COLORS && t->changed[i]; }

}  // namespace cellshot
