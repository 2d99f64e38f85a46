#include "render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "chrome.h"
#include "entry.h"
#include "font.h"
#include "memory.h"

// The reference build (CELLSHOT_STRAIGHTFORWARD=1, for the pixel-identity test
// and the benchmark) draws as the renderer first did: each cell rasterises its
// glyph afresh, every partly covered pixel is blended in floats, pixels are
// stored a byte at a time. The default build caches glyphs within one call,
// blends opaque pixels in integers and stores whole pixels; the pixels are the
// same.
#ifndef CELLSHOT_STRAIGHTFORWARD
#define CELLSHOT_STRAIGHTFORWARD 0
#endif

namespace cellshot {

namespace {

constexpr bool STRAIGHTFORWARD = CELLSHOT_STRAIGHTFORWARD != 0;

constexpr int32_t DEFAULT_FONT_PX = 14;
constexpr int32_t MIN_FONT_PX = 8;
constexpr int32_t MAX_FONT_PX = 96;
constexpr int32_t MIN_CELL_W = 6;
constexpr float LINE_SPACING = 1.35f;
constexpr float DIM_FACTOR = 0.6f;
constexpr int32_t UNDERLINE_OFFSET = 2;  // below the baseline

int32_t normalise_font_px(int32_t font_size)
{
    if (font_size <= 0) return DEFAULT_FONT_PX;
    return std::clamp(font_size, MIN_FONT_PX, MAX_FONT_PX);
}

int32_t ceil_px(float v) { return static_cast<int32_t>(std::ceil(v)); }

Rgb dimmed(Rgb c)
{
    auto dim = [](uint8_t v) { return static_cast<uint8_t>(static_cast<float>(v) * DIM_FACTOR); };
    return Rgb{dim(c.r), dim(c.g), dim(c.b)};
}

// Bold brightens by value: a colour equal to a standard one becomes its twin.
Rgb brightened(Rgb c)
{
    for (int j = 0; j < 8; j++)
        if (c == ANSI_STD[j]) return ANSI_BRIGHT[j];
    return c;
}

void put_pixel(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b)
{
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
    pixel[3] = 255;
}

// An opaque pixel's four bytes as one word in memory order, stored whole.
uint32_t pixel_word(uint8_t r, uint8_t g, uint8_t b)
{
    const uint8_t bytes[4] = {r, g, b, 255};
    uint32_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

void store_word(uint8_t *pixel, uint32_t word) { memcpy(pixel, &word, sizeof word); }

// One pass of a glyph's coverage with its top-left corner at (left, top),
// as the renderer first drew it.
void draw_coverage_bytewise(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh,
                            int32_t left, int32_t top, uint8_t r, uint8_t g, uint8_t b)
{
    for (int32_t j = 0; j < gh; j++) {
        int64_t y = int64_t{top} + j;
        if (y < 0 || y >= canvas->height) continue;
        uint8_t *row = canvas->pixels + static_cast<size_t>(y) * canvas->width * 4;
        for (int32_t i = 0; i < gw; i++) {
            int64_t x = int64_t{left} + i;
            if (x < 0 || x >= canvas->width) continue;
            uint8_t v = coverage[j * gw + i];
            if (v == 0) continue;
            if (v == 255) put_pixel(row + x * 4, r, g, b);
            else blend_pixel(row + x * 4, r, g, b, v / 255.0f);
        }
    }
}

// The same pass with the clipping worked out once per glyph.
void draw_coverage(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left,
                   int32_t top, uint8_t r, uint8_t g, uint8_t b)
{
    if (STRAIGHTFORWARD) {
        draw_coverage_bytewise(canvas, coverage, gw, gh, left, top, r, g, b);
        return;
    }
    const int32_t j0 = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{top}, 0, gh));
    const int32_t j1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{canvas->height} - top, 0, gh));
    const int32_t i0 = static_cast<int32_t>(std::clamp<int64_t>(-int64_t{left}, 0, gw));
    const int32_t i1 = static_cast<int32_t>(std::clamp<int64_t>(int64_t{canvas->width} - left, 0, gw));
    const uint32_t word = pixel_word(r, g, b);
    for (int32_t j = j0; j < j1; j++) {
        uint8_t *pixel = canvas->pixels + (static_cast<size_t>(top + j) * canvas->width + (left + i0)) * 4;
        const uint8_t *cov = coverage + static_cast<size_t>(j) * gw;
        for (int32_t i = i0; i < i1; i++, pixel += 4) {
            const uint8_t v = cov[i];
            if (v == 0) continue;
            if (v == 255) store_word(pixel, word);
            else blend_coverage(pixel, r, g, b, v);
        }
    }
}

