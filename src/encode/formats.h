// The output formats: one row each, read by the options (the format key and
// its message), the terminal objects and animations (which encoder to
// call), and through cellshot_format_at by the tool (its choices, the
// extensions of -o and --out-dir, its usage text) and the Python module.
// A new format is a row here and its encoder file.
#pragma once

#include <cstddef>
#include <string_view>

#include "cellshot_term.h"
#include "encode/encoder.h"

namespace cellshot {

struct OutputFormat {
    cellshot_format about;  // what the public query gives: name, extensions, title, summary, kind
    // The still's encoder: from a canvas for a raster format, from the
    // cells for a text one; exactly one is set.
    RasterStill raster;
    CellsStill cells;
    const AnimCodec *anim;  // null: no animations of this format from canvases
    const CellsAnimCodec *cells_anim;  // null: none from cells
};

// The table's rows, in order; the first is the default.
size_t format_count();
const OutputFormat &format_at(size_t index);
const OutputFormat *format_default();

// The row whose name is `name`; null when none is.
const OutputFormat *format_find(std::string_view name);

// The names of the formats, or of those that animate, as a list for a
// sentence ("png, txt, ansi, svg or webp"), cut to fit cap bytes.
void format_names(char *out, size_t cap, bool animated_only);

}  // namespace cellshot
