#include "encode/text.h"

#include "base/utf8.h"

namespace cellshot {

namespace {

bool is_blank(const Cell &cell) { return cell.text == ' ' && cell.width == 1; }

bool append_codepoint(Buffer *out, uint32_t cp)
{
    char bytes[4];
    return buffer_append(out, bytes, encode_utf8(cp, bytes));
}

// A cell's text: its code point, or every code point of its cluster.
bool append_cell_text(Buffer *out, const CellRows &rows, const Cell &cell)
{
    if (!(cell.text & CELL_CLUSTER)) return append_codepoint(out, cell.text < ' ' ? ' ' : cell.text);
    const uint32_t index = cell.text & ~CELL_CLUSTER;
    if (index >= rows.clusters.count) return append_codepoint(out, ' ');
    for (uint32_t i = rows.clusters.start[index]; i < rows.clusters.start[index + 1]; i++)
        if (!append_codepoint(out, rows.clusters.points[i])) return false;
    return true;
}

// How many cells of the row count: the rest are blanks, and for txt of any
// style, for ansi of the default one.
int32_t used_cells(const CellRows &rows, const Cell *row, bool style_counts)
{
    int32_t used = rows.cols;
    while (used > 0 && is_blank(row[used - 1]) && (!style_counts || row[used - 1].style == DEFAULT_STYLE)) used--;
    return used;
}

// ";38;5;n" and the like for one colour of the style; base is 30 (text), 40
// (background) or 0 for the underline colour, which has only 58.
bool append_color(Buffer *out, Color color, uint32_t base)
{
    const uint32_t extended = base == 30 ? 38 : base == 40 ? 48 : 58;
    switch (color.kind) {
    case COLOR_DEFAULT: return true;
    case COLOR_PALETTE:
        if (base != 0 && color.index < 8) return buffer_append(out, ";") && buffer_append_number(out, base + color.index);
        if (base != 0 && color.index < 16)
            return buffer_append(out, ";") && buffer_append_number(out, base + 60 + color.index - 8);
        return buffer_append(out, ";") && buffer_append_number(out, extended) && buffer_append(out, ";5;") &&
               buffer_append_number(out, color.index);
    case COLOR_RGB:
        return buffer_append(out, ";") && buffer_append_number(out, extended) && buffer_append(out, ";2;") &&
               buffer_append_number(out, color.rgb.r) && buffer_append(out, ";") &&
               buffer_append_number(out, color.rgb.g) && buffer_append(out, ";") && buffer_append_number(out, color.rgb.b);
    }
    return true;
}

// An SGR that resets, then sets exactly the style.
bool append_sgr(Buffer *out, const Style &style)
{
    struct Flag {
        uint8_t attr;
        const char *code;
    };
    constexpr Flag FLAGS[] = {
        {ATTR_BOLD, ";1"},   {ATTR_DIM, ";2"},     {ATTR_ITALIC, ";3"}, {ATTR_BLINK, ";5"},
        {ATTR_REVERSE, ";7"}, {ATTR_CONCEAL, ";8"}, {ATTR_STRIKE, ";9"}, {ATTR_OVERLINE, ";53"},
    };
    bool ok = buffer_append(out, "\x1b[0");
    for (const Flag &flag : FLAGS)
        if (style.attrs & flag.attr) ok = ok && buffer_append(out, flag.code);
    if (style.underline == UNDERLINE_SINGLE) ok = ok && buffer_append(out, ";4");
    else if (style.underline != UNDERLINE_NONE)
        ok = ok && buffer_append(out, ";4:") && buffer_append_number(out, style.underline);
    ok = ok && append_color(out, style.fg, 30) && append_color(out, style.bg, 40) &&
         append_color(out, style.underline_color, 0);
    return ok && buffer_append(out, "m");
}

}  // namespace

bool write_txt(const CellRows &rows, Buffer *out)
{
    for (int32_t r = 0; r < rows.rows; r++) {
        const Cell *row = rows.row[r];
        const int32_t used = used_cells(rows, row, false);
        for (int32_t c = 0; c < used; c++)
            if (row[c].width != 0) append_cell_text(out, rows, row[c]);
        buffer_append(out, "\n");
    }
    return !out->failed;
}

namespace {

// OSC 8 with the link's URI, or with none to end it; a URI holds no
// control (the terminal left them out), so it cannot end the string early.
void append_link(Buffer *out, std::string_view uri)
{
    buffer_append(out, "\x1b]8;;");
    buffer_append(out, uri);
    buffer_append(out, "\x1b\\");
}

}  // namespace

bool write_ansi(const CellRows &rows, Buffer *out)
{
    for (int32_t r = 0; r < rows.rows; r++) {
        const Cell *row = rows.row[r];
        if (r > 0) buffer_append(out, "\n");
        buffer_append(out, "\x1b[");
        buffer_append_number(out, uint32_t(r) + 1);
        buffer_append(out, ";1H");
        const int32_t used = used_cells(rows, row, true);
        const Style *current = nullptr;
        uint16_t link = 0;
        for (int32_t c = 0; c < used; c++) {
            if (row[c].width == 0) continue;
            if (current == nullptr || *current != row[c].style) {
                current = &row[c].style;
                append_sgr(out, *current);
            }
            if (row[c].link != link) {
                link = row[c].link;
                append_link(out, link_uri(rows.links, link));
            }
            append_cell_text(out, rows, row[c]);
        }
        if (link != 0) append_link(out, {});  // each row's links end with it
    }
    buffer_append(out, "\x1b[0m");
    return !out->failed;
}

bool txt_still(RenderContext *, const CellRows &rows, Buffer *out, ErrorText *error)
{
    if (write_txt(rows, out)) return true;
    error_set(error, "cannot write the picture as text: out of memory");
    return false;
}

bool ansi_still(RenderContext *, const CellRows &rows, Buffer *out, ErrorText *error)
{
    if (write_ansi(rows, out)) return true;
    error_set(error, "cannot write the picture as text: out of memory");
    return false;
}

}  // namespace cellshot
