// Test helper: render contexts and layouts with the classic defaults, for
// tests that draw without going through a public function.
#pragma once

#include <cstdint>

#include "font.h"
#include "render.h"
#include "theme.h"

namespace cellshot {
namespace test {

inline const Font &embedded_font()
{
    ErrorText error;
    const Font *font = font_embedded(&error);
    return *font;  // the embedded font always parses; a failure shows as a crash here
}

inline RenderContext classic_context(int32_t font_size = 0, bool titlebar = false, const char *title = nullptr)
{
    static ErrorText error;
    return RenderContext{&embedded_font(), &THEME_CLASSIC, BOLD_BRIGHT_BY_VALUE, font_size, title, titlebar, false,
                         1, &error, Layout{}};
}

// The layout of a cols x rows grid; a zero layout when it does not fit 32 bits.
inline Layout layout_of(int32_t cols, int32_t rows, int32_t font_size, bool titlebar)
{
    RenderContext ctx = classic_context(font_size, titlebar);
    return layout_canvas(&ctx, cols, rows) ? ctx.layout : Layout{};
}

}  // namespace test
}  // namespace cellshot