// The glyphs of one render call at the grid scale: each code point is
// rasterised once, when a cell first needs it, and its coverage serves every
// later cell and the bold second pass. Open addressing in a table sized for
// one glyph per cell at half load; everything is released when the call ends.
struct CachedGlyph {
    uint32_t codepoint;  // 0: a free slot (cells draw only code points above 32)
    GlyphBox box;
    uint8_t *coverage;  // box width x height bytes; null for an empty box
};

struct GlyphCache {
    float scale;
    CachedGlyph *slots;  // null: no cache, every cell rasterises its own glyph
    uint32_t shift;      // 32 - log2 of the slot count
};

GlyphCache glyph_cache_init(const CellGrid *grid, float scale)
{
    const uint64_t cells = uint64_t(grid->cols) * uint64_t(grid->rows);
    uint32_t bits = 4;
    while ((uint64_t{1} << bits) < 2 * cells) bits++;
    auto *slots = static_cast<CachedGlyph *>(mem_calloc(size_t{1} << bits, sizeof(CachedGlyph)));
    return GlyphCache{scale, slots, 32 - bits};
}

void glyph_cache_free(GlyphCache *cache)
{
    if (cache->slots == nullptr) return;
    const size_t count = size_t{1} << (32 - cache->shift);
    for (size_t i = 0; i < count; i++) mem_free(cache->slots[i].coverage);
    mem_free(cache->slots);
    cache->slots = nullptr;
}

// The code point's glyph, rasterised on first use. Null when its coverage or
// the rasteriser's memory cannot be had: the cell goes without, and the next
// one tries again.
const CachedGlyph *glyph_cache_get(GlyphCache *cache, uint32_t codepoint)
{
    const uint32_t mask = (uint32_t{0xFFFFFFFF} >> cache->shift);
    uint32_t i = (codepoint * 2654435761u) >> cache->shift;  // Fibonacci hashing
    while (cache->slots[i].codepoint != 0 && cache->slots[i].codepoint != codepoint) i = (i + 1) & mask;
    CachedGlyph *glyph = &cache->slots[i];
    if (glyph->codepoint == codepoint) return glyph;
    const GlyphBox box = font_glyph_box(codepoint, cache->scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    uint8_t *coverage = nullptr;
    if (gw > 0 && gh > 0) {
        coverage = static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1));
        if (coverage == nullptr) return nullptr;
        if (!font_glyph_bitmap(coverage, box, gw, cache->scale, codepoint)) {
            mem_free(coverage);  // blank for this cell only, not for the rest of the call
            return nullptr;
        }
    }
    *glyph = CachedGlyph{codepoint, box, coverage};
    return glyph;
}

// render_glyph at the grid scale, from the cache when there is one.
void draw_cell_glyph(Canvas *canvas, GlyphCache *cache, int32_t x, int32_t baseline,
                     uint32_t codepoint, Rgb fg, int bold)
{
    if (cache->slots == nullptr) {
        render_glyph(canvas, x, baseline, codepoint, cache->scale, fg.r, fg.g, fg.b, bold);
        return;
    }
    const CachedGlyph *glyph = glyph_cache_get(cache, codepoint);
    if (glyph == nullptr || glyph->coverage == nullptr) return;
    const GlyphBox &box = glyph->box;
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    const int32_t left = x + box.x0, top = baseline + box.y0;
    draw_coverage(canvas, glyph->coverage, gw, gh, left, top, fg.r, fg.g, fg.b);
    if (bold) draw_coverage(canvas, glyph->coverage, gw, gh, left + 1, top, fg.r, fg.g, fg.b);
}

