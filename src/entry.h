// The library's entry points share these: the error text, and the steps of
// the render pipeline from an interpreted grid to PNG bytes.
#pragma once

#include <cstdint>

#include "grid.h"
#include "memory.h"

namespace cellshot {

constexpr int32_t MAX_GRID_DIM = 500;  // largest grid width and height

// Formats the error text like printf, replacing it; cut after 511 bytes.
// Caller-supplied strings go in as arguments, never as the format.
void set_err(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes the error text empty.
void clear_err();

// A drawn canvas owned by the pipeline.
struct Picture {
    MallocPtr<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// Draws the interpreted grid onto a new canvas and releases the grid, whether
// or not drawing succeeded. False after setting the error text.
bool draw_grid(CellGrid *grid, int32_t font_size, const char *title, int32_t titlebar,
               Picture *picture);

}  // namespace cellshot
