/*
 * Turns pairs of key and value strings into the fields of a cellshot_options. options_set finds
 * the key in a table; theme files, fonts and moments of an animation go to setters of their own,
 * and the other keys to one switch that parses by key. Parsers store a value only once all of it
 * is accepted, so a refused one leaves the earlier setting in place. Failures leave their message
 * in the options' error text, which a success clears. A copy is made field by field, and a thread
 * count of 0 is turned into a real number only when it is asked for.
 */
#include "api/options.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/hex_color.h"
#include "base/limits.h"
#include "draw/theme_file.h"
#include "draw/font_list.h"

namespace cellshot {

namespace {

// A new key needs a value here, a row in KEYS, a case in apply or a branch ahead of it in
// options_set, and its field in options_copy. The order is free, since each row of KEYS names its
// key.
enum OptionKey {
    KEY_COLS,
    KEY_ROWS,
    KEY_FONT_SIZE,
    KEY_FONT,
    KEY_TITLE,
    KEY_TITLEBAR,
    KEY_BOLD_BRIGHT,
    KEY_THEME,
    KEY_EMULATION,
    KEY_VIEW,
    KEY_FORMAT,
    KEY_SCROLLBACK,
    KEY_NEWLINE,
    KEY_THREADS,
    KEY_SCALE,
    KEY_PADDING,
    KEY_MARGIN,
    KEY_RADIUS,
    KEY_SHADOW,
    KEY_BACKGROUND,
    KEY_CURSOR,
    KEY_QUALITY,
    KEY_SPEED,
    KEY_IDLE_LIMIT,
    KEY_HOLD,
    KEY_FPS_CAP,
    KEY_AT,
    KEY_SVG_FONTS,
    KEY_FROM,
    KEY_TO,
    KEY_WIDTH,
    KEY_LIGATURES,
    KEY_TITLE_REPORTS,
    KEY_LINES,
    KEY_LAST,
};

// These limits are written out again in the texts of KEYS, so changing one means changing its text
// as well.
constexpr int32_t MAX_SCROLLBACK = 1000000;
constexpr double MAX_SPEED = 1000.0;
constexpr double MAX_HOLD = 3600.0;
constexpr double MAX_SECONDS = 1000000.0;
constexpr int32_t MAX_FPS = 120;
constexpr int32_t MAX_CONTENT_ROWS = 1000000;  // lines and last: as many as the scrollback keeps, and the screen

// The names a key takes, in the order of its enumeration.
constexpr const char *EMULATIONS[] = {"terminal", "classic"};
constexpr const char *VIEWS[] = {"all", "screen"};
constexpr const char *CURSORS[] = {"none", "block", "bar", "underline"};
constexpr const char *NEWLINES[] = {"crlf", "lf"};
constexpr const char *SVG_FONTS[] = {"embed", "name"};
constexpr const char *WIDTHS[] = {"grapheme", "wcwidth"};  // in WidthMode's order

struct KeyInfo {
    const char *name;
    OptionKey key;
    const char *accepts;  // completes "<name> takes ..."; null: the format table says
};

constexpr KeyInfo KEYS[] = {
    {"cols", KEY_COLS, "a whole number from 0 to 500 (0: fit the text)"},
    {"rows", KEY_ROWS, "a whole number from 0 to 500 (0: fit the text, or 24 for a terminal)"},
    {"font_size", KEY_FONT_SIZE, "0 (the default, 14) or a pixel height from 8 to 96"},
    {"font", KEY_FONT, "a comma-separated list of font files or fontconfig names, primary first"},
    {"title", KEY_TITLE, "any UTF-8 text"},
    {"titlebar", KEY_TITLEBAR, "1 or 0 (also true/false, yes/no, on/off)"},
    {"bold_bright", KEY_BOLD_BRIGHT,
     "1 (the default: bold text in colours 0-7 is drawn in 8-15) or 0 (bold keeps its colour); also true/false, "
     "yes/no, on/off"},
    {"theme", KEY_THEME,
     "classic, xterm, tango, dracula, solarized-dark, solarized-light, gruvbox-dark, "
     "gruvbox-light, nord, tokyo-night, catppuccin-mocha, monokai, or the path of a theme file in kitty's "
     "format (a path with a '/' in it or ending in .conf)"},
    {"emulation", KEY_EMULATION, "terminal or classic"},
    {"view", KEY_VIEW, "all or screen"},
    {"format", KEY_FORMAT, nullptr},  // the format table's names
    {"scrollback", KEY_SCROLLBACK, "a whole number of lines from 0 to 1000000"},
    {"newline", KEY_NEWLINE, "crlf (a line feed also returns to column 0) or lf (it only moves down)"},
    {"threads", KEY_THREADS, "a whole number from 0 to 8 (0: one per core)"},
    {"scale", KEY_SCALE, "a number from 1 to 4, fractions allowed (1.5)"},
    {"padding", KEY_PADDING,
     "pixels from 0 to 256 on every side, or X,Y for the left and right and the top and bottom (default 16,12)"},
    {"margin", KEY_MARGIN, "a whole number of pixels from 0 to 256 (0, the default: none, or 32 with a shadow)"},
    {"radius", KEY_RADIUS, "a whole number of pixels from 0 to 64 (0, the default: square corners)"},
    {"shadow", KEY_SHADOW, "1 or 0 (also true/false, yes/no, on/off)"},
    {"background", KEY_BACKGROUND, "transparent (the default) or a colour #rrggbb"},
    {"cursor", KEY_CURSOR, "none (the default), block, bar or underline"},
    {"quality", KEY_QUALITY, "lossless (the default) or a whole number from 0 to 100 for lossy WebP"},
    {"speed", KEY_SPEED, "a number above 0 up to 1000, fractions allowed (1, the default: as recorded)"},
    {"idle_limit", KEY_IDLE_LIMIT,
     "\"\" (the default: the recording's own limit) or seconds from 0 (every pause kept) to 1000000"},
    {"hold", KEY_HOLD, "seconds from 0 to 3600 (1, the default)"},
    {"fps_cap", KEY_FPS_CAP, "a whole number of frames a second from 1 to 120 (30, the default)"},
    {"at", KEY_AT,
     "\"\" (the default: the whole animation), seconds from 0 to 1000000, or the label of a marker of the recording"},
    {"from", KEY_FROM,
     "\"\" or 0 (the default: the start), seconds from 0 to 1000000, or the label of a marker of the recording"},
    {"to", KEY_TO, "\"\" (the default: the end), seconds from 0 to 1000000, or the label of a marker of the recording"},
    {"svg_fonts", KEY_SVG_FONTS, "embed (the default: the glyphs drawn, inside the document) or name (the family's name only)"},
    {"width", KEY_WIDTH,
     "grapheme (the default: a cluster's cells, as the best terminals count) or wcwidth (each code point's own, as "
     "programs with an old wcwidth count)"},
    {"ligatures", KEY_LIGATURES, "1 or 0 (the default; also true/false, yes/no, on/off)"},
    {"title_reports", KEY_TITLE_REPORTS, "0 (the default) or 1 (also true/false, yes/no, on/off)"},
    {"lines", KEY_LINES,
     "\"\" (the default: every row) or A:B, the rows of content from A to B counted from 1 at the top, "
     "A from 1 to B, B at most 1000000"},
    {"last", KEY_LAST,
     "a whole number of rows from 0 (the default: every row) to 1000000, the last ones up to the last row that "
     "holds anything"},
};

// "unknown option": the message names every key, in the table's order.
void set_unknown_key(ErrorText *error, const char *key)
{
    char list[ERROR_TEXT_SIZE] = "";
    size_t used = 0;
    for (const KeyInfo &info : KEYS) {
        // snprintf returns the length it wanted to write. When that does not fit, the list ends
        // with what was written, and `used` stays below the buffer's size, so the room left never
        // goes below zero.
        const int n = snprintf(list + used, sizeof list - used, "%s%s", used > 0 ? ", " : "", info.name);
        if (n < 0 || size_t(n) >= sizeof list - used) break;
        used += size_t(n);
    }
    error_set(error, "unknown option '%s': the keys are %s", key, list);
}

// The position of text among names, as an enumeration's value.
template <typename Enum, size_t N>
bool parse_name(const char *text, const char *const (&names)[N], Enum *out)
{
    // The match is exact, case included, and the index becomes the value: "bar" among CURSORS
    // gives 2. Reordering a list therefore changes what its names mean.
    for (size_t i = 0; i < N; i++)
        if (strcmp(text, names[i]) == 0) {
            *out = static_cast<Enum>(i);
            return true;
        }
    return false;
}

// The result points into the constant table, so it stays valid and is not freed.
const KeyInfo *find_key(std::string_view name)
{
    for (const KeyInfo &info : KEYS)
        if (name == info.name) return &info;
    return nullptr;
}

// A decimal whole number from lo to hi, nothing else.
bool parse_int(const char *text, int32_t lo, int32_t hi, int32_t *out)
{
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it, so an old error would otherwise look
    // like a bad number.
    errno = 0;
    const long value = strtol(text, &end, 10);
    // `end == text` refuses an empty value and `*end` refuses anything after the digits, as in
    // "12x". The range is checked while the value is still a long, before it is narrowed.
    if (errno != 0 || end == text || *end != '\0' || value < lo || value > hi) return false;
    *out = int32_t(value);
    return true;
}

bool parse_bool(std::string_view text, bool *out)
{
    constexpr std::string_view YES[] = {"1", "true", "yes", "on"};
    constexpr std::string_view NO[] = {"0", "false", "no", "off"};
    // Only these spellings count, in lower case. Any other text leaves the option as it was.
    const bool yes = std::find(std::begin(YES), std::end(YES), text) != std::end(YES);
    const bool no = std::find(std::begin(NO), std::end(NO), text) != std::end(NO);
    if (yes || no) *out = yes;
    return yes || no;
}

// A decimal number from lo to hi with an optional fraction ("1", "1.5"),
// read without the C library's locale, so that the decimal point is always
// '.'.
bool parse_decimal(const char *text, double lo, double hi, double *out)
{
    // `unit` is the weight of the next decimal place: "1.25" reads 1, then adds 2 x 0.1 and 5 x
    // 0.01.
    double value = 0.0, unit = 1.0;
    bool digits = false, point = false;
    for (const char *p = text; *p != '\0'; p++) {
        // Only the first point is taken here; a second one falls through to the digit test and is
        // refused.
        if (*p == '.' && !point) {
            point = true;
            continue;
        }
        // Signs and exponents are refused along with other characters. The limit on the whole part
        // stops a very long row of digits before the value can grow to infinity; 1000000 itself
        // still passes, because the test sees the value before each digit is added.
        if (*p < '0' || *p > '9' || (!point && value > 1e6)) return false;
        digits = true;
        if (point) {
            unit /= 10.0;
            value += (*p - '0') * unit;
        } else {
            value = value * 10.0 + (*p - '0');
        }
    }
    // At least one digit is needed, so "" and "." fail while ".5" and "5." pass.
    if (!digits || value < lo || value > hi) return false;
    *out = value;
    return true;
}

bool parse_decimal(const char *text, float lo, float hi, float *out)
{
    double value = 0.0;
    // The braces make the limits doubles, which selects the overload above instead of calling this
    // one again. The range is checked before the value is rounded to a float.
    if (!parse_decimal(text, double{lo}, double{hi}, &value)) return false;
    *out = static_cast<float>(value);
    return true;
}

// Seconds, or "" for the default (-1).
bool parse_seconds_or_default(const char *text, double hi, double *out)
{
    // A parsed value is at least 0, so the -1 stored for "" cannot be confused with given seconds.
    if (text[0] != '\0') return parse_decimal(text, 0.0, hi, out);
    *out = -1.0;
    return true;
}

bool parse_quality(const char *text, int32_t *out)
{
    // Lossy qualities run from 0 to 100, which leaves -1 free to stand for lossless.
    if (strcmp(text, "lossless") != 0) return parse_int(text, 0, 100, out);
    *out = -1;
    return true;
}

// "" for every row, or "A:B" with 1 <= A <= B.
bool parse_lines(const char *text, cellshot_options *o)
{
    if (text[0] == '\0') {
        // Real rows count from 1, so 0 in both fields can mean that no range is set.
        o->lines_first = o->lines_last = 0;
        return true;
    }
    const char *colon = strchr(text, ':');
    char first_text[16];
    const size_t len = colon != nullptr ? size_t(colon - text) : 0;
    // Refuses a missing colon, an empty A and an A too long for the buffer with its closing zero.
    // The largest number allowed has seven digits, so 15 characters are enough.
    if (colon == nullptr || len == 0 || len >= sizeof first_text) return false;
    memcpy(first_text, text, len);
    first_text[len] = '\0';
    int32_t first = 0, last = 0;
    // A is the lower limit for B, so "5:20" gives 5 and 20 while "20:5" is refused. A second colon
    // fails as a stray character after B.
    if (!parse_int(first_text, 1, MAX_CONTENT_ROWS, &first) || !parse_int(colon + 1, first, MAX_CONTENT_ROWS, &last))
        return false;
    o->lines_first = first;
    o->lines_last = last;
    return true;
}

// "N" for both, or "X,Y".
bool parse_padding(const char *text, Looks *looks)
{
    const char *comma = strchr(text, ',');
    // Without a comma the one number is used for both directions.
    if (comma == nullptr) {
        int32_t n = 0;
        if (!parse_int(text, 0, MAX_PADDING, &n)) return false;
        looks->pad_x = looks->pad_y = n;
        return true;
    }
    char x_text[16];
    const size_t len = size_t(comma - text);
    if (len == 0 || len >= sizeof x_text) return false;
    memcpy(x_text, text, len);
    x_text[len] = '\0';
    int32_t x = 0, y = 0;
    // Both numbers are parsed before either is stored, so "16,x" does not change the horizontal
    // padding alone.
    if (!parse_int(x_text, 0, MAX_PADDING, &x) || !parse_int(comma + 1, 0, MAX_PADDING, &y)) return false;
    looks->pad_x = x;
    looks->pad_y = y;
    return true;
}

// "transparent" or "#rrggbb".
bool parse_background(const char *text, Looks *looks)
{
    if (strcmp(text, "transparent") == 0) {
        // The colour set earlier stays in `background`; the flag alone says whether it is to be
        // used.
        looks->opaque_background = false;
        return true;
    }
    Rgb color;
    if (!parse_hex_color(text, HEX_RRGGBB, &color)) return false;
    looks->opaque_background = true;
    looks->background = color;
    return true;
}

bool copy_text(const char *text, MallocPtr<char> *out)
{
    // The length includes the closing zero. The old text is replaced only after the new one has
    // been copied, so running out of memory loses nothing.
    const size_t len = strlen(text) + 1;
    MallocPtr<char> copy(static_cast<char *>(mem_alloc(len)));
    if (!copy) return false;
    memcpy(copy.get(), text, len);
    *out = std::move(copy);
    return true;
}

// Parses the value into the options; false when the key does not take it.
bool apply(cellshot_options *o, OptionKey key, const char *value)
{
    int32_t n = 0;
    // Each key has its own case and there is no default, so a compiler can warn about a key that
    // was forgotten here.
    switch (key) {
    case KEY_COLS: return parse_int(value, 0, MAX_GRID_DIM, &o->cols);
    case KEY_ROWS: return parse_int(value, 0, MAX_GRID_DIM, &o->rows);
    case KEY_FONT_SIZE:
        // The accepted sizes have a gap: 0 asks for the default, and what lies between 0 and
        // MIN_FONT_PX is refused.
        if (!parse_int(value, 0, MAX_FONT_PX, &n) || (n != 0 && n < MIN_FONT_PX)) return false;
        o->font_size = n;
        return true;
    case KEY_FONT:   // checked and stored by the caller, which words its own failure
    case KEY_TITLE: return true;  // stored by the caller, which can run out of memory
    case KEY_TITLEBAR: return parse_bool(value, &o->titlebar);
    case KEY_TITLE_REPORTS: return parse_bool(value, &o->title_reports);
    case KEY_BOLD_BRIGHT: return parse_bool(value, &o->bold_bright);
    case KEY_THEME: {
        const Theme *theme = theme_find(value);
        // The theme is copied into the options, just as a theme file's colours are, so both kinds
        // are used the same way afterwards.
        if (theme != nullptr) o->theme = *theme;
        return theme != nullptr;
    }
    case KEY_EMULATION: return parse_name(value, EMULATIONS, &o->emulation);
    case KEY_VIEW: return parse_name(value, VIEWS, &o->view);
    case KEY_FORMAT: {
        const OutputFormat *format = format_find(value);
        // Only the pointer is kept, so the options refer to the entry that format_find returned
        // and do not own it.
        if (format != nullptr) o->format = format;
        return format != nullptr;
    }
    case KEY_SCROLLBACK: return parse_int(value, 0, MAX_SCROLLBACK, &o->scrollback);
    case KEY_NEWLINE: return parse_name(value, NEWLINES, &o->newline);
    case KEY_WIDTH: return parse_name(value, WIDTHS, &o->width);
    case KEY_THREADS: return parse_int(value, 0, MAX_THREADS, &o->threads);
    case KEY_SCALE: return parse_decimal(value, MIN_SCALE, MAX_SCALE, &o->looks.scale);
    case KEY_PADDING: return parse_padding(value, &o->looks);
    case KEY_MARGIN: return parse_int(value, 0, MAX_MARGIN, &o->looks.margin);
    case KEY_RADIUS: return parse_int(value, 0, MAX_RADIUS, &o->looks.radius);
    case KEY_SHADOW: return parse_bool(value, &o->looks.shadow);
    case KEY_LIGATURES: return parse_bool(value, &o->looks.ligatures);
    case KEY_BACKGROUND: return parse_background(value, &o->looks);
    case KEY_CURSOR: return parse_name(value, CURSORS, &o->looks.cursor);
    case KEY_QUALITY: return parse_quality(value, &o->quality);
    case KEY_SPEED: {
        double speed = 0.0;
        // parse_decimal's lower limit is inclusive, so 0 needs a test of its own: pauses are
        // divided by the speed.
        if (!parse_decimal(value, 0.0, MAX_SPEED, &speed) || speed <= 0.0) return false;
        o->speed = speed;
        return true;
    }
    case KEY_IDLE_LIMIT: return parse_seconds_or_default(value, MAX_SECONDS, &o->idle_limit);
    case KEY_HOLD: return parse_decimal(value, 0.0, MAX_HOLD, &o->hold);
    case KEY_FPS_CAP: return parse_int(value, 1, MAX_FPS, &o->fps_cap);
    case KEY_LINES: return parse_lines(value, o);
    case KEY_LAST: return parse_int(value, 0, MAX_CONTENT_ROWS, &o->last_rows);
    case KEY_AT:
    case KEY_FROM:
    case KEY_TO: return true;  // set by the caller, which can run out of memory
    case KEY_SVG_FONTS: {
        int32_t mode = 0;
        if (!parse_name(value, SVG_FONTS, &mode)) return false;
        // "embed" comes first in SVG_FONTS, so index 0 means that the glyphs go into the document.
        o->looks.embed_fonts = mode == 0;
        return true;
    }
    }
    return false;
}

// Reads the theme file into the options; they keep the colours, not the path.
bool set_theme_file(cellshot_options *options, const char *path)
{
    // Loaded into a local first, so a file that cannot be read leaves the theme in use untouched.
    // theme_load itself words the failure.
    Theme theme{};
    if (!theme_load(path, &theme, &options->error)) return false;
    options->theme = theme;
    options->theme_given = true;
    error_clear(&options->error);
    return true;
}

// Whether text is written as a number ("12", "1.5", "-1"): then it is
// seconds, never a marker's label.
bool looks_numeric(const char *text)
{
    // A digit is required, so "..." or "-" counts as a label. "-1" and "1.2.3" do look like
    // numbers, so set_moment refuses them as bad seconds instead of searching for a marker of that
    // name.
    bool digit = false;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p >= '0' && *p <= '9') digit = true;
        else if (*p != '.' && *p != '-' && *p != '+') return false;
    }
    return digit;
}

