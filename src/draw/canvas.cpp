#include "draw/canvas.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/memory.h"

namespace cellshot {

namespace {

constexpr uintptr_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;

}  // namespace

void canvas_prefer_huge_pages(uint8_t *pixels, size_t len)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(pixels);
    const uintptr_t first = (at + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const uintptr_t end = (at + len) & ~(HUGE_PAGE_BYTES - 1);
    if (end > first) (void)madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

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
    const int64_t band_y = int64_t{y} - canvas->top;
    const int32_t x0 = clamp_to(x, canvas->width), x1 = clamp_to(int64_t{x} + w, canvas->width);
    const int32_t y0 = clamp_to(band_y, canvas->height), y1 = clamp_to(band_y + h, canvas->height);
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

namespace {

// One pixel of a glyph's coverage v in the colour whose word is `word`.
inline void cover_pixel(uint8_t *pixel, uint8_t v, uint32_t word, Rgb color)
{
    if (v == 0) return;
    if (v == 255) store_word(pixel, word);
    else blend_coverage(pixel, color.r, color.g, color.b, v);
}

#if defined(__SSE2__)

// Four opaque pixels at once, blend_coverage's integer form in 16-bit
// lanes: (dst x (255 - v) + src x v + 127) / 255 for every channel, the
// alpha's included (255 both sides, so 255 again), which also gives dst at
// v = 0 and src at v = 255, as the one-pixel path does. The division is
// (n + 1 + (n >> 8)) >> 8, exact for every n up to 255 x 255 + 127.
// False, with nothing written, when one of the four is not opaque.
inline bool cover_four_opaque(uint8_t *pixel, uint32_t four_v, __m128i src16)
{
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixel));
    const __m128i ones = _mm_set1_epi8(-1);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(px, ones)) & 0x8888) != 0x8888) return false;
    const __m128i zero = _mm_setzero_si128();
    __m128i v = _mm_cvtsi32_si128(int32_t(four_v));
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_unpacklo_epi16(v, v);  // each pixel's coverage in its four bytes
    const __m128i full = _mm_set1_epi16(255), half = _mm_set1_epi16(127), one = _mm_set1_epi16(1);
    auto blend = [&](__m128i dst, __m128i cov) {
        const __m128i n = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(dst, _mm_sub_epi16(full, cov)), _mm_mullo_epi16(src16, cov)), half);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(n, one), _mm_srli_epi16(n, 8)), 8);
    };
    const __m128i lo = blend(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi8(v, zero));
    const __m128i hi = blend(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pixel), _mm_packus_epi16(lo, hi));
    return true;
}

// The first n (at most 4) coverage bytes at cov, zero past them.
inline uint32_t four_coverage(const uint8_t *cov, int32_t n)
{
    uint32_t v = 0;
    if (n >= 4) memcpy(&v, cov, sizeof v);
    else
        for (int32_t k = 0; k < n; k++) v |= uint32_t(cov[k]) << (8 * k);
    return v;
}

// n pixels of one glyph row (at most 4), four at once when the row has
// room for four from here (past the glyph, coverage 0 leaves them as they
// are) and all four are opaque, else one at a time.
inline void cover_up_to_four(uint8_t *pixel, const uint8_t *cov, int32_t n, int32_t room, uint32_t word, Rgb color,
                             __m128i src16)
{
    const uint32_t four_v = four_coverage(cov, n);
    if (four_v == 0) return;
    if (room >= 4 && cover_four_opaque(pixel, four_v, src16)) return;
    for (int32_t k = 0; k < n; k++) cover_pixel(pixel + 4 * k, cov[k], word, color);
}

// One glyph row of n pixels, with room pixels of the canvas's row from its
// first on.
void cover_row(uint8_t *pixel, const uint8_t *cov, int32_t n, int32_t room, uint32_t word, Rgb color, __m128i src16)
{
    for (int32_t i = 0; i < n; i += 4, pixel += 16)
        cover_up_to_four(pixel, cov + i, std::min(4, n - i), room - i, word, color, src16);
}

#endif

}  // namespace

