// The steps every picture goes through, shared by both public interfaces:
// text to cells (the classic emulation here), cells to a canvas, a canvas to
// an encoded picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classic/grid.h"
#include "base/memory.h"
#include "draw/render.h"

namespace cellshot {

// The grid size the classic emulation gives len bytes of text for the
// caller's cols and rows: a dimension of 0 or less fits the text, then the
// defaults (80 x 24) and the limit of 500 apply.
void classic_settle_size(const uint8_t *text, size_t len, int32_t *cols, int32_t *rows);

// Interprets the text in the classic emulation into a new blank grid of
// cols x rows cells (both 1 to 500), which the caller releases with
// grid_free. False after setting the error text.
bool classic_grid(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows, CellGrid *grid);

// Sets the context's layout for the rows and draws them onto a new canvas,
// refusing first a canvas the encoder can't take. False after setting the
// error text.
bool draw_cells(RenderContext *ctx, const CellRows &rows, Picture *picture);

// classic_grid, then draw_cells; the grid lives only within the call.
bool classic_draw(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows,
                  Picture *picture);

// Encodes the picture as PNG, with the byte count in *len, and releases its
// canvas whatever the result. Null when encoding failed; no error text is
// set, since each interface words that failure its own way.
MallocPtr<unsigned char> encode_picture(const RenderContext &ctx, Picture *picture, size_t *len);

// Sets the context's layout for the rows, then draws and encodes them as
// PNG: band by band on the encoder's threads where the picture allows
// (band_painter_init), so that no canvas is made, else on a canvas; the
// same bytes either way. NOT_DRAWN has set the error text; NOT_ENCODED, a
// failed encoding, has not, since each interface words it.
enum class PngOutcome { OK, NOT_DRAWN, NOT_ENCODED };
PngOutcome png_of_cells(RenderContext *ctx, const CellRows &rows, MallocPtr<unsigned char> *png, size_t *len);

// classic_grid, then png_of_cells.
PngOutcome classic_png(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows,
                       MallocPtr<unsigned char> *png, size_t *png_len);

// Writes the bytes to path through a temporary file renamed over it once
// complete (base/output_file.h), so a failure leaves an existing file as it was.
struct FileWrite {
    bool opened;
    bool ok;     // every byte written and the file closed cleanly
    int error;   // errno of the failure
};

FileWrite write_file(const char *path, const unsigned char *bytes, size_t len);

}  // namespace cellshot
