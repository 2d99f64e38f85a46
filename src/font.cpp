#include "font.h"

#include "entry.h"
#include "memory.h"

// stb_truetype lives here and only here, private to this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(size, user) ((void)(user), cellshot::mem_alloc(size))
#define STBTT_free(ptr, user) ((void)(user), cellshot::mem_free(ptr))
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cellshot {

namespace {

stbtt_fontinfo s_font;
int s_font_ready = 0;

}  // namespace

int ensure_font_ready()
{
    if (s_font_ready) return 1;
    int offset = stbtt_GetFontOffsetForIndex(s_font_data, 0);
    if (offset < 0) {
        set_err("invalid embedded font offset");
        return 0;
    }
    if (!stbtt_InitFont(&s_font, s_font_data, offset)) {
        set_err("failed to initialize embedded font");
        return 0;
    }
    s_font_ready = 1;
    return 1;
}

void font_forget() { s_font_ready = 0; }

float font_scale_for_pixel_height(float pixels) { return stbtt_ScaleForPixelHeight(&s_font, pixels); }

FontVMetrics font_vmetrics()
{
    FontVMetrics m;
    stbtt_GetFontVMetrics(&s_font, &m.ascent, &m.descent, &m.line_gap);
    return m;
}

int font_advance(uint32_t codepoint)
{
    int advance, left_bearing;
    stbtt_GetCodepointHMetrics(&s_font, static_cast<int>(codepoint), &advance, &left_bearing);
    return advance;
}

GlyphBox font_glyph_box(uint32_t codepoint, float scale)
{
    GlyphBox box;
    stbtt_GetCodepointBitmapBox(&s_font, static_cast<int>(codepoint), scale, scale, &box.x0,
                                &box.y0, &box.x1, &box.y1);
    return box;
}

void font_glyph_bitmap(uint8_t *out, const GlyphBox &box, int stride, float scale,
                       uint32_t codepoint)
{
    stbtt_MakeCodepointBitmap(&s_font, out, box.x1 - box.x0, box.y1 - box.y0, stride, scale, scale,
                              static_cast<int>(codepoint));
}

}  // namespace cellshot