void draw_coverage(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left,
                   int32_t top, Rgb color)
{
    // The clipping is worked out once per glyph.
    const int64_t band_top = int64_t{top} - canvas->top;
    const int32_t j0 = clamp_to(-band_top, gh), j1 = clamp_to(int64_t{canvas->height} - band_top, gh);
    const int32_t i0 = clamp_to(-int64_t{left}, gw), i1 = clamp_to(int64_t{canvas->width} - left, gw);
    const uint32_t word = pixel_word(color);
#if defined(__SSE2__)
    const __m128i src16 = _mm_setr_epi16(color.r, color.g, color.b, 255, color.r, color.g, color.b, 255);
    const int32_t room = canvas->width - (left + i0);  // pixels of the row from the glyph's first drawn on
#endif
    for (int32_t j = j0; j < j1; j++) {
        uint8_t *pixel = canvas->pixels + (static_cast<size_t>(band_top + j) * canvas->width + (left + i0)) * 4;
        const uint8_t *cov = coverage + static_cast<size_t>(j) * gw + i0;
#if defined(__SSE2__)
        cover_row(pixel, cov, i1 - i0, room, word, color, src16);
#else
        for (int32_t i = i0; i < i1; i++, pixel += 4, cov++) cover_pixel(pixel, *cov, word, color);
#endif
    }
}

namespace {

// One premultiplied pixel (b, g, r, a) over a canvas pixel (r, g, b, a, straight).
void composite_premultiplied(uint8_t *pixel, const uint8_t *bgra)
{
    const uint32_t a = bgra[3], ia = 255 - a;
    const uint8_t src[3] = {bgra[2], bgra[1], bgra[0]};
    if (pixel[3] == 255) {  // the usual case: out = src + dst x (1 - a), rounded
        for (int c = 0; c < 3; c++)
            pixel[c] = static_cast<uint8_t>(std::min<uint32_t>(255, src[c] + (pixel[c] * ia + 127) / 255));
        return;
    }
    // Under a pixel of its own alpha: in premultiplied terms, then back.
    const float da = pixel[3] / 255.0f, sa = a / 255.0f;
    const float out_a = sa + da * (1.0f - sa);
    if (!(out_a > 1e-5f)) return;
    for (int c = 0; c < 3; c++) {
        const float premultiplied = src[c] / 255.0f + (pixel[c] / 255.0f) * da * (1.0f - sa);
        pixel[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(premultiplied / out_a * 255.0f + 0.5f), 0, 255));
    }
    pixel[3] = static_cast<uint8_t>(std::clamp(static_cast<int>(out_a * 255.0f + 0.5f), 0, 255));
}

// The weights of area averaging along one axis: target pixel i covers the
// source span [i x n / m, (i + 1) x n / m), which starts at source pixel
// first[i] and ends in source pixel last[i]; the first and last pixels count
// by the part of them inside the span.
struct AxisSpan {
    int32_t first, last;
    float first_weight, last_weight;  // of a span 1 wide
};

void axis_spans(int32_t n, int32_t m, AxisSpan *spans)
{
    const double step = double(n) / double(m);
    for (int32_t i = 0; i < m; i++) {
        const double lo = i * step, hi = (i + 1) * step;
        AxisSpan &s = spans[i];
        s.first = static_cast<int32_t>(lo);
        s.last = std::min(static_cast<int32_t>(std::ceil(hi)) - 1, n - 1);
        if (s.last < s.first) s.last = s.first;
        s.first_weight = static_cast<float>((std::min(hi, double(s.first) + 1.0) - lo) / step);
        s.last_weight = s.last == s.first ? 0.0f : static_cast<float>((hi - double(s.last)) / step);
    }
}

float span_weight(const AxisSpan &s, int32_t k, float step_inv)
{
    if (k == s.first) return s.first_weight;
    if (k == s.last) return s.last_weight;
    return step_inv;  // a whole source pixel inside the span
}

}  // namespace

