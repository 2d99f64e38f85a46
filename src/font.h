// The embedded font and the few font queries the renderer makes.
#pragma once

#include <cstdint>

extern "C" {
// The TrueType file of DejaVu Sans Mono Book 2.37, built into the library.
extern const unsigned char s_font_data[];
extern const uint32_t s_font_data_size;
}

namespace cellshot {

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

// 1 when the font record is usable; 0 after setting the error text. Cheap
// once the font is ready.
int ensure_font_ready();

// Makes the next ensure_font_ready initialise the font record again.
void font_forget();

float font_scale_for_pixel_height(float pixels);
FontVMetrics font_vmetrics();
int font_advance(uint32_t codepoint);  // unscaled advance width
GlyphBox font_glyph_box(uint32_t codepoint, float scale);

// Rasterises the glyph's 8-bit coverage (0 none to 255 full) into out, a
// buffer of the box's width x height bytes with rows of stride bytes. When
// the rasteriser's memory can't be had the box is left all 0 and the result
// is false.
bool font_glyph_bitmap(uint8_t *out, const GlyphBox &box, int stride, float scale,
                       uint32_t codepoint);

}  // namespace cellshot
