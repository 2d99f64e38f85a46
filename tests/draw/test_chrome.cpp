// The window title bar: its colours, the anti-aliased circles, the title's
// pen positions, and clipping on narrow canvases.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "draw/chrome.h"
#include "draw/embedded_font.h"
#include "base/memory.h"
#include "draw/render.h"
#include "render_util.h"

namespace cellshot {
namespace {

using test::embedded_font;

// Draws title bars into plain RGBA buffers and checks their pixels. titlebar() paints a Window
// with the background, runs draw_titlebar over it and hands the Window back, and the tests read it
// through rgb(). The fixture first makes sure the embedded font loads, because the drawing calls
// need it. Expected pixels are constants, a bar put together glyph by glyph, or the same bar on a
// much wider canvas. The last test goes through layout_canvas and render_cells instead, to compare
// whole pictures with and without the bar.
const Rgb DEFAULT_BG = THEME_CLASSIC.bg;

constexpr Rgb BAR{22, 24, 32};
constexpr Rgb SEPARATOR{35, 38, 50};
constexpr Rgb TITLE{160, 165, 180};
constexpr int32_t WIDTH = 672;
constexpr int32_t HEIGHT = 40;  // the bar and a few rows of window below it
constexpr int32_t TITLE_BASELINE = 18;

// Colours are compared as text so that a failure prints decimal channels such as "(255,95,86)".
std::string str(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A canvas painted with the window background, as the renderer prepares it.
struct Window {
    // Must stay declared before canvas: members are initialised in declaration order and canvas
    // takes pixels.data(). Moving a Window keeps the buffer's address, so canvas stays valid; a
    // copy's canvas would still point into the original.
    std::vector<uint8_t> pixels;
    Canvas canvas;

    explicit Window(int32_t width, int32_t height = HEIGHT)
        : pixels(size_t(width) * size_t(height) * 4), canvas{pixels.data(), width, height}
    {
        fill_rect(&canvas, 0, 0, width, height, DEFAULT_BG);
    }
    Rgb rgb(int32_t x, int32_t y) const
    {
        // Rows are packed without padding and nothing is bounds-checked. On the 672-wide canvas,
        // pixel (15,14) starts at byte (14 * 672 + 15) * 4 = 37692.
        const uint8_t *p = &pixels[(size_t(y) * canvas.width + x) * 4];
        return Rgb{p[0], p[1], p[2]};
    }
};

Window titlebar(const char *title, int32_t width = WIDTH)
{
    Window w(width);
    draw_titlebar(&w.canvas, embedded_font(), THEME_CLASSIC, title);
    return w;
}

class Chrome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test draws without a font.
        ErrorText error;
        ASSERT_NE(font_embedded(&error), nullptr) << error.text;
    }
};

TEST_F(Chrome, FirstCircleEdgePixels)
{
    Window w = titlebar(nullptr);
    // Edge pixels blend the circle's colour into the bar by coverage. At 0.550, red is 22 + 0.550
    // * (255 - 22) = 150, green 24 + 0.550 * (95 - 24) = 63 and blue 32 + 0.550 * (86 - 32) = 62.
    struct Case {
        int32_t x, y;
        Rgb expected;
    } cases[] = {
        {15, 14, {255, 95, 86}}, {16, 14, {255, 95, 86}}, {17, 14, {255, 95, 86}}, {18, 14, {255, 95, 86}},
        {19, 14, {255, 95, 86}}, {20, 14, {255, 95, 86}}, {21, 14, {255, 95, 86}}, {22, 14, {255, 95, 86}},
        {14, 14, {249, 93, 85}},   // coverage 0.972
        {15, 10, {150, 63, 62}},   // coverage 0.550
        {16, 9, {104, 49, 51}},    // coverage 0.352
        {13, 14, BAR},             // the scanned border stays
        {19, 8, BAR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("pixel (" + std::to_string(c.x) + "," + std::to_string(c.y) + ")");
        EXPECT_EQ(str(w.rgb(c.x, c.y)), str(c.expected));
    }
}

TEST_F(Chrome, CirclesInkTenPixelsAcross)
{
    Window w = titlebar(nullptr);
    // The centres are 16 columns apart. For 19 the ink spans columns 14 to 23, and the clean
    // border is columns 13 and 24 and rows 8 and 19.
    for (int32_t cx : {19, 35, 51}) {
        SCOPED_TRACE("circle at " + std::to_string(cx));
        // Ink in columns cx - 5 to cx + 4 and rows 9 to 18, none on the border around them.
        for (int32_t i = 0; i < 10; i++) {
            EXPECT_NE(w.rgb(cx - 5 + i, 14), BAR) << "column " << cx - 5 + i;
            EXPECT_NE(w.rgb(cx, 9 + i), BAR) << "row " << 9 + i;
        }
        for (int32_t i = 0; i < 12; i++) {
            EXPECT_EQ(w.rgb(cx - 6 + i, 8), BAR);
            EXPECT_EQ(w.rgb(cx - 6 + i, 19), BAR);
            EXPECT_EQ(w.rgb(cx - 6, 8 + i), BAR);
            EXPECT_EQ(w.rgb(cx + 5, 8 + i), BAR);
        }
    }
}

TEST_F(Chrome, BarAndSeparatorColours)
{
    Window w = titlebar(nullptr);
    // Leaves out the 12-pixel box around each circle and the title's columns 70 to 124; every
    // other column must be plain bar from top to separator.
    auto in_circle_or_title = [](int32_t x) {
        return (x >= 13 && x <= 24) || (x >= 29 && x <= 40) || (x >= 45 && x <= 56) || (x >= 70 && x < 125);
    };
    for (int32_t x = 0; x < WIDTH; x++) {
        EXPECT_EQ(w.rgb(x, 27), SEPARATOR) << "separator at column " << x;
        EXPECT_EQ(w.rgb(x, 28), DEFAULT_BG) << "below the bar at column " << x;
        if (in_circle_or_title(x)) continue;
        for (int32_t y = 0; y < 27; y++) ASSERT_EQ(w.rgb(x, y), BAR) << "pixel (" << x << "," << y << ")";
    }
    // Alpha is the fourth byte of each pixel. The whole canvas must stay opaque, the blended
    // circle and glyph edges included.
    for (size_t i = 3; i < w.pixels.size(); i += 4) ASSERT_EQ(w.pixels[i], 255);
}

// The title's glyphs, each drawn by itself at its expected pen column on a
// plain bar, must give exactly the pixels draw_titlebar gives right of the
// circles.
TEST_F(Chrome, TitleGlyphsAtTheirPenColumns)
{
    using Glyphs = std::vector<std::pair<uint32_t, int32_t>>;  // code point, pen column
    // The uneven gaps of 5 and 6 fit one fractional advance cut down to whole columns: steps of
    // 5.7 from 72 give 77.7, 83.4, 89.1, 94.8, 100.5, 106.2 and 111.9.
    const Glyphs terminal = {{'T', 72}, {'e', 77}, {'r', 83}, {'m', 89},
                             {'i', 94}, {'n', 100}, {'a', 106}, {'l', 111}};
    struct Case {
        const char *name;
        const char *title;
        Glyphs glyphs;
    } cases[] = {
        {"null title", nullptr, terminal},
        {"empty title", "", terminal},
        {"own title", "Terminal", terminal},
        {"space advances without ink", "a b", {{'a', 72}, {'b', 83}}},
        {"control advances without ink", "\x01z", {{'z', 77}}},
        {"two-byte character", "\xc3\xa9t", {{0xE9, 72}, {'t', 77}}},
        {"invalid byte is a question mark", "\xff!", {{'?', 72}, {'!', 77}}},
    };
    const float title_scale = font_scale_for_pixel_height(embedded_font(), 11.0f);
    constexpr int32_t FROM_X = 60;  // right of the third circle
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window got = titlebar(c.title);
        Window want(WIDTH);
        // Stops one row short of TITLEBAR_H, as the comparison below does, because the last row is
        // the separator.
        fill_rect(&want.canvas, 0, 0, WIDTH, TITLEBAR_H - 1, BAR);
        for (const auto &[cp, column] : c.glyphs)
            draw_glyph(&want.canvas, embedded_font(), column, TITLE_BASELINE, cp, title_scale, TITLE, false);
        int32_t mismatches = 0, ink = 0;
        for (int32_t y = 0; y < TITLEBAR_H - 1; y++)
            for (int32_t x = FROM_X; x < WIDTH; x++) {
                mismatches += got.rgb(x, y) != want.rgb(x, y);
                ink += want.rgb(x, y) != BAR;
            }
        EXPECT_EQ(mismatches, 0);
        // Two empty bars would also match, so the expected picture must contain some title pixels.
        EXPECT_GT(ink, 0);
    }
}

// On a narrower canvas the bar is the same picture cut at the right edge.
TEST_F(Chrome, NarrowCanvasCutsTheBar)
{
    // At roughly 5.7 pixels a glyph this ends near column 1210: far past the 300-pixel canvas, yet
    // whole on the 2000-pixel one it is compared with.
    const std::string long_title(200, 'W');
    struct Case {
        const char *name;
        int32_t width;
        const char *title;
    } cases[] = {
        {"one 6-pixel column: second circle cut, third and title gone", 38, nullptr},
        {"title cut inside a glyph", 100, nullptr},
        {"title longer than the canvas", 300, long_title.c_str()},
        {"one pixel", 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Window wide = titlebar(c.title, 2000);
        Window narrow = titlebar(c.title, c.width);
        for (int32_t y = 0; y < HEIGHT; y++)
            for (int32_t x = 0; x < c.width; x++)
                ASSERT_EQ(narrow.rgb(x, y), wide.rgb(x, y)) << "pixel (" << x << "," << y << ")";
    }
    // At 38 pixels the first circle is whole and the second one is drawn up to the edge.
    Window w = titlebar(nullptr, 38);
    EXPECT_EQ(w.rgb(19, 14), (Rgb{255, 95, 86}));
    // Column 37 is the last one of this canvas, two to the right of the second circle's centre at
    // 35.
    EXPECT_EQ(w.rgb(37, 14), (Rgb{255, 189, 46}));
}

TEST_F(Chrome, TitleBarRowsOnlyWhenAsked)
{
    const Cell row[2] = {BLANK_CELL, BLANK_CELL};
    const Cell *rows[1] = {row};
    const CellRows cells{2, 1, rows, {}, -1, 0};
    auto draw = [&](bool titlebar) {
        RenderContext ctx = test::classic_context(0, titlebar);
        Picture picture;
        // The layout has to come first, and && skips rendering if it fails. EXPECT is used because
        // ASSERT cannot return from a lambda that yields a value.
        EXPECT_TRUE(layout_canvas(&ctx, 2, 1) && render_cells(ctx, cells, &picture));
        return picture;
    };
    const Picture plain = draw(false), barred = draw(true);
    const uint8_t *without = plain.pixels.get(), *with = barred.pixels.get();
    ASSERT_NE(without, nullptr);
    ASSERT_NE(with, nullptr);
    const int32_t w0 = plain.width, h0 = plain.height, w1 = barred.width, h1 = barred.height;
    EXPECT_EQ(w0, w1);
    EXPECT_EQ(h1, h0 + TITLEBAR_H);
    // One flag gathers all pixels, so a wrong background gives one failure rather than one for
    // every byte.
    bool all_background = true;
    for (size_t i = 0; i < size_t(w0) * size_t(h0) * 4; i += 4)
        all_background &= without[i] == DEFAULT_BG.r && without[i + 1] == DEFAULT_BG.g &&
                          without[i + 2] == DEFAULT_BG.b && without[i + 3] == 255;
    EXPECT_TRUE(all_background);
    // Byte 0 is the red of the top-left pixel, which shows that the extra rows are added above the
    // cells.
    EXPECT_EQ(with[0], BAR.r);
}

}  // namespace
}  // namespace cellshot
