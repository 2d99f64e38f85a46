// The canvas and its drawing primitives: rectangles, blending, and glyph
// coverage blitted at a position. Everything is clipped to the canvas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cell.h"
#include "draw/embedded_font.h"

namespace cellshot {

// An RGBA8 picture, row-major, top row first, rows 4 x width bytes apart:
// the whole picture, or a band of its rows that the primitives take in the
// picture's coordinates, clipped to the band.
struct Canvas {
    uint8_t *pixels;
    int32_t width;
    int32_t height;   // rows held
    int32_t top = 0;  // the picture's row of the first row held
};

// Asks the kernel to back the len bytes at pixels, fresh and not yet
// touched, with huge pages where they span whole ones: a large canvas's page
// faults, one per 4 KB page, each handing out a zeroed page, took a third of
// a one-shot process's run. Changes nothing where the kernel has none to
// give or declines.
void canvas_prefer_huge_pages(uint8_t *pixels, size_t len);

// Paints a w x h rectangle at (x, y) opaque.
void fill_rect(Canvas *canvas, int32_t x, int32_t y, int32_t w, int32_t h, Rgb color);

// Composites (r, g, b) with coverage alpha over one pixel (4 bytes, RGBA):
// straight source-over in single precision.
void blend_pixel(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, float alpha);

// Coverage (0 none to 255 full) of (r, g, b) over one pixel: blend_pixel
// with alpha coverage / 255, in exact integers when the pixel is opaque.
void blend_coverage(uint8_t *pixel, uint8_t r, uint8_t g, uint8_t b, uint8_t coverage);

// Blits gw x gh bytes of coverage in color with its top-left corner at
// (left, top).
void draw_coverage(Canvas *canvas, const uint8_t *coverage, int32_t gw, int32_t gh, int32_t left,
                   int32_t top, Rgb color);

// Composites a w x h colour image of premultiplied BGRA pixels (four bytes
// each, rows 4 x w bytes apart, colour channels never above alpha) over the
// canvas with its top-left corner at (left, top): source-over in
// premultiplied terms, in exact integers over an opaque pixel.
void draw_premultiplied(Canvas *canvas, const uint8_t *bgra, int32_t w, int32_t h, int32_t left, int32_t top);

// Scales a sw x sh image of `channels` bytes a pixel (1: coverage; 4:
// premultiplied BGRA) to dw x dh by area averaging: each target pixel is the
// mean of the source area it covers, the pixels it covers in part weighted
// by the part. All sizes 1 or more. False when its scratch memory can't be
// had, dst then untouched.
bool scale_area(const uint8_t *src, int32_t sw, int32_t sh, int channels, uint8_t *dst, int32_t dw, int32_t dh);

// Rasterises one code point of the font and blits it with its pen at column
// x on row baseline; bold blits it a second time one pixel to the right. A
// glyph whose coverage buffer cannot be had is left out.
void draw_glyph(Canvas *canvas, const Font &font, int32_t x, int32_t baseline, uint32_t codepoint,
                float scale, Rgb color, bool bold);

}  // namespace cellshot
