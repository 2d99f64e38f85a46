// A glyph fitted to its cells: loaded unhinted at the primary's size,
// synthesised bold or oblique when its face lacks the style, rasterised,
// scaled down to fit, centred and kept within the row; cached per face,
// glyph, synthesis, cells and cell box.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/memory.h"
#include "draw/canvas.h"
#include "draw/font_set_state.h"

namespace cellshot {

namespace {

constexpr float MAX_RENDER_CELLS = 4.0f;   // an outline past this many boxes is shrunk before rasterising
constexpr int32_t MAX_OVERHANG_CELLS = 4;  // how far a glyph's ink may be placed from its cells

// The strike of a bitmap face nearest above the size, else its largest.
int best_strike(FT_Face face, FT_F26Dot6 want)
{
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; i++) {
        const FT_Pos have = face->available_sizes[i].y_ppem, prior = face->available_sizes[best].y_ppem;
        const bool fits = have >= want, prior_fits = prior >= want;
        if ((fits && (!prior_fits || have < prior)) || (!fits && !prior_fits && have > prior)) best = i;
    }
    return best;
}

}  // namespace

bool set_face_size(FontSet *set, Face *face)
{
    const auto want = std::max<FT_F26Dot6>(64, static_cast<FT_F26Dot6>(std::lround(set->ppem * 64.0f)));
    if (face->size == want) return true;
    const FT_Error error = FT_IS_SCALABLE(face->ft) ? FT_Set_Char_Size(face->ft, 0, want, 72, 72)
                                                    : FT_Select_Size(face->ft, best_strike(face->ft, want));
    if (error != 0) return false;
    face->size = want;
    return true;
}

