// The window's frame, painted after the window itself: its rounded corners
// cut with anti-aliased edges, the soft shadow below it, and the background
// (transparent or a colour) that shows around it. The rectangles come from
// the layout (layout.h); this file only paints them.
#pragma once

#include "draw/canvas.h"
#include "draw/looks.h"

namespace cellshot {

struct Layout;

constexpr float SHADOW_OPACITY = 0.45f;  // of black, where the shadow is darkest
constexpr int SHADOW_BLUR_PASSES = 3;    // box blurs, which together approach a Gaussian

// Whether the window covers the whole canvas with square corners and no
// shadow: then there is no frame to draw.
bool window_fills_canvas(const Layout &layout);

// The standard deviation of the Gaussian the shadow's box blurs approach:
// SHADOW_BLUR_PASSES blurs of radius k have variance k (k + 1) together.
float shadow_sigma(const Layout &layout);

// Frames the window drawn on the canvas in the layout: every pixel outside
// its rounded rectangle becomes the background with the shadow over it,
// those on a corner's arc a blend of the two. Nothing to do for a window
// that fills the canvas with square corners. False when the shadow's
// scratch memory cannot be had: the canvas is then left as it was.
bool frame_window(Canvas *canvas, const Layout &layout, const Looks &looks);

}  // namespace cellshot
