#include "encode/svg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "draw/chrome.h"
#include "draw/fontset.h"
#include "base/hash_table.h"
#include "base/memory.h"
#include "base/utf8.h"
#include "draw/window.h"
#include "encode/apng.h"
#include "encode/svg_fonts.h"

namespace cellshot {

namespace {

constexpr const char *EMBEDDED_FAMILY = "DejaVu Sans Mono";

// ---------------------------------------------------------------------------
// Numbers and text, written without the C library's locale.

void append_int(Buffer *out, int64_t v)
{
    if (v < 0) buffer_append(out, "-");
    const uint64_t magnitude = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
    if (magnitude > UINT32_MAX) {  // never for a picture's lengths, which fit 32 bits
        append_int(out, int64_t(magnitude / 1000000000));
        char digits[10];
        uint32_t rest = uint32_t(magnitude % 1000000000);
        for (int i = 8; i >= 0; i--, rest /= 10) digits[i] = char('0' + rest % 10);
        buffer_append(out, digits, 9);
        return;
    }
    buffer_append_number(out, uint32_t(magnitude));
}

// A length to two decimals, trailing zeros left out.
void append_num(Buffer *out, float v)
{
    const auto hundredths = static_cast<int64_t>(std::llround(static_cast<double>(v) * 100.0));
    if (hundredths < 0) buffer_append(out, "-");
    const int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    append_int(out, magnitude / 100);
    const int64_t fraction = magnitude % 100;
    if (fraction == 0) return;
    const char digits[3] = {'.', char('0' + fraction / 10), char('0' + fraction % 10)};
    buffer_append(out, digits, fraction % 10 == 0 ? 2 : 3);
}

// An attribute: ` name="value"` with a number.
void attr(Buffer *out, const char *name, float v)
{
    buffer_append(out, " ");
    buffer_append(out, name);
    buffer_append(out, "=\"");
    append_num(out, v);
    buffer_append(out, "\"");
}

void attr_int(Buffer *out, const char *name, int64_t v)
{
    buffer_append(out, " ");
    buffer_append(out, name);
    buffer_append(out, "=\"");
    append_int(out, v);
    buffer_append(out, "\"");
}

bool xml_allowed(uint32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;  // controls
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;              // surrogates
    return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

bool append_xml_codepoint(Buffer *out, uint32_t cp)
{
    switch (cp) {
    case '&': return buffer_append(out, "&amp;");
    case '<': return buffer_append(out, "&lt;");
    case '>': return buffer_append(out, "&gt;");
    case '"': return buffer_append(out, "&quot;");
    case '\'': return buffer_append(out, "&apos;");
    default: break;
    }
    if (!xml_allowed(cp)) return !out->failed;
    char bytes[4];
    return buffer_append(out, bytes, encode_utf8(cp, bytes));
}

// A font family name inside a CSS string inside XML: only the characters
// family names are made of, so nothing can close the string or the element.
void append_family(Buffer *out, const char *family)
{
    for (const char *p = family; *p != '\0'; p++) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '-' || c == '_' || c == '.' || (static_cast<uint8_t>(c) & 0x80);
        if (plain) buffer_append(out, p, 1);
    }
}

// ---------------------------------------------------------------------------
// Colour classes: each colour used gets class cN (fill), and sN (stroke)
// when a line is stroked in it, numbered in the order of first use.

struct ColorSlot {
    uint64_t key;  // the colour + 1
    uint32_t index;
};

struct ColorClasses {
    HashTable<ColorSlot> slots;
    MallocPtr<Rgb> colors;       // by index
    MallocPtr<uint8_t> stroked;  // by index
    uint32_t count = 0;
    uint32_t cap = 0;            // of colors and stroked
    bool failed = false;
};

bool color_grow(ColorClasses *t)
{
    const uint32_t cap = t->cap == 0 ? 32 : t->cap * 2;
    MallocPtr<Rgb> colors(static_cast<Rgb *>(mem_alloc(sizeof(Rgb) * cap)));
    MallocPtr<uint8_t> stroked(static_cast<uint8_t *>(mem_calloc(cap, 1)));
    if (!colors || !stroked) return false;
    if (t->count > 0) {
        memcpy(colors.get(), t->colors.get(), sizeof(Rgb) * t->count);
        memcpy(stroked.get(), t->stroked.get(), t->count);
    }
    t->colors = std::move(colors);
    t->stroked = std::move(stroked);
    t->cap = cap;
    return true;
}

// The colour's class number; 0 (with failed set) when memory ran out.
uint32_t color_class(ColorClasses *t, Rgb c, bool stroke = false)
{
    if (t->failed) return 0;
    const uint64_t key = (uint64_t{c.r} << 16 | uint64_t{c.g} << 8 | c.b) + 1;
    const ColorSlot *slot = table_find(t->slots, key);
    if (slot == nullptr) {
        ColorSlot *added = nullptr;
        if ((t->count < t->cap || color_grow(t)) && (added = table_add(&t->slots, key)) != nullptr) {
            added->index = t->count;
            t->colors.get()[t->count] = c;
            t->stroked.get()[t->count] = 0;
            t->count++;
        }
        if (added == nullptr) {
            t->failed = true;
            return 0;
        }
        slot = added;
    }
    const uint32_t i = slot->index;
    if (stroke) t->stroked.get()[i] = 1;
    return i;
}

void append_hex(Buffer *out, Rgb c)
{
    constexpr char HEX[] = "0123456789abcdef";
    const char text[7] = {'#', HEX[c.r >> 4], HEX[c.r & 15], HEX[c.g >> 4], HEX[c.g & 15], HEX[c.b >> 4], HEX[c.b & 15]};
    buffer_append(out, text, sizeof text);
}

// ` class="cN"`, with more classes after it when given.
void attr_class(Buffer *out, ColorClasses *colors, Rgb c, const char *more = "")
{
    buffer_append(out, " class=\"c");
    append_int(out, color_class(colors, c));
    buffer_append(out, more);
    buffer_append(out, "\"");
}

void rect(Buffer *out, ColorClasses *colors, float x, float y, float w, float h, Rgb c)
{
    buffer_append(out, "<rect");
    attr(out, "x", x);
    if (y != 0.0f) attr(out, "y", y);
    attr(out, "width", w);
    attr(out, "height", h);
    attr_class(out, colors, c);
    buffer_append(out, "/>");
}

// ---------------------------------------------------------------------------
// One row, its coordinates relative to the row's top, so that rows alike
// are alike in text.

struct RowWriter {
    const RenderContext &ctx;
    const CellRows &rows;
    ColorClasses *colors;
    int32_t cursor_row, cursor_col;  // the block cursor's cell, or -1
    SvgFonts *fonts;                 // the embedded fonts; null: the text names its family
    Buffer *defs;                    // where colour glyphs go, once each
};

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

void write_row(const RowWriter &w, int32_t r, Buffer *out)
{
    const Cell *row = w.rows.row[r];
    write_backgrounds(w, row, r, out);
    write_texts(w, row, r, out);
    write_decorations(w, row, r, out);
}

// ---------------------------------------------------------------------------
// Rows alike, found by their text.

struct RowText {
    size_t start, len;
    uint64_t hash;
    int32_t same_as;  // the first row with this text (itself when it is the first)
    int32_t uses;     // on the first row: how many rows have its text
};

uint64_t fnv1a(const uint8_t *bytes, size_t len)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < len; i++) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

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

// ---------------------------------------------------------------------------
// The window and its chrome.

void write_rounded_rect(Buffer *out, const Rect &r, int32_t radius)
{
    buffer_append(out, "<rect");
    attr_int(out, "x", r.x);
    attr_int(out, "y", r.y);
    attr_int(out, "width", r.w);
    attr_int(out, "height", r.h);
    if (radius > 0) {
        attr_int(out, "rx", radius);
        attr_int(out, "ry", radius);
    }
}

void write_title(const RenderContext &ctx, ColorClasses *colors, Buffer *out)
{
    const TitlebarGeometry &g = ctx.layout.titlebar;
    buffer_append(out, "<text");
    attr(out, "x", g.title_x);
    attr_int(out, "y", g.title_baseline);
    attr_class(out, colors, ctx.theme->title, " t");
    buffer_append(out, ">");
    const char *title = titlebar_text(ctx.title);
    append_xml_text(out, title, strlen(title));
    buffer_append(out, "</text>\n");
}

// The bar, its separator and circles, and (with_title) the title.
void write_titlebar(const RenderContext &ctx, ColorClasses *colors, Buffer *out, bool with_title)
{
    const TitlebarGeometry &g = ctx.layout.titlebar;
    const Theme &theme = *ctx.theme;
    rect(out, colors, float(g.bar.x), float(g.bar.y), float(g.bar.w), float(g.bar.h), theme.bar);
    rect(out, colors, float(g.separator.x), float(g.separator.y), float(g.separator.w), float(g.separator.h),
         theme.separator);
    for (int i = 0; i < 3; i++) {
        buffer_append(out, "<circle");
        attr(out, "cx", g.light_cx[i]);
        attr(out, "cy", g.light_cy);
        attr(out, "r", g.light_radius);
        attr_class(out, colors, theme.lights[i]);
        buffer_append(out, "/>");
    }
    if (with_title) write_title(ctx, colors, out);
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

float svg_letter_spacing(const RenderContext &ctx)
{
    return std::max(0.0f, static_cast<float>(ctx.layout.cell_w) - advance_px(ctx));
}

const char *text_family(const RenderContext &ctx)
{
    const char *family = ctx.fonts != nullptr ? font_set_family(*ctx.fonts) : "";
    return family[0] != '\0' ? family : EMBEDDED_FAMILY;
}

// The style sheet: the text's font, bold and italic, the title's font, and
// a class per colour.
// The style sheet's rules that depend on the context alone: the text's
// font, size and spacing, bold and italic, the title's font, the shadow.
void write_style_head(const RenderContext &ctx, float letter_spacing, Buffer *out)
{
    buffer_append(out, "<style>\ntext{font-family:'");
    append_family(out, text_family(ctx));
    buffer_append(out, "',monospace;font-size:");
    append_num(out, em_px(ctx));
    buffer_append(out, "px;letter-spacing:");
    append_num(out, letter_spacing);
    buffer_append(out, "px;white-space:pre}\n.b{font-weight:bold}\n.i{font-style:italic}\n.t{font-family:'");
    buffer_append(out, EMBEDDED_FAMILY);
    buffer_append(out, "',monospace;font-size:");
    append_num(out, font_scale_for_pixel_height(*ctx.font, ctx.layout.titlebar.title_px) *
                        static_cast<float>(font_units_per_em(*ctx.font)));
    buffer_append(out, "px;letter-spacing:0}\n.shadow{fill:#000;fill-opacity:");
    append_num(out, SHADOW_OPACITY);
    buffer_append(out, "}\n");
}

// The rest: the embedded faces' family lists, which come after the head's
// rules and so take their place, a class per colour, and `more`.
void write_style_tail(const ColorClasses &colors, SvgFonts *fonts, const char *family, Buffer *out,
                      const Buffer *more = nullptr)
{
    if (fonts != nullptr) svg_fonts_css(fonts, family, out);
    for (uint32_t i = 0; i < colors.count; i++) {
        buffer_append(out, ".c");
        append_int(out, i);
        buffer_append(out, "{fill:");
        append_hex(out, colors.colors.get()[i]);
        buffer_append(out, "}\n");
        if (!colors.stroked.get()[i]) continue;
        buffer_append(out, ".s");
        append_int(out, i);
        buffer_append(out, "{stroke:");
        append_hex(out, colors.colors.get()[i]);
        buffer_append(out, "}\n");
    }
    if (more != nullptr) buffer_append(out, more->data.get(), more->len);
    buffer_append(out, "</style>\n");
}

// The shadow's filter and the window's clip.
void write_frame_defs(const Layout &l, Buffer *defs)
{
    if (l.shadow.on) {
        buffer_append(defs, "<filter id=\"shadow\" filterUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\"");
        attr_int(defs, "width", l.width);
        attr_int(defs, "height", l.height);
        buffer_append(defs, "><feGaussianBlur");
        attr(defs, "stdDeviation", shadow_sigma(l));
        buffer_append(defs, "/></filter>\n");
    }
    if (l.radius > 0) {
        buffer_append(defs, "<clipPath id=\"window\">");
        write_rounded_rect(defs, l.window, l.radius);
        buffer_append(defs, "/></clipPath>\n");
    }
}

// Everything outside the rows: background, shadow, the window and its bar.
// with_title false: an animation's, whose frames each write their title.
void write_window_start(const RenderContext &ctx, ColorClasses *colors, Buffer *body, bool with_title = true)
{
    const Layout &l = ctx.layout;
    if (ctx.looks.opaque_background && !window_fills_canvas(l))
        rect(body, colors, 0.0f, 0.0f, float(l.width), float(l.height), ctx.looks.background);
    if (l.shadow.on) {
        Rect dropped = l.window;
        dropped.y += l.shadow.dy;
        write_rounded_rect(body, dropped, l.radius);
        buffer_append(body, " class=\"shadow\" filter=\"url(#shadow)\"/>\n");
    }
    buffer_append(body, l.radius > 0 ? "<g clip-path=\"url(#window)\">\n" : "<g>\n");
    rect(body, colors, float(l.window.x), float(l.window.y), float(l.window.w), float(l.window.h), cell_palette(ctx).bg);
    buffer_append(body, "\n");
    if (ctx.titlebar) write_titlebar(ctx, colors, body, with_title);
}

}  // namespace

bool append_xml_text(Buffer *out, const char *text, size_t len)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    for (size_t pos = 0; pos < len;) {
        size_t consumed = 1;
        const uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
        if (!append_xml_codepoint(out, cp)) return false;
        pos += consumed;
    }
    return !out->failed;
}

