// The font set of the terminal emulation's pictures: faces read by FreeType,
// the fallback that finds a face for every code point, and the glyphs drawn
// fitted to their cells, all cached for the life of the set.
//
// Order of faces for a code point: the primary face of the cell's style
// (regular, bold, italic, bold italic), the primary regular face with the
// style synthesised, the caller's fallback fonts, then the installed fonts
// fontconfig sorts for "monospace". A face is tried only when its character
// map has the code point. A cluster with emoji presentation asks the colour
// fonts of fontconfig's "emoji" family first; one with text presentation
// (VS15) never takes a colour font.
//
// Fonts from outside the library are hostile input: only FreeType reads
// them, and FreeType's bytecode hinting interpreter never runs (glyphs load
// unhinted, as the classic rendering draws them). stb_truetype reads only
// the embedded Book face, for the classic rendering.
//
// Files: the list of the `font` key is parsed, found and mapped once
// (font_list.cpp); the set's faces are opened and checked in font_faces.cpp,
// the face for a code point found in font_fallback.cpp, and glyphs fitted
// to their cells in glyph_fit.cpp, over the state of font_set_state.h.
//
// Threads: a set belongs to one render context and is used by one thread at
// a time. Each set has its own FT_Library and faces (FreeType's objects must
// not be shared between threads without a lock), so sets on different
// threads share only the list's read-only bytes and fontconfig, which
// sysfont.cpp serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "draw/embedded_font.h"
#include "draw/emoji.h"
#include "draw/font_list.h"

