// The classic emulation's SGR: colours and attributes of the pen.
#pragma once

#include "base/cell.h"
#include "base/csi.h"

namespace cellshot {

// Applies the fields of one SGR sequence to the pen.
void sgr_apply(const CsiArgs &args, Style *pen);

}  // namespace cellshot
