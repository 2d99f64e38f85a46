// Font loading and glyph drawing on arbitrary bytes: the bytes are a font
// file, made the primary of a font set or one of its fallbacks, and a small
// row of cells is drawn with it in regular, bold, italic and wide cells,
// clusters its GSUB and GPOS shape, and a run its ligatures may join, at a
// chosen size. A font FreeType refuses is an error with a reason when it is
// the primary and a note when it is a fallback; anything it accepts is drawn.
// The installed fonts are left out: each run sees only the bytes.
//
// Header: byte 0 the role (bit 0: fallback), the styles (bits 1 and 2) and
// ligatures (bit 3), byte 1 the font
// size, bytes 2-4 a code point; then the font.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "draw/fontset.h"
#include "draw/render.h"
#include "draw/theme.h"

using namespace cellshot;

namespace {

constexpr size_t HEADER = 5;

void require(bool ok)
{
    if (!ok) abort();
}

// The fallback role reads a file, as a fallback is given: one per process.
const std::string &fallback_path()
{
    static const std::string path = "/tmp/cellshot-fuzz-font-" + std::to_string(getpid()) + ".ttf";
    return path;
}

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    const bool as_fallback = data[0] & 1;
    const bool ligatures = data[0] & 8;
    const uint8_t attrs = (data[0] & 2 ? ATTR_BOLD : 0) | (data[0] & 4 ? ATTR_ITALIC : 0);
    const int32_t font_size = 8 + data[1] % 41;
    const uint32_t cp = (uint32_t{data[2]} << 16 | uint32_t{data[3]} << 8 | data[4]) % 0x110000;
    data += HEADER;
    size -= HEADER;

    FontSetSource source;
    source.system_fallback = false;
    std::string spec;
    if (as_fallback) {
        require(write_file(fallback_path(), data, size));
        spec = fallback_path();
        // The embedded Book face from memory as the primary, the bytes after it.
        source.primary_data = s_font_data;
        source.primary_size = s_font_data_size;
        source.list = spec.c_str();
    } else {
        source.primary_data = data;
        source.primary_size = size;
    }
    ErrorText error;
    FontSetPtr set(font_set_new(source, &error));
    if (!set) {
        require(!as_fallback);
        require(strncmp(error.text, "cannot load font (in memory): ", 30) == 0 && error.text[30] != '\0');
        return 0;
    }
    if (as_fallback && font_set_notes(*set)[0] != '\0')
        require(strncmp(font_set_notes(*set), "skipped font ", 13) == 0);

    const Style plain{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, UNDERLINE_NONE};
    Style styled = plain;
    styled.attrs = attrs;
    Style bold_italic = plain;
    bold_italic.attrs = ATTR_BOLD | ATTR_ITALIC;
    const Cell cells[] = {
        {'A', plain, 1},   {'g', styled, 1}, {'W', bold_italic, 1}, {cp, styled, 1},
        {cp, plain, 2},    {0, plain, 0},    {0x4E2D, styled, 2},   {0, plain, 0},
        {0x1F600, plain, 2}, {0, plain, 0},  {cp + 1, plain, 1},    {0xFFFD, plain, 1},
        // Clusters, which HarfBuzz shapes with the font's GSUB and GPOS.
        {CELL_CLUSTER | 0, styled, 1}, {CELL_CLUSTER | 1, plain, 2}, {0, plain, 0},
        {CELL_CLUSTER | 2, plain, 1},
        // A run the font's ligatures may join.
        {'-', plain, 1}, {'>', plain, 1}, {'!', plain, 1}, {'=', plain, 1}, {cp, plain, 1}, {'=', plain, 1},
    };
    // 'A' and the code point with marks; the code point joined to the next; a
    // letter with a run of marks the font may stack.
    const uint32_t points[] = {'A', cp, 0x301, cp, 0x200D, cp + 1, 'e', 0x323, 0x302, 0x301, 0x303};
    const uint32_t starts[] = {0, 3, 6, 11};
    const ClusterTable clusters{points, starts, 3};
    constexpr int32_t COLS = sizeof cells / sizeof cells[0];
    const Cell *row = cells;
    RenderContext ctx;
    ctx.theme = &THEME_CLASSIC;
    ctx.bold_bright = BOLD_BRIGHT_BY_INDEX;
    ctx.font_size = font_size;
    ctx.titlebar = false;
    ctx.error = &error;
    ctx.fonts = set.get();
    ctx.looks.ligatures = ligatures;  // runs shaped with the font's ligatures too
    require(layout_canvas(&ctx, COLS, 1));
    require(ctx.layout.cell_w > 0 && ctx.layout.line_h > 0);
    Picture picture;
    require(render_cells(ctx, CellRows{COLS, 1, &row, clusters, -1, 0}, &picture));
    // Again from the caches, at another size.
    ctx.font_size = font_size + 7;
    require(layout_canvas(&ctx, COLS, 1));
    Picture again;
    require(render_cells(ctx, CellRows{COLS, 1, &row, clusters, -1, 0}, &again));
    return 0;
}