void draw_premultiplied(Canvas *canvas, const uint8_t *bgra, int32_t w, int32_t h, int32_t left, int32_t top)
{
    const int64_t band_top = int64_t{top} - canvas->top;
    const int32_t j0 = clamp_to(-band_top, h), j1 = clamp_to(int64_t{canvas->height} - band_top, h);
    const int32_t i0 = clamp_to(-int64_t{left}, w), i1 = clamp_to(int64_t{canvas->width} - left, w);
    for (int32_t j = j0; j < j1; j++) {
        uint8_t *pixel = canvas->pixels + (static_cast<size_t>(band_top + j) * canvas->width + (left + i0)) * 4;
        const uint8_t *src = bgra + (static_cast<size_t>(j) * w + i0) * 4;
        for (int32_t i = i0; i < i1; i++, pixel += 4, src += 4)
            if (src[3] != 0) composite_premultiplied(pixel, src);
    }
}

bool scale_area(const uint8_t *src, int32_t sw, int32_t sh, int channels, uint8_t *dst, int32_t dw, int32_t dh)
{
    // Rows first into a float image sh x dw, then columns.
    MallocPtr<AxisSpan> xs(static_cast<AxisSpan *>(mem_alloc(sizeof(AxisSpan) * size_t(dw))));
    MallocPtr<AxisSpan> ys(static_cast<AxisSpan *>(mem_alloc(sizeof(AxisSpan) * size_t(dh))));
    MallocPtr<float> rows(static_cast<float *>(mem_alloc(sizeof(float) * size_t(sh) * size_t(dw) * size_t(channels))));
    if (!xs || !ys || !rows) return false;
    axis_spans(sw, dw, xs.get());
    axis_spans(sh, dh, ys.get());
    const float x_inv = static_cast<float>(double(dw) / double(sw)), y_inv = static_cast<float>(double(dh) / double(sh));
    const size_t row_len = size_t(dw) * size_t(channels);
    for (int32_t y = 0; y < sh; y++) {
        const uint8_t *in = src + size_t(y) * size_t(sw) * size_t(channels);
        float *out = rows.get() + size_t(y) * row_len;
        for (int32_t x = 0; x < dw; x++) {
            const AxisSpan &s = xs.get()[x];
            for (int c = 0; c < channels; c++) {
                float sum = 0.0f;
                for (int32_t k = s.first; k <= s.last; k++) sum += span_weight(s, k, x_inv) * in[size_t(k) * channels + c];
                out[size_t(x) * channels + c] = sum;
            }
        }
    }
    for (int32_t y = 0; y < dh; y++) {
        const AxisSpan &s = ys.get()[y];
        uint8_t *out = dst + size_t(y) * row_len;
        for (size_t i = 0; i < row_len; i++) {
            float sum = 0.0f;
            for (int32_t k = s.first; k <= s.last; k++) sum += span_weight(s, k, y_inv) * rows.get()[size_t(k) * row_len + i];
            out[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(sum + 0.5f), 0, 255));
        }
    }
    return true;
}

void draw_glyph(Canvas *canvas, const Font &font, int32_t x, int32_t baseline, uint32_t codepoint,
                float scale, Rgb color, bool bold)
{
    const GlyphBox box = font_glyph_box(font, codepoint, scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    if (gw <= 0 || gh <= 0) return;
    const int64_t left = int64_t{x} + box.x0, top = int64_t{baseline} + box.y0;
    // Wholly off the canvas (as a long title's tail is), there is nothing to rasterise.
    const int64_t band_top = top - canvas->top;
    if (left + gw + (bold ? 1 : 0) <= 0 || left >= canvas->width || band_top + gh <= 0 || band_top >= canvas->height)
        return;
    MallocPtr<uint8_t> coverage(static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1)));
    if (!coverage) return;  // left out; drawing goes on
    if (!font_glyph_bitmap(font, coverage.get(), box, gw, scale, codepoint)) return;  // left blank: likewise
    draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left), int32_t(top), color);
    if (bold) draw_coverage(canvas, coverage.get(), gw, gh, int32_t(left) + 1, int32_t(top), color);
}

}  // namespace cellshot
