#include "encode/svg_fonts.h"

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cstring>

#include "base/hash_table.h"
#include "base/utf8.h"
#include "draw/embedded_font.h"
#include "draw/emoji.h"
#include "draw/fontset.h"
#include "encode/png.h"

namespace cellshot {

namespace {

constexpr int32_t NO_FACE = -1;
constexpr int32_t TITLE_FACE = -2;  // the embedded Book face the title bar is drawn with

struct HbSetFree {
    void operator()(hb_set_t *set) const { hb_set_destroy(set); }
};
using HbSetPtr = std::unique_ptr<hb_set_t, HbSetFree>;

// One face the document embeds.
struct Embedded {
    int32_t set_face;  // among the font set's faces, or TITLE_FACE
    HbSetPtr points;   // what is drawn from it
    FaceFont font;     // its path a copy of the set's, so that the set may be gone at the end
    MallocPtr<char> path;
    bool written;      // its @font-face is in the style sheet (false: it could not be cut)
};

// A colour glyph already in defs: (code point, presentation, style, cells).
struct ImageEntry {
    uint64_t key;  // 0: empty slot
    uint32_t id;
};

}  // namespace

struct SvgFonts {
    FontSet *set = nullptr;  // null: the embedded Book face draws everything (the classic emulation)
    int32_t style_face[4] = {0, 0, 0, 0};  // the set's font_set_style_face, read when it was given
    MallocPtr<Embedded> faces;
    int32_t count = 0, cap = 0;
    MallocPtr<int32_t> slot_of;  // by the set's face index: the slot in faces, or NO_FACE
    int32_t slot_cap = 0;
    int32_t title_slot = NO_FACE;
    HashTable<ImageEntry> images;
    uint32_t image_count = 0;
    bool failed = false;

