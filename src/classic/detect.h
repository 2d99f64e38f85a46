// Grid size detection: a grid that just fits the text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/limits.h"

namespace cellshot {

constexpr int32_t AUTO_COLS_MIN = 20;  // narrower texts get DEFAULT_COLS
constexpr int32_t AUTO_COLS_MAX = 240;
constexpr int32_t AUTO_ROWS_MIN = 5;   // shorter texts get DEFAULT_ROWS
constexpr int32_t AUTO_ROWS_MAX = 120;

// Replaces each of *cols and *rows that is 0 or less by the size the text of
// len bytes needs: its widest line in columns and its number of lines, with
// the thresholds above. Positive values stay.
void auto_detect_dims(const uint8_t *text, size_t len, int32_t *cols, int32_t *rows);

}  // namespace cellshot