void write_svg_start(const Layout &l, Buffer *out)
{
    buffer_append(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\"");
    attr_int(out, "width", l.width);
    attr_int(out, "height", l.height);
    buffer_append(out, " viewBox=\"0 0 ");
    append_int(out, l.width);
    buffer_append(out, " ");
    append_int(out, l.height);
    buffer_append(out, "\" xml:space=\"preserve\">\n");
}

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

// ---------------------------------------------------------------------------
// Animations: every distinct screen once, in a grid of frames far from the
// picture, moved in turn under it by one CSS animation of the grid's
// transform, a keyframe each time the screen changes, with steps(1, end)
// between them. A screen shown again is not written again, and rows are
// written once, in <defs>, and placed with <use> by each screen that shows
// them. The document is written as the frames come, the style sheet
// (colours, fonts, keyframes) last, so that what stays in memory is the
// tables of the rows and screens written (a 64-bit hash of each text; two
// texts of one hash would show the first for both), each change's screen
// and time, and the fonts' code points, whatever the length.

namespace {

constexpr int32_t FRAMES_PER_LINE = 64;  // the grid's width in frames: offsets stay far below float's 2^24

struct RowSeen {
    uint64_t key;  // the row's (or screen's) text's hash (never 0)
    uint32_t id;
};

// A stretch of the animation: a screen, shown ms.
struct Shown {
    uint32_t screen;
    uint64_t ms;
};

}  // namespace

