// Window chrome: the title bar with its separator, three circles and title.
#pragma once

#include <cstdint>

#include "canvas.h"
#include "font.h"
#include "theme.h"

namespace cellshot {

constexpr int32_t TITLEBAR_H = 28;  // rows of the window title bar, when shown

// Draws the title bar over the top TITLEBAR_H rows in the theme's window
// colours. title is UTF-8; null or "" shows "Terminal".
void draw_titlebar(Canvas *canvas, const Font &font, const Theme &theme, const char *title);

// A filled disc, anti-aliased by the distance of each pixel's centre from
// (cx, cy). Coordinates are pixel edges: pixel (x, y) has its centre at
// (x + 0.5, y + 0.5).
void draw_circle(Canvas *canvas, int32_t cx, float cy, float radius, Rgb color);

}  // namespace cellshot
