#include "font.h"

#include <csetjmp>
#include <cstddef>
#include <cstring>

#include "entry.h"
#include "memory.h"

namespace cellshot {
namespace {

void *raster_alloc(size_t size);
void raster_free(void *ptr);

}  // namespace
}  // namespace cellshot

// stb_truetype lives here and only here, private to this file.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(size, user) ((void)(user), cellshot::raster_alloc(size))
#define STBTT_free(ptr, user) ((void)(user), cellshot::raster_free(ptr))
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

// stb_truetype checks its allocations but one: the scanline of a glyph more
// than 64 pixels wide, which it writes through unchecked. So while a glyph is
// rasterised every block it takes is linked into s_raster_blocks, and a
// failed allocation jumps back out of the rasteriser; the blocks still listed
// are then released and the glyph is left blank, like any glyph whose memory
// can't be had.
struct alignas(std::max_align_t) RasterBlock {
    RasterBlock *prev;
    RasterBlock *next;
};

RasterBlock s_raster_blocks{&s_raster_blocks, &s_raster_blocks};  // the list's anchor
jmp_buf s_raster_failed;
bool s_rasterising = false;  // s_raster_failed is armed

void *raster_alloc(size_t size)
{
    RasterBlock *block = nullptr;
    if (size <= SIZE_MAX - sizeof(RasterBlock))
        block = static_cast<RasterBlock *>(mem_alloc(sizeof(RasterBlock) + size));
    if (block == nullptr) {
        if (s_rasterising) longjmp(s_raster_failed, 1);
        return nullptr;
    }
    block->prev = &s_raster_blocks;
    block->next = s_raster_blocks.next;
    s_raster_blocks.next->prev = block;
    s_raster_blocks.next = block;
    return block + 1;
}

void raster_free(void *ptr)
{
    if (ptr == nullptr) return;
    RasterBlock *block = static_cast<RasterBlock *>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    mem_free(block);
}

void release_raster_blocks()
{
    while (s_raster_blocks.next != &s_raster_blocks) raster_free(s_raster_blocks.next + 1);
}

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

bool font_glyph_bitmap(uint8_t *out, const GlyphBox &box, int stride, float scale,
                       uint32_t codepoint)
{
    const int width = box.x1 - box.x0, height = box.y1 - box.y0;
    s_rasterising = true;
    if (setjmp(s_raster_failed) != 0) {  // out of memory halfway: no glyph rather than part of one
        s_rasterising = false;
        release_raster_blocks();
        for (int y = 0; y < height; y++) memset(out + size_t(y) * size_t(stride), 0, size_t(width));
        return false;
    }
    stbtt_MakeCodepointBitmap(&s_font, out, width, height, stride, scale, scale,
                              static_cast<int>(codepoint));
    s_rasterising = false;
    return true;
}

}  // namespace cellshot
