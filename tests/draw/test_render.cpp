// The renderer: cell geometry per font size, the colour rule, the drawing
// primitives on tiny canvases, and what a drawn cell looks like.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "draw/canvas.h"
#include "draw/embedded_font.h"
#include "classic/grid.h"
#include "base/memory.h"
#include "draw/render.h"
#include "render_util.h"

namespace cellshot {
namespace {

using test::classic_context;
using test::embedded_font;
using test::layout_of;

// Reading these from the theme makes the tables check the rule that picks a colour, not the
// theme's own values. Rows that spell out numbers, such as the dimmed defaults, still depend on
// them.
const Rgb DEFAULT_FG = THEME_CLASSIC.fg;
const Rgb DEFAULT_BG = THEME_CLASSIC.bg;

// The by-value bold rule looks for an exact match with a normal palette colour, so these have to
// equal palette entries to the last digit. RED turns into {241, 76, 76} under bold, while {205,
// 49, 48}, one step off in blue, stays as it is.
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb RED{205, 49, 49};
constexpr Rgb GREEN{13, 188, 121};
constexpr Rgb WHITE{229, 229, 229};

// Checks compare this text rather than the struct, so a failure prints something like
// "(205,49,49)" for both sides.
std::string str(Rgb c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A canvas of its own, every pixel set to one RGBA value.
struct TestCanvas {
    // Owns the memory that canvas merely points at. A copied TestCanvas would go on drawing into
    // the original's vector, so each test builds its own in place.
    std::vector<uint8_t> pixels;
    Canvas canvas;

    TestCanvas(int32_t w, int32_t h, Rgb fill, uint8_t alpha = 255)
        : pixels(size_t(w) * size_t(h) * 4), canvas{nullptr, w, h}
    {
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = fill.r;
            pixels[i + 1] = fill.g;
            pixels[i + 2] = fill.b;
            pixels[i + 3] = alpha;
        }
        // Set once the vector has its final size; resizing it later could move the buffer and
        // leave the canvas with a dangling pointer.
        canvas.pixels = pixels.data();
    }
    // Four bytes per pixel, row after row: on a canvas 40 wide, (10, 2) starts at byte (2 * 40 +
    // 10) * 4 = 360. Nothing checks the range, so callers must stay inside the canvas.
    const uint8_t *at(int32_t x, int32_t y) const { return &pixels[(size_t(y) * canvas.width + x) * 4]; }
    Rgb rgb(int32_t x, int32_t y) const { return Rgb{at(x, y)[0], at(x, y)[1], at(x, y)[2]}; }
};

// Loads the embedded font before each test that draws or measures with it. A fatal failure in
// SetUp makes gtest skip the test body, so a font that can't be loaded is reported once, with its
// error text, and not as a string of wrong sizes.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorText error;
        ASSERT_NE(font_embedded(&error), nullptr) << error.text;
    }
};

// Sizes outside 8 to 96 are pulled into range: 1 and 7 give the cell of 8, 97 and 200 the cell of
// 96. Zero and negative sizes mean the default instead, so -5 gives the 8 x 19 cell of size 14 and
// not the smallest one. The two int32_t limits hold the same rule at the ends of the type.
TEST_F(Renderer, FontSizeGivesCellAndBaseline)
{
    constexpr int32_t ANY = -1;  // baseline not pinned for this size
    struct Case {
        int32_t font_size;
        int32_t cell_w, line_h, baseline;
    } cases[] = {
        {0, 8, 19, 14},    {-5, 8, 19, 14},   {14, 8, 19, 14},   {1, 6, 11, 8},
        {7, 6, 11, 8},     {8, 6, 11, 8},     {10, 6, 14, ANY},  {12, 7, 17, ANY},
        {16, 9, 22, ANY},  {20, 11, 27, 19},  {24, 13, 33, ANY}, {32, 17, 44, ANY},
        {43, 23, 59, 43},  {48, 25, 65, 47},  {96, 50, 130, 94}, {97, 50, 130, 94},
        {200, 50, 130, 94},
        {std::numeric_limits<int32_t>::min(), 8, 19, 14},
        {std::numeric_limits<int32_t>::max(), 50, 130, 94},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("font size " + std::to_string(c.font_size));
        const Layout layout = layout_of(80, 24, c.font_size, false);
        EXPECT_EQ(layout.cell_w, c.cell_w);
        EXPECT_EQ(layout.line_h, c.line_h);
        if (c.baseline != ANY) EXPECT_EQ(layout.baseline, c.baseline);
    }
}

