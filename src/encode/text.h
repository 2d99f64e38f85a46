// The text outputs: the cells of a picture as plain UTF-8 text, or as
// canonical escape sequences that draw the same cells again.
#pragma once

#include "base/buffer.h"
#include "base/cell.h"
#include "encode/encoder.h"

namespace cellshot {

// One line per row, each ended by "\n": the cells' text, a wide character
// written once, trailing blanks trimmed. False when the buffer ran out of
// memory.
bool write_txt(const CellRows &rows, Buffer *out);

// Each row as a cursor position (CSI row;1 H), then every run of cells of
// one style as an SGR that sets exactly that style (from a reset) and the
// run's text; trailing default blanks are left out and rows are separated by
// "\n". Fed to a terminal at least the picture's size, it draws the same cells. Ends
// with a reset. False when the buffer ran out of memory.
bool write_ansi(const CellRows &rows, Buffer *out);

// The format table's entries for the two.
bool txt_still(RenderContext *ctx, const CellRows &rows, Buffer *out, ErrorText *error);
bool ansi_still(RenderContext *ctx, const CellRows &rows, Buffer *out, ErrorText *error);

}  // namespace cellshot
