/*
 * Paints a window's title bar in layers: background, separator, three discs, then the title.
 * titlebar_geometry turns 1x lengths into pixel positions for a window corner and scale, and the
 * draw_titlebar overloads paint from its result. The title takes one of two paths: with a Font,
 * code point by code point, each moving the pen by its own advance; with a FontSet, grouped into
 * clusters on a grid of equal cells. The second path changes the set's layout while it draws and
 * puts it back before returning.
 */
#include "draw/chrome.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "draw/fontset.h"
#include "vt/width.h"

namespace cellshot {

namespace {

// At 1x: centres of the three circles at the bar's left end (close,
// minimise, maximise), their row and radius.
constexpr int32_t LIGHT_CX[3] = {19, 35, 51};
constexpr float LIGHT_CY = TITLEBAR_H / 2;
constexpr float LIGHT_RADIUS = 5.0f;
constexpr int32_t SEPARATOR_H = 1;

constexpr float TITLE_PX = 11.0f;  // fixed at 1x, whatever the grid's font size
constexpr float TITLE_X = 72.0f;
constexpr float TITLE_RAISE = 0.45f;  // share of the title's ascent below the bar's middle
constexpr const char *DEFAULT_TITLE = "Terminal";

// The title from the pen's first column, without kerning or truncation:
// glyphs past the canvas edge are clipped.
void draw_title(Canvas *canvas, const Font &font, Rgb color, const char *title, const TitlebarGeometry &g)
{
    const float ts = font_scale_for_pixel_height(font, g.title_px);
    const char *text = titlebar_text(title);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    const size_t len = strlen(text);
    float pen = g.title_x;
    for (size_t pos = 0; pos < len;) {
        size_t consumed;
        const uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
        const int advance = font_advance(font, cp);
        // Spaces and control characters draw nothing, but their advance still moves the pen below.
        if (cp > ' ')
            draw_glyph(canvas, font, static_cast<int32_t>(std::floor(pen)), g.title_baseline, cp, ts, color, false);
        pos += consumed;
        pen = static_cast<float>(advance) * ts + pen;
    }
}

constexpr size_t MAX_TITLE_CLUSTER = 32;  // code points of one cluster of the title; the rest of a longer one is dropped

// One cluster of the title through the font set, at x in a box of `cells`.
void draw_title_cluster(Canvas *canvas, FontSet *fonts, const uint32_t *cps, size_t count, int32_t cells,
                        int32_t x, int32_t top, Rgb color)
{
    ClusterGlyphs glyphs;
    // A lone space or control character needs no glyph; the caller still moves the pen over its
    // cells.
    if (count == 1 && cps[0] <= ' ') return;
    font_set_cluster(fonts, cps, count, GLYPH_REGULAR, cells, &glyphs);
    for (int i = 0; i < glyphs.count; i++) {
        const GlyphImage &g = glyphs.piece[i];
        if (g.pixels == nullptr) continue;
        // Colour pieces bring their own colours; the title's colour applies only to coverage.
        if (g.color) draw_premultiplied(canvas, g.pixels, g.width, g.height, x + g.left, top + g.top);
        else draw_coverage(canvas, g.pixels, g.width, g.height, x + g.left, top + g.top, color);
    }
}

void draw_title(Canvas *canvas, FontSet *fonts, Rgb color, const char *title, const TitlebarGeometry &g)
{
    // Kept before the layout switches to the title's box, so that the grid's own box can be put
    // back at the end.
    const GlyphCellBox cells_box = font_set_box(*fonts);
    // The baseline is passed relative to the bar's top, which matches the g.bar.y given as the top
    // of each cluster.
    const GlyphCellBox box = font_set_title_box(*fonts, g.title_px, g.bar.h - g.separator.h, g.title_baseline - g.bar.y);
    font_set_layout(fonts, box);
    const float advance = font_set_advance(*fonts, box);
    const char *text = titlebar_text(title);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    const size_t len = strlen(text);
    uint32_t cluster[MAX_TITLE_CLUSTER];
    size_t count = 0;
    ClusterState state = NO_CLUSTER;
    float pen = g.title_x;
    // Draws the pending cluster at the pen, then moves on by its width in cells. The pen stays
    // fractional and only the drawing position is floored, so rounding does not build up: with an
    // advance of 6.6, one-cell clusters from 72 start at 72, 78 and 85.
    auto flush = [&] {
        if (count == 0) return;
        draw_title_cluster(canvas, fonts, cluster, count, state.width, static_cast<int32_t>(std::floor(pen)), g.bar.y,
                           color);
        pen += advance * static_cast<float>(state.width);
        count = 0;
    };
    for (size_t pos = 0; pos < len && pen < static_cast<float>(canvas->width);) {
        size_t consumed;
        const uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
        pos += consumed;
        ClusterState before = state;
        if (!cluster_add(&state, cp)) {
            // The state now describes the cluster that cp starts, but flush needs the width of the
            // finished one. The swap puts the old state back for flush, and the new one is
            // restored after it.
            std::swap(before, state);
            flush();
            state = before;
        }
        // The state has counted cp even when the array is full, so a cut cluster keeps its full
        // width.
        if (count < MAX_TITLE_CLUSTER) cluster[count++] = cp;
    }
    // A cluster is drawn only when the next one starts, so the last is still pending here.
    flush();
    font_set_layout(fonts, cells_box);
}

}  // namespace

const char *titlebar_text(const char *title)
{
    return (title != nullptr && title[0] != '\0') ? title : DEFAULT_TITLE;
}

int32_t titlebar_height(float scale) { return scale_px(TITLEBAR_H, scale); }

TitlebarGeometry titlebar_geometry(const Font &font, int32_t x, int32_t y, int32_t width, float scale)
{
    // The 1x baseline, from the title font's ascent at its 1x size.
    const float ts = font_scale_for_pixel_height(font, TITLE_PX);
    const float ascent = static_cast<float>(font_vmetrics(font).ascent);
    // If the scaled ascent is 9, this is 14 + ceil(4.05) = 19. The whole 1x baseline is what gets
    // scaled below, giving 38 at scale 2.
    const int32_t baseline = TITLEBAR_H / 2 + static_cast<int32_t>(std::ceil(ascent * ts * TITLE_RAISE));
    TitlebarGeometry g;
    const int32_t bar_h = titlebar_height(scale);
    // At least one row, however small the scale. At 1.5 the bar is 42 rows and the separator 2,
    // starting 40 rows below y.
    const int32_t separator_h = std::max(1, scale_px(SEPARATOR_H, scale));
    g.bar = Rect{x, y, width, bar_h};
    g.separator = Rect{x, y + bar_h - separator_h, width, separator_h};
    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Left unrounded, since draw_circle takes fractional centres: 19 at scale 1.5 gives 28.5. The
    // window's corner is already in pixels and is not scaled.
    for (int i = 0; i < 3; i++) g.light_cx[i] = fx + static_cast<float>(LIGHT_CX[i]) * scale;
    g.light_cy = fy + LIGHT_CY * scale;
    g.light_radius = LIGHT_RADIUS * scale;
    g.title_px = TITLE_PX * scale;
    g.title_x = fx + TITLE_X * scale;
    g.title_baseline = y + scale_px(baseline, scale);
    return g;
}

void draw_circle(Canvas *canvas, float cx, float cy, float radius, Rgb color)
{
    auto bound = [](float v, int32_t hi) { return std::clamp(static_cast<int32_t>(v), 0, hi); };
    // One pixel of margin keeps the partly covered edge pixels in the loop; x1 is exclusive.
    const int32_t x0 = bound(cx - radius - 1.0f, canvas->width), x1 = bound(cx + radius + 1.0f, canvas->width);
    // Rows in the picture's coordinates, clipped to those the canvas holds.
    const int32_t end = canvas->top + canvas->height;
    const int32_t y0 = std::max(bound(cy - radius - 1.0f, end), canvas->top), y1 = bound(cy + radius + 1.0f, end);
    for (int32_t y = y0; y < y1; y++) {
        for (int32_t x = x0; x < x1; x++) {
            const float dx = static_cast<float>(x) + 0.5f - cx;
            const float dy = static_cast<float>(y) + 0.5f - cy;
            // Distance inside the edge, negative outside. With centre (19, 14) and radius 5, pixel
            // (23, 14) gives about 0.47 and is blended at 0.97, while pixel (24, 14) gives about
            // -0.52 and is left alone.
            const float e = radius - std::sqrt(dx * dx + dy * dy);
            // The canvas's first stored row is canvas->top, so it is subtracted here; fill_rect
            // takes the picture's y unchanged.
            uint8_t *pixel = canvas->pixels + (static_cast<size_t>(y - canvas->top) * canvas->width + x) * 4;
            if (e >= 0.5f) fill_rect(canvas, x, y, 1, 1, color);
            else if (e > -0.5f) blend_pixel(pixel, color.r, color.g, color.b, e + 0.5f);  // NaN falls through
        }
    }
}

void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title,
                   const TitlebarGeometry &g)
{
    // The order matters: the separator covers the bar's bottom rows, and the discs and title blend
    // over what is already painted.
    fill_rect(canvas, g.bar.x, g.bar.y, g.bar.w, g.bar.h, theme.bar);
    fill_rect(canvas, g.separator.x, g.separator.y, g.separator.w, g.separator.h, theme.separator);
    for (int i = 0; i < 3; i++) draw_circle(canvas, g.light_cx[i], g.light_cy, g.light_radius, theme.lights[i]);
    draw_title(canvas, font, theme.title, title, g);
}

void draw_titlebar(Canvas *canvas, FontSet *fonts, const Theme &theme, const char *title, const TitlebarGeometry &g)
{
    fill_rect(canvas, g.bar.x, g.bar.y, g.bar.w, g.bar.h, theme.bar);
    fill_rect(canvas, g.separator.x, g.separator.y, g.separator.w, g.separator.h, theme.separator);
    for (int i = 0; i < 3; i++) draw_circle(canvas, g.light_cx[i], g.light_cy, g.light_radius, theme.lights[i]);
    draw_title(canvas, fonts, theme.title, title, g);
}

void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title)
{
    draw_titlebar(canvas, font, theme, title, titlebar_geometry(font, 0, 0, canvas->width, 1.0f));
}

}  // namespace cellshot