namespace cellshot {

struct FontSet;

// Where a set's fonts come from.
struct FontSetSource {
    // The `font` key's list as the options parsed it (font_list.h), shared
    // with the set; null: `list` below.
    const FontList *fonts = nullptr;
    // The `font` key's text, parsed for this set alone: a comma-separated
    // list of font files or fontconfig names, primary first. An item with a
    // '/' or ending in .ttf, .otf, .ttc or .otc is a file; any other item is
    // a fontconfig name. Null or "" (and no `fonts`): the embedded DejaVu
    // Sans Mono, Book, Bold, Oblique and Bold Oblique.
    const char *list = nullptr;
    // A font file in memory in place of the list's primary (the fuzzer's and
    // the tests' way in; the bytes must outlive the set). The list's items
    // then all serve as fallbacks.
    const uint8_t *primary_data = nullptr;
    size_t primary_size = 0;
    // Whether the installed fonts, through fontconfig, end the fallback.
    bool system_fallback = true;
};

// A new set, its primary font and the fallback files opened (fontconfig's
// are opened when first needed). Null after setting *error when the primary
// cannot be had ("cannot load font PATH: reason", "cannot find font 'NAME':
// ...") or memory runs out; a fallback that cannot be loaded is skipped with
// a note (font_set_notes).
FontSet *font_set_new(const FontSetSource &source, ErrorText *error);
void font_set_free(FontSet *set);

struct FontSetFree {
    void operator()(FontSet *set) const { font_set_free(set); }
};
using FontSetPtr = std::unique_ptr<FontSet, FontSetFree>;

// Fonts skipped so far, one line each ("skipped font PATH: reason"); "" when
// none. Cut at ERROR_TEXT_SIZE - 1 bytes.
const char *font_set_notes(const FontSet &set);

// The primary face's metrics in its font units, for the cell layout: the
// same quantities the classic layout reads from the embedded font.
struct FontSetMetrics {
    FontVMetrics vmetrics;
    int advance_m;  // the advance width of 'M' (of glyph 0 when it has none)
    int units_per_em;
};
FontSetMetrics font_set_metrics(const FontSet &set);

// The family name of the primary face ("DejaVu Sans Mono" for the embedded
// fonts), "" when the font names none. Valid while the set lives.
const char *font_set_family(const FontSet &set);

// The box a glyph is fitted into: one row of cells. Set once per layout; the
// glyph cache keeps glyphs of every size asked for.
struct GlyphCellBox {
    int32_t font_px;   // the layout's font size at 1x
    float scale;       // the primary's font units to pixels
    int32_t cell_w;    // pixels per column
    int32_t line_h;    // pixels per row
    int32_t baseline;  // below the row's top
};
void font_set_layout(FontSet *set, const GlyphCellBox &box);

// The box last set.
GlyphCellBox font_set_box(const FontSet &set);

// A box for text of a pixel height (its ascent-to-descent band, as the
// embedded font's is scaled): cells of the primary's 'M' advance, rounded up,
// line_h high with the baseline that far below their top.
GlyphCellBox font_set_title_box(const FontSet &set, float px, int32_t line_h, int32_t baseline);

// The primary's 'M' advance in the box, in pixels, unrounded: the pen's
// step per cell of text that is not laid on the grid.
float font_set_advance(const FontSet &set, const GlyphCellBox &box);

enum GlyphStyle : uint8_t {
    GLYPH_REGULAR = 0,
    GLYPH_BOLD = 1,
    GLYPH_ITALIC = 2,
};

// A glyph ready to draw: coverage (0 to 255, one byte a pixel) for the
// cell's colour, or a colour image in premultiplied BGRA (four bytes a
// pixel), placed relative to the top-left corner of its cells. Owned by the
// set, valid until it is freed.
struct GlyphImage {
    const uint8_t *pixels;  // null: nothing to draw
    int32_t width, height;
    int32_t left, top;
    bool color;
};

// The glyph of a code point in a style, fitted to `cells` columns (1 or 2)
// of the box last set: centred across its cells, scaled down when it is
// wider or taller than they are (a colour bitmap is scaled to fill them),
// kept within the row. A code point no face has draws the primary's glyph 0.
// False when memory runs out: the cell goes without, and a later call tries
// again. *out's pixels are null when there is nothing to draw.
bool font_set_glyph(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, int32_t cells,
                    GlyphImage *out);

// The glyphs of a cluster of more than one code point, each placed
// relative to the top-left corner of its cells like a single glyph.
constexpr int MAX_CLUSTER_PIECES = 8;
struct ClusterGlyphs {
    GlyphImage piece[MAX_CLUSTER_PIECES];
    int count;
};

// A cluster fitted to `cells` columns: shaped by HarfBuzz as one run in the
// first face that has every one of its code points (joiners and variation
// selectors aside), tried in the order of a single code point's faces with
// the colour emoji fonts first for emoji presentation, and fitted to its
// cells as one glyph (a ZWJ sequence, flag, keycap or skin tone the font
// joins is one glyph; combining marks go where the font's mark positioning
// puts them). When no face has them all, the base is drawn as a single code
// point and each combining mark from its own face, centred over the base.
// A cluster of one code point and selectors is that code point's glyph, with
// no shaping. False when memory runs out (pieces then may be missing).
bool font_set_cluster(FontSet *set, const uint32_t *cps, size_t count, uint8_t style, int32_t cells,
                      ClusterGlyphs *out);

// Where a code point's glyph in a style comes from, as font_set_glyph
// finds it: the face (an index among the set's faces) and what is
// synthesised on it. False when memory runs out.
struct GlyphSource {
    int32_t face;
    bool synth_bold, synth_oblique;
    bool color;  // the face has colour glyphs
};
bool font_set_glyph_source(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, GlyphSource *out);

// A face's font: its bytes when they are in memory (the embedded faces, the
// caller's primary_data), else its file; its index within a collection,
// and the weight and slant it has of its own. Valid while the set lives.
struct FaceFont {
    const char *path;     // null: in memory
    const uint8_t *data;  // in memory: the whole file
    size_t size;
    int index;
    bool bold, italic;
    bool primary;  // of the primary family
};
FaceFont font_set_face_font(const FontSet &set, int32_t face);

// The face a style is drawn from first (a primary face; the regular one
// when the family has no face of that style).
int32_t font_set_style_face(const FontSet &set, uint8_t style);

// A run of cells of one style, each one code point one cell wide, shaped
// with the ligatures of the style's face. Up to MAX_LIGATURE_RUN cells.
constexpr size_t MAX_LIGATURE_RUN = 256;
struct LigatureGlyph {
    int32_t cell;      // of the run, whose top-left corner the image is placed from
    GlyphImage image;  // at the glyph's own place, never centred or clipped to its cell
};
struct LigatureRun {
    LigatureGlyph glyph[MAX_LIGATURE_RUN];
    int32_t count;
};

// The run's glyphs as its face's ligatures draw it: true with the glyphs
// when shaping changed any (a ligature), false when each code point keeps
// its own glyph, a code point is not in the style's face, or memory runs out
// (the cells then draw as they do without ligatures).
bool font_set_ligatures(FontSet *set, const uint32_t *cps, size_t count, uint8_t style, LigatureRun *out);

// How many times a code point was looked for beyond the primary faces (each
// (code point, presentation) once per set, when the lookup cache is cold).
uint64_t font_set_fallback_lookups(const FontSet &set);

}  // namespace cellshot
