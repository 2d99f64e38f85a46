/*
 * Runs a render stage by stage on a StageScreen, which carries each result to the next: text to
 * grid, grid to pixels, pixels to PNG. Drawing without a grid or encoding without pixels returns
 * 0, so the first pass must go in that order. After that a stage can be repeated alone, since it
 * keeps its input and replaces only its own result. A new grid leaves the old pixels in place
 * until stage_draw runs again.
 */
#include "stages.h"

#include <algorithm>
#include <cstring>

#include "detect.h"
#include "entry.h"
#include "grid.h"
#include "memory.h"
#include "png.h"
#include "render.h"

using namespace cellshot;

struct StageScreen {
    char *text;   // owned; null for no text
    char *title;  // owned; null for no title
    int32_t cols, rows, font_size, titlebar;
    CellGrid grid;    // cells null until interpreted
    uint8_t *pixels;  // owned; null until drawn
    int32_t width, height;
};

namespace {

// A copy from mem_alloc; false when out of memory.
bool copy_text(const char *text, char **copy)
{
    *copy = nullptr;
    // Null text counts as success, so false only ever means that memory ran out.
    if (text == nullptr) return true;
    const size_t len = strlen(text) + 1;
    *copy = static_cast<char *>(mem_alloc(len));
    if (*copy != nullptr) memcpy(*copy, text, len);
    return *copy != nullptr;
}

}  // namespace

extern "C" {

StageScreen *stage_open(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                        const char *title, int32_t titlebar)
{
    // Zeroed, so that stage_close can release a screen that is only partly filled.
    auto *screen = static_cast<StageScreen *>(mem_calloc(1, sizeof(StageScreen)));
    if (screen == nullptr) return nullptr;
    screen->cols = cols;
    screen->rows = rows;
    screen->font_size = font_size;
    screen->titlebar = titlebar;
    if (!copy_text(ansi_text, &screen->text) || !copy_text(title, &screen->title)) {
        stage_close(screen);
        return nullptr;
    }
    return screen;
}

void stage_close(StageScreen *screen)
{
    if (screen == nullptr) return;
    grid_free(&screen->grid);
    mem_free(screen->pixels);
    mem_free(screen->title);
    mem_free(screen->text);
    mem_free(screen);
}

// Settles the size and interprets as cellshot_render_mem does.
int32_t stage_interpret(StageScreen *screen)
{
    grid_free(&screen->grid);
    // Works on copies, so each repeat detects afresh from the sizes given to stage_open.
    int32_t cols = screen->cols, rows = screen->rows;
    if (screen->text != nullptr && screen->text[0] != '\0') auto_detect_dims(screen->text, &cols, &rows);
    // A size still zero or negative here gets its default, then the cap: cols 0 with empty text
    // gives DEFAULT_COLS, at most MAX_GRID_DIM.
    if (cols <= 0) cols = DEFAULT_COLS;
    if (rows <= 0) rows = DEFAULT_ROWS;
    grid_init(&screen->grid, std::min(cols, MAX_GRID_DIM), std::min(rows, MAX_GRID_DIM));
    if (screen->grid.cells == nullptr) return 0;
    parse_ansi_to_grid(screen->text, &screen->grid);
    return 1;
}

int32_t stage_draw(StageScreen *screen)
{
    mem_free(screen->pixels);
    // Cleared before the early return, or stage_encode and stage_close would use freed pixels.
    screen->pixels = nullptr;
    if (screen->grid.cells == nullptr) return 0;
    screen->pixels = render_grid_to_rgba(&screen->grid, screen->font_size, screen->title,
                                         screen->titlebar, &screen->width, &screen->height);
    return screen->pixels != nullptr;
}

int32_t stage_encode(StageScreen *screen)
{
    if (screen->pixels == nullptr) return 0;
    int32_t len = 0;
    MallocPtr<unsigned char> png = png_encode(screen->pixels, screen->width, screen->height, &len);
    return png ? len : 0;
}

}  // extern "C"
