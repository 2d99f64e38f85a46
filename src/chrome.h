// Window chrome: the title bar with its separator, three circles and title.
#pragma once

#include <cstdint>

#include "render.h"

namespace cellshot {

// Draws the title bar over the top TITLEBAR_H rows. title is UTF-8; null or
// "" shows "Terminal". Needs the font ready.
void draw_titlebar(Canvas *canvas, const char *title);

// A filled disc, anti-aliased by the distance of each pixel's centre from
// (cx, cy). Coordinates are pixel edges: pixel (x, y) has its centre at
// (x + 0.5, y + 0.5).
void draw_circle(Canvas *canvas, int32_t cx, float cy, float radius, uint8_t r, uint8_t g, uint8_t b);

}  // namespace cellshot
