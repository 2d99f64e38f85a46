// Test helper: render contexts and layouts with the classic defaults, for
// tests that draw without going through a public function.
#pragma once

#include <cstdint>

#include "draw/embedded_font.h"
#include "draw/render.h"
#include "draw/theme.h"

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
    RenderContext ctx;
    ctx.font = &embedded_font();
    ctx.theme = &THEME_CLASSIC;
    ctx.font_size = font_size;
    ctx.title = title;
    ctx.titlebar = titlebar;
    ctx.error = &error;
    return ctx;
}

// The layout of a cols x rows grid; a zero layout when it does not fit 32 bits.
inline Layout layout_of(int32_t cols, int32_t rows, int32_t font_size, bool titlebar)
{
    RenderContext ctx = classic_context(font_size, titlebar);
    return layout_canvas(&ctx, cols, rows) ? ctx.layout : Layout{};
}

}  // namespace test
}  // namespace cellshot
