#include "render.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "chrome.h"
#include "entry.h"
#include "font.h"
#include "memory.h"

namespace cellshot {

namespace {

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

// One pass of a glyph's coverage with its top-left corner at (left, top).
void draw_coverage(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left,
                   int32_t top, uint8_t r, uint8_t g, uint8_t b)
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

void draw_cell(Canvas *canvas, const Layout &layout, const Cell &cell, int32_t x, int32_t top)
{
    CellColors colors = cell_colors(cell);
    const Rgb fg = colors.fg;
    if (colors.paint_bg)
        fill_rect(canvas, x, top, layout.cell_w, layout.line_h, colors.bg.r, colors.bg.g, colors.bg.b);
    if (cell.codepoint > ' ')  // controls and the space draw no glyph
        render_glyph(canvas, x, top + layout.baseline, cell.codepoint, layout.scale, fg.r, fg.g, fg.b,
                     cell.bold);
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
    for (int32_t py = y0; py < y1; py++) {
        uint8_t *row = canvas->pixels + static_cast<size_t>(py) * canvas->width * 4;
        for (int32_t px = x0; px < x1; px++) put_pixel(row + px * 4, r, g, b);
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

void render_glyph(Canvas *canvas, int32_t x, int32_t baseline, uint32_t codepoint, float scale,
                  uint8_t r, uint8_t g, uint8_t b, int bold)
{
    GlyphBox box = font_glyph_box(codepoint, scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    if (gw <= 0 || gh <= 0) return;
    MallocPtr<uint8_t> coverage(static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1)));
    if (!coverage) return;  // left out; drawing goes on
    font_glyph_bitmap(coverage.get(), box, gw, scale, codepoint);
    const int32_t left = x + box.x0, top = baseline + box.y0;
    draw_coverage(canvas, coverage.get(), gw, gh, left, top, r, g, b);
    if (bold) draw_coverage(canvas, coverage.get(), gw, gh, left + 1, top, r, g, b);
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
    for (int32_t r = 0; r < grid->rows; r++) {
        const int32_t top = layout.bar_h + PAD_Y + r * layout.line_h;
        for (int32_t c = 0; c < grid->cols; c++)
            draw_cell(&canvas, layout, grid->cells[r * grid->cols + c], PAD_X + c * layout.cell_w, top);
    }
    *out_width = canvas.width;
    *out_height = canvas.height;
    return canvas.pixels;
}

}  // namespace cellshot
