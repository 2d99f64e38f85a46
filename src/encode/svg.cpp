#include "encode/svg.h"

#include <algorithm>
#include <cstring>

#include "base/memory.h"
#include "draw/chrome.h"
#include "encode/svg_fonts.h"
#include "encode/svg_parts.h"
#include "encode/svg_rows.h"

namespace cellshot {

namespace {

// Rows alike, found by their text.
struct RowText {
    size_t start, len;
    uint64_t hash;
    int32_t same_as;  // the first row with this text (itself when it is the first)
    int32_t uses;     // on the first row: how many rows have its text
};

// Marks each row with the first row of the same text. False when memory ran out.
bool find_alike(RowText *texts, int32_t count, const uint8_t *all)
{
    uint32_t slots = 16;
    while (slots < 2u * uint32_t(count)) slots *= 2;
    MallocPtr<int32_t> table(static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * slots)));
    if (!table) return false;
    std::fill(table.get(), table.get() + slots, -1);
    for (int32_t r = 0; r < count; r++) {
        RowText &t = texts[r];
        uint32_t i = uint32_t(t.hash) & (slots - 1);
        for (;; i = (i + 1) & (slots - 1)) {
            const int32_t other = table.get()[i];
            if (other < 0) {
                table.get()[i] = r;
                t.same_as = r;
                break;
            }
            const RowText &o = texts[other];
            // Rows of no text leave `all` unallocated: compare only bytes that exist.
            if (o.hash == t.hash && o.len == t.len && (t.len == 0 || memcmp(all + o.start, all + t.start, t.len) == 0)) {
                t.same_as = other;
                break;
            }
        }
        texts[t.same_as].uses++;
    }
    return true;
}

// The rows: each text once, rows alike as <use> of a group in defs.
bool write_rows(const RenderContext &ctx, const CellRows &rows, ColorClasses *colors, SvgFonts *fonts, Buffer *defs,
                Buffer *body)
{
    const int32_t cursor_col = cursor_cell(ctx, rows);
    const bool block = cursor_col >= 0 && ctx.layout.cursor == CURSOR_BLOCK;
    const RowWriter w{ctx, rows, colors, block ? rows.cursor_row : -1, block ? cursor_col : -1, fonts, defs};
    Buffer all;
    MallocPtr<RowText> texts(static_cast<RowText *>(mem_calloc(size_t(std::max(rows.rows, 1)), sizeof(RowText))));
    if (!texts) return false;
    for (int32_t r = 0; r < rows.rows; r++) {
        RowText &t = texts.get()[r];
        t.start = all.len;
        write_row(w, r, &all);
        t.len = all.len - t.start;
        if (all.failed) return false;
        t.hash = fnv1a(all.data.get() + t.start, t.len);
    }
    if (!find_alike(texts.get(), rows.rows, all.data.get())) return false;
    // Edges on whole device pixels: a renderer that anti-aliases each
    // rectangle on its own leaves a seam of the window's colour between two
    // cells of different colours at any scale that puts their common edge
    // inside a pixel (Chromium at 1.25x, 1.5x, 2.5x). Inherited, so it
    // reaches the rows shown through <use>.
    buffer_append(body, "<g shape-rendering=\"crispEdges\">\n");
    for (int32_t r = 0; r < rows.rows; r++) {
        const RowText &t = texts.get()[r];
        if (t.len == 0) continue;
        const RowText &first = texts.get()[t.same_as];
        const uint8_t *text = all.data.get() + t.start;
        const int32_t top = row_top(ctx.layout, r);
        if (first.uses > 1) {
            if (t.same_as == r) {
                buffer_append(defs, "<g id=\"r");
                append_int(defs, r);
                buffer_append(defs, "\">");
                buffer_append(defs, text, t.len);
                buffer_append(defs, "</g>\n");
            }
            buffer_append(body, "<use xlink:href=\"#r");
            append_int(body, t.same_as);
            buffer_append(body, "\"");
            attr_int(body, "y", top);
            buffer_append(body, "/>\n");
        } else {
            buffer_append(body, "<g transform=\"translate(0 ");
            append_int(body, top);
            buffer_append(body, ")\">");
            buffer_append(body, text, t.len);
            buffer_append(body, "</g>\n");
        }
    }
    if (cursor_col >= 0) write_cursor_mark(ctx, rows, cursor_col, colors, body);
    buffer_append(body, "</g>\n");
    return !defs->failed && !body->failed;
}

}  // namespace

bool write_svg(const RenderContext &ctx, const CellRows &rows, Buffer *out)
{
    const Layout &l = ctx.layout;
    ColorClasses colors;
    Buffer defs, body;
    SvgFontsPtr fonts;
    if (ctx.looks.embed_fonts) {
        fonts = svg_fonts_collect(ctx, rows, ctx.titlebar ? titlebar_text(ctx.title) : nullptr);
        if (!fonts) return false;
    }
    write_window_start(ctx, &colors, &body);
    if (!write_rows(ctx, rows, &colors, fonts.get(), &defs, &body)) return false;
    buffer_append(&body, "</g>\n");
    write_frame_defs(l, &defs);
    if (colors.failed || defs.failed || body.failed) return false;
    write_svg_start(l, out);
    // Spacing that brings the primary font's advance to the cell's, for
    // renderers that do not stretch text to its textLength.
    write_style_head(ctx, svg_letter_spacing(ctx), out);
    write_style_tail(colors, fonts.get(), text_family(ctx), out);
    if (defs.len > 0) {
        buffer_append(out, "<defs>\n");
        buffer_append(out, defs.data.get(), defs.len);
        buffer_append(out, "</defs>\n");
    }
    buffer_append(out, body.data.get(), body.len);
    buffer_append(out, "</svg>\n");
    return !out->failed;
}

bool svg_still(RenderContext *ctx, const CellRows &rows, Buffer *out, ErrorText *error)
{
    if (!layout_canvas(ctx, rows.cols, rows.rows)) {
        error_set(error, "cannot write the picture as SVG: it would be larger than 32 bits of pixels");
        return false;
    }
    if (write_svg(*ctx, rows, out)) return true;
    error_set(error, "cannot write the picture as SVG: out of memory");
    return false;
}

}  // namespace cellshot
