#include "draw/embedded_font.h"

#include <algorithm>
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

// The rasteriser's memory comes first from a scratch area of the call's
// own, taken in turn and never given back (a glyph of a terminal's size
// needs a few KB, stb's edge heap a chunk of 32 KB at most), then from the
// heap, when a large glyph needs more.
constexpr size_t RASTER_SCRATCH_BYTES = 48 * 1024;

struct RasterState {
    RasterBlock blocks;  // the list's anchor: the blocks from the heap
    jmp_buf failed;
    size_t scratch_used = 0;
    bool took_heap = false;
    alignas(std::max_align_t) unsigned char scratch[RASTER_SCRATCH_BYTES];
};

bool in_scratch(const RasterState &state, const void *ptr)
{
    const auto *p = static_cast<const unsigned char *>(ptr);
    return p >= state.scratch && p < state.scratch + RASTER_SCRATCH_BYTES;
}

void *raster_alloc(size_t size, void *user)
{
    auto *state = static_cast<RasterState *>(user);
    if (state == nullptr) return nullptr;  // only rasterising allocates, always with a state
    constexpr size_t ALIGN = alignof(std::max_align_t);
    if (size <= RASTER_SCRATCH_BYTES - state->scratch_used) {
        void *ptr = state->scratch + state->scratch_used;
        state->scratch_used += std::min(RASTER_SCRATCH_BYTES - state->scratch_used, (size + ALIGN - 1) & ~(ALIGN - 1));
        return ptr;
    }
    RasterBlock *block = nullptr;
    if (size <= SIZE_MAX - sizeof(RasterBlock))
        block = static_cast<RasterBlock *>(mem_alloc(sizeof(RasterBlock) + size));
    if (block == nullptr) longjmp(state->failed, 1);
    state->took_heap = true;
    block->prev = &state->blocks;
    block->next = state->blocks.next;
    state->blocks.next->prev = block;
    state->blocks.next = block;
    return block + 1;
}

void raster_free(void *ptr, void *user)
{
    if (ptr == nullptr || in_scratch(*static_cast<RasterState *>(user), ptr)) return;
    RasterBlock *block = static_cast<RasterBlock *>(ptr) - 1;
    block->prev->next = block->next;
    block->next->prev = block->prev;
    mem_free(block);
}

// The glyphs the embedded font has rasterised, kept for the process so that
// a later call copies a glyph's coverage rather than rasterising it again:
// a screen has a few dozen distinct characters, and rasterising them was a
// twentieth of a render. A fixed area and table, no allocation, filled until
// either is full and then left as it is; read and added to under one lock,
// by any number of threads. Only a glyph whose rasterising took no memory
// from the heap is kept, so that a call asks for the same allocations
// whether it finds its glyphs here or not.
constexpr size_t STORE_BYTES = 1024 * 1024;
constexpr uint32_t STORE_SLOTS = 4096;  // kept at most half full

struct StoredGlyph {
    uint64_t key;  // the scale's bits and the code point; 0: a free slot
    uint32_t at;   // its coverage in the area, width x height bytes
    uint32_t width, height;
};

struct GlyphStore {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    StoredGlyph slots[STORE_SLOTS];
    uint32_t used = 0;
    size_t filled = 0;
    alignas(64) uint8_t bytes[STORE_BYTES];
};

GlyphStore s_store;

uint64_t store_key(float scale, uint32_t codepoint)
{
    uint32_t bits;
    memcpy(&bits, &scale, sizeof bits);
    return uint64_t{bits} << 32 | codepoint;
}

// The slot of the key, or the free slot where it would go.
StoredGlyph *store_slot(uint64_t key)
{
    uint32_t i = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (STORE_SLOTS - 1);
    while (s_store.slots[i].key != 0 && s_store.slots[i].key != key) i = (i + 1) & (STORE_SLOTS - 1);
    return &s_store.slots[i];
}

// Copies the stored coverage of the key into out; false when none is kept.
bool store_copy_out(uint64_t key, uint8_t *out, int width, int height, int stride)
{
    pthread_mutex_lock(&s_store.lock);
    const StoredGlyph *glyph = store_slot(key);
    const bool found = glyph->key == key && glyph->width == uint32_t(width) && glyph->height == uint32_t(height);
    for (int y = 0; found && y < height; y++)
        memcpy(out + size_t(y) * size_t(stride), s_store.bytes + glyph->at + size_t(y) * size_t(width), size_t(width));
    pthread_mutex_unlock(&s_store.lock);
    return found;
}

// Keeps the coverage in out under the key, while there is room.
void store_keep(uint64_t key, const uint8_t *out, int width, int height, int stride)
{
    const size_t bytes = size_t(width) * size_t(height);
    pthread_mutex_lock(&s_store.lock);
    StoredGlyph *glyph = store_slot(key);
    if (glyph->key == 0 && 2 * (s_store.used + 1) <= STORE_SLOTS && bytes <= STORE_BYTES - s_store.filled) {
        for (int y = 0; y < height; y++)
            memcpy(s_store.bytes + s_store.filled + size_t(y) * size_t(width), out + size_t(y) * size_t(stride),
                   size_t(width));
        *glyph = StoredGlyph{key, uint32_t(s_store.filled), uint32_t(width), uint32_t(height)};
        s_store.filled += bytes;
        s_store.used++;
    }
    pthread_mutex_unlock(&s_store.lock);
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
    const bool storable = &font == &s_embedded && width > 0 && height > 0;
    const uint64_t key = store_key(scale, codepoint);
    if (storable && store_copy_out(key, out, width, height, stride)) return true;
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
    if (storable && !state.took_heap) store_keep(key, out, width, height, stride);
    return true;
}

}  // namespace cellshot
