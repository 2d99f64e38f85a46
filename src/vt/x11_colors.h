// The X11 colour names, for the colours OSC 4 and 10-12 set: the table is
// generated from X11's rgb.txt (scripts/x11_colors.py).
#pragma once

#include <string_view>

#include "base/cell.h"

namespace cellshot {

// The colour X11 calls name, in any case, its spaces as X11 writes them
// ("alice blue" or "AliceBlue"); false, *out untouched, for any other.
bool x11_color_named(std::string_view name, Rgb *out);

}  // namespace cellshot
