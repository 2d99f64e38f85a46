// Which face draws a code point: the primary family's, the caller's
// fallbacks, then the installed fonts fontconfig sorts, each found once per
// (code point, presentation, style) and cached.
#include <algorithm>
#include <cstring>

#include "draw/font_set_state.h"

namespace cellshot {

namespace {

enum FallbackKind : uint8_t {
    FALLBACK_ANY,       // the caller's fonts, then fontconfig's monospace list
    FALLBACK_NO_COLOR,  // likewise, colour fonts left out (VS15)
    FALLBACK_EMOJI,     // fontconfig's colour emoji fonts only
};

// Face of candidate i of a fontconfig list, loaded on first use; FACE_BROKEN
// when it cannot be.
int32_t list_face(FontSet *set, SystemList *list, int i)
{
    if (list->faces[i] != FACE_UNLOADED) return list->faces[i];
    const char *path = sysfont_path(*list->candidates, i);
    const int index = sysfont_face_index(*list->candidates, i);
    for (int f = 0; f < set->face_count; f++) {  // a font the caller named, or the other list's
        const Face &face = set->faces[f];
        if (face.path != nullptr && face.index == index && strcmp(face.path, path) == 0) return list->faces[i] = f;
    }
    ErrorText error;
    const int face = add_file_face(set, path, index, &error);
    if (face < 0) note(set, "skipped %s", error.text + strlen("cannot load "));
    return list->faces[i] = face < 0 ? FACE_BROKEN : face;
}

SystemList *system_list(FontSet *set, bool emoji)
{
    SystemList *list = &set->lists[emoji ? 1 : 0];
    if (list->sorted) return list;
    list->sorted = true;
    list->candidates.reset(sysfont_sort(emoji));
    if (!list->candidates) {
        note(set, "no installed %s fonts to fall back on", emoji ? "colour emoji" : "monospace");
        return list;
    }
    const int count = sysfont_count(*list->candidates);
    list->faces = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * size_t(count)));
    if (list->faces == nullptr) {
        list->candidates.reset();
        list->sorted = false;  // out of memory: the next look-up tries again
        return list;
    }
    std::fill(list->faces, list->faces + count, FACE_UNLOADED);
    list->count = count;
    return list;
}

bool has_glyph(const FontSet &set, int32_t face, uint32_t cp) { return FT_Get_Char_Index(set.faces[face].ft, cp) != 0; }

bool has_glyphs(const FontSet &set, int32_t face, const uint32_t *cps, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (!has_glyph(set, face, cps[i])) return false;
    return true;
}

// The face of fontconfig's list that has all the code points; -1 when none.
int32_t system_fallback(FontSet *set, const uint32_t *cps, size_t count, FallbackKind kind)
{
    SystemList *list = system_list(set, kind == FALLBACK_EMOJI);
    if (!list->candidates) return -1;
    for (int from = 0;;) {
        const int i = sysfont_next(*list->candidates, from, cps, count, kind == FALLBACK_NO_COLOR);
        if (i < 0) return -1;
        const int32_t face = list_face(set, list, i);
        // The charset of fontconfig's cache may promise what the file lacks.
        if (face >= 0 && has_glyphs(*set, face, cps, count)) return face;
        from = i + 1;
    }
}

// The caller's fallback that has all the code points; -1 when none.
int32_t caller_fallback(const FontSet &set, const uint32_t *cps, size_t count, FallbackKind kind)
{
    if (kind == FALLBACK_EMOJI) return -1;
    for (int f = set.fallback_first; f < set.fallback_end; f++)
        if (!(kind == FALLBACK_NO_COLOR && set.faces[f].color) && has_glyphs(set, f, cps, count)) return f;
    return -1;
}

// The face beyond the primary family that has the code point: the caller's
// fallbacks, then fontconfig's; -1 when none. Cached per code point and kind.
int32_t fallback_face(FontSet *set, uint32_t cp, FallbackKind kind, bool *no_memory)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t(kind) << 32 | cp;
    if (const FallbackHit *hit = table_find(set->fallbacks, key)) return hit->face;
    set->lookups++;
    int32_t face = caller_fallback(*set, &cp, 1, kind);
    if (face < 0 && set->system_fallback) face = system_fallback(set, &cp, 1, kind);
    FallbackHit *entry = table_add(&set->fallbacks, key);
    if (entry == nullptr) {
        *no_memory = true;
        return face;
    }
    entry->face = face;
    return face;
}

constexpr uint8_t style_synth(uint8_t style)
{
    return uint8_t(((style & GLYPH_BOLD) ? SYNTH_BOLD : 0) | ((style & GLYPH_ITALIC) ? SYNTH_OBLIQUE : 0));
}

// The face, glyph and synthesis that draw a code point in a style.
Resolved resolve_uncached(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, bool *no_memory)
{
    if (presentation == PRESENT_EMOJI) {
        const int32_t face = fallback_face(set, cp, FALLBACK_EMOJI, no_memory);
        if (face >= 0) return Resolved{0, face, FT_Get_Char_Index(set->faces[face].ft, cp), 0};
    }
    const StyledFace styled = set->styles[style];
    if (FT_UInt glyph = FT_Get_Char_Index(set->faces[styled.face].ft, cp))
        return Resolved{0, styled.face, glyph, styled.synth};
    if (styled.face != 0)
        if (FT_UInt glyph = FT_Get_Char_Index(set->faces[0].ft, cp)) return Resolved{0, 0, glyph, style_synth(style)};
    const FallbackKind kind = presentation == PRESENT_TEXT ? FALLBACK_NO_COLOR : FALLBACK_ANY;
    const int32_t face = fallback_face(set, cp, kind, no_memory);
    if (face >= 0) return Resolved{0, face, FT_Get_Char_Index(set->faces[face].ft, cp), style_synth(style)};
    return Resolved{0, styled.face, 0, styled.synth};  // the primary's glyph 0: its box for what no font has
}

}  // namespace

void resolve(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, Resolved *out)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t(presentation & 3) << 34 | uint64_t(style & 3) << 32 | cp;
    if (const Resolved *hit = table_find(set->resolved, key)) {
        *out = *hit;
        return;
    }
    bool no_memory = false;
    *out = resolve_uncached(set, cp, presentation, style & 3, &no_memory);
    if (no_memory) return;  // used this once, looked up again next time
    Resolved *entry = table_add(&set->resolved, key);
    if (entry == nullptr) return;
    *entry = *out;
    entry->key = key;
}

StyledFace cluster_face(FontSet *set, const uint32_t *cps, size_t count, Presentation presentation, uint8_t style)
{
    const FallbackKind kind = presentation == PRESENT_TEXT ? FALLBACK_NO_COLOR : FALLBACK_ANY;
    if (presentation == PRESENT_EMOJI && set->system_fallback) {
        const int32_t face = system_fallback(set, cps, count, FALLBACK_EMOJI);
        if (face >= 0) return StyledFace{face, 0};
    }
    const StyledFace styled = set->styles[style & 3];
    if (has_glyphs(*set, styled.face, cps, count)) return styled;
    if (styled.face != 0 && has_glyphs(*set, 0, cps, count)) return StyledFace{0, style_synth(style & 3)};
    int32_t face = caller_fallback(*set, cps, count, kind);
    if (face < 0 && set->system_fallback) face = system_fallback(set, cps, count, kind);
    return StyledFace{face, face >= 0 ? style_synth(style & 3) : uint8_t{0}};
}

}  // namespace cellshot
