// The colours of a GIF frame. A text frame's pixels are blends of a few
// cell colours, so the colours it really uses often fit in 256: then the
// palette is exactly those colours and the GIF decodes to the canvas pixel
// for pixel. When they do not, each colour near a blend of two of the most
// used colours (the cells' own text and background colours) stands in as
// that blend at fewer coverage levels (12 apart in the pair's widest
// channel), so text keeps its shape; when the stand-ins fit, they are the
// palette. Otherwise (emoji, 24-bit gradients, many colour pairs) the most
// used colours keep entries of their own and a median cut weighted by use
// makes the rest; each colour takes its nearest entry, never dithered.
//
// A pixel is opaque from alpha 128 up (its colour, as stored) and
// transparent below; only alpha 0 and 255 are exact.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

namespace cellshot {

constexpr int GIF_MAX_COLORS = 256;

// Distinct 24-bit colours with their use counts: open addressing, grown as
// it fills, every table from mem_alloc.
struct ColorTable {
    MallocPtr<uint32_t> keys;    // colour + 1; 0: empty
    MallocPtr<uint32_t> counts;
    MallocPtr<uint8_t> index;    // the palette entry the colour maps to
    size_t mask = 0;             // slots - 1
    size_t used = 0;
};

// Empties the table, keeping (or making) at least `slots` slots; false when
// out of memory.
bool color_table_reset(ColorTable *t, size_t slots);

// Counts one use of rgb; false when out of memory.
bool color_table_add(ColorTable *t, uint32_t rgb, uint32_t uses = 1);

// The slot of rgb, or SIZE_MAX.
size_t color_table_find(const ColorTable &t, uint32_t rgb);

struct GifPalette {
    uint32_t rgb[GIF_MAX_COLORS];
    int count = 0;
};

// A palette of at most `budget` entries (1 to 256) for the table's colours,
// and each colour's entry in its slot of t->index. *exact tells whether
// every colour got an entry of its own. False when out of memory.
bool palette_for(ColorTable *t, int budget, GifPalette *palette, bool *exact);

}  // namespace cellshot
