// WebP through libwebp: still pictures (WebPEncodeLosslessRGBA /
// WebPEncodeRGBA), and animations in our own container around frames
// libwebp encodes (webp.cpp), written as they come and spilled to a
// temporary file past the settings' spill_at, as the APNG's are. libwebp
// allocates on its own; every failure of it is reported as a false or a
// null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "encode/encoder.h"

namespace cellshot {

constexpr int32_t WEBP_MAX_SIDE = 16383;  // pixels, each side: the format's limit

// quality -1: lossless, every pixel kept exactly; 0 to 100: lossy.
// A still picture of the RGBA8 canvas, with its byte count in *len; null
// on failure (too large, or out of memory).
MallocPtr<unsigned char> webp_encode_still(const uint8_t *rgba, int32_t width, int32_t height, int quality,
                                           size_t *len);

// The format table's entries: stills and animations of the settings'
// quality.
bool webp_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
                ErrorText *error);
extern const AnimCodec WEBP_ANIM;

}  // namespace cellshot