// At the default size a cell is 8 x 19, with 32 pixels of padding across and 24 down, and the
// title bar adds 28 rows. So 80 x 24 gives 80 * 8 + 32 = 672 by 24 * 19 + 24 = 480, or 508 with
// the bar. No rows or no columns still leaves the padding, so the canvas is never empty.
TEST_F(Renderer, CanvasSizeFromGridAndTitleBar)
{
    struct Case {
        int32_t cols, rows, titlebar;
        int32_t width, height;
    } cases[] = {
        {80, 24, 0, 672, 480}, {80, 24, 1, 672, 508}, {80, 0, 0, 672, 24},
        {80, 0, 1, 672, 52},   {0, 24, 0, 32, 480},   {500, 500, 0, 4032, 9524},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + " bar " + std::to_string(c.titlebar));
        // Font size 0 asks for the default, which the expected numbers are based on.
        const Layout layout = layout_of(c.cols, c.rows, 0, c.titlebar != 0);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
    }
}

// The last value is the cell's width, one column. The third colour of the style stays at the
// default, and with that an underline comes out in the cell's final text colour, as the rendering
// cases below expect.
Cell make_cell(Color fg, Color bg, uint8_t attrs, uint32_t codepoint = 'x', uint8_t underline = 0)
{
    return Cell{codepoint, Style{fg, bg, COLOR_OF_DEFAULT, attrs, underline}, 1};
}

constexpr Color DEF = COLOR_OF_DEFAULT;
constexpr uint8_t BOLD = ATTR_BOLD, DIM = ATTR_DIM, REV = ATTR_REVERSE;
Color rgb(Rgb c) { return color_rgb(c); }

