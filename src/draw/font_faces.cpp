// The font set's faces: FreeType started with the library's allocator, the
// primary family (the embedded faces, the list's, or one in memory) and the
// fallbacks opened, each checked before it serves.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/memory.h"
#include "draw/font_set_state.h"

namespace cellshot {

namespace {

constexpr int MAX_FACES = 4096;        // faces of a set, fontconfig's included
constexpr long MAX_METRIC_RATIO = 4;   // a primary's 'M' advance and line gap: at most this many ascent-to-descent bands

// FreeType's allocations go through the library's allocator, so that out of
// memory there is what it is everywhere else: a failed load, never a crash;
// while a glyph loads, what the heap refuses comes from the set's reserve
// (FtReserve).
FtReserve *reserve_of(FT_Memory memory) { return static_cast<FtReserve *>(memory->user); }

bool in_reserve(const FtReserve &r, const void *block)
{
    const uint8_t *p = static_cast<const uint8_t *>(block);
    return r.bytes != nullptr && p >= r.bytes && p < r.bytes + FT_RESERVE_BYTES;
}

// A block carved from the reserve; null only when the reserve too is spent.
void *reserve_carve(FtReserve *r, size_t size)
{
    const size_t rounded = (size + 15) & ~size_t(15);
    if (!r->loading || rounded < size || rounded > FT_RESERVE_BYTES - r->used) return nullptr;
    void *block = r->bytes + r->used;
    r->used += rounded;
    r->outstanding++;
    r->served = true;
    return block;
}

void *ft_alloc(FT_Memory memory, long size)
{
    void *block = mem_alloc(size_t(size));
    return block != nullptr ? block : reserve_carve(reserve_of(memory), size_t(size));
}

void ft_free(FT_Memory memory, void *block)
{
    FtReserve *r = reserve_of(memory);
    if (!in_reserve(*r, block)) {
        mem_free(block);
        return;
    }
    if (--r->outstanding == 0) r->used = 0;
}

void *ft_realloc(FT_Memory memory, long cur_size, long new_size, void *block)
{
    FtReserve *r = reserve_of(memory);
    if (!in_reserve(*r, block)) {
        void *grown = mem_realloc(block, size_t(new_size));
        if (grown != nullptr || new_size == 0) return grown;
    }
    // From the reserve, or to it: a new block and a copy, the old one given back.
    void *moved = in_reserve(*r, block) ? ft_alloc(memory, new_size) : reserve_carve(r, size_t(new_size));
    if (moved == nullptr) return nullptr;
    memcpy(moved, block, size_t(cur_size < new_size ? cur_size : new_size));
    ft_free(memory, block);
    return moved;
}

bool copy_text(const char *text, MallocPtr<char> *out)
{
    const size_t len = strlen(text) + 1;
    out->reset(static_cast<char *>(mem_alloc(len)));
    if (!*out) return false;
    memcpy(out->get(), text, len);
    return true;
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
FT_Error read_primary_metrics(FontSet *set, FT_Face face, FontSetMetrics *out)
{
    const FT_UInt m = FT_Get_Char_Index(face, 'M');
    FT_Fixed advance = 0;
    FT_Error error = ft_with_reserve(set, [&] {
        const FT_Error e = FT_Get_Advance(face, m, FT_LOAD_NO_SCALE, &advance);
        return e != 0 ? e : FT_Load_Glyph(face, m, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING);
    });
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
    const char *path;  // FreeType opens the file itself; null: the bytes
    int index;
    const uint8_t *data;
    size_t size;
    const char *label;  // how messages name it
    bool mapped;        // the bytes are a file's, mapped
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
    // On the bytes of a mapped file, FreeType names a file it cannot read as
    // a font as it does opening that file itself (where, having a path, it
    // also looks for a Mac resource fork and then calls it unknown).
    if (src.mapped && FT_ERROR_BASE(failed) == FT_Err_Invalid_Stream_Operation) failed = FT_Err_Unknown_File_Format;
    if (failed != 0) {
        error_set(error, "cannot load font %s: %s", src.label, ft_reason(failed));
        return -1;
    }
    const char *unusable = unusable_face(face, primary);
    FontSetMetrics metrics{};
    if (unusable == nullptr && primary && (failed = read_primary_metrics(set, face, &metrics)) != 0)
        unusable = ft_reason(failed);
    if (unusable != nullptr) {
        error_set(error, "cannot load font %s: %s", src.label, unusable);
        FT_Done_Face(face);
        return -1;
    }
    if (primary && set->face_count == 0) set->metrics = metrics;
    set->faces[set->face_count] = Face{face, path.release(), src.index, FT_HAS_COLOR(face) != 0, primary, false, 0, nullptr, 0};
    return set->face_count++;
}

// A face of the list, on the list's bytes.
int add_list_face(FontSet *set, const FontFile &file, bool primary, ErrorText *error)
{
    const FaceSource source{nullptr, file.index, file.bytes.data, file.bytes.size, file.path.get(), true};
    return add_face(set, source, primary, error);
}

// Notes why a face was skipped ("skipped font PATH: reason").
void note_skipped(FontSet *set, const ErrorText &error) { note(set, "skipped %s", error.text + strlen("cannot load ")); }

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
        const int face = add_face(set, FaceSource{nullptr, 0, e.data, e.size, e.label, false}, true, error);
        if (face < 0) return false;
        set->faces[face].italic = (style & GLYPH_ITALIC) != 0;
        set->styles[style] = StyledFace{face, 0};
    }
    return true;
}

void synthesise_styles(FontSet *set)
{
    set->styles[GLYPH_REGULAR] = StyledFace{0, 0};
    set->styles[GLYPH_BOLD] = StyledFace{0, SYNTH_BOLD};
    set->styles[GLYPH_ITALIC] = StyledFace{0, SYNTH_OBLIQUE};
    set->styles[GLYPH_BOLD | GLYPH_ITALIC] = StyledFace{0, SYNTH_BOLD | SYNTH_OBLIQUE};
}

// The primary family's style faces from the list: each the family has is
// opened, each it lacks is synthesised on the nearest face opened.
void add_family_styles(FontSet *set, const FontList &list)
{
    for (int style = GLYPH_BOLD; style <= (GLYPH_BOLD | GLYPH_ITALIC); style++) {
        const FontFile &file = list.primary[style];
        int face = -1;
        if (file.skipped) {
            note(set, "%s", file.skipped.get());
        } else if (file.path) {
            ErrorText error;
            face = add_list_face(set, file, true, &error);
            if (face < 0) note_skipped(set, error);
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
    }
}

// The list's fallbacks; one that cannot be had is noted and skipped.
void add_fallbacks(FontSet *set, const FontList &list)
{
    for (int i = 0; i < list.fallback_count; i++) {
        const FontFile &file = list.fallbacks[i];
        if (file.skipped) {
            note(set, "%s", file.skipped.get());
            continue;
        }
        ErrorText error;
        if (add_list_face(set, file, false, &error) < 0) note_skipped(set, error);
    }
}

bool start_library(FontSet *set, ErrorText *error)
{
    set->memory.user = &set->reserve;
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

}  // namespace

FontSet::~FontSet()
{
    forget_clusters(this);
    hb_buffer_destroy(shaping);
    for (uint32_t i = 0; glyphs.slots != nullptr && i <= glyphs.mask; i++)
        mem_free(const_cast<uint8_t *>(glyphs.slots[i].image.pixels));
    for (SystemList &l : lists) mem_free(l.faces);
    for (int i = 0; i < face_count; i++) {
        hb_font_destroy(faces[i].hb);
        FT_Done_Face(faces[i].ft);
        mem_free(faces[i].path);
    }
    mem_free(faces);
    if (library != nullptr) FT_Done_Library(library);
    mem_free(reserve.bytes);
}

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

int add_file_face(FontSet *set, const char *path, int index, ErrorText *error)
{
    return add_face(set, FaceSource{path, index, nullptr, 0, path, false}, false, error);
}

FontSet *build_set(const FontList *list, const FontSetSource &source, bool primary_only, ErrorText *error)
{
    FontSetPtr set(new_set());
    if (!set) {
        error_set(error, "cannot load fonts: out of memory");
        return nullptr;
    }
    set->list = font_list_share(list);
    set->system_fallback = source.system_fallback;
    if (!start_library(set.get(), error)) return nullptr;
    if (source.primary_data != nullptr) {
        const FaceSource memory{nullptr, 0, source.primary_data, source.primary_size, "(in memory)", false};
        if (add_face(set.get(), memory, true, error) < 0) return nullptr;
        synthesise_styles(set.get());
    } else if (list == nullptr) {
        if (!add_embedded(set.get(), error)) return nullptr;
    } else {
        if (add_list_face(set.get(), list->primary[0], true, error) < 0) return nullptr;
        synthesise_styles(set.get());
        if (!primary_only) add_family_styles(set.get(), *list);
    }
    if (primary_only) return set.release();
    set->fallback_first = set->face_count;
    if (list != nullptr) add_fallbacks(set.get(), *list);
    set->fallback_end = set->face_count;
    return set.release();
}

bool font_list_check_primary(const FontList &list, ErrorText *error)
{
    FontSetSource source;
    source.system_fallback = false;
    FontSetPtr set(build_set(&list, source, true, error));
    return set != nullptr;
}

}  // namespace cellshot