// A moment of the animation: "" for the default, seconds, or a marker's
// label. False after setting the error text.
bool set_moment(cellshot_options *options, const KeyInfo &info, const char *value, double fallback, double *seconds,
                MallocPtr<char> *label)
{
    // Seconds and label are stored together at the end, which keeps them from contradicting each
    // other: a number drops an earlier label, and a label puts the seconds back to the fallback.
    // An empty value does both.
    MallocPtr<char> copy;
    double at = fallback;
    if (value[0] != '\0' && looks_numeric(value)) {
        if (!parse_decimal(value, 0.0, MAX_SECONDS, &at)) {
            error_set(&options->error, "bad value '%s' for %s: it takes %s", value, info.name, info.accepts);
            return false;
        }
    } else if (value[0] != '\0' && !copy_text(value, &copy)) {
        error_set(&options->error, "cannot set %s: out of memory", info.name);
        return false;
    }
    *seconds = at;
    *label = std::move(copy);
    error_clear(&options->error);
    return true;
}

bool set_font(cellshot_options *options, const char *value)
{
    // A null list is not always a failure, since "" gives one for the embedded fonts. A separate,
    // fresh error text tells the two apart; the options' own may still hold the message of an
    // earlier call.
    ErrorText error;
    FontListRef font = font_list_new(value, &error);
    if (!font && error.text[0] != '\0') {
        memcpy(options->error.text, error.text, sizeof error.text);
        return false;
    }
    options->font = std::move(font);
    error_clear(&options->error);
    return true;
}

}  // namespace