struct SvgAnimation {
    Buffer out;          // the document so far, or the part not yet in the spill file
    SpillFile *spill = nullptr;
    MallocPtr<SpillFile> spill_storage;
    size_t spill_at = 0;
    ColorClasses colors;
    SvgFontsPtr fonts;
    bool embed = false;
    HashTable<RowSeen> rows, screens;
    uint32_t row_count = 0, screen_count = 0;
    MallocPtr<Shown> shown;     // each change, in order
    uint32_t frames = 0, shown_cap = 0;
    uint64_t last = 0;          // the hash of the screen shown last
    int32_t width = 0, height = 0;
    // What the style sheet needs of the first frame's context, kept so that
    // nothing of the terminal is read at the end.
    Buffer style_head;
    MallocPtr<char> family;
};

namespace {

// Moves what the buffer holds into the spill file once it is past its size.
bool anim_drain(SvgAnimation *a, bool force, ErrorText *error)
{
    if (a->out.failed) return false;
    if (!force && a->out.len < a->spill_at) return true;
    if (a->spill == nullptr) {
        a->spill_storage.reset(static_cast<SpillFile *>(mem_alloc(sizeof(SpillFile))));
        if (!a->spill_storage) return false;
        a->spill = new (a->spill_storage.get()) SpillFile;
        if (!spill_open(a->spill)) {
            error_set(error, "%s", a->spill->error.text);
            return false;
        }
    }
    if (!spill_append(a->spill, a->out.data.get(), a->out.len)) {
        error_set(error, "%s", a->spill->error.text);
        return false;
    }
    a->out.len = 0;
    return true;
}

bool anim_start(SvgAnimation *a, const RenderContext &ctx)
{
    const Layout &l = ctx.layout;
    a->width = l.width;
    a->height = l.height;
    write_style_head(ctx, svg_letter_spacing(ctx), &a->style_head);
    const char *family = text_family(ctx);
    a->family.reset(static_cast<char *>(mem_alloc(strlen(family) + 1)));
    if (!a->family || a->style_head.failed) return false;
    memcpy(a->family.get(), family, strlen(family) + 1);
    a->embed = ctx.looks.embed_fonts;
    if (a->embed) {
        a->fonts = svg_fonts_new(ctx);
        if (!a->fonts) return false;
    }
    write_svg_start(l, &a->out);
    Buffer defs;
    write_frame_defs(l, &defs);
    if (defs.len > 0) {
        buffer_append(&a->out, "<defs>\n");
        buffer_append(&a->out, defs.data.get(), defs.len);
        buffer_append(&a->out, "</defs>\n");
    }
    // The window once; the frames, each with its title, under it.
    write_window_start(ctx, &a->colors, &a->out, false);
    buffer_append(&a->out, "<g shape-rendering=\"crispEdges\"><g class=\"frames\">\n");
    return !a->out.failed && !a->colors.failed;
}

// The frame's rows, each written into defs the first time it is seen, and
// the frame itself: a group of <use>s at its place in the grid.
bool anim_rows(SvgAnimation *a, const RenderContext &ctx, const CellRows &rows, Buffer *frame, Buffer *defs)
{
    const int32_t cursor_col = cursor_cell(ctx, rows);
    const bool block = cursor_col >= 0 && ctx.layout.cursor == CURSOR_BLOCK;
    const RowWriter w{ctx, rows, &a->colors, block ? rows.cursor_row : -1, block ? cursor_col : -1, a->fonts.get(),
                      defs};
    Buffer text;
    for (int32_t r = 0; r < rows.rows; r++) {
        text.len = 0;
        write_row(w, r, &text);
        if (text.failed) return false;
        if (text.len == 0) continue;
        const uint64_t key = fnv1a(text.data.get(), text.len) | 1;
        RowSeen *seen = table_find(a->rows, key);
        if (seen == nullptr) {
            seen = table_add(&a->rows, key);
            if (seen == nullptr) return false;
            seen->id = a->row_count++;
            buffer_append(defs, "<g id=\"r");
            append_int(defs, seen->id);
            buffer_append(defs, "\">");
            buffer_append(defs, text.data.get(), text.len);
            buffer_append(defs, "</g>\n");
        }
        buffer_append(frame, "<use xlink:href=\"#r");
        append_int(frame, seen->id);
        buffer_append(frame, "\"");
        attr_int(frame, "y", row_top(ctx.layout, r));
        buffer_append(frame, "/>");
    }
    if (cursor_col >= 0) write_cursor_mark(ctx, rows, cursor_col, &a->colors, frame);
    if (ctx.titlebar) write_title(ctx, &a->colors, frame);
    return !frame->failed && !defs->failed && !a->colors.failed;
}

bool anim_add_shown(SvgAnimation *a, uint32_t screen, uint64_t ms)
{
    if (a->frames == a->shown_cap) {
        const uint32_t cap = a->shown_cap == 0 ? 256 : a->shown_cap * 2;
        auto *grown = static_cast<Shown *>(mem_realloc(a->shown.get(), sizeof(Shown) * cap));
        if (grown == nullptr) return false;
        a->shown.release();
        a->shown.reset(grown);
        a->shown_cap = cap;
    }
    a->shown.get()[a->frames++] = Shown{screen, ms};
    return true;
}

// A percentage of the animation's length to five decimals, trailing zeros left out.
void append_percent(Buffer *out, uint64_t at, uint64_t total)
{
    const uint64_t scaled = total == 0 ? 0 : uint64_t((long double)at * 10000000.0L / (long double)total + 0.5L);
    append_int(out, int64_t(scaled / 100000));
    uint64_t fraction = scaled % 100000;
    if (fraction == 0) return;
    char digits[6] = {'.', '0', '0', '0', '0', '0'};
    for (int i = 5; i >= 1; i--, fraction /= 10) digits[i] = char('0' + fraction % 10);
    int len = 6;
    while (digits[len - 1] == '0') len--;
    buffer_append(out, digits, size_t(len));
}

void append_offset(Buffer *out, const SvgAnimation &a, uint32_t frame)
{
    buffer_append(out, "{transform:translate(");
    append_int(out, -int64_t(frame % FRAMES_PER_LINE) * a.width);
    buffer_append(out, "px,");
    append_int(out, -int64_t(frame / FRAMES_PER_LINE) * a.height);
    buffer_append(out, "px)}");
}

// The keyframes: each change's screen from its start to the next one's,
// then again.
void write_keyframes(const SvgAnimation &a, Buffer *out)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < a.frames; i++) total += a.shown.get()[i].ms;
    buffer_append(out, "@keyframes play{");
    uint64_t at = 0;
    for (uint32_t i = 0; i < a.frames; i++) {
        append_percent(out, at, total);
        buffer_append(out, "%");
        append_offset(out, a, a.shown.get()[i].screen);
        at += a.shown.get()[i].ms;
    }
    buffer_append(out, "100%");
    append_offset(out, a, a.shown.get()[a.frames - 1].screen);
    buffer_append(out, "}\n.frames{animation:play ");
    append_int(out, int64_t(total));
    buffer_append(out, "ms steps(1,end) infinite}\n");
}

}  // namespace

