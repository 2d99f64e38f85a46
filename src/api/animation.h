// Animations (cellshot_anim_* of cellshot_term.h): frames from terminal
// objects or from a recording played on a terminal of its own, each frame's
// canvas compared with the one before (an equal one adds its time to it)
// and encoded as soon as its time is known, by the animation codec of the
// options' format (formats.h: APNG, WebP). Memory holds three canvases at most: the last one encoded
// (what the next is compared with), the pending one, and the one coming in.
//
// A recording's clock becomes the animation's in steps: each pause between
// outputs is cut to idle_limit, divided by speed, and output is gathered
// into frame slots of 1/fps_cap seconds, every write of a slot made before
// the slot's picture is taken. The still of `at` is the screen of the slot
// that moment falls in, so it equals the animation's frame of that moment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cellshot_term.h"
#include "base/error.h"
#include "base/memory.h"

namespace cellshot {

// An animation with a copy of the options; null when out of memory.
cellshot_anim *anim_new(const cellshot_options *options);
void anim_free(cellshot_anim *anim);

// The animation's error text, which each function below sets when it fails.
ErrorText *anim_error(cellshot_anim *anim);
const ErrorText *anim_error(const cellshot_anim *anim);

// The terminal's picture as the next frame, shown `seconds` (0 to 3600).
bool anim_frame(cellshot_anim *anim, cellshot_term *term, double seconds);

// The next bytes of a recording (or of a text that is not one).
bool anim_write_cast(cellshot_anim *anim, const uint8_t *bytes, size_t len);

// The bytes of a recording that will be played again from its start,
// looked over for the largest size it names: the canvas's.
bool anim_scan_cast(cellshot_anim *anim, const uint8_t *bytes, size_t len);

// The encoded animation, or the still of `at`; the animation is finished.
// An APNG that moved to its temporary file is read back into one buffer.
bool anim_finish(cellshot_anim *anim, MallocPtr<unsigned char> *out, size_t *len);

// The same written to path, created or truncated only once everything is
// encoded; an APNG in its temporary file is copied from there.
bool anim_finish_file(cellshot_anim *anim, const char *path);

// What the animation may not show of what it was given ("" when nothing):
// a recording's last line that was cut off, frames cut to a canvas the
// terminal outgrew.
const char *anim_warning(const cellshot_anim *anim);

// With `at`: plays the recording to its end and gives the terminal that
// shows the still's moment, which the animation keeps; the animation is
// finished. Null after setting the error text (no `at`, nothing played).
cellshot_term *anim_still_terminal(cellshot_anim *anim);

// How many bytes of an animation (APNG, WebP, GIF) stay in memory before
// the rest goes to a temporary file (APNG_SPILL_BYTES unless a test lowers it).
void anim_spill_at(cellshot_anim *anim, size_t bytes);

// The frame slot an animation time falls in, and when a slot starts, in
// milliseconds: the one rounding every time of the player goes through.
int64_t anim_slot(double seconds, int32_t fps);
uint64_t anim_slot_ms(int64_t slot, int32_t fps);

}  // namespace cellshot
