/*
 * Turns text or ready-made rows of cells into a drawn canvas or PNG bytes, and writes bytes to a
 * file. Text is first interpreted into a temporary grid, and its rows then go through the same
 * size check and drawing as rows handed in directly. That check also fills the context's layout,
 * which the drawing and encoding after it read, so it has to come first. Functions that return a
 * plain failure leave their message in the context's error text.
 */
#include "api/pipeline.h"

#include <algorithm>
#include <cerrno>

#include "base/limits.h"
#include "base/output_file.h"
#include "classic/interpreter.h"
#include "classic/detect.h"
#include "classic/grid.h"
#include "encode/png.h"

namespace cellshot {

namespace {

// Refuses, before anything large is allocated, a canvas the encoder can't take.
bool check_encodable(RenderContext *ctx, int32_t cols, int32_t rows)
{
    if (!layout_canvas(ctx, cols, rows)) {  // beyond 32 bits: never within the grid and font limits
        error_set(ctx->error, "image too large to encode as PNG");
        return false;
    }
    // A clipped picture is only its clip.
    const int32_t width = ctx->clip_width > 0 ? std::min(ctx->layout.width, ctx->clip_width) : ctx->layout.width;
    // Width and height are clipped independently, and a clip only ever shrinks: with a layout 800
    // high, a clip of 300 gives 300, a clip of 1000 gives 800 and a clip of 0 leaves 800.
    const int32_t height = ctx->clip_height > 0 ? std::min(ctx->layout.height, ctx->clip_height) : ctx->layout.height;
    if (png_can_encode(width, height)) return true;
    error_set(ctx->error, "image too large to encode as PNG (%dx%d)", width, height);
    return false;
}

}  // namespace

void classic_settle_size(const uint8_t *text, size_t len, int32_t *cols, int32_t *rows)
{
    // Empty text skips the detection, so 0 x 0 becomes the defaults here and 900 columns still
    // come down to 500.
    if (len > 0) auto_detect_dims(text, len, cols, rows);
    if (*cols <= 0) *cols = DEFAULT_COLS;
    if (*rows <= 0) *rows = DEFAULT_ROWS;
    *cols = std::min(*cols, MAX_GRID_DIM);
    *rows = std::min(*rows, MAX_GRID_DIM);
}

bool classic_grid(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows, CellGrid *grid)
{
    grid_init(grid, cols, rows);
    if (grid->cells == nullptr) {
        error_set(ctx->error, "out of memory allocating cell grid (%dx%d)", cols, rows);
        return false;
    }
    classic_interpret(text, len, grid);
    return true;
}

bool draw_cells(RenderContext *ctx, const CellRows &rows, Picture *picture)
{
    // The order matters: render_cells takes the context as const and relies on the layout the
    // check has just stored in it.
    return check_encodable(ctx, rows.cols, rows.rows) && render_cells(*ctx, rows, picture);
}

bool classic_draw(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows,
                  Picture *picture)
{
    CellGrid grid;
    if (!classic_grid(ctx, text, len, cols, rows, &grid)) return false;
    // One slot for each row a grid can have, which is why rows must not exceed MAX_GRID_DIM. The
    // rows refer to the grid's cells, so the grid is freed only after drawing.
    const Cell *row_storage[MAX_GRID_DIM];
    const bool drawn = draw_cells(ctx, grid_cell_rows(grid, row_storage), picture);
    grid_free(&grid);
    return drawn;
}

namespace {

// Gives paint_band the untyped signature PngRowSource calls; painter must point to a BandPainter,
// which stays const because bands are painted on several threads.
void paint_band_rows(void *painter, int32_t y, int32_t count, uint8_t *pixels)
{
    paint_band(*static_cast<const BandPainter *>(painter), y, count, pixels);
}

}  // namespace

PngOutcome png_of_cells(RenderContext *ctx, const CellRows &rows, MallocPtr<unsigned char> *png, size_t *len)
{
    if (!check_encodable(ctx, rows.cols, rows.rows)) return PngOutcome::NOT_DRAWN;
    BandPainter painter;
    // False is no error here: it selects the canvas path below.
    if (band_painter_init(&painter, *ctx, rows)) {
        int32_t encoded_len = 0;
        const PngRowSource source{paint_band_rows, &painter};
        *png = png_encode_drawn(source, ctx->layout.width, ctx->layout.height, &encoded_len, ctx->threads);
        if (!*png) return PngOutcome::NOT_ENCODED;
        *len = size_t(encoded_len);
        return PngOutcome::OK;
    }
    // The layout set by the check above still holds, so the rows can be rendered without measuring
    // them again.
    Picture picture;
    if (!render_cells(*ctx, rows, &picture)) return PngOutcome::NOT_DRAWN;
    *png = encode_picture(*ctx, &picture, len);
    return *png ? PngOutcome::OK : PngOutcome::NOT_ENCODED;
}

PngOutcome classic_png(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows,
                       MallocPtr<unsigned char> *png, size_t *png_len)
{
    CellGrid grid;
    if (!classic_grid(ctx, text, len, cols, rows, &grid)) return PngOutcome::NOT_DRAWN;
    const Cell *row_storage[MAX_GRID_DIM];
    const PngOutcome outcome = png_of_cells(ctx, grid_cell_rows(grid, row_storage), png, png_len);
    grid_free(&grid);
    return outcome;
}

MallocPtr<unsigned char> encode_picture(const RenderContext &ctx, Picture *picture, size_t *len)
{
    int32_t encoded_len = 0;
    MallocPtr<unsigned char> png =
        png_encode(picture->pixels.get(), picture->width, picture->height, &encoded_len, ctx.threads);
    picture->pixels.reset();
    if (png) *len = size_t(encoded_len);
    return png;
}

FileWrite write_file(const char *path, const unsigned char *bytes, size_t len)
{
    OutputFile out;
    if (!output_open(&out, path)) return FileWrite{false, false, errno};
    if (!output_write(&out, bytes, len)) {
        // A failed write drops the temporary file, so the partial bytes never replace what is at
        // path.
        output_abandon(&out);
        return FileWrite{true, false, errno};
    }
    if (!output_commit(&out)) return FileWrite{true, false, errno};
    return FileWrite{true, true, 0};
}

}  // namespace cellshot
