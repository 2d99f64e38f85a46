// What every encoder takes and gives, so that the format table (formats.h)
// can name an encoder per format and the entry level need not know which
// one it calls. A still comes from a drawn canvas (raster formats) or from
// the cells themselves (text formats); an animation is a codec fed one
// canvas at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/cell.h"
#include "base/error.h"
#include "base/memory.h"
#include "base/spill.h"

namespace cellshot {

struct RenderContext;  // draw/render.h: what the text formats lay their cells out with

// Where the animations that are smaller than an APNG for the same frames
// (WebP, GIF) move to their temporary file: early enough that an hour's
// file costs no more memory than a minute's.
constexpr size_t SMALL_SPILL_BYTES = size_t{8} << 20;

struct EncodeSettings {
    int32_t quality = -1;  // lossy formats: -1 lossless, else 0 to 100
    int threads = 1;       // encoders that split their work: 1 to 8
    size_t spill_at = 0;   // animations that can move to a temporary file: bytes kept first; 0: their default
};

// An encoder's result: its bytes, or, for an animation that outgrew memory,
// the temporary file that holds it whole (owned by the codec's state).
struct Encoded {
    MallocPtr<unsigned char> bytes;
    size_t len = 0;
    SpillFile *spill = nullptr;
};

// An animation's finished output: the temporary file when it was opened
// (`spill` may be null: never made), else the buffer's bytes, the buffer
// left empty either way.
inline void encoded_take(Encoded *out, SpillFile *spill, Buffer *buffer)
{
    if (spill != nullptr && spill_is_open(*spill)) {
        out->spill = spill;
    } else {
        out->len = buffer->len;
        out->bytes.reset(buffer->data.release());
    }
    *buffer = Buffer{};
}

// A still from an RGBA8 canvas. False after setting the error text.
using RasterStill = bool (*)(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings,
                             Encoded *out, ErrorText *error);

// A still from the cells, in the context's looks (its layout not yet set).
// False after setting the error text.
using CellsStill = bool (*)(RenderContext *ctx, const CellRows &rows, Buffer *out, ErrorText *error);

// One frame of an animation: the canvas, the one shown before it (null for
// the first), when it starts and how long it is shown.
struct AnimFrame {
    const uint8_t *prev;
    const uint8_t *cur;
    uint64_t start_ms;
    uint64_t ms;
};

// An animation encoder. Each call that fails sets the error text when it
// can say why (a temporary file that failed); left "", the failure was
// memory, which the caller words. After a failure only release is called.
struct AnimCodec {
    // The state of an animation of width x height frames; null on failure.
    void *(*start)(int32_t width, int32_t height, const EncodeSettings &settings, ErrorText *error);
    bool (*add)(void *state, const AnimFrame &frame, ErrorText *error);
    // Ends the animation at end_ms, when the last frame stops.
    bool (*finish)(void *state, uint64_t end_ms, Encoded *out, ErrorText *error);
    void (*release)(void *state);
};

// An animation encoder that takes each frame's cells rather than its
// canvas (the SVG's). add gets the context (its layout not yet set) and the
// rows of a frame shown ms milliseconds; a frame like the one before it
// only lengthens that one. The context's font set must be the same for
// every frame. Errors as for AnimCodec.
struct CellsAnimCodec {
    void *(*start)(const EncodeSettings &settings, ErrorText *error);
    bool (*add)(void *state, RenderContext *ctx, const CellRows &rows, uint64_t ms, ErrorText *error);
    bool (*finish)(void *state, Encoded *out, ErrorText *error);
    void (*release)(void *state);
};

}  // namespace cellshot
