/*
 * Holds the fixed table that ties each output format's public description to its encoders, and
 * answers lookups in it by position or by name. Callers get references and pointers into the table
 * itself, which stay good for the whole run. The order of the rows shows outside: the first is the
 * default, and lists of names follow it.
 */
#include "encode/formats.h"

#include <cstdio>
#include <cstring>

#include "encode/apng.h"
#include "encode/gif.h"
#include "encode/png.h"
#include "encode/svg.h"
#include "encode/text.h"
#include "encode/webp.h"

namespace cellshot {

namespace {

// name, extensions, title, summary, animated, text; then the encoders.
const OutputFormat FORMATS[] = {
    {{"png", ".png", "PNG", "a PNG picture", 1, 0}, png_still, nullptr, &APNG_ANIM, nullptr},
    {{"txt", ".txt", "text", "the text of the cells, one line per row", 0, 1}, nullptr, txt_still, nullptr, nullptr},
    {{"ansi", ".ans", "text", "escape sequences that draw the same cells again", 0, 1}, nullptr, ansi_still, nullptr,
     nullptr},
    {{"svg", ".svg", "SVG", "the picture as an SVG document of shapes and text", 1, 1}, nullptr, svg_still, nullptr,
     &SVG_ANIM},
    {{"webp", ".webp", "WebP", "a WebP picture, lossless unless a quality is given", 1, 0}, webp_still, nullptr,
     &WEBP_ANIM, nullptr},
    {{"gif", ".gif", "GIF", "a GIF picture, exact when its colours fit in 256", 1, 0}, gif_still, nullptr, &GIF_ANIM,
     nullptr},
};

constexpr size_t FORMAT_COUNT = sizeof FORMATS / sizeof FORMATS[0];

}  // namespace

size_t format_count() { return FORMAT_COUNT; }

// The index is not checked here: it must be below format_count().
const OutputFormat &format_at(size_t index) { return FORMATS[index]; }

const OutputFormat *format_default() { return &FORMATS[0]; }

const OutputFormat *format_find(std::string_view name)
{
    for (const OutputFormat &f : FORMATS)
        if (name == f.about.name) return &f;
    return nullptr;
}

void format_names(char *out, size_t cap, bool animated_only)
{
    size_t kept = 0, total = 0;
    // Counted beforehand, since the last name takes a different separator.
    for (const OutputFormat &f : FORMATS) total += !animated_only || f.about.animated;
    out[0] = '\0';
    for (const OutputFormat &f : FORMATS) {
        if (animated_only && !f.about.animated) continue;
        // Three names give "", ", " and " or " in turn.
        const char *sep = kept == 0 ? "" : kept + 1 == total ? " or " : ", ";
        const size_t len = strlen(out);
        // Once the text has been cut, one byte is left for the terminator, so later names add
        // nothing.
        snprintf(out + len, cap - len, "%s%s", sep, f.about.name);
        kept++;
    }
}

}  // namespace cellshot

extern "C" const cellshot_format *cellshot_format_at(size_t index)
{
    // Null past the end lets a caller walk the rows without knowing their count.
    return index < cellshot::FORMAT_COUNT ? &cellshot::FORMATS[index].about : nullptr;
}