SvgAnimation *svg_anim_new(size_t spill_at)
{
    void *memory = mem_alloc(sizeof(SvgAnimation));
    if (memory == nullptr) return nullptr;
    auto *a = new (memory) SvgAnimation;
    a->spill_at = spill_at;
    return a;
}

void svg_anim_free(SvgAnimation *a)
{
    if (a == nullptr) return;
    if (a->spill != nullptr) a->spill->~SpillFile();
    a->~SvgAnimation();
    mem_free(a);
}

bool svg_anim_frame(SvgAnimation *a, const RenderContext &ctx, const CellRows &rows, uint64_t ms, ErrorText *error)
{
    if (a->frames == 0 && a->out.len == 0 && !anim_start(a, ctx)) return false;
    if (a->fonts && !svg_fonts_add(a->fonts.get(), rows, ctx.titlebar ? titlebar_text(ctx.title) : nullptr))
        return false;
    Buffer frame, defs;
    if (!anim_rows(a, ctx, rows, &frame, &defs)) return false;
    // A screen like the one before it only lengthens that one; one shown
    // before is shown again.
    const uint64_t key = fnv1a(frame.data.get(), frame.len) | 1;
    if (a->frames > 0 && key == a->last) {
        a->shown.get()[a->frames - 1].ms += ms;
        return true;
    }
    a->last = key;
    if (const RowSeen *seen = table_find(a->screens, key)) return anim_add_shown(a, seen->id, ms);
    RowSeen *screen = table_add(&a->screens, key);
    if (screen == nullptr) return false;
    screen->id = a->screen_count++;
    if (defs.len > 0) {
        buffer_append(&a->out, "<defs>");
        buffer_append(&a->out, defs.data.get(), defs.len);
        buffer_append(&a->out, "</defs>\n");
    }
    const uint32_t k = screen->id;
    buffer_append(&a->out, "<g transform=\"translate(");
    append_int(&a->out, int64_t(k % FRAMES_PER_LINE) * a->width);
    buffer_append(&a->out, " ");
    append_int(&a->out, int64_t(k / FRAMES_PER_LINE) * a->height);
    buffer_append(&a->out, ")\">");
    buffer_append(&a->out, frame.data.get(), frame.len);
    buffer_append(&a->out, "</g>\n");
    if (!anim_add_shown(a, k, ms)) return false;
    return anim_drain(a, false, error);
}

