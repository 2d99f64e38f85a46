// The exported functions, the process-wide error text, and the render
// pipeline they share: settle the grid size, interpret the text, draw the
// grid, encode the canvas, hand the PNG out.
#include "entry.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "cellshot.h"
#include "detect.h"
#include "font.h"
#include "png.h"
#include "render.h"

namespace cellshot {

namespace {

constexpr size_t ERR_SIZE = 512;

// cellshot_last_error returns the address of this buffer itself, so a caller who wants to keep the
// text must copy it before the next call clears or replaces it.
char s_err[ERR_SIZE] = "";

// Settles the grid size and draws the text.
bool render_text(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                 const char *title, int32_t titlebar, Picture *picture)
{
    // Detection may change both sizes through the pointers, so it runs before the defaults and the
    // cap, which then hold for whatever it leaves.
    if (ansi_text != nullptr && ansi_text[0] != '\0') auto_detect_dims(ansi_text, &cols, &rows);
    // draw_text needs both sizes from 1 to MAX_GRID_DIM: zero or a negative size takes the
    // default, and 900 is cut to 500.
    if (cols <= 0) cols = DEFAULT_COLS;
    if (rows <= 0) rows = DEFAULT_ROWS;
    cols = std::min(cols, MAX_GRID_DIM);
    rows = std::min(rows, MAX_GRID_DIM);
    return draw_text(ansi_text, cols, rows, font_size, title, titlebar, picture);
}

// Refuses, before anything large is allocated, a canvas the encoder can't take.
bool check_encodable(const CellGrid &grid, int32_t font_size, int32_t titlebar)
{
    // Goes before the layout because the font queries read the record this call fills; on failure
    // it has already set the error text.
    if (!ensure_font_ready()) return false;
    Layout layout;
    // Only a canvas whose size is known and too large is refused here. A failed layout passes as
    // true and is left to the drawing step, whose null result draw_text turns into false.
    if (layout_canvas(grid.cols, grid.rows, font_size, titlebar, &layout) &&
        !png_can_encode(layout.width, layout.height)) {
        set_err("image too large to encode as PNG (%dx%d)", layout.width, layout.height);
        return false;
    }
    return true;
}

}  // namespace

void set_err(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(s_err, ERR_SIZE, format, args);
    va_end(args);
}

void clear_err() { s_err[0] = '\0'; }

bool draw_text(const char *text, int32_t cols, int32_t rows, int32_t font_size, const char *title,
               int32_t titlebar, Picture *picture)
{
    CellGrid grid;
    grid_init(&grid, cols, rows);
    if (grid.cells == nullptr) {
        set_err("out of memory allocating cell grid (%dx%d)", cols, rows);
        return false;
    }
    parse_ansi_to_grid(text, &grid);
    // A refusal leaves picture->pixels untouched, so the result below is false only if the caller
    // passed in an empty Picture, as both entry points do.
    if (check_encodable(grid, font_size, titlebar))
        picture->pixels.reset(render_grid_to_rgba(&grid, font_size, title, titlebar, &picture->width,
                                                  &picture->height));
    // Reached whether the canvas was refused or drawn, so the cells are released either way.
    grid_free(&grid);
    return picture->pixels != nullptr;
}

MallocPtr<unsigned char> encode_picture(Picture *picture, int32_t *len)
{
    MallocPtr<unsigned char> png = png_encode(picture->pixels.get(), picture->width, picture->height, len);
    // Dropping the raw canvas here means it is no longer held while the caller writes the file.
    picture->pixels.reset();
    return png;
}

}  // namespace cellshot

using namespace cellshot;

extern "C" {

int32_t cellshot_render_file(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                             const char *title, int32_t titlebar, const char *out_path)
{
    // Cleared first, so any text found after the call belongs to this call.
    clear_err();
    if (out_path == nullptr || out_path[0] == '\0') {
        set_err("output path is NULL or empty");
        return 0;
    }
    Picture picture;
    if (!render_text(ansi_text, cols, rows, font_size, title, titlebar, &picture)) return 0;
    int32_t len = 0;
    MallocPtr<unsigned char> png = encode_picture(&picture, &len);
    // The test for null comes first, so the writer never gets a missing image; both failures share
    // one message.
    if (!png || !png_write_file(out_path, png.get(), len)) {
        set_err("failed to write PNG file: %s", out_path);
        return 0;
    }
    return 1;
}

// The two outputs are written only on success. The caller then owns the block and gives it back
// through cellshot_free_mem.
int32_t cellshot_render_mem(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                            const char *title, int32_t titlebar, unsigned char **out_png,
                            int32_t *out_len)
{
    clear_err();
    if (out_png == nullptr || out_len == nullptr) {
        set_err("output buffer pointer or size pointer is NULL");
        return 0;
    }
    Picture picture;
    if (!render_text(ansi_text, cols, rows, font_size, title, titlebar, &picture)) return 0;
    int32_t len = 0;
    MallocPtr<unsigned char> png = encode_picture(&picture, &len);
    if (!png) {
        set_err("stbi_write_png_to_mem failed to encode PNG in memory");
        return 0;
    }
    *out_png = png.release();
    *out_len = len;
    return 1;
}

// Calling this first is optional, since each render readies the font itself.
int32_t cellshot_init(void)
{
    clear_err();
    return ensure_font_ready();
}

// Rendering still works afterwards: the next call sets the font record up again.
void cellshot_cleanup(void)
{
    font_forget();
    clear_err();
}

const char *cellshot_last_error(void) { return s_err; }

void cellshot_free_mem(unsigned char *png) { mem_free(png); }

}  // extern "C"
