// The steps every picture goes through, shared by both public interfaces:
// text to cells (the classic emulation here), cells to a canvas, a canvas to
// an encoded picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.h"
#include "render.h"

namespace cellshot {

// The grid size the classic emulation gives len bytes of text for the
// caller's cols and rows: a dimension of 0 or less fits the text, then the
// defaults (80 x 24) and the limit of 500 apply.
void classic_settle_size(const uint8_t *text, size_t len, int32_t *cols, int32_t *rows);

// Interprets the text in the classic emulation into a blank grid of cols x
// rows cells (both 1 to 500) and draws it onto a new canvas with the
// context, whose layout it sets. The grid lives only within the call. False
// after setting the error text.
bool classic_draw(RenderContext *ctx, const uint8_t *text, size_t len, int32_t cols, int32_t rows,
                  Picture *picture);

// Encodes the picture as PNG, with the byte count in *len, and releases its
// canvas whatever the result. Null when encoding failed; no error text is
// set, since each interface words that failure its own way.
MallocPtr<unsigned char> encode_picture(const RenderContext &ctx, Picture *picture, size_t *len);

// Creates or truncates path and writes the bytes to it.
struct FileWrite {
    bool opened;
    bool ok;     // every byte written and the file closed cleanly
    int error;   // errno of the failure
};

FileWrite write_file(const char *path, const unsigned char *bytes, size_t len);

}  // namespace cellshot
