/*
 * Appends SVG markup to Buffers and gathers the colours it uses on the way. Shapes and text name a
 * colour by a class number from color_class, which records it in a shared ColorClasses;
 * write_style_tail turns that table into CSS rules, so it must run after the last colour has been
 * asked for, even if the style sheet stands before the shapes in the document. write_style_head
 * opens the style element that write_style_tail closes. Most appends go unchecked, because a
 * failure is left in the Buffer's failed flag, and ColorClasses keeps a flag of its own.
 */
#include "encode/svg_parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "draw/chrome.h"
#include "draw/fontset.h"
#include "draw/window.h"
#include "encode/svg_fonts.h"

namespace cellshot {

// ---------------------------------------------------------------------------
// Numbers and text, written without the C library's locale.

void append_int(Buffer *out, int64_t v)
{
    if (v < 0) buffer_append(out, "-");
    // Adding 1 before negating and again afterwards keeps the lowest int64_t from overflowing,
    // since its positive counterpart does not fit the type.
    const uint64_t magnitude = v < 0 ? uint64_t(-(v + 1)) + 1 : uint64_t(v);
    if (magnitude > UINT32_MAX) {  // never for a picture's lengths, which fit 32 bits
        // The part above the low nine digits is written by recursion, then those nine with their
        // leading zeros: 5000000007 gives 5 and then 000000007. Without the padding the zeros in
        // the middle would be lost.
        append_int(out, int64_t(magnitude / 1000000000));
        char digits[10];
        uint32_t rest = uint32_t(magnitude % 1000000000);
        for (int i = 8; i >= 0; i--, rest /= 10) digits[i] = char('0' + rest % 10);
        buffer_append(out, digits, 9);
        return;
    }
    buffer_append_number(out, uint32_t(magnitude));
}

void append_num(Buffer *out, float v)
{
    // Rounding comes first, so the sign and both parts come from one integer: -0.001 rounds to 0
    // and is written without a minus sign, and 1.999 becomes 200 hundredths, written 2.
    const auto hundredths = static_cast<int64_t>(std::llround(static_cast<double>(v) * 100.0));
    // The sign is written apart because the whole part may be 0: -0.5 is -50 hundredths, and -50 /
    // 100 alone would lose the minus.
    if (hundredths < 0) buffer_append(out, "-");
    const int64_t magnitude = hundredths < 0 ? -hundredths : hundredths;
    append_int(out, magnitude / 100);
    const int64_t fraction = magnitude % 100;
    if (fraction == 0) return;
    const char digits[3] = {'.', char('0' + fraction / 10), char('0' + fraction % 10)};
    // Drops a trailing zero: 2.5 leaves a fraction of 50 and writes .5, while 2.05 leaves 5 and
    // writes .05.
    buffer_append(out, digits, fraction % 10 == 0 ? 2 : 3);
}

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
    // Leaving a code point out is not a failure, so the result still reports only the buffer's
    // state and append_xml_text goes on with the rest.
    if (!xml_allowed(cp)) return !out->failed;
    char bytes[4];
    return buffer_append(out, bytes, encode_utf8(cp, bytes));
}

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

namespace {

// Used for the title, and for the text when the font set gives no name. write_style_head puts it
// inside a quoted CSS string without append_family's filter, so it must hold only characters that
// filter would keep.
constexpr const char *EMBEDDED_FAMILY = "DejaVu Sans Mono";

// A font family name inside a CSS string inside XML: only the characters
// family names are made of, so nothing can close the string or the element.
void append_family(Buffer *out, const char *family)
{
    for (const char *p = family; *p != '\0'; p++) {
        const char c = *p;
        // Bytes with the high bit set pass one by one, so a multi-byte UTF-8 name comes through
        // whole.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '-' || c == '_' || c == '.' || (static_cast<uint8_t>(c) & 0x80);
        if (plain) buffer_append(out, p, 1);
    }
}

// Makes room for more colours, 32 at first and then twice as many each time. Both arrays are
// allocated before either is replaced, so a failure leaves the table as it was, with cap still
// true for both.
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

void append_hex(Buffer *out, Rgb c)
{
    constexpr char HEX[] = "0123456789abcdef";
    const char text[7] = {'#', HEX[c.r >> 4], HEX[c.r & 15], HEX[c.g >> 4], HEX[c.g & 15], HEX[c.b >> 4], HEX[c.b & 15]};
    // The array has no terminating zero, so its size is passed: exactly seven characters, such as
    // #ff8000 for 255, 128, 0.
    buffer_append(out, text, sizeof text);
}

}  // namespace

