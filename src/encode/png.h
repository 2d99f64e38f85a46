// PNG encoding of a canvas, and writing the bytes to a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "encode/encoder.h"

namespace cellshot {

// The most threads png_encode runs on.
constexpr int32_t PNG_MAX_THREADS = 8;

// Rows are filtered and compressed in bands of this many filtered bytes,
// (width x 4 + 1) per row, or of one row when a row is longer: the unit of
// work of a thread, which no band's bytes depend on.
constexpr size_t PNG_BAND_BYTES = 256 * 1024;

// Whether the encoder can take a width x height RGBA canvas: the filtered
// image, (width x 4 + 1) x height bytes, must fit a 32-bit int.
bool png_can_encode(int32_t width, int32_t height);

// Encodes the pixels (RGBA8, rows of width x 4 bytes) as a PNG: 8 bits per
// channel, colour type 6, not interlaced, so that it decodes to exactly
// these bytes. Returns the PNG, from the C library's allocator, with its
// count in *out_len; null on failure (out of memory, or a PNG larger than
// INT_MAX bytes), *out_len untouched then. The canvas must pass
// png_can_encode.
//
// threads: how many threads compress it, the calling one included; 1 (or
// less) keeps all the work in the calling thread, more than PNG_MAX_THREADS
// counts as that many. The bytes are the same whatever the count, and every
// allocation is made in the calling thread. A thread that cannot be started
// leaves its share to the calling thread.
MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len, int32_t threads = 1);

// The format's checksums over len bytes, continuing from a previous value
// (0 for the CRC-32 of chunks, 1 for the zlib stream's Adler-32 to start).
uint32_t png_crc32(uint32_t crc, const uint8_t *data, size_t len);
uint32_t png_adler32(uint32_t adler, const uint8_t *data, size_t len);

// The Adler-32 of two runs of bytes one after the other, from the Adler-32
// of each and the length of the second.
uint32_t png_adler32_combine(uint32_t first, uint32_t second, uint64_t second_len);

// The format table's entry: png_encode on the settings' threads.
bool png_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
               ErrorText *error);

// png_encode of a width x height rectangle of a larger canvas: `pixels` is
// its top-left pixel and `pitch` the canvas's bytes from one row to the
// next. The rectangle must pass png_can_encode.
MallocPtr<unsigned char> png_encode_rect(const uint8_t *pixels, size_t pitch, int32_t width, int32_t height,
                                         int32_t *out_len, int32_t threads = 1);

// Rows drawn on demand: draw(context, y, count, pixels) paints the
// picture's rows y to y + count - 1 into pixels (RGBA8, width x 4 bytes a
// row). The encoder calls it from each of its threads at once, for rows of
// their own.
struct PngRowSource {
    void (*draw)(void *context, int32_t y, int32_t count, uint8_t *pixels);
    void *context;
};

// png_encode of a width x height picture whose rows the source draws, a
// band at a time, each thread into a band of its own: the same bytes as
// png_encode of the whole canvas, which is never made.
MallocPtr<unsigned char> png_encode_drawn(const PngRowSource &source, int32_t width, int32_t height,
                                          int32_t *out_len, int32_t threads = 1);

}  // namespace cellshot