namespace {

bool copy_bitmap(const FT_Bitmap &bm, Bitmap *out)
{
    if (bm.width == 0 || bm.rows == 0) return true;
    const bool color = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
    if (!color && bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return true;
    const size_t bpp = color ? 4 : 1;
    const size_t w = bm.width, h = bm.rows;
    out->pixels.reset(static_cast<uint8_t *>(mem_alloc(w * h * bpp)));
    if (!out->pixels) return false;
    const int grays = bm.num_grays > 1 ? bm.num_grays : 256;
    for (size_t y = 0; y < h; y++) {
        // A negative pitch stores the rows bottom-up.
        const uint8_t *row = bm.pitch >= 0 ? bm.buffer + y * size_t(bm.pitch)
                                           : bm.buffer + (h - 1 - y) * size_t(-bm.pitch);
        uint8_t *dst = out->pixels.get() + y * w * bpp;
        if (color) memcpy(dst, row, w * 4);
        else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
            for (size_t x = 0; x < w; x++) dst[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        else if (grays == 256) memcpy(dst, row, w);
        else
            for (size_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(std::min(255, row[x] * 255 / (grays - 1)));
    }
    out->width = int32_t(w);
    out->height = int32_t(h);
    out->color = color;
    return true;
}

// Shrinks an outline far larger than its box before it is rasterised, so a
// hostile font's huge glyph costs what a normal one does; the advance with it.
void limit_outline(FT_GlyphSlot slot, int32_t box_w, int32_t box_h, float *advance)
{
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    const float w = static_cast<float>(cbox.xMax - cbox.xMin) / 64.0f;
    const float h = static_cast<float>(cbox.yMax - cbox.yMin) / 64.0f;
    const float s = std::min(w > 0 ? MAX_RENDER_CELLS * box_w / w : 1.0f, h > 0 ? MAX_RENDER_CELLS * box_h / h : 1.0f);
    if (!(s < 1.0f)) return;
    const auto fixed = static_cast<FT_Fixed>(s * 65536.0f);
    FT_Matrix m{fixed, 0, 0, fixed};
    FT_Outline_Transform(&slot->outline, &m);
    *advance *= s;
}

}  // namespace

bool rasterise(FontSet *set, Face *face, uint32_t glyph, uint8_t synth, int32_t box_w, Placed *out)
{
    const bool scalable = FT_IS_SCALABLE(face->ft);
    FT_Int32 flags = scalable ? FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
    if (face->color) flags |= FT_LOAD_COLOR;
    FT_GlyphSlot slot = face->ft->glyph;
    bool sized = true;
    const FT_Error error = ft_with_reserve(set, [&]() -> FT_Error {
        if (!(sized = set_face_size(set, face))) return 0;
        const FT_Error loaded = FT_Load_Glyph(face->ft, glyph, flags);
        if (loaded != 0) return loaded;
        out->advance = static_cast<float>(slot->advance.x) / 64.0f;
        out->scalable = scalable;
        if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
            limit_outline(slot, box_w, set->box.line_h, &out->advance);
            if (synth & SYNTH_OBLIQUE) FT_GlyphSlot_Oblique(slot);
        }
        if ((synth & SYNTH_BOLD) &&
            !(slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA))
            FT_GlyphSlot_Embolden(slot);
        return slot->format != FT_GLYPH_FORMAT_BITMAP ? FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) : 0;
    });
    if (error == FT_Err_Out_Of_Memory) return false;
    if (error != 0 || !sized) return true;
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    return copy_bitmap(slot->bitmap, &out->bitmap);
}

namespace {

// Where a rasterised glyph goes in its box of cells, and at what scale: the
// fitting rules of font_set_glyph.
struct Fit {
    float scale;
    int32_t width, height;  // after scaling
};

// overhang: the glyph is the primary family's italic, whose slant may reach
// past its cell as the font draws it; every other glyph's ink stays inside.
Fit fit_glyph(const Placed &g, bool overhang, int32_t box_w, int32_t box_h)
{
    const float w = static_cast<float>(g.bitmap.width), h = static_cast<float>(g.bitmap.height);
    float s;
    if (g.bitmap.color && !g.scalable) {
        s = std::min(box_w / w, box_h / h);  // a colour strike fills its box, up or down
    } else {
        const float measure = overhang ? g.advance : std::max(g.advance, w);
        s = std::min({1.0f, measure > 0 ? box_w / measure : 1.0f, box_h / h});
    }
    Fit fit{s, g.bitmap.width, g.bitmap.height};
    if (s != 1.0f) {
        fit.width = std::clamp(static_cast<int32_t>(w * s), 1, overhang ? INT32_MAX : box_w);
        fit.height = std::clamp(static_cast<int32_t>(h * s), 1, box_h);
    }
    return fit;
}

}  // namespace

bool place_glyph(Placed *g, bool overhang, int32_t cells, const GlyphCellBox &box, GlyphImage *out)
{
    *out = GlyphImage{nullptr, 0, 0, 0, 0, g->bitmap.color};
    if (!g->bitmap.pixels) return true;
    const int32_t box_w = box.cell_w * cells, box_h = box.line_h;
    const Fit fit = fit_glyph(*g, overhang, box_w, box_h);
    MallocPtr<uint8_t> pixels = std::move(g->bitmap.pixels);
    if (fit.width != g->bitmap.width || fit.height != g->bitmap.height) {
        const int channels = g->bitmap.color ? 4 : 1;
        MallocPtr<uint8_t> scaled(
            static_cast<uint8_t *>(mem_alloc(size_t(fit.width) * size_t(fit.height) * size_t(channels))));
        if (!scaled || !scale_area(pixels.get(), g->bitmap.width, g->bitmap.height, channels, scaled.get(),
                                   fit.width, fit.height))
            return false;
        pixels = std::move(scaled);
    }
    int32_t left, top;
    if (g->bitmap.color && !g->scalable) {
        left = (box_w - fit.width) / 2;
        top = (box_h - fit.height) / 2;
    } else {
        // In float, and bounded before it becomes an integer: a hostile
        // font's offsets may be anything. Far off is off the canvas anyway.
        const float pen = std::floor((static_cast<float>(box_w) - g->advance * fit.scale) / 2.0f);
        const float x = pen + std::round(static_cast<float>(g->left) * fit.scale);
        const float y = static_cast<float>(box.baseline) - std::round(static_cast<float>(g->top) * fit.scale);
        const auto bound = [](float v, int32_t span) {
            const float limit = static_cast<float>(MAX_OVERHANG_CELLS * span);
            return static_cast<int32_t>(std::clamp(v, -limit, limit));
        };
        left = bound(x, box_w);
        top = bound(y, box_h);
        if (!overhang && fit.width <= box_w) left = std::clamp(left, 0, box_w - fit.width);
        if (fit.height <= box_h) top = std::clamp(top, 0, box_h - fit.height);
    }
    *out = GlyphImage{pixels.release(), fit.width, fit.height, left, top, g->bitmap.color};
    return true;
}


bool cached_glyph(FontSet *set, int32_t face, uint32_t glyph, uint8_t synth, int32_t cells, GlyphImage *out,
                  bool natural)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t{natural} << 46 | uint64_t(cells & 3) << 44 | uint64_t(synth & 3) << 42 |
                         uint64_t(set->box_id & 0xFF) << 34 | uint64_t(face & 0xFFF) << 22 | (glyph & 0x3FFFFF);
    if (const CachedGlyph *hit = table_find(set->glyphs, key)) {
        *out = hit->image;
        return true;
    }
    Placed placed{};
    Face *f = &set->faces[face];
    if (!rasterise(set, f, glyph, synth, set->box.cell_w * cells, &placed)) return false;
    GlyphImage image;
    const bool overhang = natural || (f->primary && (f->italic || (synth & SYNTH_OBLIQUE)));
    if (!place_glyph(&placed, overhang, cells, set->box, &image)) return false;
    CachedGlyph *entry = table_add(&set->glyphs, key);
    if (entry == nullptr) {
        mem_free(const_cast<uint8_t *>(image.pixels));
        return false;
    }
    entry->image = image;
    *out = image;
    return true;
}

void forget_glyphs(FontSet *set)
{
    forget_clusters(set);
    for (uint32_t i = 0; set->glyphs.slots != nullptr && i <= set->glyphs.mask; i++)
        mem_free(const_cast<uint8_t *>(set->glyphs.slots[i].image.pixels));
    table_clear(&set->glyphs);
    set->box_count = 0;
}

}  // namespace cellshot