void draw_cell(Canvas *canvas, GlyphCache *cache, const Layout &layout, const Cell &cell, int32_t x,
               int32_t top)
{
    CellColors colors = cell_colors(cell);
    const Rgb fg = colors.fg;
    if (colors.paint_bg)
        fill_rect(canvas, x, top, layout.cell_w, layout.line_h, colors.bg.r, colors.bg.g, colors.bg.b);
    if (cell.codepoint > ' ')  // controls and the space draw no glyph
        draw_cell_glyph(canvas, cache, x, top + layout.baseline, cell.codepoint, fg, cell.bold);
    int32_t underline_y = top + layout.baseline + UNDERLINE_OFFSET;
    if (cell.underline && underline_y < top + layout.line_h)
        fill_rect(canvas, x, underline_y, layout.cell_w, 1, fg.r, fg.g, fg.b);
}

}  // namespace

bool layout_canvas(int32_t cols, int32_t rows, int32_t font_size, int32_t titlebar, Layout *out)
{
    Layout l;
    l.font_px = normalise_font_px(font_size);
    const float px = static_cast<float>(l.font_px);
    l.scale = font_scale_for_pixel_height(px);
    FontVMetrics m = font_vmetrics();
    l.cell_w = std::max(ceil_px(static_cast<float>(font_advance('M')) * l.scale), MIN_CELL_W);
    l.line_h = std::max(ceil_px(static_cast<float>(m.ascent - m.descent + m.line_gap) * l.scale),
                        ceil_px(px * LINE_SPACING));
    // The ascent-to-descent band is centred in the line, the odd pixel below.
    int32_t content_h = ceil_px(static_cast<float>(m.ascent - m.descent) * l.scale);
    int32_t ascent_px = ceil_px(static_cast<float>(m.ascent) * l.scale);
    l.baseline = (l.line_h - content_h) / 2 + ascent_px;
    l.bar_h = titlebar ? TITLEBAR_H : 0;
    int64_t width = int64_t{cols} * l.cell_w + 2 * PAD_X;
    int64_t height = l.bar_h + int64_t{rows} * l.line_h + 2 * PAD_Y;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    l.width = static_cast<int32_t>(width);
    l.height = static_cast<int32_t>(height);
    *out = l;
    return true;
}

CellColors cell_colors(const Cell &cell)
{
    CellColors c{cell.fg, cell.bg, cell.bg_set != 0};
    if (cell.reverse) {
        if (cell.bg_set) std::swap(c.fg, c.bg);
        else {
            c.bg = cell.fg;
            c.fg = DEFAULT_BG;
        }
        c.paint_bg = true;
    }
    if (cell.dim) c.fg = dimmed(c.fg);
    if (cell.bold) c.fg = brightened(c.fg);
    return c;
}

void fill_rect(Canvas *canvas, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t r, uint8_t g,
               uint8_t b)
{
    if (w <= 0 || h <= 0) return;
    auto clamp = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
    int32_t x0 = clamp(x, canvas->width), x1 = clamp(int64_t{x} + w, canvas->width);
    int32_t y0 = clamp(y, canvas->height), y1 = clamp(int64_t{y} + h, canvas->height);
    if (STRAIGHTFORWARD) {
        for (int32_t py = y0; py < y1; py++) {
            uint8_t *row = canvas->pixels + static_cast<size_t>(py) * canvas->width * 4;
            for (int32_t px = x0; px < x1; px++) put_pixel(row + px * 4, r, g, b);
        }
        return;
    }
    const uint32_t word = pixel_word(r, g, b);
    for (int32_t py = y0; py < y1; py++) {
        uint8_t *row = canvas->pixels + static_cast<size_t>(py) * canvas->width * 4;
        for (int32_t px = x0; px < x1; px++) store_word(row + px * 4, word);
    }
}

