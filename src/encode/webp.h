// WebP through libwebp: still pictures (WebPEncodeLosslessRGBA /
// WebPEncodeRGBA) and animations (WebPAnimEncoder). libwebp allocates on
// its own; every failure of it is reported as a false or a null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"
#include "encode/encoder.h"

namespace cellshot {

constexpr int32_t WEBP_MAX_SIDE = 16383;  // pixels, each side: the format's limit

// libwebp's animation encoder holds every frame, encoded, until the end:
// about the pixels that changed from the frame before, at under a byte a
// pixel for terminal pictures (0.7 with random colours in every cell, a
// tenth of that for a build's log), plus the assembled copies at the end.
// An animation whose frames change more pixels than this in all is
// refused, pointing to animated PNG and GIF, which keep a frame at a time:
// about 0.75 GiB held at worst, or some ten minutes of a busy 80 x 24
// terminal.
constexpr uint64_t WEBP_ANIM_MAX_CHANGED_PIXELS = uint64_t(1) << 30;

// quality -1: lossless, every pixel kept exactly; 0 to 100: lossy.
// A still picture of the RGBA8 canvas, with its byte count in *len; null
// on failure (too large, or out of memory).
MallocPtr<unsigned char> webp_encode_still(const uint8_t *rgba, int32_t width, int32_t height, int quality,
                                           size_t *len);

struct WebpAnim;

// An animation of width x height frames; null when out of memory or too large.
WebpAnim *webp_anim_new(int32_t width, int32_t height, int quality);
void webp_anim_free(WebpAnim *anim);

// Adds a frame shown from `start_ms` on (each later than the one before).
bool webp_anim_add(WebpAnim *anim, const uint8_t *rgba, uint64_t start_ms);

// Ends the animation at `end_ms` (when the last frame stops) and hands
// over the file; false on failure.
bool webp_anim_finish(WebpAnim *anim, uint64_t end_ms, MallocPtr<unsigned char> *out, size_t *len);

// The format table's entries: stills of the settings' quality, and
// animations, whose frames libwebp holds until the end.
bool webp_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
                ErrorText *error);
extern const AnimCodec WEBP_ANIM;

}  // namespace cellshot
