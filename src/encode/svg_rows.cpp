#include "encode/svg_rows.h"

#include <algorithm>
#include <string_view>

#include "encode/svg_fonts.h"
#include "encode/svg_parts.h"

namespace cellshot {

namespace {

bool under_cursor(const RowWriter &w, int32_t r, int32_t c) { return r == w.cursor_row && c == w.cursor_col; }

// The end of the cell at c: past its second half when it is wide.
int32_t cell_end(const CellRows &rows, const Cell *row, int32_t c)
{
    return std::min(rows.cols, c + std::max<int32_t>(row[c].width, 1));
}

void write_backgrounds(const RowWriter &w, const Cell *row, int32_t r, Buffer *out)
{
    const Layout &l = w.ctx.layout;
    for (int32_t c = 0; c < w.rows.cols;) {
        const CellColors first = cell_colors(w.ctx, row[c], under_cursor(w, r, c));
        int32_t end = cell_end(w.rows, row, c);
        if (!first.paint_bg || row[c].width == 0) {
            c = end;
            continue;
        }
        while (end < w.rows.cols) {
            const CellColors next = cell_colors(w.ctx, row[end], under_cursor(w, r, end));
            if (row[end].width == 0 || !next.paint_bg || next.bg != first.bg) break;
            end = cell_end(w.rows, row, end);
        }
        rect(out, w.colors, float(cell_x(l, c)), 0.0f, float((end - c) * l.cell_w), float(l.line_h), first.bg);
        c = end;
    }
}

// What a run of text shares.
struct TextKey {
    Rgb fg;
    uint8_t attrs;  // ATTR_BOLD and ATTR_ITALIC only
    bool wide;
    uint16_t link;  // one the document may hold (linkable), else 0
};

bool same_key(const TextKey &a, const TextKey &b)
{
    return a.fg == b.fg && a.attrs == b.attrs && a.wide == b.wide && a.link == b.link;
}

// Whether a link may become an <a>: only the schemes that open a page or a
// mail, never one that runs something (javascript:, data:, file:).
bool linkable(std::string_view uri)
{
    constexpr std::string_view SCHEMES[] = {"http://", "https://", "mailto:"};
    for (std::string_view scheme : SCHEMES) {
        if (uri.size() <= scheme.size()) continue;
        bool same = true;
        for (size_t i = 0; i < scheme.size() && same; i++) {
            const char c = uri[i];
            same = (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == scheme[i];
        }
        if (same) return true;
    }
    return false;
}

// Whether the cell shows a glyph (not blank, not hidden).
bool shows_text(const CellRows &rows, const Cell &cell)
{
    if (cell.width == 0 || (cell.style.attrs & ATTR_CONCEAL)) return false;
    if (cell.text & CELL_CLUSTER) return (cell.text & ~CELL_CLUSTER) < rows.clusters.count;
    return cell.text > ' ' && xml_allowed(cell.text);
}

void append_cell_text(Buffer *out, const CellRows &rows, const Cell &cell)
{
    if (!(cell.text & CELL_CLUSTER)) {
        append_xml_codepoint(out, cell.text < ' ' ? ' ' : cell.text);
        return;
    }
    const uint32_t index = cell.text & ~CELL_CLUSTER;
    if (index >= rows.clusters.count) return;
    for (uint32_t i = rows.clusters.start[index]; i < rows.clusters.start[index + 1]; i++)
        append_xml_codepoint(out, rows.clusters.points[i]);
}

void write_text_run(const RowWriter &w, const Cell *row, int32_t start, int32_t end, const TextKey &key, Buffer *out)
{
    const Layout &l = w.ctx.layout;
    if (key.link != 0) {
        // The link around its cells: an invisible rectangle over them
        // (painted, so that it takes the pointer) and the text.
        const std::string_view uri = link_uri(w.rows.links, key.link);
        buffer_append(out, "<a xlink:href=\"");
        append_xml_text(out, uri.data(), uri.size());
        buffer_append(out, "\"><rect");
        attr_int(out, "x", cell_x(l, start));
        attr_int(out, "width", int64_t(end - start) * l.cell_w);
        attr_int(out, "height", l.line_h);
        buffer_append(out, " fill-opacity=\"0\"/>");
    }
    buffer_append(out, "<text");
    // A wide character is centred in its cells, as the raster path fits it.
    if (key.wide) {
        attr_int(out, "x", cell_x(l, start) + (end - start) * l.cell_w / 2);
        buffer_append(out, " text-anchor=\"middle\"");
    } else {
        attr_int(out, "x", cell_x(l, start));
    }
    attr_int(out, "y", l.baseline);
    if (key.wide && w.fonts != nullptr) {
        // The embedded face's own advance: the raster path draws a wide
        // glyph at its size, centred, where stretching it to its cells
        // would widen an ideograph by a third.
        buffer_append(out, " style=\"letter-spacing:0\"");
    } else {
        attr_int(out, "textLength", int64_t(end - start) * l.cell_w);
        buffer_append(out, " lengthAdjust=\"spacingAndGlyphs\"");
    }
    const char *more = (key.attrs & ATTR_BOLD) && (key.attrs & ATTR_ITALIC) ? " b i"
                       : (key.attrs & ATTR_BOLD)                             ? " b"
                       : (key.attrs & ATTR_ITALIC)                           ? " i"
                                                                             : "";
    attr_class(out, w.colors, key.fg, more);
    buffer_append(out, ">");
    for (int32_t c = start; c < end; c++)
        if (row[c].width != 0) append_cell_text(out, w.rows, row[c]);
    buffer_append(out, "</text>");
    if (key.link != 0) buffer_append(out, "</a>");
}

// Runs of cells of one style, from a cell with a glyph to the last cell
// with a glyph before the style changes; blanks between them ride along.
// A wide character is a run of its own.
void write_texts(const RowWriter &w, const Cell *row, int32_t r, Buffer *out)
{
    auto key_of = [&](int32_t c) {
        const CellColors colors = cell_colors(w.ctx, row[c], under_cursor(w, r, c));
        const uint16_t link = linkable(link_uri(w.rows.links, row[c].link)) ? row[c].link : 0;
        return TextKey{colors.fg, uint8_t(row[c].style.attrs & (ATTR_BOLD | ATTR_ITALIC)), row[c].width == 2, link};
    };
    for (int32_t c = 0; c < w.rows.cols;) {
        if (!shows_text(w.rows, row[c])) {
            c++;
            continue;
        }
        if (svg_cell_is_image(w.fonts, w.rows, row[c])) {
            const CellColors colors = cell_colors(w.ctx, row[c], under_cursor(w, r, c));
            if (!svg_cell_image(w.fonts, w.rows, row[c], cell_x(w.ctx.layout, c), colors.fg, w.defs, out))
                out->failed = true;
            c = cell_end(w.rows, row, c);
            continue;
        }
        const TextKey key = key_of(c);
        int32_t end = cell_end(w.rows, row, c), last = end;
        while (end < w.rows.cols) {
            if (row[end].width == 0) {  // a stray second half: never inside a run
                break;
            }
            if (svg_cell_is_image(w.fonts, w.rows, row[end])) break;  // drawn as an image, never as text
            if (shows_text(w.rows, row[end])) {
                // Wide characters go one to a run, each centred in its own
                // cells whatever the renderer's font makes of its advance.
                if (key.wide || !same_key(key_of(end), key)) break;
                end = last = cell_end(w.rows, row, end);
            } else {
                end = cell_end(w.rows, row, end);
            }
        }
        write_text_run(w, row, c, last, key, out);
        c = last;
    }
}

// A decoration's look: what it is and its colour.
struct Decoration {
    uint8_t kind;  // an UnderlineStyle; 0: none
    Rgb color;
};

bool same_decoration(const Decoration &a, const Decoration &b) { return a.kind == b.kind && a.color == b.color; }

// A line `unit` rows thick with its bottom at row y, in the underline
// pattern `kind`, across [x, x + width).
void write_line(Buffer *out, ColorClasses *colors, int32_t x, int32_t y, int32_t width, uint8_t kind, int32_t unit,
                Rgb c)
{
    const int32_t top = y - (unit - 1);
    if (kind == UNDERLINE_SINGLE || kind == UNDERLINE_DOUBLE) {
        rect(out, colors, float(x), float(top), float(width), float(unit), c);
        if (kind == UNDERLINE_DOUBLE) rect(out, colors, float(x), float(top - 2 * unit), float(width), float(unit), c);
        return;
    }
    buffer_append(out, "<path d=\"M");
    const float mid = float(top) + float(unit) / 2.0f;
    if (kind == UNDERLINE_CURLY) {
        // The raster's square wave: down every other 2 x unit columns, counted from the canvas's left.
        int32_t at = x;
        bool raised = (x / (2 * unit)) & 1;
        append_num(out, float(x));
        buffer_append(out, " ");
        append_num(out, raised ? mid - float(unit) : mid);
        while (at < x + width) {
            const int32_t next = std::min(x + width, (at / (2 * unit) + 1) * (2 * unit));
            buffer_append(out, "H");
            append_int(out, next);
            at = next;
            if (at < x + width) {
                raised = !raised;
                buffer_append(out, "V");
                append_num(out, raised ? mid - float(unit) : mid);
            }
        }
        buffer_append(out, "\"");
    } else {
        append_int(out, x);
        buffer_append(out, " ");
        append_num(out, mid);
        buffer_append(out, "h");
        append_int(out, width);
        buffer_append(out, "\" stroke-dasharray=\"");
        append_int(out, kind == UNDERLINE_DOTTED ? unit : 3 * unit);
        buffer_append(out, " ");
        append_int(out, kind == UNDERLINE_DOTTED ? unit : 2 * unit);
        buffer_append(out, "\"");
    }
    attr_int(out, "stroke-width", unit);
    buffer_append(out, " fill=\"none\" class=\"s");
    append_int(out, color_class(colors, c, true));
    buffer_append(out, "\"/>");
}

// Underlines, strikethrough and overlines: spans of cells with the same
// decoration, each drawn once where the raster path draws it per cell.
void write_decorations(const RowWriter &w, const Cell *row, int32_t r, Buffer *out)
{
    const Layout &l = w.ctx.layout;
    const int32_t underline_y = l.baseline + l.underline_dy;
    enum Which { UNDER, STRIKE, OVER };
    for (int which = UNDER; which <= OVER; which++) {
        auto of = [&](int32_t c) {
            const Cell &cell = row[c];
            if (cell.width == 0 || (cell.style.attrs & ATTR_CONCEAL)) return Decoration{0, {0, 0, 0}};
            const CellColors colors = cell_colors(w.ctx, cell, under_cursor(w, r, c));
            if (which == STRIKE) return Decoration{uint8_t((cell.style.attrs & ATTR_STRIKE) ? 1 : 0), colors.fg};
            if (which == OVER) return Decoration{uint8_t((cell.style.attrs & ATTR_OVERLINE) ? 1 : 0), colors.fg};
            if (cell.style.underline == UNDERLINE_NONE || underline_y >= l.line_h) return Decoration{0, {0, 0, 0}};
            const Rgb color = cell.style.underline_color.kind == COLOR_DEFAULT
                                  ? colors.fg
                                  : resolve_color(cell.style.underline_color, cell_palette(w.ctx), true);
            return Decoration{cell.style.underline, color};
        };
        for (int32_t c = 0; c < w.rows.cols;) {
            const Decoration d = of(c);
            int32_t end = cell_end(w.rows, row, c);
            if (d.kind == 0) {
                c = end;
                continue;
            }
            while (end < w.rows.cols && row[end].width != 0 && same_decoration(of(end), d)) end = cell_end(w.rows, row, end);
            const int32_t x = cell_x(l, c), width = (end - c) * l.cell_w;
            if (which == UNDER) write_line(out, w.colors, x, underline_y, width, d.kind, l.line_px, d.color);
            else rect(out, w.colors, float(x), float(which == STRIKE ? l.strike_y : 0), float(width), float(l.line_px), d.color);
            c = end;
        }
    }
}

}  // namespace

void write_row(const RowWriter &w, int32_t r, Buffer *out)
{
    const Cell *row = w.rows.row[r];
    write_backgrounds(w, row, r, out);
    write_texts(w, row, r, out);
    write_decorations(w, row, r, out);
}

uint64_t fnv1a(const uint8_t *bytes, size_t len)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; i++) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

void write_cursor_mark(const RenderContext &ctx, const CellRows &rows, int32_t col, ColorClasses *colors, Buffer *out)
{
    const Layout &l = ctx.layout;
    const int32_t x = cell_x(l, col), top = row_top(l, rows.cursor_row);
    const int32_t cells = std::max<int32_t>(rows.row[rows.cursor_row][col].width, 1);
    if (l.cursor == CURSOR_BAR) rect(out, colors, float(x), float(top), float(l.cursor_px), float(l.line_h), ctx.cursor_color);
    if (l.cursor == CURSOR_UNDERLINE)
        rect(out, colors, float(x), float(top + l.line_h - l.cursor_px), float(l.cell_w * cells), float(l.cursor_px),
             ctx.cursor_color);
}

}  // namespace cellshot
