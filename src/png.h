// PNG encoding of a canvas: stb_image_write's filters per row, compressed by
// libdeflate.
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
// on failure. The canvas must pass png_can_encode. threads is the count the
// caller allows; the encoder runs on the calling thread, so the bytes never
// depend on it.
MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height, int32_t *out_len,
                                    int32_t threads = 1);

// png_encode of a width x height rectangle of a larger canvas: `pixels` is
// its top-left pixel and `stride` the canvas's bytes per row. The
// rectangle must pass png_can_encode.
MallocPtr<unsigned char> png_encode_rect(const uint8_t *pixels, int32_t stride, int32_t width, int32_t height,
                                         int32_t *out_len);

}  // namespace cellshot
