/*
 * Paints the title bar straight into the canvas pixels, back to front: background, separator row,
 * three discs, then the title. Text is decoded one UTF-8 sequence at a time and placed by a
 * fractional pen, while disc edges are blended over the bar already painted beneath them.
 */
#include "chrome.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "utf8.h"

namespace cellshot {

namespace {

// Centres of the three circles at the bar's left end: close, minimise, maximise.
constexpr int32_t LIGHT_CX[3] = {19, 35, 51};
constexpr float LIGHT_CY = TITLEBAR_H / 2;
constexpr float LIGHT_RADIUS = 5.0f;

constexpr float TITLE_PX = 11.0f;  // fixed, whatever the grid's font size
constexpr float TITLE_X = 72.0f;
constexpr float TITLE_RAISE = 0.45f;  // share of the title's ascent below the bar's middle
constexpr const char *DEFAULT_TITLE = "Terminal";

// The title from pen column TITLE_X, without kerning or truncation: glyphs
// past the canvas edge are clipped.
void draw_title(Canvas *canvas, const Font &font, Rgb color, const char *title)
{
    const float ts = font_scale_for_pixel_height(font, TITLE_PX);
    const float ascent = static_cast<float>(font_vmetrics(font).ascent);
    // The baseline lies below the middle row, 14: a scaled ascent of 10 pixels gives ceil(4.5) =
    // 5, so row 19.
    const int32_t baseline = TITLEBAR_H / 2 + static_cast<int32_t>(std::ceil(ascent * ts * TITLE_RAISE));
    const char *text = (title != nullptr && title[0] != '\0') ? title : DEFAULT_TITLE;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    const size_t len = strlen(text);
    float pen = TITLE_X;
    // decode_utf8 consumes at least one byte even of invalid text, so the loop ends. Spaces and
    // control characters draw nothing but still move the pen. Only the drawing position is
    // floored: advances of 6.6 from 72 draw at 72, 78 and 85, without the rounding adding up.
    for (size_t pos = 0; pos < len;) {
        size_t consumed;
        const uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
        const int advance = font_advance(font, cp);
        if (cp > ' ') draw_glyph(canvas, font, static_cast<int32_t>(std::floor(pen)), baseline, cp, ts, color, false);
        pos += consumed;
        pen = static_cast<float>(advance) * ts + pen;
    }
}

}  // namespace

void draw_circle(Canvas *canvas, int32_t cx, float cy, float radius, Rgb color)
{
    const float fx = static_cast<float>(cx);
    auto bound = [](float v, int32_t hi) { return std::clamp(static_cast<int32_t>(v), 0, hi); };
    // One pixel of margin holds the soft edge; the upper bounds are exclusive. Centre 19 and
    // radius 5 give columns 13 to 24.
    const int32_t x0 = bound(fx - radius - 1.0f, canvas->width), x1 = bound(fx + radius + 1.0f, canvas->width);
    const int32_t y0 = bound(cy - radius - 1.0f, canvas->height), y1 = bound(cy + radius + 1.0f, canvas->height);
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            const float dx = static_cast<float>(x) + 0.5f - fx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            // Signed distance from the pixel's centre to the rim, positive inside. The rim's blend
            // is one pixel wide: for the disc at (19, 14) with radius 5, pixel (23, 14) has e of
            // about 0.47 and alpha 0.97, while (24, 14) has about -0.52 and is left alone.
            const float e = radius - std::sqrt(dx * dx + dy * dy);
            uint8_t *pixel = canvas->pixels + (static_cast<size_t>(y) * canvas->width + x) * 4;
            if (e >= 0.5f) fill_rect(canvas, x, y, 1, 1, color);
            else if (e > -0.5f) blend_pixel(pixel, color.r, color.g, color.b, e + 0.5f);  // NaN falls through
        }
    }
}

void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title)
{
    fill_rect(canvas, 0, 0, canvas->width, TITLEBAR_H, theme.bar);
    // Drawn after the background, which also covers this last row of the bar.
    fill_rect(canvas, 0, TITLEBAR_H - 1, canvas->width, 1, theme.separator);
    for (int i = 0; i < 3; i++) draw_circle(canvas, LIGHT_CX[i], LIGHT_CY, LIGHT_RADIUS, theme.lights[i]);
    draw_title(canvas, font, theme.title, title);
}

}  // namespace cellshot