// Reverse swaps the resolved colours, dim then takes the text to three fifths rounded down, and
// bold looks at what is left. RED with bold and dim becomes {123, 29, 29}, which matches no
// palette colour, so bold does nothing. RED on BLACK with all three swaps to black text, dimming
// keeps it black, and bold lifts it to {102, 102, 102}. Another order would change these rows.
TEST(CellColors, SourceReverseDimBoldInThatOrder)
{
    struct Case {
        const char *name;
        Cell cell;
        Rgb fg, bg;
        // False just when the cell shows the theme's background unreversed. A reversed cell has to
        // be painted even without a background of its own, since the text colour now lies behind
        // it.
        bool paint_bg;
    } cases[] = {
        {"plain", make_cell(DEF, DEF, 0), DEFAULT_FG, DEFAULT_BG, false},
        {"own background", make_cell(DEF, rgb(RED), 0), DEFAULT_FG, RED, true},
        {"palette background", make_cell(DEF, color_palette(4), 0), DEFAULT_FG, {36, 114, 200}, true},
        {"reverse without background", make_cell(DEF, DEF, REV), DEFAULT_BG, DEFAULT_FG, true},
        {"reverse and dim without background", make_cell(DEF, DEF, DIM | REV), {9, 10, 13}, DEFAULT_FG, true},
        {"reverse with background", make_cell(rgb(GREEN), rgb(RED), REV), RED, GREEN, true},
        {"dim default", make_cell(DEF, DEF, DIM), {126, 129, 135}, DEFAULT_BG, false},
        {"dim leaves the background", make_cell(rgb(RED), rgb(WHITE), DIM), {123, 29, 29}, WHITE, true},
        {"bold default stays", make_cell(DEF, DEF, BOLD), DEFAULT_FG, DEFAULT_BG, false},
        {"bold black", make_cell(rgb(BLACK), DEF, BOLD), {102, 102, 102}, DEFAULT_BG, false},
        {"bold red", make_cell(rgb(RED), DEF, BOLD), {241, 76, 76}, DEFAULT_BG, false},
        {"bold palette green", make_cell(color_palette(2), DEF, BOLD), {35, 209, 139}, DEFAULT_BG, false},
        {"bold cube black", make_cell(color_palette(16), DEF, BOLD), {102, 102, 102}, DEFAULT_BG, false},
        {"bold white", make_cell(rgb(WHITE), DEF, BOLD), {255, 255, 255}, DEFAULT_BG, false},
        {"bold bright red stays", make_cell(rgb({241, 76, 76}), DEF, BOLD), {241, 76, 76}, DEFAULT_BG, false},
        {"bold near-red stays", make_cell(rgb({205, 49, 48}), DEF, BOLD), {205, 49, 48}, DEFAULT_BG, false},
        {"bold leaves the background", make_cell(DEF, rgb(RED), BOLD), DEFAULT_FG, RED, true},
        {"dim then bold: black", make_cell(rgb(BLACK), DEF, BOLD | DIM), {102, 102, 102}, DEFAULT_BG, false},
        {"dim then bold: red", make_cell(rgb(RED), DEF, BOLD | DIM), {123, 29, 29}, DEFAULT_BG, false},
        {"reverse then bold", make_cell(rgb(RED), rgb(BLACK), BOLD | REV), {102, 102, 102}, RED, true},
        {"reverse, dim, bold", make_cell(rgb(RED), rgb(BLACK), BOLD | DIM | REV), {102, 102, 102}, RED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CellColors got = style_colors(c.cell.style, THEME_CLASSIC, BOLD_BRIGHT_BY_VALUE);
        EXPECT_EQ(str(got.fg), str(c.fg));
        EXPECT_EQ(str(got.bg), str(c.bg));
        EXPECT_EQ(got.paint_bg, c.paint_bg);
    }
}

// Here it matters how the colour was given, not what it looks like: RGB equal to palette red and
// cube entry 16, which is plain black, both stay, though the by-value rule brightens them. Bold
// also comes before dim. Palette blue {36, 114, 200} dimmed alone would be {21, 68, 120};
// brightened first, it ends as {35, 85, 140}.
TEST(CellColors, BoldBrightensByIndexOnlyPaletteColoursZeroToSeven)
{
    struct Case {
        const char *name;
        Cell cell;
        Rgb fg;
    } cases[] = {
        {"palette red", make_cell(color_palette(1), DEF, BOLD), {241, 76, 76}},
        {"palette bright red stays", make_cell(color_palette(9), DEF, BOLD), {241, 76, 76}},
        {"RGB equal to red stays", make_cell(rgb(RED), DEF, BOLD), RED},
        {"cube black stays", make_cell(color_palette(16), DEF, BOLD), BLACK},
        {"default stays", make_cell(DEF, DEF, BOLD), DEFAULT_FG},
        {"reversed palette background", make_cell(DEF, color_palette(2), BOLD | REV), {35, 209, 139}},
        {"reversed without background", make_cell(color_palette(1), DEF, BOLD | REV), DEFAULT_BG},
        // xterm: bold and dim on blue is the bright blue dimmed, not full bright blue.
        {"bold and dim: bright, then dimmed", make_cell(color_palette(4), DEF, BOLD | DIM), {35, 85, 140}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(str(style_colors(c.cell.style, THEME_CLASSIC, BOLD_BRIGHT_BY_INDEX).fg), str(c.fg));
    }
}

// Colours are stored without being multiplied by alpha, so the result is divided by the new alpha.
// For blue at 0.25 over {200, 0, 0, 128}: the old pixel counts 128/255 * 0.75 = 0.376, the new
// alpha is 0.626, or 160, red is 200 * 0.376 / 0.626 = 120 and blue 255 * 0.25 / 0.626 = 102. Over
// alpha 0 the hidden old colour has no weight, so the new colour comes through unmixed.
TEST(BlendPixel, StraightSourceOver)
{
    // NaN compares false with everything, so a plain "alpha <= 0" test would let it through. The
    // table expects it to leave the pixel alone, like zero.
    const float NaN = std::nanf("");
    struct Case {
        const char *name;
        uint8_t dst[4];
        Rgb src;
        float alpha;
        uint8_t expected[4];
    } cases[] = {
        {"half over opaque", {22, 24, 32, 255}, {255, 95, 86}, 0.5f, {139, 60, 59, 255}},
        {"zero leaves", {22, 24, 32, 255}, {255, 95, 86}, 0.0f, {22, 24, 32, 255}},
        {"negative leaves", {22, 24, 32, 255}, {255, 95, 86}, -1.0f, {22, 24, 32, 255}},
        {"NaN leaves", {22, 24, 32, 255}, {255, 95, 86}, NaN, {22, 24, 32, 255}},
        {"one writes opaque", {22, 24, 32, 7}, {255, 95, 86}, 1.0f, {255, 95, 86, 255}},
        {"above one writes opaque", {22, 24, 32, 7}, {255, 95, 86}, 1.5f, {255, 95, 86, 255}},
        {"over transparent keeps the colour", {100, 100, 100, 0}, {255, 95, 86}, 0.5f, {255, 95, 86, 128}},
        {"over half transparent", {200, 0, 0, 128}, {0, 0, 255}, 0.25f, {120, 0, 102, 160}},
        {"too little to show", {100, 100, 100, 0}, {255, 95, 86}, 1e-6f, {100, 100, 100, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // blend_pixel works in place, so each case blends a copy and the table stays as written.
        uint8_t pixel[4] = {c.dst[0], c.dst[1], c.dst[2], c.dst[3]};
        blend_pixel(pixel, c.src.r, c.src.g, c.src.b, c.alpha);
        for (int i = 0; i < 4; i++) EXPECT_EQ(int{pixel[i]}, int{c.expected[i]}) << "byte " << i;
    }
}

// Glyph coverage blitted in runs of pixels at once gives, pixel for pixel,
// what blend_coverage (and a plain store at full coverage) gives one at a
// time: every coverage over every channel value, in several colours, with
// translucent pixels among the opaque ones and runs of every length.
TEST(DrawCoverage, EveryPixelAsBlendedOneAtATime)
{
    const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {200, 17, 99}};
    // 256 on both sides lets x run through every channel value and y through every coverage.
    constexpr int32_t W = 256, H = 256;
    for (const Rgb &c : colours) {
        std::vector<uint8_t> pixels(size_t(W) * H * 4), coverage(size_t(W) * H);
        for (int32_t y = 0; y < H; y++)
            for (int32_t x = 0; x < W; x++) {
                uint8_t *p = &pixels[(size_t(y) * W + x) * 4];
                p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x * 7 + y);
                // The remainder by 255 keeps these alphas at 0 to 254, so a pixel picked here is
                // never opaque by accident. They lie on diagonals, which puts them at changing
                // places within the runs.
                p[3] = (x + y) % 37 == 0 ? uint8_t(x % 255) : 255;  // now and then translucent
                // Down any column y takes 256 steps and the byte wraps, so each x meets each
                // coverage once; at x = 130 the offset is 2, and row 255 gets 257, which wraps to
                // 1. The offset also makes coverage change along a row every 64 pixels.
                coverage[size_t(y) * W + x] = uint8_t(y + x / 64);   // every coverage over every value
            }
        // Copied before anything is drawn, so both ways of blending start from the same pixels.
        std::vector<uint8_t> expected = pixels;
        for (size_t i = 0; i < coverage.size(); i++) {
            uint8_t *p = &expected[i * 4];
            // Full coverage overwrites alpha as well, which makes a translucent pixel opaque.
            // Coverage 0 falls through both branches and must leave even a translucent pixel byte
            // for byte.
            if (coverage[i] == 255) p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
            else if (coverage[i] != 0) blend_coverage(p, c.r, c.g, c.b, coverage[i]);
        }
        Canvas canvas{pixels.data(), W, H};
        // Glyphs of odd widths at odd places: runs of 1 to 7 pixels and the rest.
        for (int32_t x = 0; x < W;) {
            // The widths go 1, 2, 4 and start over every seven columns. Once x is past 128 they
            // become 44, 46 and finally 37, where std::min cuts the last glyph to what is left of
            // the 256 columns.
            const int32_t w = std::min<int32_t>(W - x, 1 + x % 7 + (x > 128 ? 40 : 0));
            std::vector<uint8_t> glyph(size_t(w) * H);
            for (int32_t y = 0; y < H; y++)
                for (int32_t i = 0; i < w; i++) glyph[size_t(y) * w + i] = coverage[size_t(y) * W + x + i];
            draw_coverage(&canvas, glyph.data(), w, H, x, 0, c);
            // The strips lie edge to edge without overlapping, so each pixel is blended exactly
            // once; a second blend would no longer match the expected pixels.
            x += w;
        }
        ASSERT_EQ(pixels, expected) << "colour " << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

// The rectangle covers x up to but not including x + w. At x = -2 with width 3 it reaches columns
// -2 to 0, so only column 0 is painted; from -BIG with width BIG it ends at 0 and paints nothing.
// For the huge size at 2, x + w doesn't fit in an int32_t, so clipping can't rely on that sum in
// 32 bits.
TEST(FillRect, ClipsToTheCanvas)
{
    constexpr int32_t BIG = std::numeric_limits<int32_t>::max();
    struct Case {
        const char *name;
        int32_t x, y, w, h;
        const char *expected;  // rows of the 4 x 3 canvas, '#' painted
    } cases[] = {
        {"inside", 1, 1, 2, 1, "....|.##.|...."},
        {"whole", 0, 0, 4, 3, "####|####|####"},
        {"over the top left", -2, -1, 3, 2, "#...|....|...."},
        {"over the bottom right", 3, 2, 5, 5, "....|....|...#"},
        {"larger on every side", -10, -10, 30, 30, "####|####|####"},
        {"right of the canvas", 4, 0, 2, 3, "....|....|...."},
        {"above the canvas", 0, -3, 4, 3, "....|....|...."},
        {"zero width", 1, 1, 0, 2, "....|....|...."},
        {"negative height", 1, 2, 2, -1, "....|....|...."},
        {"huge size from the middle", 2, 1, BIG, BIG, "....|..##|..##"},
        {"far off negative", -BIG, -BIG, BIG, BIG, "....|....|...."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at alpha 0 sets untouched pixels apart in all four bytes. A pixel with the
        // colour but not the alpha, or the reverse, shows up as '?' and fails the comparison.
        TestCanvas t(4, 3, BLACK, 0);
        fill_rect(&t.canvas, c.x, c.y, c.w, c.h, Rgb{9, 8, 7});
        std::string got;
        for (int32_t y = 0; y < 3; y++) {
            if (y > 0) got += '|';
            for (int32_t x = 0; x < 4; x++) {
                const uint8_t *p = t.at(x, y);
                bool painted = p[0] == 9 && p[1] == 8 && p[2] == 7 && p[3] == 255;
                bool untouched = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
                got += painted ? '#' : untouched ? '.' : '?';
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Ink of one glyph drawn white on black: the columns it reaches and the
// brightness of every pixel.
struct Ink {
    // -1 means no ink was found, which can't be mistaken for a column.
    int32_t left = -1, right = -1;
    std::vector<uint8_t> level;
};

// The pen at (10, 30) on a 40 x 40 canvas leaves room on every side of a 14 px glyph, so clipping
// doesn't affect the measured columns. With white on black one channel is enough to read the
// brightness, and levels are stored row by row, so the same index is the same pixel in two
// drawings.
Ink draw_white(uint32_t codepoint, int bold)
{
    TestCanvas t(40, 40, BLACK);
    const Font &font = embedded_font();
    draw_glyph(&t.canvas, font, 10, 30, codepoint, font_scale_for_pixel_height(font, 14.0f), {255, 255, 255}, bold);
    Ink ink;
    for (int32_t y = 0; y < 40; y++)
        for (int32_t x = 0; x < 40; x++) {
            uint8_t v = t.at(x, y)[0];
            ink.level.push_back(v);
            if (v == 0) continue;
            if (ink.left < 0 || x < ink.left) ink.left = x;
            ink.right = std::max(ink.right, x);
        }
    return ink;
}

TEST_F(Renderer, BoldGlyphIsOnePixelWiderAndDenser)
{
    for (uint32_t cp : {uint32_t{'l'}, uint32_t{'M'}, uint32_t{0xE9}}) {
        SCOPED_TRACE("code point " + std::to_string(cp));
        Ink plain = draw_white(cp, 0), bold = draw_white(cp, 1);
        // Without ink both edges would be -1, and the comparisons after this would say nothing
        // about the glyph.
        ASSERT_GE(plain.left, 0);
        EXPECT_EQ(bold.left, plain.left);
        EXPECT_EQ(bold.right, plain.right + 1);
        bool denser = false;
        for (size_t i = 0; i < plain.level.size(); i++) {
            EXPECT_GE(bold.level[i], plain.level[i]) << "pixel " << i;
            // Counts only pixels that already had ink in the plain glyph, so the extra column on
            // the right can't satisfy the check by itself.
            denser |= bold.level[i] > plain.level[i] && plain.level[i] > 0;
        }
        EXPECT_TRUE(denser);
    }
}

TEST_F(Renderer, GlyphIsClippedAtTheCanvasEdges)
{
    // Pen positions that put the glyph partly or wholly outside a 6 x 6 canvas.
    const int32_t positions[][2] = {{-3, 4}, {3, 4}, {0, 2}, {-100, 3}, {100, 3}, {2, 100}, {2, -100}};
    for (const auto &pos : positions) {
        SCOPED_TRACE(std::to_string(pos[0]) + "," + std::to_string(pos[1]));
        TestCanvas t(6, 6, BLACK);
        const Font &font = embedded_font();
        draw_glyph(&t.canvas, font, pos[0], pos[1], 'W', font_scale_for_pixel_height(font, 14.0f), {255, 255, 255},
                   true);
        // Starting at byte 3 in steps of 4 reads just the alpha bytes: white ink blended over
        // opaque black has to leave them at 255, wherever the glyph was cut.
        for (size_t i = 3; i < t.pixels.size(); i += 4) EXPECT_EQ(t.pixels[i], 255);
    }
}

// A 1 x 1 grid drawn without a title bar; the cell's top-left corner is at
// (PAD_X, PAD_Y).
struct OneCell {
    Picture picture;
    Rgb rgb(int32_t x, int32_t y) const
    {
        const uint8_t *p = picture.pixels.get() + (size_t(y) * picture.width + x) * 4;
        return Rgb{p[0], p[1], p[2]};
    }
};

OneCell draw_one_cell(const Cell &cell, int32_t font_size)
{
    RenderContext ctx = classic_context(font_size);
    const Cell *row = &cell;
    OneCell out;
    // The layout has to come first, since it puts the cell geometry into the context that
    // render_cells draws from. If it fails, the picture keeps its null pixels, which the caller
    // checks before reading any. &row stands for an array of one row pointer.
    if (layout_canvas(&ctx, 1, 1)) render_cells(ctx, CellRows{1, 1, &row, {}, -1, 0}, &out.picture);
    return out;
}

// The underline sits two rows below the baseline: 14 + 2 = 16 at the default size, 94 + 2 = 96 at
// size 96 and 8 + 2 = 10 at size 8. Code points 0, 7 and 31 draw no glyph but keep their
// background and underline, just like a space.
TEST_F(Renderer, CellBackgroundGlyphAndUnderline)
{
    constexpr Rgb BLUE{36, 114, 200};
    struct Case {
        const char *name;
        Cell cell;
        int32_t font_size;
        bool glyph;       // ink other than background and underline
        int32_t line_y;   // underline row below the cell top; -1: none
        Rgb fg, bg;       // underline colour and cell background
    } cases[] = {
        {"space keeps background and underline", make_cell(rgb(RED), rgb(BLUE), 0, ' ', 1), 14, false, 16, RED, BLUE},
        {"code point 0", make_cell(rgb(RED), rgb(BLUE), 0, 0, 1), 14, false, 16, RED, BLUE},
        {"BEL", make_cell(rgb(RED), rgb(BLUE), 0, 7, 1), 14, false, 16, RED, BLUE},
        {"unit separator", make_cell(rgb(RED), rgb(BLUE), 0, 31, 1), 14, false, 16, RED, BLUE},
        {"space without underline", make_cell(rgb(RED), rgb(BLUE), 0, ' ', 0), 14, false, -1, RED, BLUE},
        {"'!' draws a glyph", make_cell(rgb(RED), rgb(BLUE), 0, '!', 1), 14, true, 16, RED, BLUE},
        {"underline in the final colour", make_cell(rgb(RED), rgb(BLACK), BOLD | DIM | REV, ' ', 1), 14, false, 16,
         {102, 102, 102}, RED},
        {"reversed default", make_cell(DEF, DEF, REV, ' ', 1), 14, false, 16, DEFAULT_BG, DEFAULT_FG},
        {"largest font", make_cell(rgb(RED), rgb(BLUE), 0, ' ', 1), 96, false, 96, RED, BLUE},
        {"smallest font", make_cell(rgb(RED), rgb(BLUE), 0, ' ', 1), 8, false, 10, RED, BLUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OneCell out = draw_one_cell(c.cell, c.font_size);
        ASSERT_NE(out.picture.pixels, nullptr);
        const Layout layout = layout_of(1, 1, c.font_size, false);
        ASSERT_EQ(out.picture.width, layout.cell_w + 2 * PAD_X);
        ASSERT_EQ(out.picture.height, layout.line_h + 2 * PAD_Y);
        bool other_ink = false;
        for (int32_t y = 0; y < out.picture.height; y++) {
            for (int32_t x = 0; x < out.picture.width; x++) {
                const bool in_cell = x >= PAD_X && x < PAD_X + layout.cell_w && y >= PAD_Y &&
                                     y < PAD_Y + layout.line_h;
                // The padding keeps the theme's background whatever the cell's colours are, and
                // the underline must fill the full cell width, edge to edge.
                const Rgb want = !in_cell ? DEFAULT_BG : y == PAD_Y + c.line_y ? c.fg : c.bg;
                if (out.rgb(x, y) == want) continue;
                // Glyph pixels are anti-aliased and have no exact expected colour, so any
                // difference inside the cell counts as ink. Outside the cell a difference is a
                // failure even for a glyph.
                if (in_cell && c.glyph) {
                    other_ink = true;
                    continue;
                }
                ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << str(out.rgb(x, y)) << ", not "
                              << str(want);
                // Stops at the first wrong pixel, as one misplaced row would otherwise report a
                // failure for each of its pixels. This ends the whole test, so later cases don't
                // run.
                return;
            }
        }
        EXPECT_EQ(other_ink, c.glyph);
    }
}

}  // namespace
}  // namespace cellshot

namespace cellshot {
namespace {

// Rows of a cell drawn white on black with the given style: the set of
// canvas rows with ink in the cell's columns, and the pixels themselves.
struct StyledCell {
    Picture picture;
    Layout layout;
    bool ink_at(int32_t x, int32_t y) const
    {
        const uint8_t *p = picture.pixels.get() + (size_t(y) * picture.width + x) * 4;
        // Ink is whatever differs from the theme's background, which works because draw_styled
        // leaves the cell's background at the default.
        return p[0] != THEME_CLASSIC.bg.r || p[1] != THEME_CLASSIC.bg.g || p[2] != THEME_CLASSIC.bg.b;
    }
    bool row_has_ink(int32_t y, int32_t x0, int32_t x1) const
    {
        for (int32_t x = x0; x < x1; x++)
            if (ink_at(x, y)) return true;
        return false;
    }
};

StyledCell draw_styled(uint32_t cp, uint8_t attrs, uint8_t underline = UNDERLINE_NONE, uint8_t width = 1)
{
    Cell cells[2] = {Cell{cp, Style{DEF, DEF, DEF, attrs, underline}, width}, BLANK_CELL};
    // A wide character takes two cells: the first has width 2, the second has code point 0, width
    // 0 and the same style.
    if (width == 2) cells[1] = Cell{0, cells[0].style, 0};
    const Cell *row = cells;
    StyledCell out;
    RenderContext ctx = classic_context(14);
    // Replaces the bold rule that came with the classic context, so these cells are drawn with
    // bold going by palette index.
    ctx.bold_bright = BOLD_BRIGHT_BY_INDEX;
    EXPECT_TRUE(layout_canvas(&ctx, 2, 1));
    out.layout = ctx.layout;
    EXPECT_TRUE(render_cells(ctx, CellRows{2, 1, &row, {}, -1, 0}, &out.picture));
    return out;
}

TEST(TerminalStyles, LinesConcealItalicAndWideCells)
{
    const StyledCell plain = draw_styled('x', 0);
    const int32_t top = PAD_Y, cell = plain.layout.cell_w, x0 = PAD_X, x1 = PAD_X + cell;
    // The same row as in the cell test above: at size 14, row 14 + 2 = 16 below the cell's top.
    const int32_t under = top + plain.layout.baseline + 2;

    // The line styles are drawn on a space, so any ink found must come from the line itself.
    const StyledCell strike = draw_styled(' ', ATTR_STRIKE);
    EXPECT_TRUE(strike.row_has_ink(top + strike.layout.strike_y, x0, x1));
    EXPECT_FALSE(strike.row_has_ink(under, x0, x1));

    const StyledCell over = draw_styled(' ', ATTR_OVERLINE);
    EXPECT_TRUE(over.row_has_ink(top, x0, x1));

    const StyledCell dbl = draw_styled(' ', 0, UNDERLINE_DOUBLE);
    EXPECT_TRUE(dbl.row_has_ink(under, x0, x1) && dbl.row_has_ink(under - 2, x0, x1));
    // The empty row between is what tells a double underline from a thick one: rows 14 and 16 have
    // ink, row 15 has none.
    EXPECT_FALSE(dbl.row_has_ink(under - 1, x0, x1));

    const StyledCell dotted = draw_styled(' ', 0, UNDERLINE_DOTTED);
    int32_t dots = 0;
    for (int32_t x = x0; x < x1; x++) dots += dotted.ink_at(x, under);
    // Every other pixel is lit, so a cell 8 wide has 4 dots.
    EXPECT_EQ(dots, cell / 2);

    const StyledCell curly = draw_styled(' ', 0, UNDERLINE_CURLY);
    EXPECT_TRUE(curly.row_has_ink(under, x0, x1) && curly.row_has_ink(under - 1, x0, x1));

    const StyledCell hidden = draw_styled('x', ATTR_CONCEAL, UNDERLINE_SINGLE);
    // Concealing hides the underline along with the glyph, so the whole picture, padding included,
    // must be bare background.
    for (int32_t y = 0; y < hidden.picture.height; y++) EXPECT_FALSE(hidden.row_has_ink(y, 0, hidden.picture.width));

    const StyledCell italic = draw_styled('l', ATTR_ITALIC);
    const StyledCell upright = draw_styled('l', 0);
    bool differ = false;
    for (int32_t y = top; y < top + plain.layout.baseline; y++)
        for (int32_t x = x0; x < x1 + 2; x++) differ |= italic.ink_at(x, y) != upright.ink_at(x, y);
    EXPECT_TRUE(differ);

    // A wide cell with a background paints both of its cells.
    Cell cells[2] = {Cell{'W', Style{DEF, color_palette(1), DEF, 0, 0}, 2}, Cell{0, Style{DEF, color_palette(1), DEF, 0, 0}, 0}};
    const Cell *row = cells;
    RenderContext ctx = classic_context(14);
    ASSERT_TRUE(layout_canvas(&ctx, 2, 1));
    Picture wide;
    ASSERT_TRUE(render_cells(ctx, CellRows{2, 1, &row, {}, -1, 0}, &wide));
    // The last pixel in the top row of the second cell: with cells 8 wide, x = 16 + 2 * 8 - 1 =
    // 31. If only the first cell were painted, it would still show the theme's background.
    const uint8_t *right_edge = wide.pixels.get() + (size_t(top) * wide.width + PAD_X + 2 * cell - 1) * 4;
    EXPECT_EQ(right_edge[0], THEME_CLASSIC.palette[1].r);
}

}  // namespace
}  // namespace cellshot
