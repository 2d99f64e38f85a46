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
};

constexpr uint32_t VS16 = 0xFE0F;

BreakKind break_kind(uint32_t cp)
{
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
        return KIND_OTHER;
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
    return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)) == 2 ? 2 : 1;
}

bool cluster_add(ClusterState *state, uint32_t cp)
{
    // Printable ASCII after a plain character (or none) always starts a
    // narrow cluster: the common case, without a table lookup.
    if (cp >= 0x20 && cp < 0x7F && state->kind <= KIND_OTHER) {
        *state = ClusterState{KIND_OTHER, 1};
        return false;
    }
    const BreakKind kind = break_kind(cp);
    const uint8_t width = static_cast<uint8_t>(char_width(cp));
    if (state->kind != KIND_NONE && joins(state->kind, kind)) {
        uint8_t joined = state->width > width ? state->width : width;
        uint8_t next = kind;
        if (kind == KIND_REGIONAL) {  // the pair is complete: a third indicator starts another
            next = KIND_REGIONAL_PAIR;
            joined = 2;
        }
        *state = ClusterState{next, joined};
        return true;
    }
    *state = ClusterState{kind, width};
    return false;
}

bool joins_any(uint32_t cp)
{
    if (cp < 0x300) return false;  // nothing below the combining marks joins
    const BreakKind kind = break_kind(cp);
    return kind == KIND_EXTEND || kind == KIND_ZWJ || kind == KIND_SPACING_MARK;
}

}  // namespace cellshot
