#include "draw/window.h"

#include <algorithm>
#include <cmath>

#include "base/memory.h"
#include "draw/layout.h"

namespace cellshot {

namespace {


// The window's coverage of (x, y) with its rectangle moved down by dy.
float shape_coverage(const Rect &r, int32_t radius, int32_t x, int32_t y)
{
    if (x < r.x || x >= r.x + r.w || y < r.y || y >= r.y + r.h) return 0.0f;
    if (radius == 0) return 1.0f;
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const float fr = static_cast<float>(radius);
    const float cx = std::clamp(px, static_cast<float>(r.x) + fr, static_cast<float>(r.x + r.w) - fr);
    const float cy = std::clamp(py, static_cast<float>(r.y) + fr, static_cast<float>(r.y + r.h) - fr);
    const float dx = px - cx, dy = py - cy;
    if (dx == 0.0f && dy == 0.0f) return 1.0f;
    return std::clamp(fr - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
}

// One box blur of radius k along rows (step 1) or columns (step width) of
// the mask, through tmp: each value becomes the mean of the 2k + 1 around
// it, the mask counting as 0 past its edges.
void box_blur(uint8_t *mask, uint8_t *tmp, int32_t width, int32_t height, int32_t k, bool along_rows)
{
    const int32_t lines = along_rows ? height : width, len = along_rows ? width : height;
    const size_t step = along_rows ? 1 : size_t(width), next = along_rows ? size_t(width) : 1;
    const uint32_t span = uint32_t(2 * k + 1);
    for (int32_t line = 0; line < lines; line++) {
        uint8_t *in = mask + size_t(line) * next;
        uint32_t sum = 0;
        for (int32_t i = 0; i < std::min(k, len); i++) sum += in[size_t(i) * step];
        for (int32_t i = 0; i < len; i++) {
            if (i + k < len) sum += in[size_t(i + k) * step];
            tmp[i] = static_cast<uint8_t>((sum + span / 2) / span);
            if (i - k >= 0) sum -= in[size_t(i - k) * step];
        }
        for (int32_t i = 0; i < len; i++) in[size_t(i) * step] = tmp[i];
    }
}

// The shadow's alpha, 0 to 255 per pixel: the window's shape moved down and
// blurred. Null when its memory cannot be had.
MallocPtr<uint8_t> shadow_mask(const Layout &l)
{
    const int32_t w = l.width, h = l.height;
    MallocPtr<uint8_t> mask(static_cast<uint8_t *>(mem_alloc(size_t(w) * size_t(h))));
    MallocPtr<uint8_t> tmp(static_cast<uint8_t *>(mem_alloc(size_t(std::max(w, h)))));
    if (!mask || !tmp) return nullptr;
    Rect dropped = l.window;
    dropped.y += l.shadow.dy;
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            mask.get()[size_t(y) * w + x] = static_cast<uint8_t>(shape_coverage(dropped, l.radius, x, y) * 255.0f + 0.5f);
    const int32_t k = l.shadow.blur / SHADOW_BLUR_PASSES;
    for (int pass = 0; k > 0 && pass < SHADOW_BLUR_PASSES; pass++) {
        box_blur(mask.get(), tmp.get(), w, h, k, true);
        box_blur(mask.get(), tmp.get(), w, h, k, false);
    }
    return mask;
}

// What shows at a pixel outside the window, straight RGBA: the shadow's
// black over the background.
struct Outside {
    float r, g, b, a;
};

Outside outside_at(const Looks &looks, const uint8_t *shadow, size_t i)
{
    const float bg_a = looks.opaque_background ? 1.0f : 0.0f;
    const float sa = shadow != nullptr ? static_cast<float>(shadow[i]) / 255.0f * SHADOW_OPACITY : 0.0f;
    const float a = sa + bg_a * (1.0f - sa);
    if (!(a > 0.0f)) return Outside{0, 0, 0, 0};
    const float keep = bg_a * (1.0f - sa) / a;  // black adds nothing but alpha
    return Outside{looks.background.r * keep, looks.background.g * keep, looks.background.b * keep, a};
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255)); }

// The window's pixel (opaque) over what shows outside, by its coverage.
void frame_pixel(uint8_t *pixel, float coverage, const Outside &o)
{
    const float a = coverage + o.a * (1.0f - coverage);
    if (!(a > 0.0f)) {
        pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
        return;
    }
    const float rest = o.a * (1.0f - coverage);
    const float out[3] = {o.r, o.g, o.b};
    for (int c = 0; c < 3; c++) pixel[c] = to_byte((static_cast<float>(pixel[c]) * coverage + out[c] * rest) / a);
    pixel[3] = to_byte(a * 255.0f);
}

}  // namespace

bool window_fills_canvas(const Layout &l)
{
    return l.window.x == 0 && l.window.y == 0 && l.window.w == l.width && l.window.h == l.height && l.radius == 0 &&
           !l.shadow.on;
}

float shadow_sigma(const Layout &l)
{
    const float k = static_cast<float>(l.shadow.blur / SHADOW_BLUR_PASSES);
    return std::sqrt(k * (k + 1.0f));
}

bool frame_window(Canvas *canvas, const Layout &l, const Looks &looks)
{
    const Rect &win = l.window;
    if (window_fills_canvas(l)) return true;
    MallocPtr<uint8_t> shadow;
    if (l.shadow.on) {
        shadow = shadow_mask(l);
        if (!shadow) return false;
    }
    // Row by row, the columns that may change: all of a row above or below
    // the window, else those left and right of it, and in the rows of its
    // corners the corners' squares too.
    auto frame_span = [&](int32_t y, int32_t x0, int32_t x1) {
        for (int32_t x = std::max(x0, 0); x < std::min(x1, canvas->width); x++) {
            const float coverage = shape_coverage(win, l.radius, x, y);
            if (coverage >= 1.0f) continue;
            // The canvas may be the picture's top-left part only; the mask is the whole picture's.
            const size_t i = size_t(y) * size_t(canvas->width) + size_t(x);
            const size_t at = size_t(y) * size_t(l.width) + size_t(x);
            frame_pixel(canvas->pixels + i * 4, coverage, outside_at(looks, shadow.get(), at));
        }
    };
    for (int32_t y = 0; y < canvas->height; y++) {
        if (y < win.y || y >= win.y + win.h) {
            frame_span(y, 0, canvas->width);
            continue;
        }
        const bool corner_row = y < win.y + l.radius || y >= win.y + win.h - l.radius;
        const int32_t inset = corner_row ? l.radius : 0;
        frame_span(y, 0, win.x + inset);
        frame_span(y, std::max(win.x + inset, win.x + win.w - inset), canvas->width);
    }
    return true;
}

}  // namespace cellshot
