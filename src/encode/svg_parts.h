// The pieces of an SVG document that the picture (svg.cpp) and the animated
// SVG (svg_anim.cpp) both write: numbers and text without the C library's
// locale, XML escaping, the colour classes, the document's start, its style
// sheet, and the window with its chrome. Each appends to a Buffer, whose
// failed flag says when memory ran out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/cell.h"
#include "base/hash_table.h"
#include "base/memory.h"
#include "draw/render.h"

namespace cellshot {

struct SvgFonts;

// ---------------------------------------------------------------------------
// Numbers and text, written without the C library's locale.

void append_int(Buffer *out, int64_t v);

// A length to two decimals, trailing zeros left out.
void append_num(Buffer *out, float v);

// An attribute: ` name="value"` with a number.
void attr(Buffer *out, const char *name, float v);
void attr_int(Buffer *out, const char *name, int64_t v);

// Whether XML 1.0 allows the code point, as append_xml_text says.
bool xml_allowed(uint32_t cp);

// One code point XML-escaped, or nothing when it is not allowed. False when
// memory ran out.
bool append_xml_codepoint(Buffer *out, uint32_t cp);

// Appends UTF-8 text XML-escaped (&, <, >, " and '), leaving out what XML
// 1.0 does not allow or a document should not hold: C0 and C1 controls
// (tab, line feed and carriage return included), DEL, surrogates, U+FFFE and
// U+FFFF. Invalid UTF-8 becomes '?'. False when memory ran out.
bool append_xml_text(Buffer *out, const char *text, size_t len);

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

// The colour's class number; 0 (with failed set) when memory ran out.
uint32_t color_class(ColorClasses *t, Rgb c, bool stroke = false);

// ` class="cN"`, with more classes after it when given.
void attr_class(Buffer *out, ColorClasses *colors, Rgb c, const char *more = "");

void rect(Buffer *out, ColorClasses *colors, float x, float y, float w, float h, Rgb c);

// ---------------------------------------------------------------------------
// The document: its start, its style sheet, the window and its chrome.

// The XML declaration and the <svg> element's start tag, in the layout's size.
void write_svg_start(const Layout &l, Buffer *out);

// The letter-spacing that widens the primary font's advance to the cell.
float svg_letter_spacing(const RenderContext &ctx);

// The text's font family: the font set's primary, else the embedded one.
const char *text_family(const RenderContext &ctx);

// The style sheet's rules that depend on the context alone: the text's
// font, size and spacing, bold and italic, the title's font, the shadow.
void write_style_head(const RenderContext &ctx, float letter_spacing, Buffer *out);

// The rest: the embedded faces' family lists, which come after the head's
// rules and so take their place, a class per colour, and `more`.
void write_style_tail(const ColorClasses &colors, SvgFonts *fonts, const char *family, Buffer *out,
                      const Buffer *more = nullptr);

// The shadow's filter and the window's clip.
void write_frame_defs(const Layout &l, Buffer *defs);

// Everything outside the rows: background, shadow, the window and its bar.
// with_title false: an animation's, whose frames each write their title.
void write_window_start(const RenderContext &ctx, ColorClasses *colors, Buffer *body, bool with_title = true);

// The title bar's text.
void write_title(const RenderContext &ctx, ColorClasses *colors, Buffer *out);

}  // namespace cellshot
