// PNG encoding of a canvas, and writing the bytes to a file.
#pragma once

#include <cstdint>

#include "memory.h"

namespace cellshot {

// Whether the encoder can take a width x height RGBA canvas: it sizes its
// buffers with 32-bit ints, so the filtered image, (width x 4 + 1) x height
// bytes, must fit one.
bool png_can_encode(int32_t width, int32_t height);

// Encodes the pixels (RGBA8, rows of width x 4 bytes) as a PNG. Returns the
// bytes, from the C library's allocator, with their count in *out_len; null
// on failure. The canvas must pass png_can_encode.
MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len);

// Creates or truncates path and writes the bytes to it. True only when every
// byte was written and the file closed cleanly. *opened, when given, tells
// whether the file could be opened at all.
bool png_write_file(const char *path, const unsigned char *png, int32_t len,
                    bool *opened = nullptr);

}  // namespace cellshot
