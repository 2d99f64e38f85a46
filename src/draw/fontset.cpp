#include "draw/fontset.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "draw/canvas.h"
#include "base/memory.h"
#include "draw/sysfont.h"
#include "base/text_view.h"

namespace cellshot {

namespace {

constexpr int MAX_FONTS = 16;          // items of the `font` key
constexpr size_t MAX_ITEM_LEN = 4095;  // bytes of one item: a path or a name
constexpr int MAX_FACES = 4096;        // faces of a set, fontconfig's included
constexpr float MAX_RENDER_CELLS = 4.0f;  // an outline past this many boxes is shrunk before rasterising
constexpr int32_t MAX_OVERHANG_CELLS = 4;  // how far a glyph's ink may be placed from its cells
constexpr long MAX_METRIC_RATIO = 4;      // a primary's 'M' advance and line gap: at most this many ascent-to-descent bands

// FreeType's reason for an error code, from its own table of messages.
const char *ft_reason(FT_Error error)
{
    switch (FT_ERROR_BASE(error)) {
#undef FTERRORS_H_
#define FT_ERROR_START_LIST
#define FT_ERRORDEF(e, v, s) \
    case v: return s;
#define FT_ERROR_END_LIST
#include FT_ERRORS_H
    }
    return "unknown error";
}

// FreeType's allocations go through the library's allocator, so that out of
// memory there is what it is everywhere else: a failed load, never a crash.
void *ft_alloc(FT_Memory, long size) { return mem_alloc(size_t(size)); }
void ft_free(FT_Memory, void *block) { mem_free(block); }
void *ft_realloc(FT_Memory, long, long new_size, void *block) { return mem_realloc(block, size_t(new_size)); }

// Open addressing over 64-bit keys, 0 marking a free slot; grown to keep
// the load at most one half. Entries are plain data.
template <typename Entry>
struct Table {
    Entry *slots = nullptr;
    uint32_t mask = 0;  // slot count - 1; 0 with no slots
    uint32_t used = 0;
};

inline uint32_t slot_of(uint64_t key, uint32_t mask)
{
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

template <typename Entry>
Entry *table_find(const Table<Entry> &t, uint64_t key)
{
    if (t.slots == nullptr) return nullptr;
    for (uint32_t i = slot_of(key, t.mask);; i = (i + 1) & t.mask) {
        if (t.slots[i].key == key) return &t.slots[i];
        if (t.slots[i].key == 0) return nullptr;
    }
}

template <typename Entry>
bool table_grow(Table<Entry> *t)
{
    const uint32_t count = t->slots == nullptr ? 64 : (t->mask + 1) * 2;
    auto *slots = static_cast<Entry *>(mem_calloc(count, sizeof(Entry)));
    if (slots == nullptr) return false;
    for (uint32_t i = 0; t->slots != nullptr && i <= t->mask; i++) {
        if (t->slots[i].key == 0) continue;
        uint32_t j = slot_of(t->slots[i].key, count - 1);
        while (slots[j].key != 0) j = (j + 1) & (count - 1);
        slots[j] = t->slots[i];
    }
    mem_free(t->slots);
    t->slots = slots;
    t->mask = count - 1;
    return true;
}

// A free slot for a key not in the table, with the key set; null when the
// table cannot grow.
template <typename Entry>
Entry *table_add(Table<Entry> *t, uint64_t key)
{
    if ((t->slots == nullptr || 2 * (t->used + 1) > t->mask + 1) && !table_grow(t)) return nullptr;
    uint32_t i = slot_of(key, t->mask);
    while (t->slots[i].key != 0) i = (i + 1) & t->mask;
    t->used++;
    t->slots[i].key = key;
    return &t->slots[i];
}

enum : uint8_t {
    SYNTH_BOLD = 1,     // FT_GlyphSlot_Embolden
    SYNTH_OBLIQUE = 2,  // FT_GlyphSlot_Oblique
};

struct Face {
    FT_Face ft;
    char *path;           // the file; null for a face in memory
    int index;            // within the file
    bool color;           // has colour glyphs
    bool primary;         // of the primary family
    bool italic;          // the primary family's italic or bold italic face
    FT_F26Dot6 size;      // the size it is set to; 0: none yet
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

// (face, glyph, size, synthesis, cells) to the glyph ready to draw.
struct CachedGlyph {
    uint64_t key;
    GlyphImage image;  // pixels owned by the cache
};

enum FallbackKind : uint8_t {
    FALLBACK_ANY,       // the caller's fonts, then fontconfig's monospace list
    FALLBACK_NO_COLOR,  // likewise, colour fonts left out (VS15)
    FALLBACK_EMOJI,     // fontconfig's colour emoji fonts only
};

// A fontconfig list and the face each candidate became.
struct SystemList {
    SysCandidatesPtr candidates;
    bool sorted = false;    // asked already (candidates may still be null)
    int32_t *faces = nullptr;  // per candidate: -1 not loaded yet, -2 cannot be loaded
    int count = 0;
};

constexpr int32_t FACE_UNLOADED = -1;
constexpr int32_t FACE_BROKEN = -2;

}  // namespace

constexpr int MAX_BOXES = 256;  // an 8-bit field of the glyph cache's key

struct FontSet {
    FT_MemoryRec_ memory{};
    FT_Library library = nullptr;
    Face *faces = nullptr;
    int face_count = 0;
    int face_cap = 0;
    StyledFace styles[4] = {};     // GLYPH_REGULAR | GLYPH_BOLD | GLYPH_ITALIC
    int fallback_first = 0;        // the caller's fallbacks: faces[fallback_first, fallback_end)
    int fallback_end = 0;
    bool system_fallback = true;
    SystemList lists[2];           // monospace, emoji
    Table<Resolved> resolved;
    Table<FallbackHit> fallbacks;
    Table<CachedGlyph> glyphs;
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

FontSet::~FontSet()
{
    for (uint32_t i = 0; glyphs.slots != nullptr && i <= glyphs.mask; i++)
        mem_free(const_cast<uint8_t *>(glyphs.slots[i].image.pixels));
    mem_free(glyphs.slots);
    mem_free(resolved.slots);
    mem_free(fallbacks.slots);
    for (SystemList &list : lists) mem_free(list.faces);
    for (int i = 0; i < face_count; i++) {
        FT_Done_Face(faces[i].ft);
        mem_free(faces[i].path);
    }
    mem_free(faces);
    if (library != nullptr) FT_Done_Library(library);
}

namespace {

void note(FontSet *set, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Appends a line to the set's notes, cut where the text is full.
void note(FontSet *set, const char *format, ...)
{
    char *text = set->notes.text;
    size_t len = strlen(text);
    if (len > 0 && len + 1 < ERROR_TEXT_SIZE) text[len++] = '\n', text[len] = '\0';
    if (len + 1 >= ERROR_TEXT_SIZE) return;
    va_list args;
    va_start(args, format);
    vsnprintf(text + len, ERROR_TEXT_SIZE - len, format, args);
    va_end(args);
}

bool copy_text(std::string_view text, MallocPtr<char> *out)
{
    out->reset(static_cast<char *>(mem_alloc(text.size() + 1)));
    if (!*out) return false;
    memcpy(out->get(), text.data(), text.size());
    out->get()[text.size()] = '\0';
    return true;
}

bool ends_with_ci(std::string_view text, std::string_view tail)
{
    if (text.size() < tail.size()) return false;
    return strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

bool is_file_item(std::string_view item)
{
    if (item.find('/') != std::string_view::npos) return true;
    for (std::string_view ext : {".ttf", ".otf", ".ttc", ".otc"})
        if (ends_with_ci(item, ext)) return true;
    return false;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The items of the `font` key, trimmed; false after setting *error.
struct FontList {
    std::string_view items[MAX_FONTS];
    int count = 0;
};

bool parse_font_list(const char *spec, FontList *list, ErrorText *error)
{
    if (spec == nullptr || spec[0] == '\0') return true;
    std::string_view rest = spec;
    while (true) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim(view_head(rest, comma));
        if (item.empty()) {
            error_set(error, "bad font list '%s': an item is empty", spec);
            return false;
        }
        if (item.size() > MAX_ITEM_LEN) {
            error_set(error, "bad font list: an item is longer than %zu bytes", MAX_ITEM_LEN);
            return false;
        }
        if (list->count == MAX_FONTS) {
            error_set(error, "bad font list: it names more than %d fonts", MAX_FONTS);
            return false;
        }
        list->items[list->count++] = item;
        if (comma == std::string_view::npos) return true;
        rest.remove_prefix(comma + 1);
    }
}

// Room for one more face; false when out of memory or past MAX_FACES.
bool reserve_face(FontSet *set)
{
    if (set->face_count < set->face_cap) return true;
    if (set->face_cap >= MAX_FACES) return false;
    const int cap = set->face_cap == 0 ? 8 : set->face_cap * 2;
    void *grown = mem_realloc(set->faces, sizeof(Face) * size_t(cap));
    if (grown == nullptr) return false;
    set->faces = static_cast<Face *>(grown);
    set->face_cap = cap;
    return true;
}

// Why a face just opened cannot serve; null when it can.
const char *unusable_face(FT_Face face, bool primary)
{
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return "it has no Unicode character map";
    if (!FT_IS_SCALABLE(face) && face->num_fixed_sizes <= 0) return "it has neither outlines nor bitmap sizes";
    if (!primary) return nullptr;
    if (!FT_IS_SCALABLE(face)) return "it has no outlines (a bitmap font serves only as a fallback)";
    // The cell is made from these: out of proportion, they would ask for
    // cells of thousands of pixels.
    const long em = face->units_per_EM, band = long{face->ascender} - face->descender;
    if (em == 0 || band <= 0) return "its vertical metrics are empty";
    if (band < em / 4 || band > em * 4 || long{face->height} - band > band * MAX_METRIC_RATIO)
        return "its vertical metrics are out of proportion to its em";
    return nullptr;
}

// Reads the primary's layout metrics, and loads its 'M' to see that its
// glyphs can be read; FreeType's error, or 0.
FT_Error read_primary_metrics(FT_Face face, FontSetMetrics *out)
{
    const FT_UInt m = FT_Get_Char_Index(face, 'M');
    FT_Fixed advance = 0;
    FT_Error error = FT_Get_Advance(face, m, FT_LOAD_NO_SCALE, &advance);
    if (error == 0) error = FT_Load_Glyph(face, m, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    if (error != 0) return error;
    if (advance > FT_Fixed{MAX_METRIC_RATIO} * (long{face->ascender} - face->descender)) return FT_Err_Invalid_Table;
    out->vmetrics.ascent = face->ascender;
    out->vmetrics.descent = face->descender;
    out->vmetrics.line_gap = face->height - (face->ascender - face->descender);
    out->advance_m = static_cast<int>(advance);
    out->units_per_em = face->units_per_EM;
    return 0;
}

struct FaceSource {
    const char *path;  // null: data
    int index;
    const uint8_t *data;
    size_t size;
    const char *label;  // how messages name it
};

// Opens a face into the set; its index, or -1 with the reason in *error
// ("cannot load font LABEL: reason").
int add_face(FontSet *set, const FaceSource &src, bool primary, ErrorText *error)
{
    if (!reserve_face(set)) {
        error_set(error, "cannot load font %s: out of memory", src.label);
        return -1;
    }
    MallocPtr<char> path;
    if (src.path != nullptr) {
        struct stat st;
        if (stat(src.path, &st) != 0) {
            error_set(error, "cannot load font %s: %s", src.label, strerror(errno));
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            error_set(error, "cannot load font %s: not a regular file", src.label);
            return -1;
        }
        if (!copy_text(src.path, &path)) {
            error_set(error, "cannot load font %s: out of memory", src.label);
            return -1;
        }
    }
    FT_Face face = nullptr;
    FT_Error failed = src.path != nullptr
                          ? FT_New_Face(set->library, src.path, src.index, &face)
                          : FT_New_Memory_Face(set->library, src.data, FT_Long(src.size), src.index, &face);
    if (failed != 0) {
        error_set(error, "cannot load font %s: %s", src.label, ft_reason(failed));
        return -1;
    }
    const char *unusable = unusable_face(face, primary);
    FontSetMetrics metrics{};
    if (unusable == nullptr && primary && (failed = read_primary_metrics(face, &metrics)) != 0)
        unusable = ft_reason(failed);
    if (unusable != nullptr) {
        error_set(error, "cannot load font %s: %s", src.label, unusable);
        FT_Done_Face(face);
        return -1;
    }
    if (primary && set->face_count == 0) set->metrics = metrics;
    set->faces[set->face_count] = Face{face, path.release(), src.index, FT_HAS_COLOR(face) != 0, primary, false, 0};
    return set->face_count++;
}

FaceSource file_source(const char *path, int index) { return FaceSource{path, index, nullptr, 0, path}; }

// The four embedded faces as the primary family.
bool add_embedded(FontSet *set, ErrorText *error)
{
    struct Embedded {
        const unsigned char *data;
        uint32_t size;
        const char *label;
    } const faces[4] = {
        {s_font_data, s_font_data_size, "(embedded) DejaVuSansMono.ttf"},
        {s_font_bold_data, s_font_bold_data_size, "(embedded) DejaVuSansMono-Bold.ttf"},
        {s_font_oblique_data, s_font_oblique_data_size, "(embedded) DejaVuSansMono-Oblique.ttf"},
        {s_font_bold_oblique_data, s_font_bold_oblique_data_size, "(embedded) DejaVuSansMono-BoldOblique.ttf"},
    };
    for (int style = 0; style < 4; style++) {
        const Embedded &e = faces[style];
        const int face = add_face(set, FaceSource{nullptr, 0, e.data, e.size, e.label}, true, error);
        if (face < 0) return false;
        set->faces[face].italic = (style & GLYPH_ITALIC) != 0;
        set->styles[style] = StyledFace{face, 0};
    }
    return true;
}

// The primary's style faces of a fontconfig family: each style fontconfig
// has is loaded, each it lacks is synthesised on the nearest face loaded.
void add_family_styles(FontSet *set, const char *name, const SysFont &regular)
{
    for (int style = GLYPH_BOLD; style <= (GLYPH_BOLD | GLYPH_ITALIC); style++) {
        SysFont found;
        int face = -1;
        if (sysfont_find(name, SysFontStyle(style), &found) == SYS_FOUND &&
            !(strcmp(found.path.get(), regular.path.get()) == 0 && found.index == regular.index)) {
            ErrorText error;
            face = add_face(set, file_source(found.path.get(), found.index), true, &error);
            if (face < 0) note(set, "skipped %s", error.text + strlen("cannot load "));
        }
        if (face >= 0) {
            set->faces[face].italic = (style & GLYPH_ITALIC) != 0;
            set->styles[style] = StyledFace{face, 0};
            continue;
        }
        // Bold italic without its face: the bold or the italic face, with the other synthesised.
        const StyledFace bold = set->styles[GLYPH_BOLD], italic = set->styles[GLYPH_ITALIC];
        if (style == (GLYPH_BOLD | GLYPH_ITALIC) && bold.synth == 0 && bold.face != 0)
            set->styles[style] = StyledFace{bold.face, SYNTH_OBLIQUE};
        else if (style == (GLYPH_BOLD | GLYPH_ITALIC) && italic.synth == 0 && italic.face != 0)
            set->styles[style] = StyledFace{italic.face, SYNTH_BOLD};
        else
            set->styles[style] = StyledFace{0, uint8_t(((style & GLYPH_BOLD) ? SYNTH_BOLD : 0) |
                                                       ((style & GLYPH_ITALIC) ? SYNTH_OBLIQUE : 0))};
    }
}

void synthesise_styles(FontSet *set)
{
    set->styles[GLYPH_REGULAR] = StyledFace{0, 0};
    set->styles[GLYPH_BOLD] = StyledFace{0, SYNTH_BOLD};
    set->styles[GLYPH_ITALIC] = StyledFace{0, SYNTH_OBLIQUE};
    set->styles[GLYPH_BOLD | GLYPH_ITALIC] = StyledFace{0, SYNTH_BOLD | SYNTH_OBLIQUE};
}

// The primary from a list item. with_styles: its family's style faces too.
bool add_primary_item(FontSet *set, std::string_view item, bool with_styles, ErrorText *error)
{
    MallocPtr<char> text;
    if (!copy_text(item, &text)) {
        error_set(error, "cannot load fonts: out of memory");
        return false;
    }
    if (is_file_item(item)) {
        if (add_face(set, file_source(text.get(), 0), true, error) < 0) return false;
        synthesise_styles(set);
        return true;
    }
    SysFont regular;
    const SysFind found = sysfont_find(text.get(), SYS_REGULAR, &regular);
    if (found == SYS_NO_MEMORY) {
        error_set(error, "cannot find font '%s': out of memory", text.get());
        return false;
    }
    if (found == SYS_NOT_FOUND) {
        error_set(error, "cannot find font '%s': no installed font has that family", text.get());
        return false;
    }
    if (add_face(set, file_source(regular.path.get(), regular.index), true, error) < 0) return false;
    synthesise_styles(set);
    if (with_styles) add_family_styles(set, text.get(), regular);
    return true;
}

// A fallback from a list item; one that cannot be had is noted and skipped.
void add_fallback_item(FontSet *set, std::string_view item)
{
    MallocPtr<char> text;
    if (!copy_text(item, &text)) {
        note(set, "skipped a fallback font: out of memory");
        return;
    }
    ErrorText error;
    if (is_file_item(item)) {
        if (add_face(set, file_source(text.get(), 0), false, &error) < 0)
            note(set, "skipped %s", error.text + strlen("cannot load "));
        return;
    }
    SysFont found;
    const SysFind result = sysfont_find(text.get(), SYS_REGULAR, &found);
    if (result != SYS_FOUND) {
        note(set, "skipped font '%s': %s", text.get(),
             result == SYS_NO_MEMORY ? "out of memory" : "no installed font has that family");
        return;
    }
    if (add_face(set, file_source(found.path.get(), found.index), false, &error) < 0)
        note(set, "skipped %s", error.text + strlen("cannot load "));
}

bool start_library(FontSet *set, ErrorText *error)
{
    set->memory.user = nullptr;
    set->memory.alloc = ft_alloc;
    set->memory.free = ft_free;
    set->memory.realloc = ft_realloc;
    if (FT_New_Library(&set->memory, &set->library) != 0) {
        set->library = nullptr;
        error_set(error, "cannot start FreeType: out of memory");
        return false;
    }
    FT_Add_Default_Modules(set->library);
    return true;
}

FontSet *new_set()
{
    void *memory = mem_alloc(sizeof(FontSet));
    return memory != nullptr ? new (memory) FontSet() : nullptr;
}

// Builds the set; primary_only leaves out the style faces and the fallbacks.
FontSet *build_set(const FontSetSource &source, bool primary_only, ErrorText *error)
{
    FontList list;
    if (!parse_font_list(source.list, &list, error)) return nullptr;
    FontSetPtr set(new_set());
    if (!set) {
        error_set(error, "cannot load fonts: out of memory");
        return nullptr;
    }
    set->system_fallback = source.system_fallback;
    if (!start_library(set.get(), error)) return nullptr;
    int first_fallback = 1;
    if (source.primary_data != nullptr) {
        const FaceSource memory{nullptr, 0, source.primary_data, source.primary_size, "(in memory)"};
        if (add_face(set.get(), memory, true, error) < 0) return nullptr;
        synthesise_styles(set.get());
        first_fallback = 0;
    } else if (list.count == 0) {
        if (!add_embedded(set.get(), error)) return nullptr;
    } else if (!add_primary_item(set.get(), list.items[0], !primary_only, error)) {
        return nullptr;
    }
    if (primary_only) return set.release();
    set->fallback_first = set->face_count;
    for (int i = first_fallback; i < list.count; i++) add_fallback_item(set.get(), list.items[i]);
    set->fallback_end = set->face_count;
    return set.release();
}

// --- sizes and glyphs --------------------------------------------------------

// The strike of a bitmap face nearest above the size, else its largest.
int best_strike(FT_Face face, FT_F26Dot6 want)
{
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; i++) {
        const FT_Pos have = face->available_sizes[i].y_ppem, prior = face->available_sizes[best].y_ppem;
        const bool fits = have >= want, prior_fits = prior >= want;
        if ((fits && (!prior_fits || have < prior)) || (!fits && !prior_fits && have > prior)) best = i;
    }
    return best;
}

bool set_face_size(FontSet *set, Face *face)
{
    const auto want = std::max<FT_F26Dot6>(64, static_cast<FT_F26Dot6>(std::lround(set->ppem * 64.0f)));
    if (face->size == want) return true;
    const FT_Error error = FT_IS_SCALABLE(face->ft) ? FT_Set_Char_Size(face->ft, 0, want, 72, 72)
                                                    : FT_Select_Size(face->ft, best_strike(face->ft, want));
    if (error != 0) return false;
    face->size = want;
    return true;
}

// The rendered bitmap copied out of the slot: coverage, or premultiplied BGRA.
struct Bitmap {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0, height = 0;
    bool color = false;
};

bool copy_bitmap(const FT_Bitmap &bm, Bitmap *out)
{
    if (bm.width == 0 || bm.rows == 0) return true;
    const bool color = bm.pixel_mode == FT_PIXEL_MODE_BGRA;
    if (!color && bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return true;
    const size_t bpp = color ? 4 : 1;
    const size_t w = bm.width, h = bm.rows;
    out->pixels.reset(static_cast<uint8_t *>(mem_alloc(w * h * bpp)));
    if (!out->pixels) return false;
    const int grays = bm.num_grays > 1 ? bm.num_grays : 256;
    for (size_t y = 0; y < h; y++) {
        // A negative pitch stores the rows bottom-up.
        const uint8_t *row = bm.pitch >= 0 ? bm.buffer + y * size_t(bm.pitch)
                                           : bm.buffer + (h - 1 - y) * size_t(-bm.pitch);
        uint8_t *dst = out->pixels.get() + y * w * bpp;
        if (color) memcpy(dst, row, w * 4);
        else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
            for (size_t x = 0; x < w; x++) dst[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        else if (grays == 256) memcpy(dst, row, w);
        else
            for (size_t x = 0; x < w; x++) dst[x] = static_cast<uint8_t>(std::min(255, row[x] * 255 / (grays - 1)));
    }
    out->width = int32_t(w);
    out->height = int32_t(h);
    out->color = color;
    return true;
}

// Shrinks an outline far larger than its box before it is rasterised, so a
// hostile font's huge glyph costs what a normal one does; the advance with it.
void limit_outline(FT_GlyphSlot slot, int32_t box_w, int32_t box_h, float *advance)
{
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    const float w = static_cast<float>(cbox.xMax - cbox.xMin) / 64.0f;
    const float h = static_cast<float>(cbox.yMax - cbox.yMin) / 64.0f;
    const float s = std::min(w > 0 ? MAX_RENDER_CELLS * box_w / w : 1.0f, h > 0 ? MAX_RENDER_CELLS * box_h / h : 1.0f);
    if (!(s < 1.0f)) return;
    const auto fixed = static_cast<FT_Fixed>(s * 65536.0f);
    FT_Matrix m{fixed, 0, 0, fixed};
    FT_Outline_Transform(&slot->outline, &m);
    *advance *= s;
}

struct Placed {
    Bitmap bitmap;
    float advance;   // pixels, before any synthesis
    int32_t left;    // ink's left edge from the pen
    int32_t top;     // ink's top edge above the baseline
    bool scalable;
};

// Loads, synthesises and rasterises one glyph; false when memory runs out
// (a glyph that cannot be loaded is drawn as nothing, true).
bool rasterise(FontSet *set, Face *face, uint32_t glyph, uint8_t synth, int32_t box_w, Placed *out)
{
    if (!set_face_size(set, face)) return true;
    const bool scalable = FT_IS_SCALABLE(face->ft);
    FT_Int32 flags = scalable ? FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
    if (face->color) flags |= FT_LOAD_COLOR;
    FT_Error error = FT_Load_Glyph(face->ft, glyph, flags);
    if (error == FT_Err_Out_Of_Memory) return false;
    if (error != 0) return true;
    FT_GlyphSlot slot = face->ft->glyph;
    out->advance = static_cast<float>(slot->advance.x) / 64.0f;
    out->scalable = scalable;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        limit_outline(slot, box_w, set->box.line_h, &out->advance);
        if (synth & SYNTH_OBLIQUE) FT_GlyphSlot_Oblique(slot);
    }
    if ((synth & SYNTH_BOLD) && !(slot->format == FT_GLYPH_FORMAT_BITMAP && slot->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA))
        FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP) {
        error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL);
        if (error == FT_Err_Out_Of_Memory) return false;
        if (error != 0) return true;
    }
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    return copy_bitmap(slot->bitmap, &out->bitmap);
}

// Where a rasterised glyph goes in its box of cells, and at what scale: the
// fitting rules of font_set_glyph.
struct Fit {
    float scale;
    int32_t width, height;  // after scaling
};

// overhang: the glyph is the primary family's italic, whose slant may reach
// past its cell as the font draws it; every other glyph's ink stays inside.
Fit fit_glyph(const Placed &g, bool overhang, int32_t box_w, int32_t box_h)
{
    const float w = static_cast<float>(g.bitmap.width), h = static_cast<float>(g.bitmap.height);
    float s;
    if (g.bitmap.color && !g.scalable) {
        s = std::min(box_w / w, box_h / h);  // a colour strike fills its box, up or down
    } else {
        const float measure = overhang ? g.advance : std::max(g.advance, w);
        s = std::min({1.0f, measure > 0 ? box_w / measure : 1.0f, box_h / h});
    }
    Fit fit{s, g.bitmap.width, g.bitmap.height};
    if (s != 1.0f) {
        fit.width = std::clamp(static_cast<int32_t>(w * s), 1, overhang ? INT32_MAX : box_w);
        fit.height = std::clamp(static_cast<int32_t>(h * s), 1, box_h);
    }
    return fit;
}

// Fits a rasterised glyph into its cells: scales it down when needed,
// centres it across them and keeps it within the row. False when out of memory.
bool place_glyph(Placed *g, bool overhang, int32_t cells, const GlyphCellBox &box, GlyphImage *out)
{
    *out = GlyphImage{nullptr, 0, 0, 0, 0, g->bitmap.color};
    if (!g->bitmap.pixels) return true;
    const int32_t box_w = box.cell_w * cells, box_h = box.line_h;
    const Fit fit = fit_glyph(*g, overhang, box_w, box_h);
    MallocPtr<uint8_t> pixels = std::move(g->bitmap.pixels);
    if (fit.width != g->bitmap.width || fit.height != g->bitmap.height) {
        const int channels = g->bitmap.color ? 4 : 1;
        MallocPtr<uint8_t> scaled(
            static_cast<uint8_t *>(mem_alloc(size_t(fit.width) * size_t(fit.height) * size_t(channels))));
        if (!scaled || !scale_area(pixels.get(), g->bitmap.width, g->bitmap.height, channels, scaled.get(),
                                   fit.width, fit.height))
            return false;
        pixels = std::move(scaled);
    }
    int32_t left, top;
    if (g->bitmap.color && !g->scalable) {
        left = (box_w - fit.width) / 2;
        top = (box_h - fit.height) / 2;
    } else {
        // In float, and bounded before it becomes an integer: a hostile
        // font's offsets may be anything. Far off is off the canvas anyway.
        const float pen = std::floor((static_cast<float>(box_w) - g->advance * fit.scale) / 2.0f);
        const float x = pen + std::round(static_cast<float>(g->left) * fit.scale);
        const float y = static_cast<float>(box.baseline) - std::round(static_cast<float>(g->top) * fit.scale);
        const auto bound = [](float v, int32_t span) {
            const float limit = static_cast<float>(MAX_OVERHANG_CELLS * span);
            return static_cast<int32_t>(std::clamp(v, -limit, limit));
        };
        left = bound(x, box_w);
        top = bound(y, box_h);
        if (!overhang && fit.width <= box_w) left = std::clamp(left, 0, box_w - fit.width);
        if (fit.height <= box_h) top = std::clamp(top, 0, box_h - fit.height);
    }
    *out = GlyphImage{pixels.release(), fit.width, fit.height, left, top, g->bitmap.color};
    return true;
}

bool cached_glyph(FontSet *set, int32_t face, uint32_t glyph, uint8_t synth, int32_t cells, GlyphImage *out)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t(cells & 3) << 44 | uint64_t(synth & 3) << 42 |
                         uint64_t(set->box_id & 0xFF) << 34 | uint64_t(face & 0xFFF) << 22 | (glyph & 0x3FFFFF);
    if (const CachedGlyph *hit = table_find(set->glyphs, key)) {
        *out = hit->image;
        return true;
    }
    Placed placed{};
    Face *f = &set->faces[face];
    if (!rasterise(set, f, glyph, synth, set->box.cell_w * cells, &placed)) return false;
    GlyphImage image;
    const bool overhang = f->primary && (f->italic || (synth & SYNTH_OBLIQUE));
    if (!place_glyph(&placed, overhang, cells, set->box, &image)) return false;
    CachedGlyph *entry = table_add(&set->glyphs, key);
    if (entry == nullptr) {
        mem_free(const_cast<uint8_t *>(image.pixels));
        return false;
    }
    entry->image = image;
    *out = image;
    return true;
}

// --- fallback ----------------------------------------------------------------

// Face of candidate i of a fontconfig list, loaded on first use; FACE_BROKEN
// when it cannot be.
int32_t list_face(FontSet *set, SystemList *list, int i)
{
    if (list->faces[i] != FACE_UNLOADED) return list->faces[i];
    const char *path = sysfont_path(*list->candidates, i);
    const int index = sysfont_face_index(*list->candidates, i);
    for (int f = 0; f < set->face_count; f++) {  // a font the caller named, or the other list's
        const Face &face = set->faces[f];
        if (face.path != nullptr && face.index == index && strcmp(face.path, path) == 0) return list->faces[i] = f;
    }
    ErrorText error;
    const int face = add_face(set, file_source(path, index), false, &error);
    if (face < 0) note(set, "skipped %s", error.text + strlen("cannot load "));
    return list->faces[i] = face < 0 ? FACE_BROKEN : face;
}

SystemList *system_list(FontSet *set, bool emoji)
{
    SystemList *list = &set->lists[emoji ? 1 : 0];
    if (list->sorted) return list;
    list->sorted = true;
    list->candidates.reset(sysfont_sort(emoji));
    if (!list->candidates) {
        note(set, "no installed %s fonts to fall back on", emoji ? "colour emoji" : "monospace");
        return list;
    }
    const int count = sysfont_count(*list->candidates);
    list->faces = static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * size_t(count)));
    if (list->faces == nullptr) {
        list->candidates.reset();
        list->sorted = false;  // out of memory: the next look-up tries again
        return list;
    }
    std::fill(list->faces, list->faces + count, FACE_UNLOADED);
    list->count = count;
    return list;
}

bool has_glyph(const FontSet &set, int32_t face, uint32_t cp) { return FT_Get_Char_Index(set.faces[face].ft, cp) != 0; }

// The face of fontconfig's list that has the code point; -1 when none.
int32_t system_fallback(FontSet *set, uint32_t cp, FallbackKind kind)
{
    SystemList *list = system_list(set, kind == FALLBACK_EMOJI);
    if (!list->candidates) return -1;
    for (int from = 0;;) {
        const int i = sysfont_next(*list->candidates, from, cp, kind == FALLBACK_NO_COLOR);
        if (i < 0) return -1;
        const int32_t face = list_face(set, list, i);
        // The charset of fontconfig's cache may promise what the file lacks.
        if (face >= 0 && has_glyph(*set, face, cp)) return face;
        from = i + 1;
    }
}

// The face beyond the primary family that has the code point: the caller's
// fallbacks, then fontconfig's; -1 when none. Cached per code point and kind.
int32_t fallback_face(FontSet *set, uint32_t cp, FallbackKind kind, bool *no_memory)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t(kind) << 32 | cp;
    if (const FallbackHit *hit = table_find(set->fallbacks, key)) return hit->face;
    set->lookups++;
    int32_t face = -1;
    if (kind != FALLBACK_EMOJI)
        for (int f = set->fallback_first; f < set->fallback_end && face < 0; f++)
            if (!(kind == FALLBACK_NO_COLOR && set->faces[f].color) && has_glyph(*set, f, cp)) face = f;
    if (face < 0 && set->system_fallback) face = system_fallback(set, cp, kind);
    FallbackHit *entry = table_add(&set->fallbacks, key);
    if (entry == nullptr) {
        *no_memory = true;
        return face;
    }
    entry->face = face;
    return face;
}

constexpr uint8_t style_synth(uint8_t style)
{
    return uint8_t(((style & GLYPH_BOLD) ? SYNTH_BOLD : 0) | ((style & GLYPH_ITALIC) ? SYNTH_OBLIQUE : 0));
}

// The face, glyph and synthesis that draw a code point in a style.
Resolved resolve_uncached(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, bool *no_memory)
{
    if (presentation == PRESENT_EMOJI) {
        const int32_t face = fallback_face(set, cp, FALLBACK_EMOJI, no_memory);
        if (face >= 0) return Resolved{0, face, FT_Get_Char_Index(set->faces[face].ft, cp), 0};
    }
    const StyledFace styled = set->styles[style];
    if (FT_UInt glyph = FT_Get_Char_Index(set->faces[styled.face].ft, cp))
        return Resolved{0, styled.face, glyph, styled.synth};
    if (styled.face != 0)
        if (FT_UInt glyph = FT_Get_Char_Index(set->faces[0].ft, cp)) return Resolved{0, 0, glyph, style_synth(style)};
    const FallbackKind kind = presentation == PRESENT_TEXT ? FALLBACK_NO_COLOR : FALLBACK_ANY;
    const int32_t face = fallback_face(set, cp, kind, no_memory);
    if (face >= 0) return Resolved{0, face, FT_Get_Char_Index(set->faces[face].ft, cp), style_synth(style)};
    return Resolved{0, styled.face, 0, styled.synth};  // the primary's glyph 0: its box for what no font has
}

bool resolve(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, Resolved *out)
{
    const uint64_t key = uint64_t{1} << 63 | uint64_t(presentation & 3) << 34 | uint64_t(style & 3) << 32 | cp;
    if (const Resolved *hit = table_find(set->resolved, key)) {
        *out = *hit;
        return true;
    }
    bool no_memory = false;
    *out = resolve_uncached(set, cp, presentation, style & 3, &no_memory);
    if (no_memory) return true;  // used this once, looked up again next time
    Resolved *entry = table_add(&set->resolved, key);
    if (entry == nullptr) return true;
    *entry = *out;
    entry->key = key;
    return true;
}

}  // namespace

FontSet *font_set_new(const FontSetSource &source, ErrorText *error) { return build_set(source, false, error); }

void font_set_free(FontSet *set)
{
    if (set == nullptr) return;
    set->~FontSet();
    mem_free(set);
}

bool font_list_check(const char *spec, ErrorText *error)
{
    FontSetSource source;
    source.list = spec;
    source.system_fallback = false;
    FontSetPtr set(build_set(source, true, error));
    return set != nullptr;
}

const char *font_set_notes(const FontSet &set) { return set.notes.text; }

FontSetMetrics font_set_metrics(const FontSet &set) { return set.metrics; }

namespace {

bool same_box(const GlyphCellBox &a, const GlyphCellBox &b)
{
    return a.font_px == b.font_px && a.scale == b.scale && a.cell_w == b.cell_w && a.line_h == b.line_h &&
           a.baseline == b.baseline;
}

// Empties the glyph cache, for when more boxes were laid out than its key
// can tell apart.
void forget_glyphs(FontSet *set)
{
    for (uint32_t i = 0; set->glyphs.slots != nullptr && i <= set->glyphs.mask; i++) {
        mem_free(const_cast<uint8_t *>(set->glyphs.slots[i].image.pixels));
        set->glyphs.slots[i] = CachedGlyph{};
    }
    set->glyphs.used = 0;
    set->box_count = 0;
}

}  // namespace

const char *font_set_family(const FontSet &set)
{
    const char *name = set.faces[0].ft->family_name;
    return name != nullptr ? name : "";
}

void font_set_layout(FontSet *set, const GlyphCellBox &box)
{
    int id = 0;
    while (id < set->box_count && !same_box(set->boxes[id], box)) id++;
    if (id == MAX_BOXES) {
        forget_glyphs(set);
        id = 0;
    }
    if (id == set->box_count) set->boxes[set->box_count++] = box;
    set->box_id = id;
    set->box = box;
    set->ppem = box.scale * static_cast<float>(set->faces[0].ft->units_per_EM);
}

bool font_set_glyph(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, int32_t cells,
                    GlyphImage *out)
{
    *out = GlyphImage{nullptr, 0, 0, 0, 0, false};
    if (cp > 0x10FFFF || set->box.cell_w <= 0) return true;
    Resolved r;
    if (!resolve(set, cp, presentation, style, &r)) return false;
    return cached_glyph(set, r.face, r.glyph, r.synth, std::clamp(cells, 1, 2), out);
}

uint64_t font_set_fallback_lookups(const FontSet &set) { return set.lookups; }

bool font_set_glyph_source(FontSet *set, uint32_t cp, Presentation presentation, uint8_t style, GlyphSource *out)
{
    Resolved r;
    if (cp > 0x10FFFF || !resolve(set, cp, presentation, style, &r)) return false;
    *out = GlyphSource{r.face, (r.synth & SYNTH_BOLD) != 0, (r.synth & SYNTH_OBLIQUE) != 0, set->faces[r.face].color};
    return true;
}

FaceFont font_set_face_font(const FontSet &set, int32_t face)
{
    const Face &f = set.faces[face];
    const FT_Face ft = f.ft;
    const bool bold = (ft->style_flags & FT_STYLE_FLAG_BOLD) != 0, italic = (ft->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    // A face opened from memory reads a memory stream over the caller's bytes.
    if (f.path == nullptr)
        return FaceFont{nullptr, ft->stream->base, size_t(ft->stream->size), f.index, bold, italic, f.primary};
    return FaceFont{f.path, nullptr, 0, f.index, bold, italic, f.primary};
}

int32_t font_set_style_face(const FontSet &set, uint8_t style) { return set.styles[style & 3].face; }

}  // namespace cellshot
