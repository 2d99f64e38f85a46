// The font set's state, shared by the files that build it (font_faces.cpp),
// find a face for a code point (font_fallback.cpp) and fit its glyphs to
// their cells (glyph_fit.cpp). Private to the font set: everything else goes
// through fontset.h.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>

#include "base/error.h"
#include "base/memory.h"
#include "base/hash_table.h"
#include "base/memory.h"
#include "draw/font_list.h"
#include "draw/fontset.h"
#include "draw/sysfont.h"

namespace cellshot {

enum : uint8_t {
    SYNTH_BOLD = 1,     // FT_GlyphSlot_Embolden
    SYNTH_OBLIQUE = 2,  // FT_GlyphSlot_Oblique
};

struct Face {
    FT_Face ft;
    char *path;           // the file FreeType opened; null for a face on bytes in memory
    int index;            // within the file
    bool color;           // has colour glyphs
    bool primary;         // of the primary family
    bool italic;          // the primary family's italic or bold italic face
    FT_F26Dot6 size;      // the size it is set to; 0: none yet
    hb_font_t *hb;        // HarfBuzz's view of it, made when a cluster is first shaped in it
    FT_F26Dot6 hb_size;   // the size HarfBuzz last read from it
};

// A face and what is synthesised on it.
struct StyledFace {
    int face;
    uint8_t synth;
};

// (code point, style, presentation) to the face, glyph and synthesis that draw it.
struct Resolved {
    uint64_t key;
    int32_t face;
    uint32_t glyph;
    uint8_t synth;
};

// (code point, fallback kind) to the face the fallback found; -1: none.
struct FallbackHit {
    uint64_t key;
    int32_t face;
};

// A cluster of more than one code point, in a style, presentation, cells
// and cell box, to what draws it: one glyph of a face, or the image the
// shaped run composed.
struct ShapedCluster {
    uint64_t key;         // a hash of all of it; the code points are kept to tell collisions
    uint32_t *cps;        // owned
    uint32_t count;
    uint32_t tag;         // style | presentation << 2 | cells << 4 | cell box << 8
    int32_t face;         // -1: no face has every code point
    uint32_t glyph;       // when composed is null
    uint8_t synth;
    GlyphImage composed;  // pixels owned; null pixels with face >= 0: the one glyph
    bool one_glyph;
};

// A run of text shaped with ligatures, in a style and cell box: the glyphs
// HarfBuzz gave, or none when each code point kept its own.
struct LigaturePart {
    uint32_t glyph;
    int32_t cell;    // of the run
    int32_t dx, dy;  // HarfBuzz's offsets, in pixels
};
struct ShapedRun {
    uint64_t key;       // a hash of all of it; the code points are kept to tell collisions
    uint32_t *cps;      // owned
    LigaturePart *glyphs;  // owned; null when the run keeps its own glyphs
    uint32_t count, glyph_count;
    uint32_t tag;       // style | cell box << 8
};

// (face, glyph, size, synthesis, cells) to the glyph ready to draw.
struct CachedGlyph {
    uint64_t key;
    GlyphImage image;  // pixels owned by the cache
};

// A fontconfig list and the face each candidate became.
struct SystemList {
    SysCandidatesPtr candidates;
    bool sorted = false;       // asked already (candidates may still be null)
    int32_t *faces = nullptr;  // per candidate: FACE_UNLOADED, FACE_BROKEN or the face
    int count = 0;
};

constexpr int32_t FACE_UNLOADED = -1;
constexpr int32_t FACE_BROKEN = -2;

constexpr int MAX_BOXES = 256;  // an 8-bit field of the glyph cache's key

// FreeType 2.12 writes through a null pointer when an allocation fails in
// the middle of loading a glyph (TrueType and CFF alike). While a glyph
// loads, an allocation the heap refuses is carved from this reserve
// instead, so FreeType always gets its memory; the load is then reported
// as out of memory once FreeType returns, and its result is thrown away.
// Blocks are carved one after another and the reserve starts over once
// every one is given back. It is allocated with the first glyph load and,
// left untouched, costs address space only.
constexpr size_t FT_RESERVE_BYTES = size_t(4) << 20;

struct FtReserve {
    uint8_t *bytes = nullptr;   // FT_RESERVE_BYTES, or null before the first load
    size_t used = 0;
    int outstanding = 0;        // blocks carved and not yet given back
    bool loading = false;       // a glyph load is under way: the reserve serves
    bool served = false;        // it served since the load began
};

struct FontSet {
    FT_MemoryRec_ memory{};
    FtReserve reserve;
    FT_Library library = nullptr;
    FontListRef list;              // the bytes of the list's faces, shared with the options
    Face *faces = nullptr;
    int face_count = 0;
    int face_cap = 0;
    StyledFace styles[4] = {};     // GLYPH_REGULAR | GLYPH_BOLD | GLYPH_ITALIC
    int fallback_first = 0;        // the caller's fallbacks: faces[fallback_first, fallback_end)
    int fallback_end = 0;
    bool system_fallback = true;
    SystemList lists[2];           // monospace, emoji
    HashTable<Resolved> resolved;
    HashTable<FallbackHit> fallbacks;
    HashTable<CachedGlyph> glyphs;
    HashTable<ShapedCluster> clusters;
    HashTable<ShapedRun> runs;
    hb_buffer_t *shaping = nullptr;  // reused by every run
    GlyphCellBox box{};
    float ppem = 0.0f;             // pixels per em of every face: the primary's, from the layout's scale
    // The boxes laid out so far; glyphs are cached per box (its index), since
    // the same font size at another scale fits glyphs to other cells.
    GlyphCellBox boxes[MAX_BOXES] = {};
    int box_count = 0;
    int box_id = 0;                // of `box` among `boxes`
    uint64_t lookups = 0;
    FontSetMetrics metrics{};
    ErrorText notes;

