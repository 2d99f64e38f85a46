#include "encode/apng.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <libdeflate.h>

#include "encode/png.h"

namespace cellshot {

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t SIGNATURE_LEN = sizeof PNG_SIGNATURE;
constexpr size_t IHDR_CHUNK_LEN = 4 + 4 + 13 + 4;  // length, type, data, CRC
constexpr size_t FCTL_LEN = 26;

void put_u32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void put_u16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

uint32_t get_u32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Continues a CRC-32 over the bytes. (libdeflate restarts it when handed
// a null buffer, so nothing is skipped without a call.)
uint32_t crc_more(uint32_t crc, const void *bytes, size_t len) { return len > 0 ? libdeflate_crc32(crc, bytes, len) : crc; }

uint32_t chunk_crc(const char *type, const uint8_t *data, size_t len) { return crc_more(crc_more(0, type, 4), data, len); }

// One chunk: length, type, `prefix` (the fdAT sequence number, or nothing)
// then data, CRC over type and both.
bool append_chunk(Buffer *out, const char *type, const uint8_t *prefix, size_t prefix_len, const uint8_t *data,
                  size_t len)
{
    uint8_t head[8];
    put_u32(head, uint32_t(prefix_len + len));
    memcpy(head + 4, type, 4);
    const uint32_t crc = crc_more(chunk_crc(type, prefix, prefix_len), data, len);
    uint8_t tail[4];
    put_u32(tail, crc);
    return buffer_append(out, head, 8) && buffer_append(out, prefix, prefix_len) && buffer_append(out, data, len) &&
           buffer_append(out, tail, 4);
}

bool append_fctl(ApngWriter *w, const ApngPlacement &p, uint64_t ms)
{
    uint8_t d[FCTL_LEN];
    uint16_t num = 0, den = 0;
    apng_delay(ms, &num, &den);
    put_u32(d, w->sequence++);
    put_u32(d + 4, uint32_t(p.w));
    put_u32(d + 8, uint32_t(p.h));
    put_u32(d + 12, uint32_t(p.x));
    put_u32(d + 16, uint32_t(p.y));
    put_u16(d + 20, num);
    put_u16(d + 22, den);
    d[24] = p.dispose_op;
    d[25] = p.blend_op;
    return append_chunk(&w->out, "fcTL", nullptr, 0, d, sizeof d);
}

// Walks the chunks of a PNG our encoder made; false at its end or when it
// is cut short.
struct ChunkWalk {
    const uint8_t *png;
    size_t len;
    size_t at = SIGNATURE_LEN;
};

bool next_chunk(ChunkWalk *walk, const uint8_t **type, const uint8_t **data, uint32_t *len)
{
    if (walk->at + 12 > walk->len) return false;
    const uint8_t *p = walk->png + walk->at;
    *len = get_u32(p);
    if (*len > walk->len - walk->at - 12) return false;
    *type = p + 4;
    *data = p + 8;
    walk->at += 12 + size_t(*len);
    return true;
}

// The IDAT data of the encoded rectangle, as IDAT (frame 0) or fdAT chunks.
bool append_image_data(ApngWriter *w, const uint8_t *png, size_t png_len, bool first)
{
    ChunkWalk walk{png, png_len};
    const uint8_t *type = nullptr, *data = nullptr;
    uint32_t len = 0;
    while (next_chunk(&walk, &type, &data, &len)) {
        if (memcmp(type, "IDAT", 4) != 0) continue;
        if (first) {
            if (!append_chunk(&w->out, "IDAT", nullptr, 0, data, len)) return false;
            continue;
        }
        uint8_t sequence[4];
        put_u32(sequence, w->sequence++);
        if (!append_chunk(&w->out, "fdAT", sequence, 4, data, len)) return false;
    }
    return true;
}

// Signature, the first frame's IHDR, and acTL with a frame count filled in
// at the end.
bool append_header(ApngWriter *w, const uint8_t *png, size_t png_len)
{
    if (png_len < SIGNATURE_LEN + IHDR_CHUNK_LEN || memcmp(png + SIGNATURE_LEN + 4, "IHDR", 4) != 0) return false;
    if (!buffer_append(&w->out, png, SIGNATURE_LEN + IHDR_CHUNK_LEN)) return false;
    w->actl_at = uint64_t(w->out.len);
    const uint8_t actl[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // frames, then plays: 0 loops forever
    return append_chunk(&w->out, "acTL", nullptr, 0, actl, sizeof actl);
}

uint32_t pixel_at(const uint8_t *row, int32_t x)
{
    uint32_t v;
    memcpy(&v, row + size_t(x) * 4, 4);
    return v;
}

// Pixels compared a block at a time, so that the long unchanged stretches of
// a frame cost what memcmp does.
constexpr int32_t COMPARE_BLOCK = 16;

// The first pixel from the left that differs in two rows of width pixels,
// or width when none does.
int32_t first_change(const uint8_t *a, const uint8_t *b, int32_t width)
{
    int32_t x = 0;
    while (x + COMPARE_BLOCK <= width && memcmp(a + size_t(x) * 4, b + size_t(x) * 4, COMPARE_BLOCK * 4) == 0)
        x += COMPARE_BLOCK;
    while (x < width && pixel_at(a, x) == pixel_at(b, x)) x++;
    return x;
}

// The last pixel that differs, from the right; -1 when none does.
int32_t last_change(const uint8_t *a, const uint8_t *b, int32_t width)
{
    int32_t end = width;
    while (end >= COMPARE_BLOCK &&
           memcmp(a + size_t(end - COMPARE_BLOCK) * 4, b + size_t(end - COMPARE_BLOCK) * 4, COMPARE_BLOCK * 4) == 0)
        end -= COMPARE_BLOCK;
    while (end > 0 && pixel_at(a, end - 1) == pixel_at(b, end - 1)) end--;
    return end - 1;
}

// Whether every pixel of cur from x0 to x1 that differs from prev is opaque.
bool changes_opaque(const uint8_t *prev, const uint8_t *cur, int32_t x0, int32_t x1)
{
    bool opaque = true;
    for (int32_t x = x0; x <= x1; x++) opaque &= pixel_at(prev, x) == pixel_at(cur, x) || cur[size_t(x) * 4 + 3] == 255;
    return opaque;
}

// The rectangle with its unchanged pixels cleared, for blending over.
void fill_scratch(uint8_t *scratch, const uint8_t *prev, const uint8_t *cur, int32_t width, const ApngPlacement &p)
{
    for (int32_t y = 0; y < p.h; y++) {
        const size_t row = (size_t(p.y + y) * size_t(width) + size_t(p.x)) * 4;
        uint8_t *dst = scratch + size_t(y) * size_t(p.w) * 4;
        for (int32_t x = 0; x < p.w; x++) {
            const uint32_t now = pixel_at(cur + row, x);
            const uint32_t kept = now == pixel_at(prev + row, x) ? 0 : now;
            memcpy(dst + size_t(x) * 4, &kept, 4);
        }
    }
}

// acTL's data and CRC, once the frame count is known.
bool patch_actl(ApngWriter *w)
{
    uint8_t patch[12] = {};  // frames, plays (0: forever), CRC
    put_u32(patch, w->frames);
    put_u32(patch + 8, chunk_crc("acTL", patch, 8));
    const uint64_t at = w->actl_at + 8;
    return spill_patch(&w->spill, &w->out, at, patch, sizeof patch);
}

}  // namespace

void apng_delay(uint64_t ms, uint16_t *num, uint16_t *den)
{
    constexpr uint64_t MAX = 65535;
    constexpr uint16_t DENS[] = {1000, 100, 10, 1};
    uint64_t units = ms;
    for (uint16_t d : DENS) {
        const uint64_t divisor = 1000 / d;
        units = (ms + divisor / 2) / divisor;
        if (units <= MAX || d == 1) {
            *num = uint16_t(units > MAX ? MAX : units);
            *den = d;
            return;
        }
    }
}

ApngPlacement apng_placement(const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height)
{
    ApngPlacement p{0, 0, width, height, APNG_DISPOSE_OP_NONE, APNG_BLEND_OP_SOURCE};
    if (prev == nullptr) return p;
    int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    bool opaque = true;
    for (int32_t y = 0; y < height; y++) {
        const size_t row = size_t(y) * size_t(width) * 4;
        const int32_t first = first_change(prev + row, cur + row, width);
        if (first == width) continue;
        const int32_t last = last_change(prev + row, cur + row, width);
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        opaque = opaque && changes_opaque(prev + row, cur + row, first, last);
        if (y < y0) y0 = y;
        y1 = y;
    }
    if (x1 < 0) return ApngPlacement{0, 0, 1, 1, APNG_DISPOSE_OP_NONE, APNG_BLEND_OP_SOURCE};  // nothing changed
    p = ApngPlacement{x0, y0, x1 - x0 + 1, y1 - y0 + 1, APNG_DISPOSE_OP_NONE, APNG_BLEND_OP_SOURCE};
    // Changed pixels all opaque: over the frame before, cleared pixels keep
    // what was there, and runs of them compress to almost nothing.
    if (opaque) p.blend_op = APNG_BLEND_OP_OVER;
    return p;
}

bool apng_add_frame(ApngWriter *w, const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height,
                    uint64_t ms)
{
    if (!png_can_encode(width, height)) return false;
    const bool first = w->frames == 0;
    const ApngPlacement p = apng_placement(first ? nullptr : prev, cur, width, height);
    const size_t stride = size_t(width) * 4;
    const uint8_t *rect = cur + size_t(p.y) * stride + size_t(p.x) * 4;
    int32_t rect_stride = int32_t(stride);
    if (p.blend_op == APNG_BLEND_OP_OVER) {
        if (!w->scratch) w->scratch.reset(static_cast<uint8_t *>(mem_alloc(stride * size_t(height))));
        if (!w->scratch) return false;
        fill_scratch(w->scratch.get(), prev, cur, width, p);
        rect = w->scratch.get();
        rect_stride = p.w * 4;
    }
    int32_t png_len = 0;
    MallocPtr<unsigned char> png = png_encode_rect(rect, size_t(rect_stride), p.w, p.h, &png_len);
    if (!png) return false;
    if (first) {
        w->width = width;
        w->height = height;
        if (!append_header(w, png.get(), size_t(png_len))) return false;
    }
    if (!append_fctl(w, p, ms) || !append_image_data(w, png.get(), size_t(png_len), first)) return false;
    w->frames++;
    return spill_if_large(&w->spill, &w->out, w->spill_at);
}

bool apng_finish(ApngWriter *w, MallocPtr<unsigned char> *out, size_t *len)
{
    if (w->frames == 0 || w->out.failed) return false;
    if (!append_chunk(&w->out, "IEND", nullptr, 0, nullptr, 0)) return false;
    if (spill_is_open(w->spill) && !spill_if_large(&w->spill, &w->out, w->spill_at)) return false;
    if (!patch_actl(w)) return false;
    if (spill_is_open(w->spill)) {
        w->out = Buffer{};
        return true;
    }
    *len = w->out.len;
    out->reset(w->out.data.release());
    w->out = Buffer{};
    return true;
}

namespace {

struct ApngAnim {
    ApngWriter writer;
    int32_t width, height;
};

void *apng_anim_start(int32_t width, int32_t height, const EncodeSettings &settings, ErrorText *error)
{
    void *memory = mem_alloc(sizeof(ApngAnim));
    if (memory == nullptr) {
        error_set(error, "cannot start the PNG animation: out of memory");
        return nullptr;
    }
    auto *anim = new (memory) ApngAnim();
    anim->width = width;
    anim->height = height;
    if (settings.spill_at > 0) anim->writer.spill_at = settings.spill_at;
    return anim;
}

bool apng_anim_add(void *state, const AnimFrame &frame, ErrorText *error)
{
    auto *anim = static_cast<ApngAnim *>(state);
    if (apng_add_frame(&anim->writer, frame.prev, frame.cur, anim->width, anim->height, frame.ms)) return true;
    spill_error_to(anim->writer.spill, error);
    return false;
}

bool apng_anim_finish(void *state, uint64_t, Encoded *out, ErrorText *error)
{
    auto *anim = static_cast<ApngAnim *>(state);
    if (!apng_finish(&anim->writer, &out->bytes, &out->len)) {
        spill_error_to(anim->writer.spill, error);
        return false;
    }
    if (!out->bytes) out->spill = &anim->writer.spill;
    return true;
}

void apng_anim_release(void *state)
{
    if (state == nullptr) return;
    static_cast<ApngAnim *>(state)->~ApngAnim();
    mem_free(state);
}

}  // namespace

const AnimCodec APNG_ANIM = {apng_anim_start, apng_anim_add, apng_anim_finish, apng_anim_release};

}  // namespace cellshot
