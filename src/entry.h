// The library's entry points share these: the error text, and the steps of
// the render pipeline from a settled grid size to a drawn canvas.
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

// Interprets the text (null: none) into a blank grid of cols x rows cells,
// both 1 to MAX_GRID_DIM, and draws it onto a new canvas. The grid lives only
// within the call. False after setting the error text.
bool draw_text(const char *text, int32_t cols, int32_t rows, int32_t font_size, const char *title,
               int32_t titlebar, Picture *picture);

// Encodes the picture as PNG, with the byte count in *len, and releases its
// canvas whatever the result. Null when encoding failed; no error text is set,
// since each entry point words that failure its own way.
MallocPtr<unsigned char> encode_picture(Picture *picture, int32_t *len);

}  // namespace cellshot
