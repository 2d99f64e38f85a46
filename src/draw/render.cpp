#include "draw/render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "base/hash_table.h"
#include "draw/boxdraw.h"
#include "draw/chrome.h"
#include "draw/emoji.h"
#include "draw/fontset.h"
#include "draw/window.h"

namespace cellshot {

namespace {

constexpr float ITALIC_SLANT = 0.2f;     // pixels to the right per pixel above the baseline
constexpr float BOLD_LINE_SCALE = 1.5f;  // bold box-drawing lines against light ones

// Glyph cache keys of the characters the library draws itself: above every
// code point.
constexpr uint32_t GRAPHIC_KEY = 1u << 30;
constexpr uint32_t GRAPHIC_BOLD = 1u << 29;

// The glyphs of one render call at the grid scale: each code point is
// rasterised once, when a cell first needs it, and its coverage serves every
// later cell and the bold second pass. The table is sized for one glyph per
// cell; everything is released when the call ends.
struct CachedGlyph {
    uint64_t key;  // the code point, or a graphic's key; 0: a free slot (cells draw only code points above 32)
    GlyphBox box;
    uint8_t *coverage;  // box width x height bytes; null for an empty box
};

struct GlyphCache {
    const Font *font;
    float scale;
    bool on = false;  // off: every cell rasterises its own glyph
    HashTable<CachedGlyph> table;