void blend_pixel(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, float alpha)
{
    if (!(alpha > 0.0f)) return;  // also NaN
    if (alpha >= 1.0f) {
        put_pixel(pixel, r, g, b);
        return;
    }
    const float da = pixel[3] / 255.0f;
    const float ia = 1.0f - alpha;
    const float out_a = da * ia + alpha;
    if (!(out_a > 1e-5f)) return;
    auto to_byte = [](float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255)); };
    const uint8_t src[3] = {r, g, b};
    for (int c = 0; c < 3; c++)
        pixel[c] = to_byte((static_cast<float>(pixel[c]) * da * ia + static_cast<float>(src[c]) * alpha) / out_a);
    pixel[3] = to_byte(out_a * 255.0f);
}

void blend_coverage(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, uint8_t coverage)
{
    if (pixel[3] != 255) {
        blend_pixel(pixel, r, g, b, coverage / 255.0f);
        return;
    }
    // Over an opaque pixel blend_pixel's out_a is exactly 1 for every v / 255,
    // so its division falls away, and its rounding of dst x (1 - a) + src x a
    // lands where this integer form does for every byte triple.
    const uint32_t v = coverage, iv = 255 - coverage;
    pixel[0] = static_cast<uint8_t>((pixel[0] * iv + r * v + 127) / 255);
    pixel[1] = static_cast<uint8_t>((pixel[1] * iv + g * v + 127) / 255);
    pixel[2] = static_cast<uint8_t>((pixel[2] * iv + b * v + 127) / 255);
}

void render_glyph(Canvas *canvas, int32_t x, int32_t baseline, uint32_t codepoint, float scale,
                  uint8_t r, uint8_t g, uint8_t b, int bold)
{
    GlyphBox box = font_glyph_box(codepoint, scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    if (gw <= 0 || gh <= 0) return;
    const int64_t left = int64_t{x} + box.x0, top = int64_t{baseline} + box.y0;
    // Wholly off the canvas (as a long title's tail is), there is nothing to rasterise.
    if (left + gw + (bold ? 1 : 0) <= 0 || left >= canvas->width || top + gh <= 0 || top >= canvas->height)
        return;
    MallocPtr<uint8_t> coverage(static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1)));
    if (!coverage) return;  // left out; drawing goes on
    if (!font_glyph_bitmap(coverage.get(), box, gw, scale, codepoint)) return;  // left blank: likewise
    draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left), int32_t(top), r, g, b);
    if (bold) draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left) + 1, int32_t(top), r, g, b);
}

uint8_t *render_grid_to_rgba(const CellGrid *grid, int32_t font_size, const char *title,
                             int32_t titlebar, int32_t *out_width, int32_t *out_height)
{
    if (!ensure_font_ready()) return nullptr;
    Layout layout;
    if (!layout_canvas(grid->cols, grid->rows, font_size, titlebar, &layout)) return nullptr;
    size_t bytes = size_t(layout.width) * size_t(layout.height) * 4;
    Canvas canvas{static_cast<uint8_t *>(mem_calloc(bytes, 1)), layout.width, layout.height};
    if (canvas.pixels == nullptr) {
        set_err("out of memory allocating image canvas (%dx%d)", layout.width, layout.height);
        return nullptr;
    }
    fill_rect(&canvas, 0, 0, canvas.width, canvas.height, DEFAULT_BG.r, DEFAULT_BG.g, DEFAULT_BG.b);
    if (titlebar) draw_titlebar(&canvas, title);
    // Without its table (or in the reference build) each cell rasterises its own glyph.
    GlyphCache cache = STRAIGHTFORWARD ? GlyphCache{layout.scale, nullptr, 0}
                                       : glyph_cache_init(grid, layout.scale);
    for (int32_t r = 0; r < grid->rows; r++) {
        const int32_t top = layout.bar_h + PAD_Y + r * layout.line_h;
        for (int32_t c = 0; c < grid->cols; c++)
            draw_cell(&canvas, &cache, layout, grid->cells[r * grid->cols + c], PAD_X + c * layout.cell_w,
                      top);
    }
    glyph_cache_free(&cache);
    *out_width = canvas.width;
    *out_height = canvas.height;
    return canvas.pixels;
}

}  // namespace cellshot