bool svg_anim_finish(SvgAnimation *a, Encoded *out, ErrorText *error)
{
    if (a->frames == 0) return false;
    buffer_append(&a->out, "</g></g>\n</g>\n");
    Buffer more;
    if (a->frames > 1) write_keyframes(*a, &more);
    buffer_append(&a->out, a->style_head.data.get(), a->style_head.len);
    write_style_tail(a->colors, a->fonts.get(), a->family.get(), &a->out, &more);
    buffer_append(&a->out, "</svg>\n");
    if (more.failed || a->out.failed || a->colors.failed) return false;
    if (a->spill != nullptr) {
        if (!anim_drain(a, true, error)) return false;
        out->spill = a->spill;
        return true;
    }
    out->len = a->out.len;
    out->bytes.reset(a->out.data.release());
    return true;
}

namespace {

void *svg_codec_start(const EncodeSettings &settings, ErrorText *)
{
    return svg_anim_new(settings.spill_at != 0 ? settings.spill_at : APNG_SPILL_BYTES);
}

bool svg_codec_add(void *state, RenderContext *ctx, const CellRows &rows, uint64_t ms, ErrorText *error)
{
    if (!layout_canvas(ctx, rows.cols, rows.rows)) {
        error_set(error, "cannot write the frame as SVG: it would be larger than 32 bits of pixels");
        return false;
    }
    return svg_anim_frame(static_cast<SvgAnimation *>(state), *ctx, rows, ms, error);
}

bool svg_codec_finish(void *state, Encoded *out, ErrorText *error)
{
    return svg_anim_finish(static_cast<SvgAnimation *>(state), out, error);
}

void svg_codec_release(void *state) { svg_anim_free(static_cast<SvgAnimation *>(state)); }

}  // namespace

const CellsAnimCodec SVG_ANIM = {svg_codec_start, svg_codec_add, svg_codec_finish, svg_codec_release};

}  // namespace cellshot
