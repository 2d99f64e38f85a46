#include "draw/render.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/limits.h"
#include "draw/boxdraw.h"
#include "draw/chrome.h"
#include "draw/emoji.h"
#include "draw/fontset.h"
#include "draw/window.h"

namespace cellshot {

namespace {

constexpr int32_t MIN_CELL_W = 6;
constexpr float LINE_SPACING = 1.35f;
constexpr int32_t UNDERLINE_OFFSET = 2;  // below the baseline
constexpr float STRIKE_RAISE = 0.3f;     // of the font size, above the baseline: the middle of a lower-case letter
constexpr float ITALIC_SLANT = 0.2f;     // pixels to the right per pixel above the baseline
constexpr float BOLD_LINE_SCALE = 1.5f;  // bold box-drawing lines against light ones
constexpr int32_t SHADOW_DY = 12;        // at 1x: the shadow's drop below the window
constexpr int32_t SHADOW_BLUR = 12;      // at 1x: how far it fades out; no more than its drop, so nothing shows above
constexpr int32_t CURSOR_PX = 2;         // at 1x: a bar or underline cursor's thickness

// Glyph cache keys of the characters the library draws itself: above every
// code point.
constexpr uint32_t GRAPHIC_KEY = 1u << 30;
constexpr uint32_t GRAPHIC_BOLD = 1u << 29;

int32_t normalise_font_px(int32_t font_size)
{
    if (font_size <= 0) return DEFAULT_FONT_PX;
    return std::clamp(font_size, MIN_FONT_PX, MAX_FONT_PX);
}

int32_t ceil_px(float v) { return static_cast<int32_t>(std::ceil(v)); }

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
    const Font *font;
    float scale;
    CachedGlyph *slots;  // null: no cache, every cell rasterises its own glyph
    uint32_t shift;      // 32 - log2 of the slot count
};

// The library's own shapes, each light and bold: box drawing, blocks,
// braille and the powerline separators, well under half of this table.
constexpr uint64_t GRAPHIC_SLOTS = 2048;

// A table for `entries` glyphs at half load at most.
GlyphCache glyph_cache_init(const Font &font, uint64_t entries, float scale)
{
    uint32_t bits = 4;
    while ((uint64_t{1} << bits) < 2 * entries) bits++;
    auto *slots = static_cast<CachedGlyph *>(mem_calloc(size_t{1} << bits, sizeof(CachedGlyph)));
    return GlyphCache{&font, scale, slots, 32 - bits};
}

void glyph_cache_free(GlyphCache *cache)
{
    if (cache->slots == nullptr) return;
    const size_t count = size_t{1} << (32 - cache->shift);
    for (size_t i = 0; i < count; i++) mem_free(cache->slots[i].coverage);
    mem_free(cache->slots);
    cache->slots = nullptr;
}

// The slot of the key: its entry, or the free slot where it goes.
CachedGlyph *glyph_cache_slot(GlyphCache *cache, uint32_t key)
{
    const uint32_t mask = (uint32_t{0xFFFFFFFF} >> cache->shift);
    uint32_t i = (key * 2654435761u) >> cache->shift;  // Fibonacci hashing
    while (cache->slots[i].codepoint != 0 && cache->slots[i].codepoint != key) i = (i + 1) & mask;
    return &cache->slots[i];
}

// A character the library draws itself (box drawing, blocks, braille,
// powerline separators): its coverage fills the cell, from the row's top;
// bold lines are half as thick again. Cached beside the font's glyphs under
// keys no code point has. Null when its coverage cannot be had.
const CachedGlyph *graphic_cache_get(GlyphCache *cache, const Layout &layout, uint32_t codepoint, bool bold)
{
    const uint32_t key = GRAPHIC_KEY | (bold ? GRAPHIC_BOLD : 0) | codepoint;
    CachedGlyph *glyph = glyph_cache_slot(cache, key);
    if (glyph->codepoint == key) return glyph;
    auto *coverage = static_cast<uint8_t *>(mem_alloc(size_t(layout.cell_w) * size_t(layout.line_h)));
    if (coverage == nullptr) return nullptr;
    boxdraw_coverage(codepoint, layout.cell_w, layout.line_h, bold ? BOLD_LINE_SCALE : 1.0f, coverage,
                     layout.cell_w);
    *glyph = CachedGlyph{key, GlyphBox{0, -layout.baseline, layout.cell_w, layout.line_h - layout.baseline}, coverage};
    return glyph;
}

// The code point's glyph, rasterised on first use. Null when its coverage or
// the rasteriser's memory cannot be had: the cell goes without, and the next
// one tries again.
const CachedGlyph *glyph_cache_get(GlyphCache *cache, uint32_t codepoint)
{
    CachedGlyph *glyph = glyph_cache_slot(cache, codepoint);
    if (glyph->codepoint == codepoint) return glyph;
    const GlyphBox box = font_glyph_box(*cache->font, codepoint, cache->scale);
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    uint8_t *coverage = nullptr;
    if (gw > 0 && gh > 0) {
        coverage = static_cast<uint8_t *>(mem_calloc(size_t(gw) * size_t(gh), 1));
        if (coverage == nullptr) return nullptr;
        if (!font_glyph_bitmap(*cache->font, coverage, box, gw, cache->scale, codepoint)) {
            mem_free(coverage);  // blank for this cell only, not for the rest of the call
            return nullptr;
        }
    }
    *glyph = CachedGlyph{codepoint, box, coverage};
    return glyph;
}

// Blits a glyph's coverage; italic leans it, each row shifted right by its
// height above the baseline.
void blit_glyph(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left, int32_t top,
                int32_t baseline, Rgb fg, bool italic)
{
    if (!italic) {
        draw_coverage(canvas, coverage, gw, gh, left, top, fg);
        return;
    }
    for (int32_t j = 0; j < gh; j++) {
        const auto lean = static_cast<int32_t>(std::lround(static_cast<float>(baseline - top - j) * ITALIC_SLANT));
        draw_coverage(canvas, coverage + size_t(j) * size_t(gw), gw, 1, left + lean, top + j, fg);
    }
}

// A cell's glyph at the grid scale, from the cache when there is one.
void draw_cell_glyph(Canvas *canvas, GlyphCache *cache, int32_t x, int32_t baseline, uint32_t codepoint,
                     Rgb fg, uint8_t attrs)
{
    const bool bold = (attrs & ATTR_BOLD) != 0, italic = (attrs & ATTR_ITALIC) != 0;
    if (cache->slots == nullptr && !italic) {
        draw_glyph(canvas, *cache->font, x, baseline, codepoint, cache->scale, fg, bold);
        return;
    }
    if (cache->slots == nullptr) return;  // a leaning glyph needs its coverage kept
    const CachedGlyph *glyph = glyph_cache_get(cache, codepoint);
    if (glyph == nullptr || glyph->coverage == nullptr) return;
    const GlyphBox &box = glyph->box;
    const int32_t gw = box.x1 - box.x0, gh = box.y1 - box.y0;
    const int32_t left = x + box.x0, top = baseline + box.y0;
    blit_glyph(canvas, glyph->coverage, gw, gh, left, top, baseline, fg, italic);
    if (bold) blit_glyph(canvas, glyph->coverage, gw, gh, left + 1, top, baseline, fg, italic);
}

// A horizontal line of the cell's width with its bottom at row y, `unit`
// rows thick, in one of the underline patterns (whose steps are `unit`
// wide).
void draw_line(Canvas *canvas, int32_t x, int32_t y, int32_t width, uint8_t pattern, int32_t unit, Rgb color)
{
    const int32_t top = y - (unit - 1);
    switch (pattern) {
    case UNDERLINE_DOUBLE:
        fill_rect(canvas, x, top, width, unit, color);
        fill_rect(canvas, x, top - 2 * unit, width, unit, color);
        break;
    case UNDERLINE_CURLY:  // up and down every two steps
        for (int32_t i = 0; i < width; i++) fill_rect(canvas, x + i, top - ((x + i) / (2 * unit) & 1) * unit, 1, unit, color);
        break;
    case UNDERLINE_DOTTED:
        for (int32_t i = 0; i < width; i++)
            if ((x + i) / unit % 2 == 0) fill_rect(canvas, x + i, top, 1, unit, color);
        break;
    case UNDERLINE_DASHED:  // three on, two off
        for (int32_t i = 0; i < width; i++)
            if ((x + i) / unit % 5 < 3) fill_rect(canvas, x + i, top, 1, unit, color);
        break;
    default: fill_rect(canvas, x, top, width, unit, color); break;
    }
}

// The code point a cell draws: its own, or its cluster's first.
uint32_t cell_codepoint(const CellRows &rows, const Cell &cell)
{
    if (!(cell.text & CELL_CLUSTER)) return cell.text;
    const uint32_t index = cell.text & ~CELL_CLUSTER;
    if (index >= rows.clusters.count) return ' ';
    return rows.clusters.points[rows.clusters.start[index]];
}

// A cell's glyph from the context's font set: the face of its style, or
// the fallback's, fitted to its cells. Bold and italic are faces of their
// own (or synthesised by FreeType), never drawn twice or leant here.
void draw_font_set_glyph(Canvas *canvas, FontSet *fonts, const CellRows &rows, const Cell &cell, int32_t x,
                         int32_t top, Rgb fg)
{
    uint32_t cp = cell.text;
    Presentation presentation = emoji_presentation_default(cp) ? PRESENT_EMOJI : PRESENT_DEFAULT;
    if (cell.text & CELL_CLUSTER) {
        const uint32_t index = cell.text & ~CELL_CLUSTER;
        if (index >= rows.clusters.count) return;
        const uint32_t start = rows.clusters.start[index], end = rows.clusters.start[index + 1];
        if (end <= start) return;
        cp = rows.clusters.points[start];
        presentation = cluster_presentation(rows.clusters.points + start, end - start);
    }
    if (cp <= ' ') return;  // controls and the space draw no glyph
    uint8_t style = GLYPH_REGULAR;
    if (cell.style.attrs & ATTR_BOLD) style |= GLYPH_BOLD;
    if (cell.style.attrs & ATTR_ITALIC) style |= GLYPH_ITALIC;
    GlyphImage glyph;
    if (!font_set_glyph(fonts, cp, presentation, style, cell.width, &glyph) || glyph.pixels == nullptr) return;
    if (glyph.color) draw_premultiplied(canvas, glyph.pixels, glyph.width, glyph.height, x + glyph.left, top + glyph.top);
    else draw_coverage(canvas, glyph.pixels, glyph.width, glyph.height, x + glyph.left, top + glyph.top, fg);
}

void draw_cell(Canvas *canvas, GlyphCache *cache, const RenderContext &ctx, const CellRows &rows,
               const Cell &cell, int32_t x, int32_t top, bool under_block_cursor)
{
    if (cell.width == 0) return;  // the second half of a wide character, drawn with its first
    const Layout &layout = ctx.layout;
    const Style &style = cell.style;
    const int32_t width = layout.cell_w * cell.width;
    const CellColors colors = cell_colors(ctx, cell, under_block_cursor);
    if (colors.paint_bg) fill_rect(canvas, x, top, width, layout.line_h, colors.bg);
    if (style.attrs & ATTR_CONCEAL) return;  // hidden text hides its lines too
    const uint32_t cp = cell_codepoint(rows, cell);
    if (ctx.builtin_graphics && cache->slots != nullptr && boxdraw_covers(cp)) {
        // Drawn upright whatever the style, so that lines join across cells.
        const CachedGlyph *graphic = graphic_cache_get(cache, layout, cp, (style.attrs & ATTR_BOLD) != 0);
        if (graphic != nullptr) draw_coverage(canvas, graphic->coverage, layout.cell_w, layout.line_h, x, top, colors.fg);
    } else if (ctx.fonts != nullptr) {
        draw_font_set_glyph(canvas, ctx.fonts, rows, cell, x, top, colors.fg);
    } else if (cp > ' ') {  // controls and the space draw no glyph
        draw_cell_glyph(canvas, cache, x, top + layout.baseline, cp, colors.fg, style.attrs);
    }
    const int32_t underline_y = top + layout.baseline + layout.underline_dy;
    if (style.underline != UNDERLINE_NONE && underline_y < top + layout.line_h) {
        const Rgb color = style.underline_color.kind == COLOR_DEFAULT
                              ? colors.fg
                              : resolve_color(style.underline_color, cell_palette(ctx), true);
        draw_line(canvas, x, underline_y, width, style.underline, layout.line_px, color);
    }
    if (style.attrs & ATTR_STRIKE) fill_rect(canvas, x, top + layout.strike_y, width, layout.line_px, colors.fg);
    if (style.attrs & ATTR_OVERLINE) fill_rect(canvas, x, top, width, layout.line_px, colors.fg);
}

// A bar or underline cursor over the cell at (x, top), `cells` wide.
void draw_cursor_mark(Canvas *canvas, const RenderContext &ctx, int32_t x, int32_t top, int32_t cells)
{
    const Layout &l = ctx.layout;
    if (l.cursor == CURSOR_BAR) fill_rect(canvas, x, top, l.cursor_px, l.line_h, ctx.cursor_color);
    if (l.cursor == CURSOR_UNDERLINE)
        fill_rect(canvas, x, top + l.line_h - l.cursor_px, l.cell_w * cells, l.cursor_px, ctx.cursor_color);
}

}  // namespace

