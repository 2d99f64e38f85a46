// The stages of one render, exported beside cellshot_* by the two libraries
// the benchmark loads (the default build and the reference build), so that
// each stage of each build can be timed on its own.
#pragma once

#include <cstdint>

#define STAGE_API __attribute__((visibility("default")))

extern "C" {

// A screen to render: the text with the arguments of cellshot_render_mem,
// and what the last stage run on it made.
struct StageScreen;

// Null when out of memory. The text is copied.
STAGE_API StageScreen *stage_open(const char *ansi_text, int32_t cols, int32_t rows,
                                  int32_t font_size, const char *title, int32_t titlebar);
STAGE_API void stage_close(StageScreen *screen);

// Settles the grid size and interprets the text into a new grid, replacing
// the one kept from before. 1 on success.
STAGE_API int32_t stage_interpret(StageScreen *screen);

// Draws the kept grid onto a new canvas, replacing the one kept from before.
// 1 on success.
STAGE_API int32_t stage_draw(StageScreen *screen);

// Encodes the kept canvas as PNG and releases the bytes; their count, or 0
// on failure.
STAGE_API int32_t stage_encode(StageScreen *screen);

}  // extern "C"
