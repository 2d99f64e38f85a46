// The classic emulation's interpreter: text, C0 controls and escape
// sequences into a CellGrid, in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "classic/grid.h"

namespace cellshot {

// Interprets len bytes of text into the grid from its current cursor and
// pen. The caller ends the text where it wants (the classic functions: at the
// first zero byte). A grid without cells is left alone. Never fails.
void classic_interpret(const uint8_t *text, size_t len, CellGrid *grid);

}  // namespace cellshot
