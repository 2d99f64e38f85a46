#include "vt/width.h"

#include <utf8proc.h>

namespace cellshot {

namespace {

// Break kinds, as xterm.js's grapheme addon groups Unicode's grapheme break
// property: CR, LF and Control count as Other.
enum BreakKind : uint8_t {
    KIND_NONE,  // no cluster yet
    KIND_OTHER,
    KIND_PREPEND,
    KIND_EXTEND,
    KIND_REGIONAL,
    KIND_SPACING_MARK,
    KIND_HANGUL_L,
    KIND_HANGUL_V,
    KIND_HANGUL_T,
    KIND_HANGUL_LV,
    KIND_HANGUL_LVT,
    KIND_ZWJ,
    KIND_PICTOGRAPHIC,
    KIND_REGIONAL_PAIR,  // a second regional indicator: the pair is complete
    KIND_FORMAT,         // a zero-width format character: joins what is before it, takes no cell
};

constexpr uint32_t VS15 = 0xFE0E;
constexpr uint32_t VS16 = 0xFE0F;

struct Range {
    uint32_t first, last;
};

// Wide in Unicode 16 and later where utf8proc's tables (Unicode 15) say
// narrow. From EastAsianWidth-16.0.0.txt: the Yijing, Tai Xuan Jing and
// counting rod symbols made W, and the ideographic description and CJK
// stroke characters and a Khitan character (U+18CFF) added; from emoji-data 17.0 (as Node's ICU 78 has it),
// the Emoji_Presentation characters added in Emoji 16 and 17. The emoji
// rows are what scripts/width_table.sh prints.
constexpr Range WIDE_SINCE_16[] = {
    {0x2630, 0x2637},   {0x268A, 0x268F},   {0x2FFC, 0x2FFF},   {0x31E4, 0x31E5},   {0x31EF, 0x31EF},
    {0x4DC0, 0x4DFF},   {0x18CFF, 0x18CFF}, {0x1D300, 0x1D356}, {0x1D360, 0x1D376}, {0x1F6D8, 0x1F6D8},
    {0x1FA89, 0x1FA8A}, {0x1FA8E, 0x1FA8F}, {0x1FABE, 0x1FABE}, {0x1FAC6, 0x1FAC6}, {0x1FAC8, 0x1FAC8},
    {0x1FACD, 0x1FACD}, {0x1FADC, 0x1FADC}, {0x1FADF, 0x1FADF}, {0x1FAE9, 0x1FAEA}, {0x1FAEF, 0x1FAEF},
};

// Extended_Pictographic code points utf8proc does not know as such: emoji
// of Unicode 16 and 17, and the unassigned ranges emoji-data reserves for
// future emoji, so that a ZWJ sequence with an emoji newer than the tables
// is still one cluster. From emoji-data 17.0 as Node's ICU 78 has it,
// printed by scripts/width_table.sh.
constexpr Range PICTOGRAPHIC_SINCE_16[] = {
    {0x1F02C, 0x1F02F}, {0x1F094, 0x1F09F}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0}, {0x1F0D0, 0x1F0D0},
    {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F}, {0x1F23C, 0x1F23F}, {0x1F249, 0x1F24F},
    {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF}, {0x1F6D8, 0x1F6DB}, {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF},
    {0x1F7DA, 0x1F7DF}, {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F}, {0x1F848, 0x1F84F},
    {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF}, {0x1F8BC, 0x1F8BF}, {0x1F8C2, 0x1F8CF},
    {0x1F8D9, 0x1F8FF}, {0x1FA58, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA7D, 0x1FA7F}, {0x1FA89, 0x1FA8F},
    {0x1FABE, 0x1FABE}, {0x1FAC6, 0x1FACD}, {0x1FADC, 0x1FADF}, {0x1FAE9, 0x1FAEF}, {0x1FAF9, 0x1FAFF},
    {0x1FC00, 0x1FFFD},
};

template <size_t N>
bool in_ranges(const Range (&table)[N], uint32_t cp)
{
    if (cp < table[0].first || cp > table[N - 1].last) return false;
    size_t lo = 0, hi = N;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cp > table[mid].last) lo = mid + 1;
        else if (cp < table[mid].first) hi = mid;
        else return true;
    }
    return false;
}

