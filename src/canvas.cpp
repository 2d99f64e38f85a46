#include "canvas.h"

#include <algorithm>
#include <cstring>

#include "memory.h"

namespace cellshot {

namespace {

// An opaque pixel's four bytes as one word in memory order, stored whole.
uint32_t pixel_word(Rgb c)
{
    const uint8_t bytes[4] = {c.r, c.g, c.b, 255};
    uint32_t word;
    memcpy(&word, bytes, sizeof word);
    return word;
}

void store_word(uint8_t *pixel, uint32_t word) { memcpy(pixel, &word, sizeof word); }

int32_t clamp_to(int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); }

}  // namespace

void fill_rect(Canvas *canvas, int32_t x, int32_t y, int32_t w, int32_t h, Rgb color)
{
    if (w <= 0 || h <= 0) return;
    const int32_t x0 = clamp_to(x, canvas->width), x1 = clamp_to(int64_t{x} + w, canvas->width);
    const int32_t y0 = clamp_to(y, canvas->height), y1 = clamp_to(int64_t{y} + h, canvas->height);
    const uint32_t word = pixel_word(color);
    for (int32_t py = y0; py < y1; py++) {
        uint8_t *row = canvas->pixels + static_cast<size_t>(py) * canvas->width * 4;
        for (int32_t px = x0; px < x1; px++) store_word(row + px * 4, word);
    }
}

void blend_pixel(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, float alpha)
{
    if (!(alpha > 0.0f)) return;  // also NaN
    if (alpha >= 1.0f) {
        store_word(pixel, pixel_word(Rgb{r, g, b}));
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

void draw_coverage(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left,
                   int32_t top, Rgb color)
{
    // The clipping is worked out once per glyph.
    const int32_t j0 = clamp_to(-int64_t{top}, gh), j1 = clamp_to(int64_t{canvas->height} - top, gh);
    const int32_t i0 = clamp_to(-int64_t{left}, gw), i1 = clamp_to(int64_t{canvas->width} - left, gw);
    const uint32_t word = pixel_word(color);
    for (int32_t j = j0; j < j1; j++) {
        uint8_t *pixel = canvas->pixels + (static_cast<size_t>(top + j) * canvas->width + (left + i0)) * 4;
        const uint8_t *cov = coverage + static_cast<size_t>(j) * gw;
        for (int32_t i = i0; i < i1; i++, pixel += 4) {
            const uint8_t v = cov[i];
            if (v == 0) continue;
            if (v == 255) store_word(pixel, word);
            else blend_coverage(pixel, color.r, color.g, color.b, v);
        }
    }
}

void draw_glyph(Canvas *canvas, const Font &font, int32_t x, int32_t baseline, uint32_t codepoint,
                float scale, Rgb color, bool bold)
{
    const GlyphBox box = font_glyph_box(font, codepoint, scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    if (gw <= 0 || gh <= 0) return;
    const int64_t left = int64_t{x} + box.x0, top = int64_t{baseline} + box.y0;
    // Wholly off the canvas (as a long title's tail is), there is nothing to rasterise.
    if (left + gw + (bold ? 1 : 0) <= 0 || left >= canvas->width || top + gh <= 0 || top >= canvas->height)
        return;
    MallocPtr<uint8_t> coverage(static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1)));
    if (!coverage) return;  // left out; drawing goes on
    if (!font_glyph_bitmap(font, coverage.get(), box, gw, scale, codepoint)) return;  // left blank: likewise
    draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left), int32_t(top), color);
    if (bold) draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left) + 1, int32_t(top), color);
}

}  // namespace cellshot