uint32_t color_class(ColorClasses *t, Rgb c, bool stroke)
{
    // A failure is permanent: later calls return 0 even for colours already known. As 0 is also
    // the first colour's number, callers can tell only by the failed flag.
    if (t->failed) return 0;
    const uint64_t key = (uint64_t{c.r} << 16 | uint64_t{c.g} << 8 | c.b) + 1;
    const ColorSlot *slot = table_find(t->slots, key);
    if (slot == nullptr) {
        ColorSlot *added = nullptr;
        // Room in the arrays is secured before the slot is added, so a new slot's index has a
        // place in both. If adding the slot fails, count stays put and no class is made.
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
    // The mark is only ever set, so a colour first used as a fill and later as a stroke keeps one
    // number and gets both rules.
    if (stroke) t->stroked.get()[i] = 1;
    return i;
}

// The text in more goes straight in after the number, so it must bring its own leading space, as
// write_title does with its t class.
void attr_class(Buffer *out, ColorClasses *colors, Rgb c, const char *more)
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
    // SVG takes a missing y as 0, so leaving it out changes nothing in the drawing.
    if (y != 0.0f) attr(out, "y", y);
    attr(out, "width", w);
    attr(out, "height", h);
    attr_class(out, colors, c);
    buffer_append(out, "/>");
}

// ---------------------------------------------------------------------------
// The document: its start, its style sheet, the window and its chrome.

namespace {

// Leaves the tag open so that the caller can add attributes; the caller must also write the
// closing slash and bracket.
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

}  // namespace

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

float svg_letter_spacing(const RenderContext &ctx)
{
    // A cell of 10 and an advance of 9.6 give 0.4. An advance wider than the cell gives 0, so
    // letters are never pulled together.
    return std::max(0.0f, static_cast<float>(ctx.layout.cell_w) - advance_px(ctx));
}

const char *text_family(const RenderContext &ctx)
{
    const char *family = ctx.fonts != nullptr ? font_set_family(*ctx.fonts) : "";
    return family[0] != '\0' ? family : EMBEDDED_FAMILY;
}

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
    // CSS sizes a font by its em, so the scale in pixels per font unit is multiplied by the units
    // per em: 0.0078125 times 2048 gives 16px. As a class rule, .t outranks the text rule, and its
    // letter-spacing of 0 undoes the cell spacing for the title.
    append_num(out, font_scale_for_pixel_height(*ctx.font, ctx.layout.titlebar.title_px) *
                        static_cast<float>(font_units_per_em(*ctx.font)));
    buffer_append(out, "px;letter-spacing:0}\n.shadow{fill:#000;fill-opacity:");
    append_num(out, SHADOW_OPACITY);
    buffer_append(out, "}\n");
}

void write_style_tail(const ColorClasses &colors, SvgFonts *fonts, const char *family, Buffer *out,
                      const Buffer *more)
{
    if (fonts != nullptr) svg_fonts_css(fonts, family, out);
    for (uint32_t i = 0; i < colors.count; i++) {
        buffer_append(out, ".c");
        append_int(out, i);
        buffer_append(out, "{fill:");
        append_hex(out, colors.colors.get()[i]);
        buffer_append(out, "}\n");
        // Each colour gets a fill rule, but a stroke rule only if color_class was once called for
        // it with stroke set.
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

void write_frame_defs(const Layout &l, Buffer *defs)
{
    // The ids shadow and window are what write_window_start refers to, under the same two
    // conditions, so these must change together. The filter region is the whole canvas, because
    // SVG's default region reaches only a tenth of the shape's size beyond it and could cut the
    // blur off.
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

// Leaves one group open, clipped or not, so the caller closes exactly one whatever the radius. SVG
// paints in document order: background, shadow, window, then bar.
void write_window_start(const RenderContext &ctx, ColorClasses *colors, Buffer *body, bool with_title)
{
    const Layout &l = ctx.layout;
    if (ctx.looks.opaque_background && !window_fills_canvas(l))
        rect(body, colors, 0.0f, 0.0f, float(l.width), float(l.height), ctx.looks.background);
    if (l.shadow.on) {
        // The shadow is a copy of the window moved down by dy, drawn before the group because the
        // window's clip would cut away the part that shows around it.
        Rect dropped = l.window;
        dropped.y += l.shadow.dy;
        write_rounded_rect(body, dropped, l.radius);
        buffer_append(body, " class=\"shadow\" filter=\"url(#shadow)\"/>\n");
    }
    buffer_append(body, l.radius > 0 ? "<g clip-path=\"url(#window)\">\n" : "<g>\n");
    // This rectangle and the bar have square corners; the group's clip rounds them.
    rect(body, colors, float(l.window.x), float(l.window.y), float(l.window.w), float(l.window.h), cell_palette(ctx).bg);
    buffer_append(body, "\n");
    if (ctx.titlebar) write_titlebar(ctx, colors, body, with_title);
}

}  // namespace cellshot