// Format characters that take no cell: zero-width space, the directional
// marks, embeddings, overrides and isolates, the word joiner and the
// invisible operators.
bool is_zero_width_format(uint32_t cp)
{
    return cp == 0x200B || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F);
}

// Thai and Lao SARA AM: a spacing vowel that joins its consonant's cluster
// and takes a cell of its own, as the best terminals draw it.
bool is_sara_am(uint32_t cp) { return cp == 0x0E33 || cp == 0x0EB3; }

BreakKind break_kind(uint32_t cp)
{
    if (is_zero_width_format(cp)) return KIND_FORMAT;
    switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass) {
    case UTF8PROC_BOUNDCLASS_EXTEND:
    case UTF8PROC_BOUNDCLASS_E_MODIFIER:
        return KIND_EXTEND;
    case UTF8PROC_BOUNDCLASS_L: return KIND_HANGUL_L;
    case UTF8PROC_BOUNDCLASS_V: return KIND_HANGUL_V;
    case UTF8PROC_BOUNDCLASS_T: return KIND_HANGUL_T;
    case UTF8PROC_BOUNDCLASS_LV: return KIND_HANGUL_LV;
    case UTF8PROC_BOUNDCLASS_LVT: return KIND_HANGUL_LVT;
    case UTF8PROC_BOUNDCLASS_REGIONAL_INDICATOR: return KIND_REGIONAL;
    case UTF8PROC_BOUNDCLASS_SPACINGMARK: return KIND_SPACING_MARK;
    case UTF8PROC_BOUNDCLASS_PREPEND: return KIND_PREPEND;
    case UTF8PROC_BOUNDCLASS_ZWJ: return KIND_ZWJ;
    case UTF8PROC_BOUNDCLASS_E_BASE:
    case UTF8PROC_BOUNDCLASS_GLUE_AFTER_ZWJ:
    case UTF8PROC_BOUNDCLASS_E_BASE_GAZ:
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
        return KIND_PICTOGRAPHIC;
    default:
        return in_ranges(PICTOGRAPHIC_SINCE_16, cp) ? KIND_PICTOGRAPHIC : KIND_OTHER;
    }
}

// Whether a code point of kind after continues a cluster whose latest code
// point is of kind before (Unicode's rules GB6 to GB13, with GB11 and GB12
// looking at the latest code point only).
bool joins(uint8_t before, uint8_t after)
{
    switch (before) {
    case KIND_HANGUL_L:  // GB6
        if (after == KIND_HANGUL_L || after == KIND_HANGUL_V || after == KIND_HANGUL_LV ||
            after == KIND_HANGUL_LVT)
            return true;
        break;
    case KIND_HANGUL_LV:  // GB7
    case KIND_HANGUL_V:
        if (after == KIND_HANGUL_V || after == KIND_HANGUL_T) return true;
        break;
    case KIND_HANGUL_LVT:  // GB8
    case KIND_HANGUL_T:
        if (after == KIND_HANGUL_T) return true;
        break;
    default:
        break;
    }
    if (after == KIND_FORMAT) return true;  // takes no cell: kept with the character before it
    if (after == KIND_EXTEND || after == KIND_ZWJ || after == KIND_SPACING_MARK) return true;  // GB9, GB9b
    if (before == KIND_PREPEND) return true;                                                   // GB9a
    if (before == KIND_ZWJ && after == KIND_PICTOGRAPHIC) return true;                         // GB11
    return before == KIND_REGIONAL && after == KIND_REGIONAL;                                  // GB12, GB13
}

}  // namespace

int32_t char_width(uint32_t cp)
{
    if (cp < 0x300) return 1;  // nothing below the combining marks is wide
    if (cp == VS16) return 2;
    if (utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)) == 2) return 2;
    return in_ranges(WIDE_SINCE_16, cp) ? 2 : 1;
}