bool options_set(cellshot_options *options, const char *key, const char *value)
{
    // Comes before the lookup, because find_key makes a string_view of the key, which must not be
    // null.
    if (key == nullptr || value == nullptr) {
        error_set(&options->error, "cannot set an option: the key or the value is NULL");
        return false;
    }
    const KeyInfo *info = find_key(key);
    if (info == nullptr) {
        set_unknown_key(&options->error, key);
        return false;
    }
    // A path has to be caught before apply, which looks a theme up by name only.
    if (info->key == KEY_THEME && theme_value_is_file(value)) return set_theme_file(options, value);
    // A font list is checked where it is given: its syntax, and that its
    // primary loads. "" is the default, the embedded fonts.
    if (info->key == KEY_FONT) return set_font(options, value);
    // The fallbacks differ: -1 means that no moment is set for `at` and `to`, while `from` starts
    // at 0.
    if (info->key == KEY_AT) return set_moment(options, *info, value, -1.0, &options->at, &options->at_label);
    if (info->key == KEY_FROM) return set_moment(options, *info, value, 0.0, &options->from, &options->from_label);
    if (info->key == KEY_TO) return set_moment(options, *info, value, -1.0, &options->to, &options->to_label);
    if (!apply(options, info->key, value)) {
        char formats[256];
        // Only the format key has no text of its own; its names are listed when they are needed,
        // so the message follows the format table.
        if (info->accepts == nullptr) format_names(formats, sizeof formats, false);
        error_set(&options->error, "bad value '%s' for %s: it takes %s", value, info->name,
                  info->accepts != nullptr ? info->accepts : formats);
        return false;
    }
    // Records that the theme was chosen by the caller, as set_theme_file does for a file.
    if (info->key == KEY_THEME) options->theme_given = true;
    // apply accepts any title without storing it, so the copy is made here, where a lack of memory
    // gets its own message instead of "bad value".
    if (info->key == KEY_TITLE && !copy_text(value, &options->title)) {
        error_set(&options->error, "cannot set title: out of memory");
        return false;
    }
    error_clear(&options->error);
    return true;
}

