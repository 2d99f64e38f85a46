// PNG row filters for RGBA8 rows (filter method 0, 4 bytes per pixel), and
// the per-row choice among them. Part of the PNG encoder (png.cpp); SSE2
// where the target has it, plain loops otherwise, the same bytes either way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

// The filter types the encoder writes. Average is never chosen: on pictures
// of terminals it is the largest of the five.
enum class PngFilter : uint8_t { NONE = 0, SUB = 1, UP = 2, PAETH = 4 };

// Filters one row of len bytes (len a multiple of 4) into out, len + 1
// bytes: the filter type byte, then the filtered bytes. prev is the row
// above, or null for the first row, which PNG filters against a row of
// zeros (Up then equals None, Paeth equals Sub).
void png_filter_row(PngFilter filter, const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out);

// Filters the row, as png_filter_row does, with whichever of None, Sub, Up
// and Paeth leaves the most zero bytes (ties to the earlier in that order;
// Paeth, the costly one, is only tried on rows the others leave under 98 %
// zeros). Counting zeros predicts deflate's output about as well as the
// entropy of the bytes does, far better than the usual sum of magnitudes,
// and costs one compare per byte. spare is scratch of 2 x (len + 1) bytes.
// Returns the filter chosen.
PngFilter png_filter_row_adaptive(const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out,
                                  uint8_t *spare);

// How many of the row's pixels (len bytes, len a multiple of 4 and at least
// 4) are the colour of its first: on a picture of a terminal, the share of
// the background, since every row starts in the window's margin.
size_t png_pixels_like_first(const uint8_t *row, size_t len);

}  // namespace cellshot
