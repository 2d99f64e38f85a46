// The font set's entry points; its faces are built in font_faces.cpp, found
// for a code point in font_fallback.cpp and fitted in glyph_fit.cpp.
#include "draw/fontset.h"

#include <algorithm>
#include <cmath>

#include "draw/font_set_state.h"

namespace cellshot {

// Chooses between the two ways a list arrives: one already parsed in source.fonts wins over the
// text, which is parsed here for this set alone. Absent or empty text reaches build_set as a null
// list.
FontSet *font_set_new(const FontSetSource &source, ErrorText *error)
{
    if (source.fonts != nullptr || source.list == nullptr || source.list[0] == '\0')
        return build_set(source.fonts, source, false, error);
    // With a primary in memory, "a.ttf, b.ttf" gives two fallbacks; without one, a.ttf is the
    // primary.
    const FontListRef list = font_list_parse(source.list, source.primary_data == nullptr, error);
    if (!list) return nullptr;
    return build_set(list.get(), source, false, error);
}

void font_set_free(FontSet *set)
{
    if (set == nullptr) return;
    // The destructor is run by hand because the memory goes back through mem_free, not delete.
    set->~FontSet();
    mem_free(set);
}

const char *font_set_notes(const FontSet &set) { return set.notes.text; }

FontSetMetrics font_set_metrics(const FontSet &set) { return set.metrics; }

const char *font_set_family(const FontSet &set)
{
    const char *name = set.faces[0].ft->family_name;
    return name != nullptr ? name : "";
}

namespace {

// Floats are compared exactly: a scale off by one bit counts as another box, which costs an index
// but never mixes glyph sizes.
bool same_box(const GlyphCellBox &a, const GlyphCellBox &b)
{
    return a.font_px == b.font_px && a.scale == b.scale && a.cell_w == b.cell_w && a.line_h == b.line_h &&
           a.baseline == b.baseline;
}

}  // namespace

void font_set_layout(FontSet *set, const GlyphCellBox &box)
{
    int id = 0;
    while (id < set->box_count && !same_box(set->boxes[id], box)) id++;
    // Reached only when all 256 indexes are taken and none matches. The append below stores the
    // box at index 0 only if box_count is 0 again by then.
    if (id == MAX_BOXES) {
        forget_glyphs(set);
        id = 0;
    }
    if (id == set->box_count) set->boxes[set->box_count++] = box;
    set->box_id = id;
    set->box = box;
    // Scale is pixels per font unit, so 0.01 with 2048 units per em gives 20.48 pixels per em.
    set->ppem = box.scale * static_cast<float>(set->faces[0].ft->units_per_EM);
}

GlyphCellBox font_set_box(const FontSet &set) { return set.box; }

GlyphCellBox font_set_title_box(const FontSet &set, float px, int32_t line_h, int32_t baseline)
{
    const FontVMetrics &m = set.metrics.vmetrics;
    // Descent is negative below the baseline: 1900 and -500 span 2400 units, so 24 px gives 0.01,
    // and an advance of 1233 gives 12.33, a 13 pixel cell.
    const float scale = px / static_cast<float>(m.ascent - m.descent);
    const auto cell_w = static_cast<int32_t>(std::ceil(static_cast<float>(set.metrics.advance_m) * scale));
    return GlyphCellBox{static_cast<int32_t>(std::lround(px)), scale, std::max(cell_w, 1), line_h, baseline};
}

float font_set_advance(const FontSet &set, const GlyphCellBox &box)
{
    return static_cast<float>(set.metrics.advance_m) * box.scale;
}

bool font_set_glyph(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, int32_t cells,
                    GlyphImage *out)
{
    *out = GlyphImage{nullptr, 0, 0, 0, 0, false};
    // A box not yet laid out has cell_w 0; this too counts as nothing to draw, not as a failure.
    if (cp > 0x10FFFF || set->box.cell_w <= 0) return true;
    Resolved r;
    resolve(set, cp, presentation, style, &r);
    return cached_glyph(set, r.face, r.glyph, r.synth, std::clamp(cells, 1, 2), out);
}

uint64_t font_set_fallback_lookups(const FontSet &set) { return set.lookups; }

bool font_set_glyph_source(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, GlyphSource *out)
{
    // A value above 0x10FFFF skips the lookup and reports face 0 with no synthesis.
    Resolved r{0, 0, 0, 0};
    if (cp <= 0x10FFFF) resolve(set, cp, presentation, style, &r);
    *out = GlyphSource{r.face, (r.synth & SYNTH_BOLD) != 0, (r.synth & SYNTH_OBLIQUE) != 0, set->faces[r.face].color};
    return true;
}

FaceFont font_set_face_font(const FontSet &set, int32_t face)
{
    const Face &f = set.faces[face];
    const FT_Face ft = f.ft;
    // These are the font's own flags; synthesised styles are reported by font_set_glyph_source.
    const bool bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0, italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // A face opened from memory reads a memory stream over the caller's bytes.
    if (f.path == nullptr)
        return FaceFont{nullptr, ft->stream->base, size_t(ft->stream->size), f.index, bold, italic, f.primary};
    return FaceFont{f.path, nullptr, 0, f.index, bold, italic, f.primary};
}

// The mask keeps the index within the four styles; 3 is bold italic.
int32_t font_set_style_face(const FontSet &set, uint8_t style) { return set.styles[style & 3].face; }

}  // namespace cellshot
