// Clusters of more than one code point (a letter and its combining marks,
// ZWJ sequences, flags, keycaps, skin tones): shaped by HarfBuzz as one run
// in one face that has every code point, and drawn over the cluster's cells
// as one glyph; or, when no face has them all, the base drawn as a single
// code point with each combining mark from its own fallback centred over it.
// A cluster whose other code points are only joiners and variation
// selectors is a single code point to draw (its presentation already read).
#include <hb-ft.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw/font_set_state.h"

namespace cellshot {

namespace {

constexpr uint32_t MAX_NEEDED = 32;           // code points a face is asked for; a longer cluster draws its base and first marks
constexpr uint32_t MAX_CLUSTERS = 1u << 16;   // shaped clusters kept before the cache starts again
constexpr int MAX_PROBES = 8;                 // keys tried past a hash collision

// Code points no face needs to have: joiners, selectors and the zero-width
// format characters (which take no cell); shaping leaves them out.
bool is_ignorable(uint32_t cp)
{
    return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool is_mark(uint32_t cp)
{
    const utf8proc_category_t c = utf8proc_category(utf8proc_int32_t(cp));
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

uint64_t cluster_hash(const uint32_t *cps, size_t count, uint32_t tag)
{
    uint64_t h = 0xcbf29ce484222325ull ^ tag;
    for (size_t i = 0; i < count; i++) h = (h ^ cps[i]) * 0x100000001b3ull;
    return h | 1;  // never 0, the free slot's key
}

bool same_cluster(const ShapedCluster &e, const uint32_t *cps, size_t count, uint32_t tag)
{
    return e.tag == tag && e.count == count && memcmp(e.cps, cps, count * sizeof(uint32_t)) == 0;
}

// HarfBuzz's font of a face at the set's size; null when it cannot be had.
hb_font_t *shaping_font(FontSet *set, Face *face)
{
    if (!set_face_size(set, face)) return nullptr;
    if (face->hb == nullptr) {
        hb_font_t *font = hb_ft_font_create_referenced(face->ft);
        if (font == hb_font_get_empty()) return nullptr;
        FT_Int32 flags = FT_IS_SCALABLE(face->ft) ? FT_LOAD_NO_HINTING : FT_LOAD_DEFAULT;
        if (face->color) flags |= FT_LOAD_COLOR;
        hb_ft_font_set_load_flags(font, flags);
        face->hb = font;
        face->hb_size = 0;
    }
    if (face->hb_size != face->size) {
        hb_ft_font_changed(face->hb);
        face->hb_size = face->size;
    }
    return face->hb;
}

// Blends one glyph's bitmap into the composed one at (x, y).
void blend_into(Bitmap *dst, const Bitmap &src, int32_t x, int32_t y)
{
    const int channels = dst->color ? 4 : 1;
    for (int32_t j = 0; j < src.height; j++) {
        const uint8_t *s = src.pixels.get() + size_t(j) * size_t(src.width) * size_t(channels);
        uint8_t *d = dst->pixels.get() + (size_t(y + j) * size_t(dst->width) + size_t(x)) * size_t(channels);
        for (int32_t i = 0; i < src.width; i++) {
            if (!dst->color) {
                d[i] = std::max(d[i], s[i]);
                continue;
            }
            const uint32_t keep = 255u - s[4 * i + 3];  // premultiplied: source over
            for (int c = 0; c < 4; c++) d[4 * i + c] = uint8_t(s[4 * i + c] + (d[4 * i + c] * keep + 127) / 255);
        }
    }
}

struct RunGlyph {
    Placed placed;
    int32_t x, top;  // the ink's left edge from the run's pen origin, its top above the baseline
};

// The shaped run's glyphs drawn into one bitmap, then fitted to the cells as
// one glyph is. Glyphs of the other kind than the first drawn (colour or
// coverage) are left out. False when out of memory.
bool compose_run(FontSet *set, Face *face, uint8_t synth, const hb_glyph_info_t *info,
                 const hb_glyph_position_t *pos, unsigned n, int32_t cells, GlyphImage *out)
{
    *out = GlyphImage{nullptr, 0, 0, 0, 0, false};
    RunGlyph glyphs[MAX_NEEDED];
    n = std::min(n, MAX_NEEDED);
    float pen = 0.0f;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, top = INT32_MIN, bottom = INT32_MAX;
    int kind = -1;  // of the first glyph with ink: 1 colour, 0 coverage
    for (unsigned i = 0; i < n; i++) {
        RunGlyph &g = glyphs[i];
        g.placed = Placed{};
        if (!rasterise(set, face, info[i].codepoint, synth, set->box.cell_w * cells, &g.placed)) return false;
        g.x = static_cast<int32_t>(std::lround(pen + static_cast<float>(pos[i].x_offset) / 64.0f)) + g.placed.left;
        g.top = static_cast<int32_t>(std::lround(static_cast<float>(pos[i].y_offset) / 64.0f)) + g.placed.top;
        pen += static_cast<float>(pos[i].x_advance) / 64.0f;
        const Bitmap &b = g.placed.bitmap;
        if (!b.pixels) continue;
        if (kind < 0) kind = b.color ? 1 : 0;
        if ((b.color ? 1 : 0) != kind) {
            g.placed.bitmap.pixels.reset();
            continue;
        }
        x0 = std::min(x0, g.x), x1 = std::max(x1, g.x + b.width);
        top = std::max(top, g.top), bottom = std::min(bottom, g.top - b.height);
    }
    if (kind < 0) return true;  // no ink at all
    // A hostile font's offsets may place ink anywhere: beyond a few cells it is off the picture.
    const int32_t limit = 8 * std::max(set->box.cell_w * cells, set->box.line_h);
    if (x1 - x0 > limit || top - bottom > limit) return true;
    Placed run{};
    run.bitmap.color = kind == 1;
    run.bitmap.width = x1 - x0;
    run.bitmap.height = top - bottom;
    const size_t channels = run.bitmap.color ? 4 : 1;
    run.bitmap.pixels.reset(static_cast<uint8_t *>(
        mem_calloc(size_t(run.bitmap.width) * size_t(run.bitmap.height), channels)));
    if (!run.bitmap.pixels) return false;
    for (unsigned i = 0; i < n; i++)
        if (glyphs[i].placed.bitmap.pixels) blend_into(&run.bitmap, glyphs[i].placed.bitmap, glyphs[i].x - x0, top - glyphs[i].top);
    run.advance = pen;
    run.left = x0;
    run.top = top;
    run.scalable = FT_IS_SCALABLE(face->ft);
    return place_glyph(&run, false, cells, set->box, out);
}

// The font set's one shaping buffer, made on first use, holding `cps`;
// null when out of memory.
hb_buffer_t *shaping_buffer(FontSet *set, const uint32_t *cps, size_t count)
{
    if (set->shaping == nullptr) {
        set->shaping = hb_buffer_create();
        if (!hb_buffer_allocation_successful(set->shaping)) {
            hb_buffer_destroy(set->shaping);
            set->shaping = nullptr;
            return nullptr;
        }
    }
    hb_buffer_reset(set->shaping);
    hb_buffer_add_utf32(set->shaping, cps, int(count), 0, int(count));
    return set->shaping;
}

// Shapes the cluster in the entry's face, storing one glyph or the composed
// run; false when out of memory.
bool shape_into(FontSet *set, const uint32_t *cps, size_t count, int32_t cells, ShapedCluster *e)
{
    Face *face = &set->faces[e->face];
    hb_font_t *font = shaping_font(set, face);
    if (font == nullptr) return true;  // drawn as nothing
    hb_buffer_t *buffer = shaping_buffer(set, cps, count);
    if (buffer == nullptr) return false;
    hb_buffer_guess_segment_properties(buffer);
    hb_buffer_set_flags(buffer, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
    hb_shape(font, buffer, nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer)) return false;
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
    if (n == 1 && pos[0].x_offset == 0 && pos[0].y_offset == 0) {
        e->one_glyph = true;
        e->glyph = info[0].codepoint;
        return true;
    }
    return compose_run(set, face, e->synth, info, pos, n, cells, &e->composed);
}

// The entry of the cluster, shaped on first use; null when out of memory.
const ShapedCluster *shaped(FontSet *set, const uint32_t *cps, size_t count, const uint32_t *needed,
                            size_t needed_count, Presentation presentation, uint8_t style, int32_t cells)
{
    const uint32_t tag = uint32_t(style & 3) | uint32_t(presentation & 3) << 2 | uint32_t(cells) << 4 |
                         uint32_t(set->box_id) << 8;
    uint64_t key = cluster_hash(cps, count, tag);
    for (int probe = 0; probe < MAX_PROBES; probe++, key = (key + 2) | 1) {
        const ShapedCluster *hit = table_find(set->clusters, key);
        if (hit == nullptr) break;
        if (same_cluster(*hit, cps, count, tag)) return hit;
    }
    if (table_find(set->clusters, key) != nullptr) return nullptr;  // past every probe: drawn as its base
    if (set->clusters.used >= MAX_CLUSTERS) forget_clusters(set);
    MallocPtr<uint32_t> copy(static_cast<uint32_t *>(mem_alloc(count * sizeof(uint32_t))));
    if (!copy) return nullptr;
    memcpy(copy.get(), cps, count * sizeof(uint32_t));
    ShapedCluster e{};
    e.cps = copy.get();
    e.count = uint32_t(count);
    e.tag = tag;
    const StyledFace face = cluster_face(set, needed, needed_count, presentation, style);
    e.face = face.face;
    e.synth = face.synth;
    if (e.face >= 0 && !shape_into(set, cps, count, cells, &e)) {
        mem_free(const_cast<uint8_t *>(e.composed.pixels));
        return nullptr;
    }
    ShapedCluster *entry = table_add(&set->clusters, key);
    if (entry == nullptr) {
        mem_free(const_cast<uint8_t *>(e.composed.pixels));
        return nullptr;
    }
    e.key = key;
    *entry = e;
    copy.release();
    return entry;
}

// The base and its marks, each from the face resolve finds for it, the
// marks centred over the base's cells.
bool base_and_marks(FontSet *set, const uint32_t *needed, size_t count, Presentation presentation, uint8_t style,
                    int32_t cells, ClusterGlyphs *out)
{
    if (!font_set_glyph(set, needed[0], presentation, style, cells, &out->piece[0])) return false;
    out->count = 1;
    const int32_t box_w = set->box.cell_w * cells;
    for (size_t i = 1; i < count && out->count < MAX_CLUSTER_PIECES; i++) {
        if (!is_mark(needed[i])) continue;
        GlyphImage mark;
        if (!font_set_glyph(set, needed[i], PRESENT_TEXT, style, cells, &mark)) return false;
        if (mark.pixels == nullptr) continue;
        mark.left = (box_w - mark.width) / 2;
        out->piece[out->count++] = mark;
    }
    return true;
}

}  // namespace

void forget_clusters(FontSet *set)
{
    for (uint32_t i = 0; set->runs.slots != nullptr && i <= set->runs.mask; i++) {
        mem_free(set->runs.slots[i].cps);
        mem_free(set->runs.slots[i].glyphs);
    }
    table_clear(&set->runs);
    for (uint32_t i = 0; set->clusters.slots != nullptr && i <= set->clusters.mask; i++) {
        mem_free(set->clusters.slots[i].cps);
        mem_free(const_cast<uint8_t *>(set->clusters.slots[i].composed.pixels));
    }
    table_clear(&set->clusters);
}

bool font_set_cluster(FontSet *set, const uint32_t *cps, size_t count, uint8_t style, int32_t cells,
                      ClusterGlyphs *out)
{
    out->count = 0;
    if (count == 0 || set->box.cell_w <= 0) return true;
    cells = std::clamp(cells, 1, 2);
    const Presentation presentation = cluster_presentation(cps, count);
    uint32_t needed[MAX_NEEDED];
    size_t needed_count = 0;
    for (size_t i = 0; i < count && needed_count < MAX_NEEDED; i++)
        if (!is_ignorable(cps[i]) && cps[i] <= 0x10FFFF) needed[needed_count++] = cps[i];
    if (needed_count == 0) return true;
    if (needed_count == 1 || count > MAX_NEEDED) {
        if (needed_count > 1) return base_and_marks(set, needed, needed_count, presentation, style, cells, out);
        out->count = 1;
        return font_set_glyph(set, needed[0], presentation, style, cells, &out->piece[0]);
    }
    const ShapedCluster *e = shaped(set, cps, count, needed, needed_count, presentation, style, cells);
    if (e == nullptr || e->face < 0) return base_and_marks(set, needed, needed_count, presentation, style, cells, out);
    out->count = 1;
    if (!e->one_glyph) {
        out->piece[0] = e->composed;
        return true;
    }
    return cached_glyph(set, e->face, e->glyph, e->synth, cells, &out->piece[0]);
}

namespace {

constexpr uint32_t MAX_RUNS = 1u << 14;  // shaped runs kept before the cache starts again

// Shapes a run in the style's face into the entry; false when out of
// memory (the entry then says nothing changed).
bool shape_run(FontSet *set, Face *face, const uint32_t *cps, size_t count, ShapedRun *e)
{
    hb_font_t *font = shaping_font(set, face);
    if (font == nullptr) return true;
    hb_buffer_t *buffer = shaping_buffer(set, cps, count);
    if (buffer == nullptr) return false;
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, HB_SCRIPT_LATIN);
    hb_buffer_set_language(buffer, hb_language_from_string("en", 2));
    hb_shape(font, buffer, nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer)) return false;
    unsigned n = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
    bool changed = n != count;
    for (unsigned i = 0; i < n && !changed; i++)
        changed = info[i].cluster != i || info[i].codepoint != FT_Get_Char_Index(face->ft, cps[i]) ||
                  pos[i].x_offset != 0 || pos[i].y_offset != 0;
    if (!changed) return true;
    n = std::min<unsigned>(n, MAX_LIGATURE_RUN);
    e->glyphs = static_cast<LigaturePart *>(mem_alloc(sizeof(LigaturePart) * n));
    if (e->glyphs == nullptr) return false;
    for (unsigned i = 0; i < n; i++)
        e->glyphs[i] = LigaturePart{info[i].codepoint, int32_t(std::min<uint32_t>(info[i].cluster, uint32_t(count - 1))),
                                static_cast<int32_t>(std::lround(static_cast<float>(pos[i].x_offset) / 64.0f)),
                                static_cast<int32_t>(std::lround(static_cast<float>(pos[i].y_offset) / 64.0f))};
    e->glyph_count = n;
    return true;
}

// The run's entry, shaped on first use; null when out of memory.
const ShapedRun *shaped_run(FontSet *set, Face *face, const uint32_t *cps, size_t count, uint8_t style)
{
    const uint32_t tag = uint32_t(style & 3) | uint32_t(set->box_id) << 8 | 1u << 31;
    uint64_t key = cluster_hash(cps, count, tag);
    for (int probe = 0; probe < MAX_PROBES; probe++, key = (key + 2) | 1) {
        const ShapedRun *hit = table_find(set->runs, key);
        if (hit == nullptr) break;
        if (hit->tag == tag && hit->count == count && memcmp(hit->cps, cps, count * sizeof(uint32_t)) == 0) return hit;
    }
    if (table_find(set->runs, key) != nullptr) return nullptr;
    if (set->runs.used >= MAX_RUNS) forget_clusters(set);
    MallocPtr<uint32_t> copy(static_cast<uint32_t *>(mem_alloc(count * sizeof(uint32_t))));
    if (!copy) return nullptr;
    memcpy(copy.get(), cps, count * sizeof(uint32_t));
    ShapedRun e{};
    e.cps = copy.get();
    e.count = uint32_t(count);
    e.tag = tag;
    if (!shape_run(set, face, cps, count, &e)) {
        mem_free(e.glyphs);
        return nullptr;
    }
    ShapedRun *entry = table_add(&set->runs, key);
    if (entry == nullptr) {
        mem_free(e.glyphs);
        return nullptr;
    }
    e.key = key;
    *entry = e;
    copy.release();
    return entry;
}

}  // namespace

bool font_set_ligatures(FontSet *set, const uint32_t *cps, size_t count, uint8_t style, LigatureRun *out)
{
    out->count = 0;
    if (count < 2 || count > MAX_LIGATURE_RUN || set->box.cell_w <= 0) return false;
    const StyledFace styled = set->styles[style & 3];
    Face *face = &set->faces[styled.face];
    for (size_t i = 0; i < count; i++)
        if (FT_Get_Char_Index(face->ft, cps[i]) == 0) return false;
    const ShapedRun *run = shaped_run(set, face, cps, count, style);
    if (run == nullptr || run->glyphs == nullptr) return false;
    for (uint32_t i = 0; i < run->glyph_count; i++) {
        const LigaturePart &r = run->glyphs[i];
        LigatureGlyph &g = out->glyph[out->count];
        g.cell = r.cell;
        if (!cached_glyph(set, styled.face, r.glyph, styled.synth, 1, &g.image, true)) return false;
        if (g.image.pixels == nullptr) continue;
        g.image.left += r.dx;
        g.image.top -= r.dy;
        out->count++;
    }
    return true;
}

}  // namespace cellshot