namespace {

// Whether a code point takes no cell of its own to wcwidth: combining and
// enclosing marks, joiners, selectors, format characters, Hangul medial
// vowels and final consonants.
bool zero_wcwidth(uint32_t cp)
{
    if (is_zero_width_format(cp) || cp == 0x200C || cp == 0x200D) return true;
    const utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_ME || c == UTF8PROC_CATEGORY_CF ||
           (cp >= 0x1160 && cp <= 0x11FF);
}

// wcwidth's way: a zero-width code point joins the cell before it, every
// other starts a cell of its own width.
bool wcwidth_add(ClusterState *state, uint32_t cp)
{
    if (zero_wcwidth(cp)) {
        if (state->kind == KIND_NONE) return false;  // nothing to join: no cell, no cluster
        state->joined = 1;
        return true;
    }
    const uint8_t width = cp == VS16 ? 1 : static_cast<uint8_t>(char_width(cp));
    *state = ClusterState{KIND_OTHER, width, 0};
    return false;
}

}  // namespace

bool cluster_add(ClusterState *state, uint32_t cp, WidthMode mode)
{
    // Printable ASCII after a plain character (or none) always starts a
    // narrow cluster: the common case, without a table lookup.
    if (cp >= 0x20 && cp < 0x7F && state->kind <= KIND_OTHER) {
        *state = ClusterState{KIND_OTHER, 1, 0};
        return false;
    }
    if (mode == WIDTH_WCWIDTH) return wcwidth_add(state, cp);
    const BreakKind kind = break_kind(cp);
    if (kind == KIND_FORMAT && state->kind == KIND_NONE) return false;  // nothing to join: no cell, no cluster
    const uint8_t width = static_cast<uint8_t>(char_width(cp));
    if (state->kind != KIND_NONE && joins(state->kind, kind)) {
        uint8_t joined = state->width > width ? state->width : width;
        if (kind == KIND_FORMAT) joined = state->width;
        if (is_sara_am(cp)) joined = 2;
        // VS15 asks for text presentation: an emoji alone before it is narrow.
        if (cp == VS15 && state->kind == KIND_PICTOGRAPHIC && state->width == 2 && !state->joined) joined = 1;
        uint8_t next = kind == KIND_FORMAT ? state->kind : uint8_t{kind};
        if (kind == KIND_REGIONAL) {  // the pair is complete: a third indicator starts another
            next = KIND_REGIONAL_PAIR;
            joined = 2;
        }
        *state = ClusterState{next, joined, 1};
        return true;
    }
    *state = ClusterState{kind, width, 0};
    return false;
}

bool joins_any(uint32_t cp)
{
    if (cp < 0x300) return false;  // nothing below the combining marks joins
    const BreakKind kind = break_kind(cp);
    return kind == KIND_EXTEND || kind == KIND_ZWJ || kind == KIND_SPACING_MARK;
}

bool mark_joins(ClusterState state, uint32_t cp, WidthMode mode)
{
    if (cp < 0x300 || state.kind == KIND_NONE) return false;
    if (mode == WIDTH_WCWIDTH) return zero_wcwidth(cp);
    const BreakKind kind = break_kind(cp);
    const bool mark = kind == KIND_EXTEND || kind == KIND_ZWJ || kind == KIND_SPACING_MARK || kind == KIND_FORMAT;
    return mark && joins(state.kind, kind);
}

uint32_t cluster_composed(const uint32_t *points, size_t count)
{
    utf8proc_int32_t buf[32];
    if (count == 0) return ' ';
    if (count > 32) count = 32;
    for (size_t i = 0; i < count; i++) buf[i] = static_cast<utf8proc_int32_t>(points[i]);
    const utf8proc_ssize_t n = utf8proc_normalize_utf32(buf, static_cast<utf8proc_ssize_t>(count),
                                                        static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    return n >= 1 ? static_cast<uint32_t>(buf[0]) : points[0];
}

}  // namespace cellshot
