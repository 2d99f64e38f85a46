// The sizes every part of cellshot agrees on: the library's defaults and
// limits, which the command-line tool checks its options against too.
#pragma once

#include <cstdint>

namespace cellshot {

constexpr int32_t DEFAULT_COLS = 80;
constexpr int32_t DEFAULT_ROWS = 24;
constexpr int32_t MAX_GRID_DIM = 500;  // largest grid width and height

constexpr int32_t DEFAULT_FONT_PX = 14;
constexpr int32_t MIN_FONT_PX = 8;
constexpr int32_t MAX_FONT_PX = 96;

constexpr int32_t TAB_WIDTH = 8;  // columns between tab stops

}  // namespace cellshot
