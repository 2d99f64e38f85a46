// Fonts: the embedded DejaVu Sans Mono, prepared once per process and then
// only read, and the queries the renderer makes of a font.
#pragma once

#include <cstdint>

#include "base/error.h"

extern "C" {
// The TrueType files of DejaVu Sans Mono 2.37, built into the library: Book,
// which the classic rendering draws with through stb_truetype, and its Bold,
// Oblique and Bold Oblique, which only the font set (fontset.h) reads.
extern const unsigned char s_font_data[];
extern const uint32_t s_font_data_size;
extern const unsigned char s_font_bold_data[];
extern const uint32_t s_font_bold_data_size;
extern const unsigned char s_font_oblique_data[];
extern const uint32_t s_font_oblique_data_size;
extern const unsigned char s_font_bold_oblique_data[];
extern const uint32_t s_font_bold_oblique_data_size;
}

namespace cellshot {

struct Font;  // a parsed font file; read-only once made

// Unscaled vertical metrics, in font units.
struct FontVMetrics {
    int ascent;
    int descent;  // negative
    int line_gap;
};

// A glyph's ink box in pixels, relative to the pen position on the baseline,
// y growing downwards: x0, y0 is the top-left corner, x1, y1 is exclusive.
struct GlyphBox {
    int x0, y0, x1, y1;
};

// The embedded font, parsed on the first call of any thread; null after
// setting *error when it cannot be parsed.
const Font *font_embedded(ErrorText *error);

float font_scale_for_pixel_height(const Font &font, float pixels);
int font_units_per_em(const Font &font);
FontVMetrics font_vmetrics(const Font &font);
int font_advance(const Font &font, uint32_t codepoint);  // unscaled advance width
GlyphBox font_glyph_box(const Font &font, uint32_t codepoint, float scale);

// Rasterises the glyph's 8-bit coverage (0 none to 255 full) into out, a
// buffer of the box's width x height bytes with rows of stride bytes; the
// embedded font's glyphs are kept for the process once rasterised, and
// copied from there on later calls. When the rasteriser's memory can't be
// had the box is left all 0 and the result is false. Safe on any number of
// threads at once.
bool font_glyph_bitmap(const Font &font, uint8_t *out, const GlyphBox &box, int stride, float scale,
                       uint32_t codepoint);

}  // namespace cellshot
