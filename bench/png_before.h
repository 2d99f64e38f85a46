// The PNG encoder the library had before its own, for bench_png.
#pragma once

#include <cstdint>

// The RGBA pixels as a PNG from malloc, its length in *len; null on failure.
unsigned char *png_before(const uint8_t *pixels, int width, int height, int *len);
