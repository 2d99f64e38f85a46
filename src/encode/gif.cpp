/*
 * Encodes RGBA canvases as GIF, either a single still or an animation fed frame by frame. For an
 * image, scan_colors gathers the colours to draw, a palette is chosen, map_indices turns the
 * rectangle into palette indices, and append_image writes them through gif_lzw. That order
 * matters, because map_indices reads the palette entries that the palette step left in the colour
 * table. An animation keeps its state in one GifCore from start to release: the first add writes a
 * header with a provisional palette and comment, and finish patches both when the totals are
 * known. Frames too short for the format are held back and merged into a later one.
 */
#include "encode/gif.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/spill.h"
#include "encode/gif_palette.h"

namespace cellshot {

namespace {

// --- LZW ---------------------------------------------------------------------

constexpr int LZW_MAX_BITS = 12;
constexpr uint32_t LZW_MAX_CODES = 1u << LZW_MAX_BITS;
// Must stay a power of two, as the probe wraps with a mask, and must match the 13 in lzw_slot.
// With fewer than 4096 entries at a time an empty slot is always left, which is what ends a failed
// probe.
constexpr size_t LZW_SLOTS = 1u << 13;  // twice the codes: probes stay short

// The codes, packed from the low bit up, in sub-blocks of at most 255 bytes.
struct CodeWriter {
    Buffer *out;
    // Byte 0 is kept for the length, so a full block is 1 + 255 bytes and goes out in one append.
    uint8_t block[256];
    int block_len = 0;
    // Fewer than 8 bits wait here between calls, so adding a 12-bit code cannot overflow.
    uint64_t bits = 0;
    int nbits = 0;

