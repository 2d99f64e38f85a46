#include "draw/embedded_font.h"

#include <cmath>

#include <pthread.h>

#include <csetjmp>
#include <cstddef>
#include <cstring>

#include "base/memory.h"

namespace cellshot {
namespace {

struct RasterState;
void *raster_alloc(size_t size, void *state);
void raster_free(void *ptr, void *state);

}  // namespace
}  // namespace cellshot

// stb_truetype lives here and only here, private to this file. Its
// allocations carry the font record's userdata, which each rasterisation
// points at a RasterState of its own.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(size, user) cellshot::raster_alloc(size, user)
#define STBTT_free(ptr, user) cellshot::raster_free(ptr, user)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cellshot {

struct Font {
    stbtt_fontinfo info;  // userdata null: parsing and metrics do not allocate
};

namespace {

// stb_truetype checks its allocations but one: the scanline of a glyph more
// than 64 pixels wide, which it writes through unchecked. So while a glyph is
// rasterised every block it takes is linked into the state's list, and a
// failed allocation jumps back out of the rasteriser; the blocks still listed
// are then released and the glyph is left blank, like any glyph whose memory
// can't be had.
struct alignas(std::max_align_t) RasterBlock {
    RasterBlock *prev;
    RasterBlock *next;
};

struct RasterState {
    RasterBlock blocks;  // the list's anchor
    jmp_buf failed;
};

void *raster_alloc(size_t size, void *user)
{
    auto *state = static_cast<RasterState *>(user);
    if (state == nullptr) return nullptr;  // only rasterising allocates, always with a state
    RasterBlock *block = nullptr;
    if (size <= SIZE_MAX - sizeof(RasterBlock))
        block = static_cast<RasterBlock *>(mem_alloc(sizeof(RasterBlock) + size));
    if (block == nullptr) longjmp(state->failed, 1);
    block->prev = &state->blocks;
    block->next = state->blocks.next;
    state->blocks.next->prev = block;
    state->blocks.next = block;
    return block + 1;
}

void raster_free(void *ptr, void *)
{
    if (ptr == nullptr) return;
    RasterBlock *block = static_cast<RasterBlock *>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    mem_free(block);
}

void release_raster_blocks(RasterState *state)
{
    while (state->blocks.next != &state->blocks) raster_free(state->blocks.next + 1, state);
}

// The message of a font that failed to parse, or null.
const char *parse_embedded(Font *font)
{
    const int offset = stbtt_GetFontOffsetForIndex(s_font_data, 0);
    if (offset < 0) return "invalid embedded font offset";
    if (!stbtt_InitFont(&font->info, s_font_data, offset)) return "failed to initialize embedded font";
    return nullptr;
}

// Parsed once, by whichever thread comes first, and only read afterwards.
// pthread_once rather than a function-local static: a C program linking the
// static library has no C++ runtime to guard one.
pthread_once_t s_embedded_once = PTHREAD_ONCE_INIT;
Font s_embedded;
const char *s_embedded_failure = nullptr;

void prepare_embedded() { s_embedded_failure = parse_embedded(&s_embedded); }

}  // namespace

const Font *font_embedded(ErrorText *error)
{
    pthread_once(&s_embedded_once, prepare_embedded);
    if (s_embedded_failure != nullptr) {
        error_set(error, "%s", s_embedded_failure);
        return nullptr;
    }
    return &s_embedded;
}

int font_units_per_em(const Font &font)
{
    return static_cast<int>(std::lround(1.0f / stbtt_ScaleForMappingEmToPixels(&font.info, 1.0f)));
}

float font_scale_for_pixel_height(const Font &font, float pixels)
{
    return stbtt_ScaleForPixelHeight(&font.info, pixels);
}

FontVMetrics font_vmetrics(const Font &font)
{
    FontVMetrics m;
    stbtt_GetFontVMetrics(&font.info, &m.ascent, &m.descent, &m.line_gap);
    return m;
}

int font_advance(const Font &font, uint32_t codepoint)
{
    int advance, left_bearing;
    stbtt_GetCodepointHMetrics(&font.info, static_cast<int>(codepoint), &advance, &left_bearing);
    return advance;
}

GlyphBox font_glyph_box(const Font &font, uint32_t codepoint, float scale)
{
    GlyphBox box;
    stbtt_GetCodepointBitmapBox(&font.info, static_cast<int>(codepoint), scale, scale, &box.x0, &box.y0,
                                &box.x1, &box.y1);
    return box;
}

bool font_glyph_bitmap(const Font &font, uint8_t *out, const GlyphBox &box, int stride, float scale,
                       uint32_t codepoint)
{
    const int width = box.x1 - box.x0, height = box.y1 - box.y0;
    RasterState state;
    state.blocks.prev = state.blocks.next = &state.blocks;
    stbtt_fontinfo info = font.info;  // a copy whose allocations report to this call's state
    info.userdata = &state;
    if (setjmp(state.failed) != 0) {  // out of memory halfway: no glyph rather than part of one
        release_raster_blocks(&state);
        for (int y = 0; y < height; y++) memset(out + size_t(y) * size_t(stride), 0, size_t(width));
        return false;
    }
    stbtt_MakeCodepointBitmap(&info, out, width, height, stride, scale, scale, static_cast<int>(codepoint));
    return true;
}

}  // namespace cellshot
