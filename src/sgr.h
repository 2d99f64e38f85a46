// SGR: colours and attributes of the pen.
#pragma once

#include <cstdint>
#include <string_view>

#include "grid.h"

namespace cellshot {

// Applies the parameter text of one SGR sequence (digits, ':', ';' and '?';
// possibly empty) to the pen.
void sgr_apply(std::string_view params, Pen *pen);

// The 256-colour palette: 16 palette colours, a 6 x 6 x 6 cube in steps of
// 51, a 24-step grey ramp; black below 0 and the default text colour above 255.
Rgb color_from_256(int32_t n);

}  // namespace cellshot
