// The classic theme's colours as plain bytes, for the terminal emulation's
// colour queries and resets (OSC 4, 10, 11, 12 and 104 to 112). Plain bytes
// keep this header free of either emulation's cell types.
#pragma once

#include <cstdint>

namespace cellshot {

constexpr int DEFAULT_COLORS_COUNT = 259;  // palette 0-255, then foreground, background, cursor

// Fills rgb[i] with colour i, red first.
void default_colors(uint8_t rgb[DEFAULT_COLORS_COUNT][3]);

}  // namespace cellshot