    GlyphCache(const Font *f, float s) : font(f), scale(s) {}
    GlyphCache(const GlyphCache &) = delete;
    GlyphCache &operator=(const GlyphCache &) = delete;
    ~GlyphCache()
    {
        for (uint32_t i = 0; table.slots != nullptr && i <= table.mask; i++) mem_free(table.slots[i].coverage);
    }
};

// The library's own shapes, each light and bold: box drawing, blocks,
// braille and the powerline separators.
constexpr uint64_t GRAPHIC_ENTRIES = 1024;
// The table's first size for the embedded font's glyphs: a screen has a few
// dozen to a few hundred distinct characters, and the table doubles as they
// come (a few rehashes of a small table), so that a screen of 80 x 24 holds
// no 32 KB of empty slots through its picture and a large grid's table is
// not one whose untouched pages are faulted in to be freed.
constexpr uint64_t GLYPH_ENTRIES_FIRST = 64;

// A character the library draws itself (box drawing, blocks, braille,
// powerline separators): its coverage fills the cell, from the row's top;
// bold lines are half as thick again. Cached beside the font's glyphs under
// keys no code point has. Null when its coverage cannot be had.
const CachedGlyph *graphic_cache_get(GlyphCache *cache, const Layout &layout, uint32_t codepoint, bool bold)
{
    const uint32_t key = GRAPHIC_KEY | (bold ? GRAPHIC_BOLD : 0) | codepoint;
    if (const CachedGlyph *hit = table_find(cache->table, key)) return hit;
    MallocPtr<uint8_t> coverage(static_cast<uint8_t *>(mem_alloc(size_t(layout.cell_w) * size_t(layout.line_h))));
    if (!coverage) return nullptr;
    boxdraw_coverage(codepoint, layout.cell_w, layout.line_h, bold ? BOLD_LINE_SCALE : 1.0f, coverage.get(),
                     layout.cell_w);
    CachedGlyph *glyph = table_add(&cache->table, key);
    if (glyph == nullptr) return nullptr;
    glyph->box = GlyphBox{0, -layout.baseline, layout.cell_w, layout.line_h - layout.baseline};
    glyph->coverage = coverage.release();
    return glyph;
}

// The code point's glyph, rasterised on first use. Null when its coverage or
// the rasteriser's memory cannot be had: the cell goes without, and the next
// one tries again.
const CachedGlyph *glyph_cache_get(GlyphCache *cache, uint32_t codepoint)
{
    if (const CachedGlyph *hit = table_find(cache->table, codepoint)) return hit;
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
    CachedGlyph *glyph = table_add(&cache->table, codepoint);
    if (glyph == nullptr) {
        mem_free(coverage);
        return nullptr;
    }
    glyph->box = box;
    glyph->coverage = coverage;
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
    if (!cache->on && !italic) {
        draw_glyph(canvas, *cache->font, x, baseline, codepoint, cache->scale, fg, bold);
        return;
    }
    if (!cache->on) return;  // a leaning glyph needs its coverage kept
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

void draw_glyph_image(Canvas *canvas, const GlyphImage &glyph, int32_t x, int32_t top, Rgb fg)
{
    if (glyph.pixels == nullptr) return;
    if (glyph.color) draw_premultiplied(canvas, glyph.pixels, glyph.width, glyph.height, x + glyph.left, top + glyph.top);
    else draw_coverage(canvas, glyph.pixels, glyph.width, glyph.height, x + glyph.left, top + glyph.top, fg);
}

// A cell's glyph from the context's font set: the face of its style, or
// the fallback's, fitted to its cells; a cluster of several code points
// shaped whole (fontset.h). Bold and italic are faces of their own (or
// synthesised by FreeType), never drawn twice or leant here.
void draw_font_set_glyph(Canvas *canvas, FontSet *fonts, const CellRows &rows, const Cell &cell, int32_t x,
                         int32_t top, Rgb fg)
{
    uint8_t style = GLYPH_REGULAR;
    if (cell.style.attrs & ATTR_BOLD) style |= GLYPH_BOLD;
    if (cell.style.attrs & ATTR_ITALIC) style |= GLYPH_ITALIC;
    if (cell.text & CELL_CLUSTER) {
        const uint32_t index = cell.text & ~CELL_CLUSTER;
        if (index >= rows.clusters.count) return;
        const uint32_t start = rows.clusters.start[index], end = rows.clusters.start[index + 1];
        if (end <= start || rows.clusters.points[start] <= ' ') return;
        ClusterGlyphs glyphs;
        font_set_cluster(fonts, rows.clusters.points + start, end - start, style, cell.width, &glyphs);
        for (int i = 0; i < glyphs.count; i++) draw_glyph_image(canvas, glyphs.piece[i], x, top, fg);
        return;
    }
    const uint32_t cp = cell.text;
    if (cp <= ' ') return;  // controls and the space draw no glyph
    const Presentation presentation = emoji_presentation_default(cp) ? PRESENT_EMOJI : PRESENT_DEFAULT;
    GlyphImage glyph;
    if (font_set_glyph(fonts, cp, presentation, style, cell.width, &glyph)) draw_glyph_image(canvas, glyph, x, top, fg);
}

// The colours of the cell drawn last, for the next one of the same style:
// rows are mostly runs of one style.
struct ColorMemo {
    bool set = false;
    Style style{};
    CellColors colors{};
};

CellColors remembered_colors(ColorMemo *memo, const RenderContext &ctx, const Cell &cell, bool under_block_cursor)
{
    if (under_block_cursor) return cell_colors(ctx, cell, true);
    if (!memo->set || memo->style != cell.style) {
        memo->colors = cell_colors(ctx, cell, false);
        memo->style = cell.style;
        memo->set = true;
    }
    return memo->colors;
}

// Whether a cell leaves every pixel as it was: a blank on the window's
// background, with no line and no cursor over it.
bool draws_nothing(const Cell &cell)
{
    constexpr uint8_t PAINTING = ATTR_REVERSE | ATTR_STRIKE | ATTR_OVERLINE;
    return cell.text <= ' ' && cell.style.bg.kind == COLOR_DEFAULT && (cell.style.attrs & PAINTING) == 0 &&
           cell.style.underline == UNDERLINE_NONE;
}

void draw_cell(Canvas *canvas, GlyphCache *cache, const RenderContext &ctx, const CellRows &rows,
               const Cell &cell, int32_t x, int32_t top, bool under_block_cursor, bool glyph_left_out,
               ColorMemo *memo)
{
    if (cell.width == 0) return;  // the second half of a wide character, drawn with its first
    const Layout &layout = ctx.layout;
    const Style &style = cell.style;
    const int32_t width = layout.cell_w * cell.width;
    const CellColors colors = remembered_colors(memo, ctx, cell, under_block_cursor);
    if (colors.paint_bg) fill_rect(canvas, x, top, width, layout.line_h, colors.bg);
    if (style.attrs & ATTR_CONCEAL) return;  // hidden text hides its lines too
    const uint32_t cp = cell_codepoint(rows, cell);
    if (glyph_left_out) {
        // Its glyph could not be had when the picture's glyphs were looked up.
    } else if (ctx.builtin_graphics && cache->on && boxdraw_covers(cp)) {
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

namespace {

// How far a row's drawing reaches above its top and below its bottom: the
// glyphs that overhang their cells. A row none of whose reach meets a band
// leaves the band's pixels as they were.
struct RowReach {
    int32_t above = 0;
    int32_t below = 0;
};

// The cells whose glyph could not be had (out of memory, or a glyph its
// font could not draw) when the picture's glyphs were looked up: each goes
// without, as it would have on a canvas, and the same code point's other
// cells, tried again then, have theirs.
struct LeftOut {
    static constexpr int32_t MOST = 16;  // more: the picture is drawn whole instead
    int32_t count = 0;
    int32_t row[MOST];
    int32_t col[MOST];

    bool has(int32_t r, int32_t c) const
    {
        for (int32_t i = 0; i < count; i++)
            if (row[i] == r && col[i] == c) return true;
        return false;
    }
};

// Copies the rows of `bar` (a band drawn already: the window's top, its
// title bar and the padding below it) that the canvas holds.
void copy_bar(const Canvas &bar, Canvas *canvas)
{
    const int32_t from = std::max(bar.top, canvas->top);
    const int32_t to = std::min(bar.top + bar.height, canvas->top + canvas->height);
    const size_t stride = size_t(canvas->width) * 4;
    for (int32_t y = from; y < to; y++)
        memcpy(canvas->pixels + size_t(y - canvas->top) * stride, bar.pixels + size_t(y - bar.top) * stride, stride);
}

// --- ligatures -----------------------------------------------------------------

constexpr int32_t MAX_LIGATURE_COLS = 512;  // wider rows draw without ligatures

// Whether two cells of a run draw in one style: everything but the background.
bool same_run_style(const Style &a, const Style &b)
{
    return a.fg == b.fg && a.attrs == b.attrs && a.underline == b.underline && a.underline_color == b.underline_color;
}

// Whether a cell may be part of a shaped run: one code point in one cell,
// drawn from a font, not hidden, not the cursor's.
bool runs_through(const RenderContext &ctx, const GlyphCache &cache, const Cell &cell, bool cursor)
{
    if (cursor || cell.width != 1 || (cell.text & CELL_CLUSTER) || cell.text <= ' ' ||
        (cell.style.attrs & ATTR_CONCEAL))
        return false;
    return !(ctx.builtin_graphics && cache.on && boxdraw_covers(cell.text));
}

// Whether a run has something a font could join: letters and digits alone
// are left as they are, which keeps plain text off the shaper.
bool may_join(const uint32_t *cps, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const uint32_t cp = cps[i];
        if (cp >= 0x80 || !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')))
            return true;
    }
    return false;
}

struct RowLigatures {
    bool taken[MAX_LIGATURE_COLS];  // the cell's glyph comes from a run
    LigatureRun run;                // the latest run's glyphs
};

// A row drawn with its runs shaped with ligatures: the cells (backgrounds,
// lines and the glyphs of cells outside ligature runs), then the runs'
// glyphs over them all, so that a glyph reaching into its neighbour is not
// cut by the neighbour's background.
void draw_row_with_ligatures(Canvas *canvas, GlyphCache *cache, const RenderContext &ctx, const CellRows &rows,
                             int32_t r, int32_t cursor_col, const LeftOut &left_out, RowLigatures *work)
{
    const Layout &layout = ctx.layout;
    const int32_t top = row_top(layout, r);
    const Cell *row = rows.row[r];
    const int32_t cols = std::min(rows.cols, MAX_LIGATURE_COLS);
    std::fill(work->taken, work->taken + cols, false);
    // Runs found first, glyphs drawn after the cells: one run's glyphs at a
    // time is all the memory asked for, so the runs are shaped twice, the
    // second time from the set's caches.
    uint32_t cps[MAX_LIGATURE_RUN];
    auto for_each_run = [&](auto &&use) {
        for (int32_t c = 0; c < cols;) {
            const bool cursor = r == rows.cursor_row && c == cursor_col;
            if (!runs_through(ctx, *cache, row[c], cursor) || (left_out.count > 0 && left_out.has(r, c))) {
                c++;
                continue;
            }
            int32_t end = c + 1;
            while (end < cols && end - c < int32_t(MAX_LIGATURE_RUN) &&
                   runs_through(ctx, *cache, row[end], r == rows.cursor_row && end == cursor_col) &&
                   !(left_out.count > 0 && left_out.has(r, end)) && same_run_style(row[end].style, row[c].style))
                end++;
            const size_t count = size_t(end - c);
            for (size_t i = 0; i < count; i++) cps[i] = row[c + int32_t(i)].text;
            uint8_t style = GLYPH_REGULAR;
            if (row[c].style.attrs & ATTR_BOLD) style |= GLYPH_BOLD;
            if (row[c].style.attrs & ATTR_ITALIC) style |= GLYPH_ITALIC;
            if (count >= 2 && may_join(cps, count) && font_set_ligatures(ctx.fonts, cps, count, style, &work->run))
                use(c, end);
            c = end;
        }
    };
    for_each_run([&](int32_t start, int32_t end) { std::fill(work->taken + start, work->taken + end, true); });
    ColorMemo memo;
    for (int32_t c = 0; c < rows.cols && cell_x(layout, c) < canvas->width + 2 * layout.cell_w; c++)
        draw_cell(canvas, cache, ctx, rows, row[c], cell_x(layout, c), top, r == rows.cursor_row && c == cursor_col,
                  (left_out.count > 0 && left_out.has(r, c)) || (c < cols && work->taken[c]), &memo);
    for_each_run([&](int32_t start, int32_t) {
        const Rgb fg = cell_colors(ctx, row[start], false).fg;
        for (int32_t i = 0; i < work->run.count; i++) {
            const LigatureGlyph &g = work->run.glyph[i];
            draw_glyph_image(canvas, g.image, cell_x(layout, start + g.cell), top, fg);
        }
    });
}

// The window, the title bar (drawn, or copied from `bar` when it was drawn
// already), the rows that reach into the canvas (all of a whole picture's)
// and the cursor mark, in that order: each pixel of a band goes through the
// same operations, in the same order, as it would on the whole canvas.
void paint_window(const RenderContext &ctx, const CellRows &rows, GlyphCache *cache, RowReach reach,
                  const LeftOut &left_out, const Canvas *bar, Canvas *canvas)
{
    const Layout &layout = ctx.layout;
    const Rect &window = layout.window;
    const int32_t band_end = canvas->top + canvas->height;
    fill_rect(canvas, window.x, window.y, window.w, window.h, cell_palette(ctx).bg);
    if (bar != nullptr) {
        copy_bar(*bar, canvas);
    } else if (ctx.titlebar && canvas->top < layout.text_y) {  // the bar and the padding below it
        if (ctx.fonts != nullptr) draw_titlebar(canvas, ctx.fonts, *ctx.theme, ctx.title, layout.titlebar);
        else draw_titlebar(canvas, *ctx.font, *ctx.theme, ctx.title, layout.titlebar);
    }
    const int32_t cursor_col = cursor_cell(ctx, rows);
    // Without the memory for it, a row draws without ligatures.
    MallocPtr<RowLigatures> ligature_work;
    if (ctx.looks.ligatures && ctx.fonts != nullptr)
        ligature_work.reset(static_cast<RowLigatures *>(mem_alloc(sizeof(RowLigatures))));
    RowLigatures *ligatures = ligature_work.get();
    for (int32_t r = 0; r < rows.rows; r++) {
        const int32_t top = row_top(layout, r);
        if (int64_t{top} + layout.line_h + reach.below <= canvas->top || int64_t{top} - reach.above >= band_end)
            continue;
        if (ligatures != nullptr) {
            draw_row_with_ligatures(canvas, cache, ctx, rows, r, cursor_col, left_out, ligatures);
            continue;
        }
        // Cells two past a canvas cut short (the context's clip) draw nothing in it.
        ColorMemo memo;
        for (int32_t c = 0; c < rows.cols && cell_x(layout, c) < canvas->width + 2 * layout.cell_w; c++) {
            const Cell &cell = rows.row[r][c];
            const bool cursor = r == rows.cursor_row && c == cursor_col;
            if (draws_nothing(cell) && !cursor) continue;
            draw_cell(canvas, cache, ctx, rows, cell, cell_x(layout, c), top, cursor,
                      left_out.count > 0 && left_out.has(r, c), &memo);
        }
    }
    if (cursor_col >= 0) {
        const Cell &cell = rows.row[rows.cursor_row][cursor_col];
        draw_cursor_mark(canvas, ctx, cell_x(layout, cursor_col), row_top(layout, rows.cursor_row),
                         std::max<int32_t>(cell.width, 1));
    }
}

// Without its table each cell rasterises its own glyph; a font set keeps
// its own, and the table then holds only the library's own shapes.
void glyph_cache_start(const RenderContext &ctx, GlyphCache *cache)
{
    if (ctx.fonts == nullptr) cache->on = table_reserve(&cache->table, GLYPH_ENTRIES_FIRST);
    else if (ctx.builtin_graphics) cache->on = table_reserve(&cache->table, GRAPHIC_ENTRIES);
}

void reach_over(RowReach *reach, int32_t top, int32_t height, int32_t line_h)
{
    reach->above = std::max(reach->above, -top);
    reach->below = std::max(reach->below, top + height - line_h);
}

// Whether a cell holds a cluster of several code points: a font set shapes
// those into a cache that starts again when full, which bands drawn on
// several threads at once could then fill again together.
bool has_shaped_clusters(const CellRows &rows)
{
    for (int32_t r = 0; r < rows.rows; r++)
        for (int32_t c = 0; c < rows.cols; c++) {
            const uint32_t text = rows.row[r][c].text;
            if (!(text & CELL_CLUSTER)) continue;
            const uint32_t index = text & ~CELL_CLUSTER;
            if (index < rows.clusters.count && rows.clusters.start[index + 1] - rows.clusters.start[index] > 1)
                return true;
        }
    return false;
}

// Records a cell whose glyph could not be had; false when too many were.
bool leave_out(LeftOut *left_out, int32_t r, int32_t c)
{
    if (left_out->count == LeftOut::MOST) return false;
    left_out->row[left_out->count] = r;
    left_out->col[left_out->count++] = c;
    return true;
}

// Every glyph the cells draw, looked up once in drawing order, so that
// drawing then only reads the caches; how far the rows reach; and the cells
// whose glyph could not be had. False when the caches cannot serve the
// bands (no table for the embedded font's glyphs, or too many cells left
// out).
bool cache_every_glyph(const RenderContext &ctx, const CellRows &rows, GlyphCache *cache, RowReach *reach,
                       LeftOut *left_out)
{
    const Layout &layout = ctx.layout;
    if (ctx.fonts == nullptr && !cache->on) return false;
    // The font set's lookups seen last, by a hash of what they were for: a
    // screen repeats few characters in few styles, and each lookup is two
    // probes of the set's tables.
    constexpr uint32_t SEEN_SLOTS = 1024;
    uint64_t seen[SEEN_SLOTS] = {};
    for (int32_t r = 0; r < rows.rows; r++) {
        for (int32_t c = 0; c < rows.cols; c++) {
            const Cell &cell = rows.row[r][c];
            if (cell.width == 0 || (cell.style.attrs & ATTR_CONCEAL)) continue;
            const uint32_t cp = cell_codepoint(rows, cell);
            if (ctx.builtin_graphics && cache->on && boxdraw_covers(cp)) {
                if (graphic_cache_get(cache, layout, cp, (cell.style.attrs & ATTR_BOLD) != 0) == nullptr &&
                    !leave_out(left_out, r, c))
                    return false;
            } else if (ctx.fonts != nullptr) {
                uint32_t first = cell.text;
                Presentation presentation = emoji_presentation_default(first) ? PRESENT_EMOJI : PRESENT_DEFAULT;
                if (cell.text & CELL_CLUSTER) {
                    const uint32_t index = cell.text & ~CELL_CLUSTER;
                    if (index >= rows.clusters.count) continue;
                    const uint32_t start = rows.clusters.start[index], end = rows.clusters.start[index + 1];
                    if (end <= start) continue;
                    first = rows.clusters.points[start];
                    presentation = cluster_presentation(rows.clusters.points + start, end - start);
                }
                if (first <= ' ') continue;
                uint8_t style = GLYPH_REGULAR;
                if (cell.style.attrs & ATTR_BOLD) style |= GLYPH_BOLD;
                if (cell.style.attrs & ATTR_ITALIC) style |= GLYPH_ITALIC;
                const uint64_t key = uint64_t{1} << 63 | uint64_t(cell.width & 3) << 36 | uint64_t(presentation & 3) << 34 |
                                     uint64_t(style & 3) << 32 | first;
                uint64_t &slot = seen[uint32_t(key * 0x9E3779B97F4A7C15u >> 54) % SEEN_SLOTS];
                if (slot == key) continue;  // looked up already, and found
                GlyphImage glyph;
                if (!font_set_glyph(ctx.fonts, first, presentation, style, cell.width, &glyph)) {
                    if (!leave_out(left_out, r, c)) return false;
                    continue;  // tried again for the next such cell, as drawing would
                }
                slot = key;
                if (glyph.pixels != nullptr) reach_over(reach, glyph.top, glyph.height, layout.line_h);
            } else if (cp > ' ') {
                const CachedGlyph *glyph = glyph_cache_get(cache, cp);
                if (glyph == nullptr && !leave_out(left_out, r, c)) return false;
                if (glyph != nullptr)
                    reach_over(reach, layout.baseline + glyph->box.y0, glyph->box.y1 - glyph->box.y0, layout.line_h);
            }
        }
    }
    // An underline's pattern steps up to three of its thicknesses.
    reach->above = std::max(reach->above, 3 * layout.line_px);
    return true;
}

}  // namespace

struct BandPainterState {
    GlyphCache cache;
    RowReach reach;
    LeftOut left_out;
    // With a font set, the title bar's rows and the padding below it, drawn
    // once: drawing the title with a font set changes the set's cell box for
    // a while, which no band may see. The embedded font's title is drawn
    // by the bands that reach it, stb_truetype keeping nothing between
    // glyphs.
    Canvas bar{nullptr, 0, 0};
    MallocPtr<uint8_t> bar_pixels;

    BandPainterState(const Font *font, float scale) : cache(font, scale) {}
};

BandPainter::~BandPainter()
{
    if (state == nullptr) return;
    state->~BandPainterState();
    mem_free(state);
}

bool band_painter_init(BandPainter *painter, const RenderContext &ctx, const CellRows &rows)
{
    if (!window_fills_canvas(ctx.layout)) return false;  // the frame is drawn over the whole canvas
    void *memory = mem_alloc(sizeof(BandPainterState));
    if (memory == nullptr) return false;
    painter->state = new (memory) BandPainterState(ctx.font, ctx.layout.scale);
    painter->ctx = &ctx;
    painter->rows = &rows;
    glyph_cache_start(ctx, &painter->state->cache);
    BandPainterState &state = *painter->state;
    if (ctx.fonts != nullptr && has_shaped_clusters(rows)) return false;  // their cache may drop entries
    if (ctx.fonts != nullptr && ctx.looks.ligatures) return false;        // runs are shaped as rows are drawn
    if (ctx.titlebar && ctx.fonts != nullptr) {
        const Layout &l = ctx.layout;
        const int32_t bar_rows = std::min(l.text_y, l.height) - l.window.y;
        state.bar_pixels.reset(static_cast<uint8_t *>(mem_alloc(size_t(bar_rows) * size_t(l.width) * 4)));
        if (!state.bar_pixels) return false;
        Canvas bar{state.bar_pixels.get(), l.width, bar_rows, l.window.y};
        paint_window(ctx, CellRows{0, 0, nullptr, {}, -1, 0}, &state.cache, RowReach{}, LeftOut{}, nullptr, &bar);
        state.bar = bar;
    }
    return cache_every_glyph(ctx, rows, &state.cache, &state.reach, &state.left_out);
}

void paint_band(const BandPainter &painter, int32_t y, int32_t count, uint8_t *pixels)
{
    Canvas band{pixels, painter.ctx->layout.width, count, y};
    const BandPainterState &state = *painter.state;
    paint_window(*painter.ctx, *painter.rows, &painter.state->cache, state.reach, state.left_out,
                 state.bar.pixels != nullptr ? &state.bar : nullptr, &band);
}

bool render_cells(const RenderContext &ctx, const CellRows &rows, Picture *picture)
{
    const Layout &layout = ctx.layout;
    const bool clipped = ctx.clip_width > 0 || ctx.clip_height > 0;
    const int32_t width = ctx.clip_width > 0 ? std::min(layout.width, ctx.clip_width) : layout.width;
    const int32_t height = ctx.clip_height > 0 ? std::min(layout.height, ctx.clip_height) : layout.height;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    Canvas canvas{static_cast<uint8_t *>(mem_alloc(bytes)), width, height};
    if (canvas.pixels == nullptr) {
        error_set(ctx.error, "out of memory allocating image canvas (%dx%d)", width, height);
        return false;
    }
    canvas_prefer_huge_pages(canvas.pixels, bytes);
    picture->pixels.reset(canvas.pixels);
    picture->width = canvas.width;
    picture->height = canvas.height;
    GlyphCache cache(ctx.font, layout.scale);  // no font: a font set draws every glyph
    glyph_cache_start(ctx, &cache);
    // Cut short, the rows more than two lines below the cut are left out:
    // glyphs are fitted to their row, and overhang less than that.
    const RowReach reach = clipped ? RowReach{2 * layout.line_h, 2 * layout.line_h} : RowReach{INT32_MAX / 2, INT32_MAX / 2};
    paint_window(ctx, rows, &cache, reach, LeftOut{}, nullptr, &canvas);
    if (!frame_window(&canvas, layout, ctx.looks)) {
        picture->pixels.reset();
        error_set(ctx.error, "out of memory drawing the window's shadow (%dx%d)", layout.width, layout.height);
        return false;
    }
    return true;
}

}  // namespace cellshot
