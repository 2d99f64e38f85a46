#include "draw/layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/limits.h"
#include "draw/fontset.h"
#include "draw/render.h"

namespace cellshot {

namespace {

constexpr int32_t MIN_CELL_W = 6;
constexpr float LINE_SPACING = 1.35f;
constexpr int32_t UNDERLINE_OFFSET = 2;  // below the baseline
constexpr float STRIKE_RAISE = 0.3f;     // of the font size, above the baseline: the middle of a lower-case letter
constexpr int32_t SHADOW_DY = 12;        // at 1x: the shadow's drop below the window
constexpr int32_t SHADOW_BLUR = 12;      // at 1x: how far it fades out; no more than its drop, so nothing shows above
constexpr int32_t CURSOR_PX = 2;         // at 1x: a bar or underline cursor's thickness

int32_t normalise_font_px(int32_t font_size)
{
    if (font_size <= 0) return DEFAULT_FONT_PX;
    return std::clamp(font_size, MIN_FONT_PX, MAX_FONT_PX);
}

int32_t ceil_px(float v) { return static_cast<int32_t>(std::ceil(v)); }

// What the cell size is computed from, in font units: the embedded font's
// as stb_truetype reads it, or the font set's primary face's.
struct CellMetrics {
    FontVMetrics vmetrics;
    int advance_m;
    int units_per_em;
};

CellMetrics cell_metrics(const RenderContext &ctx)
{
    if (ctx.fonts != nullptr) {
        const FontSetMetrics m = font_set_metrics(*ctx.fonts);
        return CellMetrics{m.vmetrics, m.advance_m, m.units_per_em};
    }
    return CellMetrics{font_vmetrics(*ctx.font), font_advance(*ctx.font, 'M'), font_units_per_em(*ctx.font)};
}

// The 1x lengths of a row of cells, before the picture's scale.
struct CellBox {
    float scale;  // font units to pixels
    int32_t cell_w, line_h, baseline, strike_y;
};

CellBox cell_box(const CellMetrics &metrics, int32_t font_px)
{
    const float px = static_cast<float>(font_px);
    const FontVMetrics m = metrics.vmetrics;
    CellBox b;
    // As stb_truetype's ScaleForPixelHeight: the ascent-to-descent band is px high.
    b.scale = px / static_cast<float>(m.ascent - m.descent);
    b.cell_w = std::max(ceil_px(static_cast<float>(metrics.advance_m) * b.scale), MIN_CELL_W);
    b.line_h = std::max(ceil_px(static_cast<float>(m.ascent - m.descent + m.line_gap) * b.scale),
                        ceil_px(px * LINE_SPACING));
    // The ascent-to-descent band is centred in the line, the odd pixel below.
    const int32_t content_h = ceil_px(static_cast<float>(m.ascent - m.descent) * b.scale);
    const int32_t ascent_px = ceil_px(static_cast<float>(m.ascent) * b.scale);
    b.baseline = (b.line_h - content_h) / 2 + ascent_px;
    b.strike_y = b.baseline - ceil_px(px * STRIKE_RAISE);
    return b;
}

}  // namespace

bool layout_canvas(RenderContext *ctx, int32_t cols, int32_t rows)
{
    const Looks &looks = ctx->looks;
    const float s = looks.scale;
    Layout l{};
    l.font_px = normalise_font_px(ctx->font_size);
    const CellBox box = cell_box(cell_metrics(*ctx), l.font_px);
    // Every 1x length scaled and rounded once, here.
    l.pixel_scale = s;
    l.scale = box.scale * s;
    l.cell_w = scale_px(box.cell_w, s);
    l.line_h = scale_px(box.line_h, s);
    l.baseline = scale_px(box.baseline, s);
    l.strike_y = scale_px(box.strike_y, s);
    l.underline_dy = scale_px(UNDERLINE_OFFSET, s);
    l.line_px = std::max(1, scale_px(1, s));
    l.bar_h = ctx->titlebar ? titlebar_height(s) : 0;
    const int32_t pad_x = scale_px(looks.pad_x, s), pad_y = scale_px(looks.pad_y, s);
    const int32_t margin = scale_px(looks.margin == 0 && looks.shadow ? SHADOW_DEFAULT_MARGIN : looks.margin, s);
    const int64_t window_w = int64_t{cols} * l.cell_w + 2 * pad_x;
    const int64_t window_h = l.bar_h + int64_t{rows} * l.line_h + 2 * pad_y;
    const int64_t width = window_w + 2 * margin, height = window_h + 2 * margin;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    l.width = static_cast<int32_t>(width);
    l.height = static_cast<int32_t>(height);
    l.window = Rect{margin, margin, static_cast<int32_t>(window_w), static_cast<int32_t>(window_h)};
    l.text_x = margin + pad_x;
    l.text_y = margin + l.bar_h + pad_y;
    l.radius = std::min(scale_px(looks.radius, s), std::min(l.window.w, l.window.h) / 2);
    l.shadow = ShadowGeometry{looks.shadow, scale_px(SHADOW_DY, s), scale_px(SHADOW_BLUR, s)};
    if (ctx->titlebar) l.titlebar = titlebar_geometry(*ctx->font, margin, margin, l.window.w, s);
    l.cursor = looks.cursor;
    l.cursor_px = std::max(1, scale_px(CURSOR_PX, s));
    ctx->layout = l;
    if (ctx->fonts != nullptr) font_set_layout(ctx->fonts, GlyphCellBox{l.font_px, l.scale, l.cell_w, l.line_h, l.baseline});
    return true;
}

float advance_px(const RenderContext &ctx)
{
    return static_cast<float>(cell_metrics(ctx).advance_m) * ctx.layout.scale;
}

float em_px(const RenderContext &ctx)
{
    return static_cast<float>(cell_metrics(ctx).units_per_em) * ctx.layout.scale;
}


}  // namespace cellshot
