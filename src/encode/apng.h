// Animated PNG: our own chunk writer over the PNG encoder (png.h). Frame 0
// is the whole canvas in IDAT, so viewers that know only PNG show it; each
// later frame is the rectangle that changed since the frame before, in
// fcTL + fdAT chunks. Frames are compressed as they come; only the encoded
// bytes are kept, and acTL's frame count is filled in at the end. Once they
// pass APNG_SPILL_BYTES they move to a temporary file (spill.h), and each
// later frame follows as soon as it is written, so memory holds a frame's
// bytes, not the animation's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/memory.h"
#include "base/spill.h"
#include "encode/encoder.h"

namespace cellshot {

constexpr size_t APNG_SPILL_BYTES = size_t{32} << 20;

struct ApngWriter {
    Buffer out;             // the file so far; once spilled, what follows the file's bytes
    SpillFile spill;        // the file's first bytes, once out passed spill_at
    size_t spill_at = APNG_SPILL_BYTES;  // lowered by the tests only
    uint64_t actl_at = 0;   // offset of acTL's length field in the whole file
    uint32_t frames = 0;
    uint32_t sequence = 0;  // the next fcTL/fdAT sequence number
    int32_t width = 0;      // the canvas, set by the first frame
    int32_t height = 0;
    MallocPtr<uint8_t> scratch;  // a changed rectangle with its unchanged pixels cleared
};

// How a frame is placed over the one before (the fcTL fields).
struct ApngPlacement {
    int32_t x, y, w, h;
    uint8_t dispose_op;  // APNG_DISPOSE_OP_*: what becomes of the rectangle before the next frame
    uint8_t blend_op;    // APNG_BLEND_OP_*: the rectangle replaces (SOURCE) or goes over (OVER)
};

constexpr uint8_t APNG_DISPOSE_OP_NONE = 0;
constexpr uint8_t APNG_BLEND_OP_SOURCE = 0;
constexpr uint8_t APNG_BLEND_OP_OVER = 1;

// The delay fraction of a frame shown `ms` milliseconds: ms/1000 while it
// fits 16 bits, then in hundredths, tenths, whole seconds (at most 65535 s).
void apng_delay(uint64_t ms, uint16_t *num, uint16_t *den);

// Adds the canvas `cur` (RGBA8, width x height, the same size for every
// frame) shown for `ms` milliseconds. `prev` is the frame before (null for
// the first): only the bounding rectangle of the pixels that differ is
// written; when every changed pixel is opaque, the others in the rectangle
// are cleared and blended over, which compresses better. False when out
// of memory, when the canvas is too large to encode, or when the temporary
// file fails (spill.error then says why, else it is ""); the writer is then
// unusable.
bool apng_add_frame(ApngWriter *w, const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height,
                    uint64_t ms);

// Ends the file (the frame count, IEND) and hands it over; false when out
// of memory, when no frame was added, or when the temporary file fails
// (spill.error says why). A spilled file stays in w->spill, whole, and
// *out is left null.
bool apng_finish(ApngWriter *w, MallocPtr<unsigned char> *out, size_t *len);

// The format table's entry: an ApngWriter per animation, spilling past the
// settings' spill_at (APNG_SPILL_BYTES when 0); a finished file that
// spilled is given as the writer's SpillFile.
extern const AnimCodec APNG_ANIM;

// How apng_add_frame places `cur` over `prev` (exposed for the tests).
ApngPlacement apng_placement(const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height);

}  // namespace cellshot