    SvgFonts() = default;
    SvgFonts(const SvgFonts &) = delete;
    SvgFonts &operator=(const SvgFonts &) = delete;
    ~SvgFonts()
    {
        for (int32_t i = 0; i < count; i++) faces.get()[i].~Embedded();
    }
};

void SvgFontsFree::operator()(SvgFonts *fonts) const
{
    if (fonts == nullptr) return;
    fonts->~SvgFonts();
    mem_free(fonts);
}

namespace {

// The slot of a face of the set (or the title's), added when it is new;
// NO_FACE when memory ran out.
int32_t slot_for(SvgFonts *f, int32_t set_face)
{
    if (set_face >= 0 && set_face < f->slot_cap && f->slot_of.get()[set_face] != NO_FACE)
        return f->slot_of.get()[set_face];
    if (set_face == TITLE_FACE && f->title_slot != NO_FACE) return f->title_slot;
    if (set_face >= f->slot_cap) {
        const int32_t cap = std::max(16, set_face * 2);
        MallocPtr<int32_t> grown(static_cast<int32_t *>(mem_alloc(sizeof(int32_t) * size_t(cap))));
        if (!grown) return NO_FACE;
        std::fill(grown.get(), grown.get() + cap, NO_FACE);
        if (f->slot_cap > 0) memcpy(grown.get(), f->slot_of.get(), sizeof(int32_t) * size_t(f->slot_cap));
        f->slot_of = std::move(grown);
        f->slot_cap = cap;
    }
    if (f->count == f->cap) {
        const int32_t cap = std::max(8, f->cap * 2);
        MallocPtr<Embedded> grown(static_cast<Embedded *>(mem_alloc(sizeof(Embedded) * size_t(cap))));
        if (!grown) return NO_FACE;
        for (int32_t i = 0; i < f->count; i++) {
            new (&grown.get()[i]) Embedded(std::move(f->faces.get()[i]));
            f->faces.get()[i].~Embedded();
        }
        f->faces = std::move(grown);
        f->cap = cap;
    }
    HbSetPtr points(hb_set_create());
    // Every run of text has its blanks in it, drawn by the first face of
    // the list: each face keeps its space, or a viewer's own would widen them.
    hb_set_add(points.get(), ' ');
    if (!hb_set_allocation_successful(points.get())) return NO_FACE;
    FaceFont font{nullptr, s_font_data, s_font_data_size, 0, false, false, true};
    if (set_face >= 0 && f->set != nullptr) font = font_set_face_font(*f->set, set_face);
    // The title's face may be the set's own regular face: one face, one
    // subset, whichever of them comes first.
    if (set_face == TITLE_FACE)
        for (int32_t i = 0; i < f->count; i++)
            if (f->faces.get()[i].font.data == s_font_data) return f->title_slot = i;
    if (set_face >= 0 && font.data == s_font_data && f->title_slot != NO_FACE &&
        f->faces.get()[f->title_slot].set_face == TITLE_FACE) {
        Embedded &title = f->faces.get()[f->title_slot];
        title.set_face = set_face;
        title.font = font;
        return f->slot_of.get()[set_face] = f->title_slot;
    }
    MallocPtr<char> path;
    if (font.path != nullptr) {
        path.reset(static_cast<char *>(mem_alloc(strlen(font.path) + 1)));
        if (!path) return NO_FACE;
        memcpy(path.get(), font.path, strlen(font.path) + 1);
        font.path = path.get();
    }
    new (&f->faces.get()[f->count]) Embedded{set_face, std::move(points), font, std::move(path), false};
    if (set_face >= 0) f->slot_of.get()[set_face] = f->count;
    if (set_face == TITLE_FACE) f->title_slot = f->count;
    return f->count++;
}

void add_point(SvgFonts *f, int32_t set_face, uint32_t cp)
{
    const int32_t slot = slot_for(f, set_face);
    if (slot == NO_FACE) {
        f->failed = true;
        return;
    }
    hb_set_add(f->faces.get()[slot].points.get(), cp);
}

uint8_t glyph_style(const Cell &cell)
{
    uint8_t style = GLYPH_REGULAR;
    if (cell.style.attrs & ATTR_BOLD) style |= GLYPH_BOLD;
    if (cell.style.attrs & ATTR_ITALIC) style |= GLYPH_ITALIC;
    return style;
}

// A cell's code points and the presentation of its first, as the painter
// reads them; count 0 for a cell with nothing to draw.
struct CellPoints {
    const uint32_t *points;
    uint32_t count;
    uint32_t single;
    Presentation presentation;
};

CellPoints cell_points(const CellRows &rows, const Cell &cell)
{
    CellPoints p{nullptr, 0, cell.text, emoji_presentation_default(cell.text) ? PRESENT_EMOJI : PRESENT_DEFAULT};
    if (cell.width == 0 || (cell.style.attrs & ATTR_CONCEAL)) return p;
    if (!(cell.text & CELL_CLUSTER)) {
        if (cell.text > ' ') {
            p.points = &p.single;
            p.count = 1;
        }
        return p;
    }
    const uint32_t index = cell.text & ~CELL_CLUSTER;
    if (index >= rows.clusters.count) return p;
    const uint32_t start = rows.clusters.start[index], end = rows.clusters.start[index + 1];
    if (end <= start) return p;
    p.points = rows.clusters.points + start;
    p.count = end - start;
    p.presentation = cluster_presentation(p.points, p.count);
    return p;
}

// Whether a code point is one a browser draws nothing for, whichever font it
// asks: variation selectors and the joiners.
bool invisible(uint32_t cp)
{
    return cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

void collect_cell(SvgFonts *f, const CellRows &rows, const Cell &cell)
{
    const CellPoints p = cell_points(rows, cell);
    if (p.count == 0) return;
    if (f->set == nullptr) {
        for (uint32_t i = 0; i < p.count; i++) add_point(f, 0, p.points[i]);
        return;
    }
    if (svg_cell_is_image(f, rows, cell)) return;
    const uint8_t style = glyph_style(cell);
    for (uint32_t i = 0; i < p.count; i++) {
        const uint32_t cp = p.points[i];
        if (cp < ' ' || invisible(cp)) continue;
        GlyphSource source;
        if (!font_set_glyph_source(f->set, cp, i == 0 ? p.presentation : PRESENT_TEXT, style, &source)) {
            f->failed = true;
            return;
        }
        add_point(f, source.face, cp);
    }
}

// ---------------------------------------------------------------------------
// Writing.

void append_base64(Buffer *out, const uint8_t *bytes, size_t len)
{
    constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char chunk[4096];
    size_t used = 0;
    for (size_t i = 0; i < len; i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < len ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < len ? bytes[i + 2] : 0);
        chunk[used++] = DIGITS[n >> 18];
        chunk[used++] = DIGITS[(n >> 12) & 63];
        chunk[used++] = i + 1 < len ? DIGITS[(n >> 6) & 63] : '=';
        chunk[used++] = i + 2 < len ? DIGITS[n & 63] : '=';
        if (used == sizeof chunk) {
            buffer_append(out, chunk, used);
            used = 0;
        }
    }
    buffer_append(out, chunk, used);
}

struct HbBlobFree {
    void operator()(hb_blob_t *b) const { hb_blob_destroy(b); }
};
struct HbFaceFree {
    void operator()(hb_face_t *f) const { hb_face_destroy(f); }
};
struct HbInputFree {
    void operator()(hb_subset_input_t *i) const { hb_subset_input_destroy(i); }
};
using HbBlobPtr = std::unique_ptr<hb_blob_t, HbBlobFree>;
using HbFacePtr = std::unique_ptr<hb_face_t, HbFaceFree>;
using HbInputPtr = std::unique_ptr<hb_subset_input_t, HbInputFree>;

// The face cut to its code points, as a font file; null when HarfBuzz could
// not read or cut it (a broken font: the family list then only names it).
HbBlobPtr subset(const Embedded &e)
{
    HbBlobPtr file(e.font.path != nullptr
                       ? hb_blob_create_from_file_or_fail(e.font.path)
                       : hb_blob_create_or_fail(reinterpret_cast<const char *>(e.font.data),
                                                unsigned(std::min<size_t>(e.font.size, UINT32_MAX)),
                                                HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    if (!file) return nullptr;
    HbFacePtr face(hb_face_create(file.get(), unsigned(e.font.index)));
    HbInputPtr input(hb_subset_input_create_or_fail());
    if (!face || !input) return nullptr;
    hb_set_union(hb_subset_input_unicode_set(input.get()), e.points.get());
    // The PNG's glyphs are drawn unhinted, and nothing reads the glyphs' names.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
    HbFacePtr cut(hb_subset_or_fail(face.get(), input.get()));
    if (!cut) return nullptr;
    HbBlobPtr bytes(hb_face_reference_blob(cut.get()));
    if (!bytes || hb_blob_get_length(bytes.get()) == 0) return nullptr;
    return bytes;
}

void append_family_name(Buffer *out, int32_t slot)
{
    buffer_append(out, "'cellshot");
    buffer_append_number(out, uint32_t(slot));
    buffer_append(out, "'");
}

void write_font_face(Buffer *out, int32_t slot, const Embedded &e, const hb_blob_t *bytes)
{
    unsigned len = 0;
    const char *data = hb_blob_get_data(const_cast<hb_blob_t *>(bytes), &len);
    const bool cff = len >= 4 && memcmp(data, "OTTO", 4) == 0;
    buffer_append(out, "@font-face{font-family:");
    append_family_name(out, slot);
    if (e.font.bold) buffer_append(out, ";font-weight:bold");
    if (e.font.italic) buffer_append(out, ";font-style:italic");
    buffer_append(out, cff ? ";src:url(data:font/otf;base64," : ";src:url(data:font/ttf;base64,");
    append_base64(out, reinterpret_cast<const uint8_t *>(data), len);
    buffer_append(out, ")}\n");
}

// A style's family list: the faces in the order the font set tries them
// for that style (its own face, the primary's regular face, then the
// fallbacks in the order the set loaded them, which is the order it tries
// them), the font's own name and monospace after them. The primary's other
// styles stay out: their faces hold what was drawn in their style.
void write_family_list(const SvgFonts &f, const char *selector, uint8_t style, const char *family, Buffer *out)
{
    buffer_append(out, selector);
    buffer_append(out, "{font-family:");
    auto name = [&](int32_t set_face) {
        if (set_face < 0 || set_face >= f.slot_cap) return;
        const int32_t slot = f.slot_of.get()[set_face];
        if (slot == NO_FACE || !f.faces.get()[slot].written) return;
        append_family_name(out, slot);
        buffer_append(out, ",");
    };
    const int32_t own = f.style_face[style & 3];
    name(own);
    if (own != 0) name(0);
    for (int32_t face = 1; face < f.slot_cap; face++) {
        const int32_t slot = f.slot_of.get()[face];
        if (face == own || slot == NO_FACE || f.faces.get()[slot].font.primary) continue;
        name(face);
    }
    buffer_append(out, "'");
    buffer_append(out, family);
    buffer_append(out, "',monospace}\n");
}

}  // namespace

SvgFontsPtr svg_fonts_new(const RenderContext &ctx)
{
    void *memory = mem_alloc(sizeof(SvgFonts));
    if (memory == nullptr) return nullptr;
    SvgFontsPtr f(new (memory) SvgFonts);
    f->set = ctx.fonts;
    for (uint8_t style = 0; style < 4 && f->set != nullptr; style++) f->style_face[style] = font_set_style_face(*f->set, style);
    return f;
}

bool svg_fonts_add(SvgFonts *f, const CellRows &rows, const char *title)
{
    for (int32_t r = 0; r < rows.rows && !f->failed; r++)
        for (int32_t c = 0; c < rows.cols && !f->failed; c++) collect_cell(f, rows, rows.row[r][c]);
    if (title != nullptr) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(title);
        const size_t len = strlen(title);
        for (size_t pos = 0; pos < len && !f->failed;) {
            size_t consumed = 1;
            const uint32_t cp = decode_utf8(bytes + pos, len - pos, &consumed);
            if (cp > ' ') add_point(f, TITLE_FACE, cp);
            pos += consumed;
        }
    }
    for (int32_t i = 0; i < f->count; i++)
        if (!hb_set_allocation_successful(f->faces.get()[i].points.get())) f->failed = true;
    return !f->failed;
}

SvgFontsPtr svg_fonts_collect(const RenderContext &ctx, const CellRows &rows, const char *title)
{
    SvgFontsPtr f = svg_fonts_new(ctx);
    if (!f || !svg_fonts_add(f.get(), rows, title)) return nullptr;
    return f;
}

bool svg_cell_is_image(SvgFonts *fonts, const CellRows &rows, const Cell &cell)
{
    if (fonts == nullptr || fonts->set == nullptr) return false;
    const CellPoints p = cell_points(rows, cell);
    if (p.count == 0) return false;
    GlyphSource source;
    if (!font_set_glyph_source(fonts->set, p.points[0], p.presentation, glyph_style(cell), &source)) return false;
    return source.color;
}

namespace {

ImageEntry *find_image(SvgFonts *f, uint64_t key, bool *added)
{
    *added = false;
    if (ImageEntry *e = table_find(f->images, key)) return e;
    ImageEntry *e = table_add(&f->images, key);
    if (e == nullptr) return nullptr;
    e->id = f->image_count++;
    *added = true;
    return e;
}

// The glyph as straight RGBA (from premultiplied BGRA, or coverage in the
// cell's colour), encoded as a PNG into defs.
bool write_image_def(const GlyphImage &g, Rgb fg, uint32_t id, Buffer *defs)
{
    const size_t count = size_t(g.width) * size_t(g.height);
    MallocPtr<uint8_t> rgba(static_cast<uint8_t *>(mem_alloc(count * 4 + 1)));
    if (!rgba) return false;
    for (size_t i = 0; i < count; i++) {
        uint8_t *q = rgba.get() + i * 4;
        if (!g.color) {
            q[0] = fg.r, q[1] = fg.g, q[2] = fg.b, q[3] = g.pixels[i];
            continue;
        }
        const uint8_t *p = g.pixels + i * 4;
        const uint32_t a = p[3];
        for (int k = 0; k < 3; k++) q[k] = a == 0 ? 0 : uint8_t(std::min<uint32_t>(255, (p[2 - k] * 255u + a / 2) / a));
        q[3] = uint8_t(a);
    }
    int32_t len = 0;
    MallocPtr<unsigned char> png = png_encode(rgba.get(), g.width, g.height, &len);
    if (!png) return false;
    buffer_append(defs, "<image id=\"e");
    buffer_append_number(defs, id);
    buffer_append(defs, "\" width=\"");
    buffer_append_number(defs, uint32_t(g.width));
    buffer_append(defs, "\" height=\"");
    buffer_append_number(defs, uint32_t(g.height));
    buffer_append(defs, "\" xlink:href=\"data:image/png;base64,");
    append_base64(defs, png.get(), size_t(len));
    buffer_append(defs, "\"/>\n");
    return !defs->failed;
}

void append_coordinate(Buffer *out, const char *name, int32_t v)
{
    buffer_append(out, " ");
    buffer_append(out, name);
    buffer_append(out, "=\"");
    if (v < 0) buffer_append(out, "-");
    buffer_append_number(out, uint32_t(v < 0 ? -int64_t(v) : v));
    buffer_append(out, "\"");
}

}  // namespace

bool svg_cell_image(SvgFonts *fonts, const CellRows &rows, const Cell &cell, int32_t x, Rgb fg, Buffer *defs,
                    Buffer *out)
{
    const CellPoints p = cell_points(rows, cell);
    const uint8_t style = glyph_style(cell);
    const int32_t cells = std::clamp<int32_t>(cell.width, 1, 2);
    GlyphImage g;
    if (!font_set_glyph(fonts->set, p.points[0], p.presentation, style, cells, &g)) return false;
    if (g.pixels == nullptr || g.width <= 0 || g.height <= 0 || !png_can_encode(g.width, g.height)) return true;
    // Coverage takes the cell's colour, so the colour is part of its key.
    const uint64_t color = g.color ? 0 : uint64_t(fg.r) << 16 | uint64_t(fg.g) << 8 | fg.b;
    const uint64_t key = uint64_t{1} << 63 | color << 32 | uint64_t(p.points[0]) << 8 | uint64_t(p.presentation) << 4 |
                         uint64_t(style) << 2 | uint64_t(cells);
    bool added = false;
    const ImageEntry *e = find_image(fonts, key, &added);
    if (e == nullptr) return false;
    if (added && !write_image_def(g, fg, e->id, defs)) return false;
    buffer_append(out, "<use xlink:href=\"#e");
    buffer_append_number(out, e->id);
    buffer_append(out, "\"");
    append_coordinate(out, "x", x + g.left);
    append_coordinate(out, "y", g.top);
    buffer_append(out, "/>");
    return !out->failed;
}

bool svg_fonts_css(SvgFonts *fonts, const char *family, Buffer *out)
{
    for (int32_t i = 0; i < fonts->count; i++) {
        Embedded &e = fonts->faces.get()[i];
        HbBlobPtr bytes = subset(e);
        if (!bytes) continue;
        write_font_face(out, i, e, bytes.get());
        e.written = true;
    }
    constexpr const char *SELECTORS[4] = {"text", ".b", ".i", ".b.i"};
    for (uint8_t style = 0; style < 4; style++) write_family_list(*fonts, SELECTORS[style], style, family, out);
    if (fonts->title_slot != NO_FACE && fonts->faces.get()[fonts->title_slot].written) {
        buffer_append(out, ".t{font-family:");
        append_family_name(out, fonts->title_slot);
        buffer_append(out, ",'DejaVu Sans Mono',monospace}\n");
    }
    return !out->failed;
}

}  // namespace cellshot