    FontSet() = default;
    FontSet(const FontSet &) = delete;
    FontSet &operator=(const FontSet &) = delete;
    ~FontSet();
};

// --- font_faces.cpp

// Runs FreeType calls that load, size or draw a glyph (`load` returns an
// FT_Error) with the reserve behind their allocations: FT_Err_Out_Of_Memory
// when the heap refused one, whatever the calls said.
template <typename Load> FT_Error ft_with_reserve(FontSet *set, Load load)
{
    FtReserve &r = set->reserve;
    if (r.bytes == nullptr && (r.bytes = static_cast<uint8_t *>(mem_alloc(FT_RESERVE_BYTES))) == nullptr)
        return FT_Err_Out_Of_Memory;
    r.loading = true;
    r.served = false;
    const FT_Error error = load();
    r.loading = false;
    return r.served ? FT_Err_Out_Of_Memory : error;
}

// FreeType's reason for an error code, from its own table of messages.
const char *ft_reason(FT_Error error);

void note(FontSet *set, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Opens an installed font's face into the set (not of the primary family);
// its index, or -1 with "cannot load font PATH: reason" in *error.
int add_file_face(FontSet *set, const char *path, int index, ErrorText *error);

// Builds the set from the list (null: the embedded fonts) or from the
// source's primary in memory; primary_only leaves out the style faces and
// the fallbacks.
FontSet *build_set(const FontList *list, const FontSetSource &source, bool primary_only, ErrorText *error);

// Whether the list's primary serves as one: what its sets will read of it.
bool font_list_check_primary(const FontList &list, ErrorText *error);

// The list parsed without checking its primary. with_primary false: every
// item is a fallback (for a primary given in memory).
FontListRef font_list_parse(const char *spec, bool with_primary, ErrorText *error);

// --- font_fallback.cpp

// The face, glyph and synthesis that draw a code point in a style, cached.
void resolve(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, Resolved *out);

// The face that has every one of the code points, tried in the order
// resolve takes, and its synthesis; face -1 when none has them all.
StyledFace cluster_face(FontSet *set, const uint32_t *cps, size_t count, Presentation presentation, uint8_t style);

// --- cluster_glyph.cpp

// Frees the shaped clusters (with the glyphs: they depend on the cell box).
void forget_clusters(FontSet *set);

// --- glyph_fit.cpp

// The rendered bitmap copied out of the slot: coverage, or premultiplied BGRA.
struct Bitmap {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0, height = 0;
    bool color = false;
};

struct Placed {
    Bitmap bitmap;
    float advance;   // pixels, before any synthesis
    int32_t left;    // ink's left edge from the pen
    int32_t top;     // ink's top edge above the baseline
    bool scalable;
};

// Sets the face to the set's size (a bitmap face to its nearest strike);
// false when FreeType refuses.
bool set_face_size(FontSet *set, Face *face);

// Loads, synthesises and rasterises one glyph at the set's size; false when
// memory runs out (a glyph that cannot be loaded is drawn as nothing, true).
bool rasterise(FontSet *set, Face *face, uint32_t glyph, uint8_t synth, int32_t box_w, Placed *out);

// Fits a rasterised glyph into its cells: scales it down when needed,
// centres it across them and keeps it within the row. The bitmap moves into
// *out. False when out of memory.
bool place_glyph(Placed *g, bool overhang, int32_t cells, const GlyphCellBox &box, GlyphImage *out);

// The glyph of a face fitted to `cells` columns of the set's box, cached.
// False when out of memory.
// natural: at the glyph's own place from its cell's pen, neither centred nor
// kept inside the cell (a ligature's parts reach into their neighbours).
bool cached_glyph(FontSet *set, int32_t face, uint32_t glyph, uint8_t synth, int32_t cells, GlyphImage *out,
                  bool natural = false);

// Empties the glyph cache, for when more boxes were laid out than its key
// can tell apart.
void forget_glyphs(FontSet *set);

}  // namespace cellshot
