// The whole text-to-PNG call on arbitrary bytes, at small grid and font
// sizes so that each run stays quick. The first bytes choose the size, the
// font size and the title bar; then comes a title of a chosen length, then
// the text. A render of a small grid never fails, whatever the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cellshot.h"

namespace {

constexpr size_t HEADER = 5;
constexpr unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

void require(bool ok)
{
    if (!ok) abort();
}

uint32_t read_be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    const int32_t cols = data[0] % 17;       // 0: sized from the text
    const int32_t rows = data[1] % 9;
    const int32_t font_size = int32_t{data[2] % 40} - 4;  // -4 to 35: the normalisation's edges
    const int32_t titlebar = data[3] & 1;
    const bool null_title = data[3] & 2;
    size_t title_len = data[4];
    data += HEADER;
    size -= HEADER;
    title_len = title_len < size ? title_len : size;
    std::string title(reinterpret_cast<const char *>(data), title_len);
    std::string text(reinterpret_cast<const char *>(data + title_len), size - title_len);
    // Sizing from the text only for short texts and at the smallest font: a
    // detected grid can reach 240 x 120 cells, too slow for a fuzzing run.
    const bool detect = (cols == 0 || rows == 0) && text.size() <= 16;
    const int32_t grid_cols = cols == 0 && !detect ? 16 : cols;
    const int32_t grid_rows = rows == 0 && !detect ? 8 : rows;
    const int32_t grid_font = detect ? 1 : font_size;

    unsigned char *png = nullptr;
    int32_t len = -1;
    int32_t ok = cellshot_render_mem(text.c_str(), grid_cols, grid_rows, grid_font,
                                     null_title ? nullptr : title.c_str(), titlebar, &png, &len);
    require(ok == 1);
    require(cellshot_last_error()[0] == '\0');
    require(png != nullptr && len > 33);
    require(memcmp(png, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0);
    const uint32_t width = read_be32(png + 16), height = read_be32(png + 20);
    require(width >= 32 && height >= 24);
    cellshot_free_mem(png);
    return 0;
}