    void byte(uint8_t b)
    {
        block[1 + block_len++] = b;
        if (block_len == 255) flush_block();
    }
    void flush_block()
    {
        if (block_len == 0) return;
        block[0] = uint8_t(block_len);
        buffer_append(out, block, size_t(block_len) + 1);
        block_len = 0;
    }
    // For example codes 4, 1 and 6 at 3 bits each give 4 + (1 << 3) + (6 << 6) = 396: the byte
    // 0x8C goes out and a single 1 bit waits for the next code.
    void code(uint32_t c, int size)
    {
        bits |= uint64_t(c) << nbits;
        nbits += size;
        while (nbits >= 8) {
            byte(uint8_t(bits));
            bits >>= 8;
            nbits -= 8;
        }
    }
    // Pads the last partial byte with zero bits, then ends the data with a block of length 0.
    // Failed appends are not reported from here: gif_lzw reads the buffer's failed flag once at
    // its end.
    void finish()
    {
        if (nbits > 0) byte(uint8_t(bits));
        flush_block();
        const uint8_t terminator = 0;
        buffer_append(out, &terminator, 1);
    }
};

// Open addressing with linear probing. The + 1 tells prefix 0 with byte 0 from an empty slot.
// Clearing the keys is enough to empty the table, since a code is read only after its key has
// matched.
struct LzwTable {
    uint32_t keys[LZW_SLOTS];  // prefix << 8 | byte, + 1; 0: empty
    uint16_t codes[LZW_SLOTS];
};

// Multiplicative hashing: the top 13 bits of the 32-bit product, so the slot is 0 to 8191.
size_t lzw_slot(uint32_t key) { return size_t((key * 0x9E3779B1u) >> (32 - 13)); }

}  // namespace

// Greedy LZW: prefix is the code of the longest known string that ends at the current index. While
// the string and its next index are in the table it grows; otherwise its code is written and the
// longer string gets the next free code. Each index must be below 1 << min_code_size, which must
// be at least 2. No indices give just the clear and end codes. On failure the buffer may hold part
// of the data.
bool gif_lzw(const uint8_t *indices, size_t n, int min_code_size, Buffer *out)
{
    MallocPtr<LzwTable> table(static_cast<LzwTable *>(mem_alloc(sizeof(LzwTable))));
    if (!table) return false;
    const uint8_t mcs = uint8_t(min_code_size);
    if (!buffer_append(out, &mcs, 1)) return false;
    CodeWriter w{out, {}, 0, 0, 0};
    // With a min_code_size of 2, codes 0 to 3 are the indices themselves, 4 clears, 5 ends, 6 is
    // the first free one, and codes start 3 bits wide.
    const uint32_t clear = 1u << min_code_size, end = clear + 1;
    uint32_t next = end + 1;
    int size = min_code_size + 1;
    memset(table->keys, 0, sizeof table->keys);
    w.code(clear, size);
    if (n > 0) {
        uint32_t prefix = indices[0];
        for (size_t i = 1; i < n; i++) {
            const uint32_t key = (prefix << 8 | indices[i]) + 1;
            size_t s = lzw_slot(key);
            while (table->keys[s] != 0 && table->keys[s] != key) s = (s + 1) & (LZW_SLOTS - 1);
            if (table->keys[s] == key) {
                prefix = table->codes[s];
                continue;
            }
            w.code(prefix, size);
            // 4095 is the last code that can be given. The next new string sends a clear code
            // instead, still 12 bits wide, and both sides start over with an empty table. So the
            // width never passes 12.
            if (next < LZW_MAX_CODES) {
                table->keys[s] = key;
                table->codes[s] = uint16_t(next);
                // The decoder, one entry behind, widens its codes when it
                // adds the entry before this one.
                if (next == (1u << size)) size++;
                next++;
            } else {
                w.code(clear, size);
                memset(table->keys, 0, sizeof table->keys);
                next = end + 1;
                size = min_code_size + 1;
            }
            // The string starts again at the index that did not fit; a single index is its own
            // code and needs no table entry.
            prefix = indices[i];
        }
        w.code(prefix, size);
        // The decoder adds an entry on reading the last data code too, so the end code may have to
        // be one bit wider although nothing was added here.
        if (next == (1u << size) && size < LZW_MAX_BITS) size++;
    }
    w.code(end, size);
    w.finish();
    return !out->failed;
}

namespace {

// --- frames -------------------------------------------------------------------

constexpr size_t COMMENT_LEN = 64;  // the comment's text, patched at the end
constexpr uint8_t DISPOSE_NONE = 1;  // the next frame is drawn over this one
constexpr uint64_t MAX_DELAY_CS = 65535;

// GIF stores numbers low byte first. Bits above 16 are dropped, so callers must keep the value in
// range.
void put_u16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Copied with memcpy, so the canvas needs no alignment. The value depends on the machine's byte
// order and is good only for comparing pixels.
uint32_t pixel(const uint8_t *canvas, size_t i)
{
    uint32_t v;
    memcpy(&v, canvas + i * 4, 4);
    return v;
}

// Alpha is dropped. The result fits 24 bits, which leaves 0xFFFFFFFF free to mean "no colour yet"
// in the loops below.
uint32_t rgb_of(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

struct Rect {
    int32_t x, y, w, h;
};

// The bounding rectangle of the pixels that differ; a pixel of nothing when
// none does.
Rect changed_rect(const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height)
{
    // With no frame before it, the whole canvas has to be drawn.
    if (prev == nullptr) return Rect{0, 0, width, height};
    const size_t stride = size_t(width) * 4;
    int32_t y0 = 0, y1 = height - 1;
    while (y0 < height && memcmp(prev + size_t(y0) * stride, cur + size_t(y0) * stride, stride) == 0) y0++;
    if (y0 == height) return Rect{0, 0, 1, 1};
    while (y1 > y0 && memcmp(prev + size_t(y1) * stride, cur + size_t(y1) * stride, stride) == 0) y1--;
    // Each row is searched only outside the bounds found so far. If one row differs from 4 to 6, a
    // later row differing at 5 alone stops at 4 and 6 and changes nothing. Row y0 is known to
    // differ, so the bounds are set by the first pass.
    int32_t x0 = width, x1 = -1;
    for (int32_t y = y0; y <= y1; y++) {
        const size_t row = size_t(y) * size_t(width);
        int32_t a = 0, b = width - 1;
        while (a < x0 && pixel(prev, row + size_t(a)) == pixel(cur, row + size_t(a))) a++;
        while (b > x1 && pixel(prev, row + size_t(b)) == pixel(cur, row + size_t(b))) b--;
        x0 = std::min(x0, a);
        x1 = std::max(x1, b);
    }
    return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Everything one GIF needs while it is written. The colour table and the index buffer are reused
// by each frame; the global palette and its map only grow, so indices written in earlier frames
// keep their meaning.
struct GifCore {
    Buffer out;
    SpillFile spill;
    size_t spill_at = SMALL_SPILL_BYTES;
    int32_t width = 0, height = 0;
    bool animated = false;
    GifPalette global;        // animations: index 0 transparent, then colours as frames bring them
    ColorTable global_map;    // colour -> its global entry
    uint64_t comment_at = 0;  // the comment text's offset in the file
    // Both counts go into the comment text.
    uint32_t frames = 0, exact_frames = 0;
    ColorTable colors;        // the frame's colours
    // Allocated once at the size of the canvas, so a rectangle of any size fits.
    MallocPtr<uint8_t> indices;
    // Merging: the canvas the file shows while frames are held back, and
    // the last one held.
    uint64_t shown_cs = 0;
    // While set, held is the latest canvas not yet in the file, and written is what the file
    // shows, if it has a frame at all.
    bool holding = false;
    MallocPtr<uint8_t> written;
    MallocPtr<uint8_t> held;
    // Gives the merged frame its end if the animation stops while holding.
    uint64_t held_end_ms = 0;
};

// A frame's rectangle: which pixels it draws, their colours.
struct FrameScan {
    bool transparent = false;  // a pixel is left as it was, or is transparent
    bool exact = true;         // every alpha 0 or 255, and a pixel that turned transparent is none
};

// Counts the colours of the pixels to be drawn into g->colors and notes in *scan what the palette
// must allow for. GIF has no partial alpha: below 128 a pixel becomes transparent, from 128 up it
// is drawn opaque.
bool scan_colors(GifCore *g, const uint8_t *prev, const uint8_t *cur, const Rect &r, FrameScan *scan)
{
    if (!color_table_reset(&g->colors, 1024)) return false;
    // Equal colours in a row are counted and added at once: five red pixels and a blue one cost
    // two adds. Skipped pixels do not break a run.
    uint32_t last = 0xFFFFFFFF;
    uint32_t run = 0;
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++) {
            const size_t i = size_t(y) * size_t(g->width) + size_t(x);
            if (prev != nullptr && pixel(prev, i) == pixel(cur, i)) {
                scan->transparent = true;
                continue;
            }
            const uint8_t *p = cur + i * 4;
            if (p[3] < 128) {
                scan->transparent = true;
                // Over an earlier frame the transparent index leaves the old pixel showing, so it
                // cannot make a pixel transparent again.
                scan->exact &= p[3] == 0 && prev == nullptr;
                continue;
            }
            scan->exact &= p[3] == 255;
            const uint32_t rgb = rgb_of(p);
            if (rgb == last) {
                run++;
                continue;
            }
            if (run > 0 && !color_table_add(&g->colors, last, run)) return false;
            last = rgb;
            run = 1;
        }
    // The last run is still pending; there is none when no pixel is drawn.
    return run == 0 || color_table_add(&g->colors, last, run);
}

// Whether the frame's colours, added to the global palette, still fit
// (*fits); if they do they are added and each colour's entry is its global
// one. False when out of memory.
bool fit_global(GifCore *g, bool *fits)
{
    // Counting comes first so that a frame that does not fit leaves the global palette untouched:
    // with 250 entries and 7 new colours none is added.
    int missing = 0;
    const size_t slots = g->colors.mask + 1;
    for (size_t i = 0; i < slots; i++) {
        // Keys are stored as colour + 1, so 0 is an empty slot and black is key 1.
        const uint32_t key = g->colors.keys.get()[i];
        if (key != 0 && color_table_find(g->global_map, key - 1) == SIZE_MAX) missing++;
    }
    *fits = g->global.count + missing <= GIF_MAX_COLORS;
    if (!*fits) return true;
    for (size_t i = 0; i < slots; i++) {
        const uint32_t key = g->colors.keys.get()[i];
        if (key == 0) continue;
        size_t at = color_table_find(g->global_map, key - 1);
        if (at == SIZE_MAX) {
            if (!color_table_add(&g->global_map, key - 1)) return false;
            // The slot is looked up again because adding reports only success or failure.
            at = color_table_find(g->global_map, key - 1);
            g->global_map.index.get()[at] = uint8_t(g->global.count);
            g->global.rgb[g->global.count++] = key - 1;
        }
        // With the entry copied into the frame's own table, map_indices works the same for global
        // and local palettes.
        g->colors.index.get()[i] = g->global_map.index.get()[at];
    }
    return true;
}

// The rectangle's palette indices: `transparent` for a pixel left as it was.
bool map_indices(GifCore *g, const uint8_t *prev, const uint8_t *cur, const Rect &r, uint8_t transparent)
{
    if (!g->indices) g->indices.reset(static_cast<uint8_t *>(mem_alloc(size_t(g->width) * size_t(g->height))));
    if (!g->indices) return false;
    uint8_t *out = g->indices.get();
    uint32_t last = 0xFFFFFFFF;
    uint8_t last_index = 0;
    size_t k = 0;
    for (int32_t y = r.y; y < r.y + r.h; y++)
        for (int32_t x = r.x; x < r.x + r.w; x++, k++) {
            const size_t i = size_t(y) * size_t(g->width) + size_t(x);
            const uint8_t *p = cur + i * 4;
            // Must skip the same pixels as scan_colors: the lookup below is not checked, and only
            // colours counted there are sure to be in the table.
            if ((prev != nullptr && pixel(prev, i) == pixel(cur, i)) || p[3] < 128) {
                out[k] = transparent;
                continue;
            }
            const uint32_t rgb = rgb_of(p);
            if (rgb != last) {
                last = rgb;
                last_index = g->colors.index.get()[color_table_find(g->colors, rgb)];
            }
            out[k] = last_index;
        }
    return true;
}

// The smallest table size, as a power of two and at least 2 entries, that holds count colours: 2
// give 1 bit, 5 give 3, 256 give 8.
int table_bits(int count)
{
    int bits = 1;
    while ((1 << bits) < count) bits++;
    return bits;
}

// Writes 1 << bits entries, the unused ones black, since a GIF table's size is a power of two: 5
// colours at 3 bits make 24 bytes, the last 9 of them zero. The count must not exceed 1 << bits.
bool append_palette(Buffer *out, const GifPalette &p, int bits)
{
    uint8_t rgb[3 * GIF_MAX_COLORS] = {};
    for (int i = 0; i < p.count; i++) {
        rgb[3 * i] = uint8_t(p.rgb[i] >> 16);
        rgb[3 * i + 1] = uint8_t(p.rgb[i] >> 8);
        rgb[3 * i + 2] = uint8_t(p.rgb[i]);
    }
    return buffer_append(out, rgb, size_t(3) << bits);
}

// Padded with spaces to a fixed length, so the final counts can overwrite the first text without
// moving what follows.
void comment_text(const GifCore &g, uint8_t text[COMMENT_LEN])
{
    char line[COMMENT_LEN + 1];
    snprintf(line, sizeof line, "cellshot: exact palette in %u of %u frames", g.exact_frames, g.frames);
    memset(text, ' ', COMMENT_LEN);
    memcpy(text, line, strlen(line));
}

// The header: signature, screen, the global palette (for an animation,
// all 256 entries, filled in at the end), the loop, the comment.
bool append_header(GifCore *g, const GifPalette *still_palette)
{
    uint8_t head[13] = {'G', 'I', 'F', '8', '9', 'a'};
    put_u16(head + 6, uint32_t(g->width));
    put_u16(head + 8, uint32_t(g->height));
    const int bits = still_palette != nullptr ? table_bits(still_palette->count) : 8;
    // The low three bits hold the table's size as bits - 1: 8 bits give 0xF7.
    head[10] = uint8_t(0x80 | 0x70 | (bits - 1));  // a global table, 8 bits a channel
    if (!buffer_append(&g->out, head, sizeof head) ||
        !append_palette(&g->out, still_palette != nullptr ? *still_palette : g->global, bits))
        return false;
    if (g->animated) {
        // The two bytes after 3, 1 are the loop count, where 0 repeats forever.
        static const uint8_t LOOP[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
        if (!buffer_append(&g->out, LOOP, sizeof LOOP)) return false;
    }
    const uint8_t intro[3] = {0x21, 0xFE, uint8_t(COMMENT_LEN)};
    uint8_t text[COMMENT_LEN + 1];
    comment_text(*g, text);
    text[COMMENT_LEN] = 0;  // the block terminator
    if (!buffer_append(&g->out, intro, sizeof intro)) return false;
    // Nothing has spilled yet, so the buffer's length is also the offset in the whole file.
    g->comment_at = g->out.len;
    return buffer_append(&g->out, text, sizeof text);
}

// One image: its control extension, descriptor, local palette, data.
bool append_image(GifCore *g, const Rect &r, uint32_t delay_cs, int transparent, const GifPalette *local, int code_bits)
{
    uint8_t gce[8] = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
    // The disposal method sits from bit 2 up and the transparency flag in bit 0: 5 with a
    // transparent index, 4 without.
    gce[3] = uint8_t(DISPOSE_NONE << 2 | (transparent >= 0 ? 1 : 0));
    put_u16(gce + 4, std::min<uint32_t>(delay_cs, 65535));
    gce[6] = uint8_t(transparent >= 0 ? transparent : 0);
    uint8_t desc[10] = {0x2C};
    put_u16(desc + 1, uint32_t(r.x));
    put_u16(desc + 3, uint32_t(r.y));
    put_u16(desc + 5, uint32_t(r.w));
    put_u16(desc + 7, uint32_t(r.h));
    const int local_bits = local != nullptr ? table_bits(local->count) : 0;
    desc[9] = uint8_t(local != nullptr ? 0x80 | (local_bits - 1) : 0);
    if (!buffer_append(&g->out, gce, sizeof gce) || !buffer_append(&g->out, desc, sizeof desc)) return false;
    if (local != nullptr && !append_palette(&g->out, *local, local_bits)) return false;
    // LZW in GIF starts at 2 bits even for a table of two colours, hence the max. A local
    // palette's size takes the place of code_bits.
    return gif_lzw(g->indices.get(), size_t(r.w) * size_t(r.h), std::max(2, local != nullptr ? local_bits : code_bits),
                   &g->out);
}

bool patch(GifCore *g, uint64_t at, const void *bytes, size_t len)
{
    return spill_patch(&g->spill, &g->out, at, bytes, len);
}

// An animation's frame over `prev` (null: the first), shown delay_cs.
bool write_frame(GifCore *g, const uint8_t *prev, const uint8_t *cur, uint32_t delay_cs)
{
    const Rect r = changed_rect(prev, cur, g->width, g->height);
    FrameScan scan;
    if (!scan_colors(g, prev, cur, r, &scan)) return false;
    // A mask of 0 means the map has not been set up. This happens on the first frame; later ones
    // must keep its colours.
    if (g->global_map.mask == 0 && !color_table_reset(&g->global_map, 512)) return false;
    GifPalette local;
    const GifPalette *own = nullptr;
    bool exact = true;
    int transparent = 0;  // the global palette's entry 0
    bool global = false;
    // The global palette is tried first: a frame that fits it carries no table of its own.
    if (!fit_global(g, &global)) return false;
    if (!global) {
        const int budget = GIF_MAX_COLORS - (scan.transparent ? 1 : 0);
        if (!palette_for(&g->colors, budget, &local, &exact)) return false;
        // The transparent entry goes after the colours, in the place the budget kept free: 200
        // colours make it index 200 and the count 201.
        transparent = scan.transparent ? local.count : -1;
        if (scan.transparent) local.rgb[local.count++] = 0;
        own = &local;
    } else if (!scan.transparent) {
        transparent = -1;
    }
    // With -1 no pixel in the rectangle is skipped, so the 0 passed instead is never used.
    if (!map_indices(g, prev, cur, r, uint8_t(std::max(transparent, 0)))) return false;
    if (!append_image(g, r, delay_cs, transparent, own, 8)) return false;
    g->frames++;
    g->exact_frames += exact && scan.exact;
    return spill_if_large(&g->spill, &g->out, g->spill_at);
}

// --- the animation codec --------------------------------------------------------

uint64_t hundredths(uint64_t ms) { return (ms + 5) / 10; }

void *gif_anim_start(int32_t width, int32_t height, const EncodeSettings &settings, ErrorText *error)
{
    // Checked before anything is allocated: sides are written in 16-bit fields.
    if (width > GIF_MAX_SIDE || height > GIF_MAX_SIDE) {
        error_set(error, "cannot make a GIF animation of %dx%d: GIF takes at most %d pixels a side", width, height,
                  GIF_MAX_SIDE);
        return nullptr;
    }
    void *memory = mem_alloc(sizeof(GifCore));
    // The error text stays empty, which tells the caller that memory ran out.
    if (memory == nullptr) return nullptr;
    auto *g = new (memory) GifCore();
    g->width = width;
    g->height = height;
    g->animated = true;
    if (settings.spill_at > 0) g->spill_at = settings.spill_at;
    // Reserved up front, so that each frame using the global palette has an index for pixels left
    // as they were.
    g->global.count = 1;  // entry 0: transparent
    return g;
}

// Keeps a copy of the canvas in *copy (allocated once).
bool keep_copy(const GifCore &g, MallocPtr<uint8_t> *copy, const uint8_t *canvas)
{
    const size_t bytes = size_t(g.width) * size_t(g.height) * 4;
    if (!*copy) copy->reset(static_cast<uint8_t *>(mem_alloc(bytes)));
    if (!*copy) return false;
    memcpy(copy->get(), canvas, bytes);
    return true;
}

// Writes the frame, or holds it back if it would end less than 2 hundredths of a second after what
// the file shows. A held frame is replaced by the next one, whose delay then covers the time of
// both. With 5 ms frames, the ends round to 1, 1 and 2 hundredths: two are held and the third is
// written with a delay of 2.
bool gif_anim_add(void *state, const AnimFrame &frame, ErrorText *error)
{
    auto *g = static_cast<GifCore *>(state);
    // The header goes out once, ahead of the first frame even if that one is held.
    if (g->frames == 0 && !g->holding && g->out.len == 0 && !append_header(g, nullptr)) return false;
    // End times are rounded, not durations, so errors do not add up: frames of 33 ms end at 3, 7
    // and 10, giving delays of 3, 4 and 3.
    const uint64_t end_cs = hundredths(frame.start_ms + frame.ms);
    // What the file shows now: the frame before, unless frames were held back.
    const uint8_t *shown = g->frames == 0 ? nullptr : g->holding ? g->written.get() : frame.prev;
    if (end_cs < g->shown_cs + 2) {
        // Saved only when holding begins: at that point the frame before is what the file shows,
        // while later ones may themselves have been held.
        if (!g->holding && g->frames > 0 && !keep_copy(*g, &g->written, frame.prev)) return false;
        if (!keep_copy(*g, &g->held, frame.cur)) return false;
        g->holding = true;
        g->held_end_ms = frame.start_ms + frame.ms;
        return true;
    }
    // A delay longer than the format's 655.35 s goes on in frames that change nothing.
    uint64_t delay = end_cs - g->shown_cs;
    // A delay of 100000 is written as 65535 and then 34465. The second call compares the canvas
    // with itself, which gives one transparent pixel.
    bool ok = write_frame(g, shown, frame.cur, uint32_t(std::min<uint64_t>(delay, MAX_DELAY_CS)));
    for (delay -= std::min<uint64_t>(delay, MAX_DELAY_CS); ok && delay > 0; delay -= std::min<uint64_t>(delay, MAX_DELAY_CS))
        ok = write_frame(g, frame.cur, frame.cur, uint32_t(std::min<uint64_t>(delay, MAX_DELAY_CS)));
    if (!ok) {
        spill_error_to(g->spill, error);
        return false;
    }
    g->shown_cs = end_cs;
    g->holding = false;
    return true;
}

bool gif_anim_finish(void *state, uint64_t, Encoded *out, ErrorText *error)
{
    auto *g = static_cast<GifCore *>(state);
    bool ok = true;
    if (g->holding) {  // the last frames were all short: the last of them stays
        // The held frame gets at least 2 hundredths. If the file is at 100 and the frame ends at
        // 1011 ms, which rounds to 101, its end moves to 102.
        const uint64_t end_cs = std::max(hundredths(g->held_end_ms), g->shown_cs + 2);
        ok = write_frame(g, g->frames == 0 ? nullptr : g->written.get(), g->held.get(), uint32_t(end_cs - g->shown_cs));
        g->holding = false;
    }
    const uint8_t trailer = 0x3B;
    // An animation without a frame fails here, with no error text.
    ok = ok && g->frames > 0 && buffer_append(&g->out, &trailer, 1);
    // Once a file is open, the trailer still in the buffer must join it, as the file has to be
    // whole when handed over.
    ok = ok && (!spill_is_open(g->spill) || spill_if_large(&g->spill, &g->out, g->spill_at));
    if (ok) {
        uint8_t table[3 * GIF_MAX_COLORS] = {};
        for (int i = 0; i < g->global.count; i++) {
            table[3 * i] = uint8_t(g->global.rgb[i] >> 16);
            table[3 * i + 1] = uint8_t(g->global.rgb[i] >> 8);
            table[3 * i + 2] = uint8_t(g->global.rgb[i]);
        }
        uint8_t text[COMMENT_LEN];
        comment_text(*g, text);
        // The global palette starts at 13, right after the signature and screen fields. Its 768
        // bytes replace those written in the header, unused entries staying black.
        ok = patch(g, 13, table, sizeof table) && patch(g, g->comment_at, text, sizeof text);
    }
    if (!ok) {
        spill_error_to(g->spill, error);
        return false;
    }
    // A spilled result points into the state, so it must be used before release.
    encoded_take(out, &g->spill, &g->out);
    return true;
}

void gif_anim_release(void *state)
{
    if (state == nullptr) return;
    // The object was built in memory from mem_alloc, so its destructor is called by hand before
    // that memory is freed.
    static_cast<GifCore *>(state)->~GifCore();
    mem_free(state);
}

}  // namespace

const AnimCodec GIF_ANIM = {gif_anim_start, gif_anim_add, gif_anim_finish, gif_anim_release};

bool gif_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &, Encoded *out,
               ErrorText *error)
{
    if (width > GIF_MAX_SIDE || height > GIF_MAX_SIDE) {
        error_set(error, "cannot encode the picture as GIF: %dx%d is larger than its %d pixels a side", width, height,
                  GIF_MAX_SIDE);
        return false;
    }
    // A still borrows the animation's state for one image; animated stays false, which leaves out
    // the loop block.
    GifCore g;
    g.width = width;
    g.height = height;
    const Rect r{0, 0, width, height};
    FrameScan scan;
    GifPalette palette;
    bool exact = false;
    bool ok = scan_colors(&g, nullptr, rgba, r, &scan) &&
              palette_for(&g.colors, GIF_MAX_COLORS - (scan.transparent ? 1 : 0), &palette, &exact);
    const int transparent = scan.transparent ? palette.count : -1;
    if (ok && scan.transparent) palette.rgb[palette.count++] = 0;
    // Set before the header is written, since a still's comment is not patched afterwards.
    g.frames = 1;
    g.exact_frames = exact && scan.exact;
    const uint8_t trailer = 0x3B;
    // The still's palette is the global table, so the image has no local one and takes its code
    // size from the same count.
    ok = ok && append_header(&g, &palette) && map_indices(&g, nullptr, rgba, r, uint8_t(std::max(transparent, 0))) &&
         append_image(&g, r, 0, transparent, nullptr, table_bits(palette.count)) &&
         buffer_append(&g.out, &trailer, 1);
    if (!ok) {
        error_set(error, "cannot encode the picture as GIF: out of memory");
        return false;
    }
    out->len = g.out.len;
    out->bytes.reset(g.out.data.release());
    return true;
}

}  // namespace cellshot