bool options_copy(const cellshot_options &from, cellshot_options *to)
{
    // The texts are copied before anything in `to` changes, so a failure leaves `to` whole. A text
    // missing in `from` stays null here and clears the one in `to`.
    MallocPtr<char> title, at_label, from_label, to_label;
    if (from.title && !copy_text(from.title.get(), &title)) return false;
    if (from.at_label && !copy_text(from.at_label.get(), &at_label)) return false;
    if (from.from_label && !copy_text(from.from_label.get(), &from_label)) return false;
    if (from.to_label && !copy_text(from.to_label.get(), &to_label)) return false;
    to->cols = from.cols;
    to->rows = from.rows;
    to->font_size = from.font_size;
    to->title = std::move(title);
    // The font list is shared instead of being loaded a second time.
    to->font = font_list_share(from.font.get());
    to->titlebar = from.titlebar;
    to->title_reports = from.title_reports;
    to->bold_bright = from.bold_bright;
    to->theme = from.theme;
    to->emulation = from.emulation;
    to->view = from.view;
    to->format = from.format;
    to->scrollback = from.scrollback;
    to->newline = from.newline;
    to->width = from.width;
    to->threads = from.threads;
    // All the looks go over in one assignment, so a new field of Looks needs no line here, unlike
    // a new field of the options. The error text is not copied.
    to->looks = from.looks;
    to->theme_given = from.theme_given;
    to->quality = from.quality;
    to->speed = from.speed;
    to->idle_limit = from.idle_limit;
    to->hold = from.hold;
    to->fps_cap = from.fps_cap;
    to->at = from.at;
    to->lines_first = from.lines_first;
    to->lines_last = from.lines_last;
    to->last_rows = from.last_rows;
    to->from = from.from;
    to->to = from.to;
    to->at_label = std::move(at_label);
    to->from_label = std::move(from_label);
    to->to_label = std::move(to_label);
    return true;
}

int options_threads(const cellshot_options &options)
{
    if (options.threads > 0) return options.threads;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell, and the clamp turns that into one thread. A machine
    // with more cores than MAX_THREADS gets MAX_THREADS.
    return int(std::clamp<long>(cores, 1, MAX_THREADS));
}

}  // namespace cellshot
