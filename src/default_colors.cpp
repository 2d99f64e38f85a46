#include "default_colors.h"

#include "palette.h"
#include "sgr.h"

namespace cellshot {

namespace {

void put(uint8_t out[3], Rgb c)
{
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
}

}  // namespace

void default_colors(uint8_t rgb[DEFAULT_COLORS_COUNT][3])
{
    for (int i = 0; i < 256; i++) put(rgb[i], color_from_256(i));
    put(rgb[256], DEFAULT_FG);
    put(rgb[257], DEFAULT_BG);
    put(rgb[258], DEFAULT_FG);  // the cursor is drawn in the text colour
}

}  // namespace cellshot
