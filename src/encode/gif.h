// GIF89a pictures and looping animations, written by our own LZW encoder
// (a hash of prefix and byte per code, as compress(1) kept it; no library
// needed, and every allocation goes through mem_alloc). The palettes are
// gif_palette.h's: a frame whose colours fit is exact.
//
// An animation keeps one global palette while every frame's colours fit in
// it together (index 0 is transparent), and gives a frame a local palette
// of its own once they do not. Each frame after the first is the rectangle
// that changed since the frame the file shows, its unchanged pixels
// transparent over it (disposal: none). Delays are hundredths of a second,
// each frame ending at its end time rounded, so rounding never adds up;
// a frame that would be shown less than 2 hundredths (browsers show those
// far longer) is merged into the next: its time goes to the next frame,
// which comes earlier. A comment extension after the header, written at
// the end, says how many frames were exact:
// "cellshot: exact palette in N of M frames". Past the settings' spill_at
// (SMALL_SPILL_BYTES, 8 MiB, when 0) the bytes move to a temporary file
// (spill.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "encode/encoder.h"

namespace cellshot {

constexpr int32_t GIF_MAX_SIDE = 65535;

// The format table's entries.
bool gif_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
               ErrorText *error);
extern const AnimCodec GIF_ANIM;

// The LZW data of a GIF image: the minimum code size byte, then the codes
// of `n` indices (each below 1 << min_code_size) in sub-blocks, then the
// block terminator. Exposed for the tests; false when out of memory.
bool gif_lzw(const uint8_t *indices, size_t n, int min_code_size, Buffer *out);

}  // namespace cellshot