namespace {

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

}  // namespace

namespace {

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

CellColors cell_colors(const RenderContext &ctx, const Cell &cell, bool cursor)
{
    const CellColors colors = style_colors(cell.style, cell_palette(ctx), ctx.bold_bright);
    if (!cursor || ctx.layout.cursor != CURSOR_BLOCK) return colors;
    // The block shows the cell's glyph in the background's colour.
    return CellColors{colors.paint_bg ? colors.bg : cell_palette(ctx).bg, ctx.cursor_color, true};
}

int32_t cursor_cell(const RenderContext &ctx, const CellRows &rows)
{
    if (ctx.layout.cursor == CURSOR_NONE || rows.cursor_row < 0 || rows.cursor_row >= rows.rows ||
        rows.cursor_col < 0 || rows.cols <= 0)
        return -1;
    const int32_t col = std::min(rows.cursor_col, rows.cols - 1);
    return col > 0 && rows.row[rows.cursor_row][col].width == 0 ? col - 1 : col;
}

bool render_cells(const RenderContext &ctx, const CellRows &rows, Picture *picture)
{
    const Layout &layout = ctx.layout;
    const size_t bytes = size_t(layout.width) * size_t(layout.height) * 4;
    Canvas canvas{static_cast<uint8_t *>(mem_alloc(bytes)), layout.width, layout.height};
    if (canvas.pixels == nullptr) {
        error_set(ctx.error, "out of memory allocating image canvas (%dx%d)", layout.width, layout.height);
        return false;
    }
    canvas_prefer_huge_pages(canvas.pixels, bytes);
    picture->pixels.reset(canvas.pixels);
    picture->width = canvas.width;
    picture->height = canvas.height;
    const Rect &window = layout.window;
    fill_rect(&canvas, window.x, window.y, window.w, window.h, cell_palette(ctx).bg);
    if (ctx.titlebar) draw_titlebar(&canvas, *ctx.font, *ctx.theme, ctx.title, layout.titlebar);
    // Without its table each cell rasterises its own glyph; a font set keeps
    // its own, and the table then holds only the library's own shapes.
    const uint64_t cells = uint64_t(rows.cols) * uint64_t(rows.rows);
    GlyphCache cache = ctx.fonts == nullptr    ? glyph_cache_init(*ctx.font, cells, layout.scale)
                       : ctx.builtin_graphics ? glyph_cache_init(*ctx.font, GRAPHIC_SLOTS / 2, layout.scale)
                                              : GlyphCache{ctx.font, layout.scale, nullptr, 0};
    const int32_t cursor_col = cursor_cell(ctx, rows);
    for (int32_t r = 0; r < rows.rows; r++) {
        const int32_t top = row_top(layout, r);
        for (int32_t c = 0; c < rows.cols; c++)
            draw_cell(&canvas, &cache, ctx, rows, rows.row[r][c], cell_x(layout, c), top,
                      r == rows.cursor_row && c == cursor_col);
    }
    glyph_cache_free(&cache);
    if (cursor_col >= 0) {
        const Cell &cell = rows.row[rows.cursor_row][cursor_col];
        draw_cursor_mark(&canvas, ctx, cell_x(layout, cursor_col), row_top(layout, rows.cursor_row),
                         std::max<int32_t>(cell.width, 1));
    }
    if (!frame_window(&canvas, layout, ctx.looks)) {
        picture->pixels.reset();
        error_set(ctx.error, "out of memory drawing the window's shadow (%dx%d)", layout.width, layout.height);
        return false;
    }
    return true;
}

}  // namespace cellshot
