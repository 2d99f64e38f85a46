#include "chrome.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "font.h"

namespace cellshot {

namespace {

constexpr Rgb BAR_COLOR{22, 24, 32};
constexpr Rgb SEPARATOR_COLOR{35, 38, 50};
constexpr Rgb TITLE_COLOR{160, 165, 180};

struct Light {
    int32_t cx;
    Rgb color;
};

// The three circles at the bar's left end: close, minimise, maximise.
constexpr Light LIGHTS[3] = {
    {19, {255, 95, 86}},
    {35, {255, 189, 46}},
    {51, {39, 201, 63}},
};
constexpr float LIGHT_CY = TITLEBAR_H / 2;
constexpr float LIGHT_RADIUS = 5.0f;

constexpr float TITLE_PX = 11.0f;  // fixed, whatever the grid's font size
constexpr float TITLE_X = 72.0f;
constexpr float TITLE_RAISE = 0.45f;  // share of the title's ascent below the bar's middle
constexpr const char *DEFAULT_TITLE = "Terminal";

void fill_color(Canvas *canvas, int32_t x, int32_t y, int32_t w, int32_t h, Rgb c)
{
    fill_rect(canvas, x, y, w, h, c.r, c.g, c.b);
}

// The title from pen column TITLE_X, without kerning or truncation: glyphs
// past the canvas edge are clipped.
void draw_title(Canvas *canvas, const char *title)
{
    const float ts = font_scale_for_pixel_height(TITLE_PX);
    const float ascent = static_cast<float>(font_vmetrics().ascent);
    const int32_t baseline = TITLEBAR_H / 2 + static_cast<int32_t>(std::ceil(ascent * ts * TITLE_RAISE));
    const char *text = (title != nullptr && title[0] != '\0') ? title : DEFAULT_TITLE;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    const size_t len = strlen(text);
    float pen = TITLE_X;
    for (size_t pos = 0; pos < len;) {
        size_t consumed;
        uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
        int advance = font_advance(cp);
        if (cp > ' ')
            render_glyph(canvas, static_cast<int32_t>(std::floor(pen)), baseline, cp, ts, TITLE_COLOR.r,
                         TITLE_COLOR.g, TITLE_COLOR.b, 0);
        pos += consumed;
        pen = static_cast<float>(advance) * ts + pen;
    }
}

}  // namespace

void draw_circle(Canvas *canvas, int32_t cx, float cy, float radius, uint8_t r, uint8_t g, uint8_t b)
{
    const float fx = static_cast<float>(cx);
    auto bound = [](float v, int32_t hi) { return std::clamp(static_cast<int32_t>(v), 0, hi); };
    const int32_t x0 = bound(fx - radius - 1.0f, canvas->width), x1 = bound(fx + radius + 1.0f, canvas->width);
    const int32_t y0 = bound(cy - radius - 1.0f, canvas->height), y1 = bound(cy + radius + 1.0f, canvas->height);
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            const float dx = static_cast<float>(x) + 0.5f - fx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            const float e = radius - std::sqrt(dx * dx + dy * dy);
            uint8_t *pixel = canvas->pixels + (static_cast<size_t>(y) * canvas->width + x) * 4;
            if (e >= 0.5f) {
                pixel[0] = r;
                pixel[1] = g;
                pixel[2] = b;
                pixel[3] = 255;
            } else if (e > -0.5f) {  // NaN falls through untouched
                blend_pixel(pixel, r, g, b, e + 0.5f);
            }
        }
    }
}

void draw_titlebar(Canvas *canvas, const char *title)
{
    fill_color(canvas, 0, 0, canvas->width, TITLEBAR_H, BAR_COLOR);
    fill_color(canvas, 0, TITLEBAR_H - 1, canvas->width, 1, SEPARATOR_COLOR);
    for (const Light &light : LIGHTS)
        draw_circle(canvas, light.cx, LIGHT_CY, LIGHT_RADIUS, light.color.r, light.color.g, light.color.b);
    draw_title(canvas, title);
}

}  // namespace cellshot
