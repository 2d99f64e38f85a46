// The looks of the terminal emulation's pictures, through cellshot_term.h:
// scale, padding, margin and background, rounded corners, the shadow and
// the cursor, on tiny canvases whose pixels are decoded and measured; the
// classic emulation ignores them all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"
#include "png_decode.h"
#include "term_picture.h"

namespace {


struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

std::ostream &operator<<(std::ostream &os, const Rgba &c)
{
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

constexpr Rgba BG{15, 17, 23, 255};      // the classic theme's background
constexpr Rgba FG{210, 215, 225, 255};   // and its text
constexpr Rgba RED_BG{205, 49, 49, 255};  // SGR 41
constexpr Rgba CLEAR{0, 0, 0, 0};


DecodedPng picture(const Settings &settings, const std::string &text)
{
    const std::vector<uint8_t> bytes = term_picture(settings, text);
    DecodedPng png;
    std::string error;
    EXPECT_TRUE(decode_png(bytes.data(), bytes.size(), &png, &error)) << error;
    return png;
}

Rgba at(const DecodedPng &png, int x, int y)
{
    const uint8_t *p = png.pixel(x, y);
    return Rgba{p[0], p[1], p[2], p[3]};
}

// Every setting with the small grid these tests draw on.
Settings grid(Settings more, const char *cols = "6", const char *rows = "2")
{
    Settings s = {{"cols", cols}, {"rows", rows}, {"view", "screen"}};
    for (auto &kv : more) s.push_back(std::move(kv));
    return s;
}

// 1x cell size of the default 14 px font, read off a plain picture.
struct Cell1x {
    int w, h;
};

Cell1x cell_1x()
{
    const DecodedPng plain = picture(grid({{"titlebar", "0"}}), "");
    return Cell1x{(plain.width - 32) / 6, (plain.height - 24) / 2};
}

int rounded(double v) { return int(std::floor(v + 0.5)); }

TEST(Looks, ScaleMultipliesEveryLength)
{
    const DecodedPng one = picture(grid({}), "");
    const Cell1x cell = cell_1x();
    for (const char *scale : {"2", "3", "4", "2.0"}) {
        SCOPED_TRACE(scale);
        const int k = int(std::atof(scale));
        const DecodedPng big = picture(grid({{"scale", scale}}), "");
        EXPECT_EQ(big.width, k * one.width);
        EXPECT_EQ(big.height, k * one.height);
    }
    // At a fraction each length is its own rounded product.
    for (const double s : {1.5, 1.25, 3.3}) {
        const std::string text = std::to_string(s).substr(0, 4);
        SCOPED_TRACE(text);
        const DecodedPng p = picture(grid({{"scale", text}}), "");
        EXPECT_EQ(p.width, 6 * rounded(cell.w * s) + 2 * rounded(16 * s));
        EXPECT_EQ(p.height, rounded(28 * s) + 2 * rounded(cell.h * s) + 2 * rounded(12 * s));
    }
}

TEST(Looks, TwiceTheScaleIsTheSamePictureAtTwiceTheResolution)
{
    // Backgrounds only, and no title bar: every pixel of the 2x picture is
    // the 1x pixel under it.
    const std::string text = "\x1b[41m  \x1b[44m \x1b[0m \x1b[42m  \r\n \x1b[45m    \x1b[0m";
    const DecodedPng one = picture(grid({{"titlebar", "0"}}), text);
    const DecodedPng two = picture(grid({{"titlebar", "0"}, {"scale", "2"}}), text);
    ASSERT_EQ(two.width, 2 * one.width);
    ASSERT_EQ(two.height, 2 * one.height);
    int differing = 0;
    for (int y = 0; y < two.height; y++)
        for (int x = 0; x < two.width; x++) differing += !(at(two, x, y) == at(one, x / 2, y / 2));
    EXPECT_EQ(differing, 0);
}

TEST(Looks, PaddingMovesTheCellsAndSizesTheCanvas)
{
    const Cell1x cell = cell_1x();
    struct Case {
        const char *padding;
        int x, y;  // at 1x
    } cases[] = {{"16,12", 16, 12}, {"0", 0, 0}, {"5,7", 5, 7}, {"30", 30, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.padding);
        for (const char *scale : {"1", "2"}) {
            SCOPED_TRACE(scale);
            const int k = scale[0] - '0';
            const DecodedPng p = picture(grid({{"titlebar", "0"}, {"padding", c.padding}, {"scale", scale}}),
                                         "\x1b[41m \x1b[0m");
            EXPECT_EQ(p.width, k * (6 * cell.w + 2 * c.x));
            EXPECT_EQ(p.height, k * (2 * cell.h + 2 * c.y));
            // The red cell starts exactly at the padding.
            EXPECT_EQ(at(p, k * c.x, k * c.y), RED_BG);
            if (c.x > 0) {
                EXPECT_EQ(at(p, k * c.x - 1, k * c.y), BG);
            }
            if (c.y > 0) {
                EXPECT_EQ(at(p, k * c.x, k * c.y - 1), BG);
            }
        }
    }
}

TEST(Looks, MarginShowsTheBackgroundAroundTheWindow)
{
    const DecodedPng plain = picture(grid({}), "");
    const DecodedPng coloured = picture(grid({{"margin", "10"}, {"background", "#102030"}}), "");
    ASSERT_EQ(coloured.width, plain.width + 20);
    ASSERT_EQ(coloured.height, plain.height + 20);
    const Rgba outside{0x10, 0x20, 0x30, 255};
    for (const auto &xy : {std::pair<int, int>{0, 0}, {9, 9}, {coloured.width - 1, coloured.height - 1},
                           {5, coloured.height / 2}, {coloured.width / 2, coloured.height - 10}})
        EXPECT_EQ(at(coloured, xy.first, xy.second), outside) << xy.first << "," << xy.second;
    // The window is as it was, moved in by the margin.
    for (int y = 0; y < plain.height; y++)
        for (int x = 0; x < plain.width; x++)
            ASSERT_EQ(at(coloured, x + 10, y + 10), at(plain, x, y)) << x << "," << y;
    const DecodedPng clear = picture(grid({{"margin", "10"}}), "");
    EXPECT_EQ(at(clear, 0, 0), CLEAR);
    EXPECT_EQ(at(clear, clear.width - 1, clear.height / 2), CLEAR);
}

TEST(Looks, RadiusRoundsTheCorners)
{
    const DecodedPng p = picture(grid({{"radius", "8"}}), "");
    const int w = p.width, h = p.height;
    for (const auto &xy : {std::pair<int, int>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {1, 1}})
        EXPECT_EQ(at(p, xy.first, xy.second).a, 0) << xy.first << "," << xy.second;
    EXPECT_EQ(at(p, 8, 0).a, 255);      // past the arc, on the top edge
    EXPECT_EQ(at(p, w / 2, h - 1), BG);  // the bottom edge between the corners
    // The arc is anti-aliased: some pixel on it is neither in nor out.
    bool partial = false;
    for (int i = 0; i < 8; i++) partial |= at(p, i, 2).a > 0 && at(p, i, 2).a < 255;
    EXPECT_TRUE(partial);
    // On a coloured background the corner shows the colour.
    const DecodedPng on = picture(grid({{"radius", "8"}, {"background", "#ff0000"}, {"margin", "4"}}), "");
    EXPECT_EQ(at(on, 4, 4), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(at(on, on.width - 5, on.height - 5), (Rgba{255, 0, 0, 255}));
}

TEST(Looks, ShadowDarkensBelowTheWindowAndNotAbove)
{
    const DecodedPng plain = picture(grid({}), "");
    const DecodedPng p = picture(grid({{"shadow", "1"}, {"background", "#ffffff"}}), "");
    // Without a margin, a shadow brings its own of 32.
    ASSERT_EQ(p.width, plain.width + 64);
    ASSERT_EQ(p.height, plain.height + 64);
    const int mid = p.width / 2, bottom = 32 + plain.height;  // the first row below the window
    const Rgba white{255, 255, 255, 255};
    EXPECT_LT(at(p, mid, bottom).r, 200);
    EXPECT_LT(at(p, mid, bottom + 8).r, 255);
    for (int y = 0; y < 32; y++) ASSERT_EQ(at(p, mid, y), white) << "row " << y << ", above the window";
    EXPECT_EQ(at(p, 0, 0), white);
    // On a transparent background the shadow is black with alpha.
    const DecodedPng clear = picture(grid({{"shadow", "1"}, {"margin", "20"}}), "");
    const Rgba below = at(clear, clear.width / 2, 20 + plain.height + 2);
    EXPECT_GT(below.a, 0);
    EXPECT_EQ(below.r, 0);
    EXPECT_EQ(at(clear, clear.width / 2, 19).a, 0);
}

// Pixels of cell (col, row) in a picture without a title bar, at 1x.
struct CellPixels {
    const DecodedPng &png;
    Cell1x cell;
    int col, row;
    Rgba px(int dx, int dy) const { return at(png, 16 + col * cell.w + dx, 12 + row * cell.h + dy); }
    // Pixels nearer the background than the text.
    int dark() const
    {
        int n = 0;
        for (int y = 0; y < cell.h; y++)
            for (int x = 0; x < cell.w; x++) n += px(x, y).r < (BG.r + FG.r) / 2;
        return n;
    }
    int count(const Rgba &c) const
    {
        int n = 0;
        for (int y = 0; y < cell.h; y++)
            for (int x = 0; x < cell.w; x++) n += px(x, y) == c;
        return n;
    }
};

TEST(Looks, EachCursorShapeIsDrawnAtTheCursor)
{
    const Cell1x cell = cell_1x();
    const int all = cell.w * cell.h;
    auto draw = [](const char *shape, const std::string &text) {
        return picture(grid({{"titlebar", "0"}, {"cursor", shape}}), text);
    };
    {
        const DecodedPng p = draw("none", "ab");
        EXPECT_EQ((CellPixels{p, cell, 2, 0}.count(BG)), all);
    }
    {
        const DecodedPng p = draw("block", "ab");  // on the blank after "ab"
        EXPECT_EQ((CellPixels{p, cell, 2, 0}.count(FG)), all);
        EXPECT_EQ((CellPixels{p, cell, 3, 0}.count(BG)), all);
    }
    {
        const DecodedPng p = draw("block", "ab\x1b[D");  // on the 'b': its glyph in the background's colour
        const CellPixels b{p, cell, 1, 0};
        EXPECT_GT(b.count(FG), all / 2);
        EXPECT_GT(b.dark(), 4);
    }
    {
        const DecodedPng p = draw("bar", "ab");
        const CellPixels c{p, cell, 2, 0};
        for (int y = 0; y < cell.h; y++) {
            EXPECT_EQ(c.px(0, y), FG);
            EXPECT_EQ(c.px(1, y), FG);
            EXPECT_EQ(c.px(2, y), BG);
        }
    }
    {
        const DecodedPng p = draw("underline", "ab");
        const CellPixels c{p, cell, 2, 0};
        for (int x = 0; x < cell.w; x++) {
            EXPECT_EQ(c.px(x, cell.h - 1), FG);
            EXPECT_EQ(c.px(x, cell.h - 2), FG);
            EXPECT_EQ(c.px(x, cell.h - 3), BG);
        }
    }
    {
        const DecodedPng p = draw("block", "ab\x1b[?25l");  // hidden
        EXPECT_EQ((CellPixels{p, cell, 2, 0}.count(BG)), all);
    }
    {
        const DecodedPng p = draw("block", "ab\x1b]12;#ff0000\x07");  // the program's cursor colour
        EXPECT_EQ((CellPixels{p, cell, 2, 0}.count(Rgba{255, 0, 0, 255})), all);
    }
}

TEST(Looks, TheCursorCellOfAWideCharacterIsBothHalves)
{
    const Cell1x cell = cell_1x();
    const DecodedPng p = picture(grid({{"titlebar", "0"}, {"cursor", "underline"}}), "a\xe6\x97\xa5\x1b[D");
    for (int x = 0; x < 2 * cell.w; x++) EXPECT_EQ(at(p, 16 + cell.w + x, 12 + cell.h - 1), FG) << x;
}

TEST(Looks, ThePictureReachesDownToTheCursor)
{
    const Cell1x cell = cell_1x();
    const Settings all = {{"cols", "6"}, {"titlebar", "0"}};
    const DecodedPng without = picture(all, "top\r\n\r\n\r\n");
    Settings with = all;
    with.push_back({"cursor", "block"});
    const DecodedPng p = picture(with, "top\r\n\r\n\r\n");
    EXPECT_EQ(without.height, cell.h + 24);
    EXPECT_EQ(p.height, 4 * cell.h + 24);
    EXPECT_EQ((CellPixels{p, cell, 0, 3}.count(FG)), cell.w * cell.h);
}

TEST(Looks, TheClassicEmulationIgnoresThem)
{
    const char *text = "\x1b[1;32mOK\x1b[0m done\n";
    unsigned char *png = nullptr;
    int32_t len = 0;
    ASSERT_TRUE(cellshot_render_mem(text, 0, 0, 0, nullptr, 1, &png, &len));
    const std::vector<uint8_t> classic(png, png + len);
    cellshot_free_mem(png);
    const Settings looks = {{"emulation", "classic"}, {"scale", "2"},   {"padding", "3"},
                            {"margin", "9"},          {"radius", "6"},  {"shadow", "1"},
                            {"background", "#ffffff"}, {"cursor", "block"}};
    EXPECT_TRUE(term_picture(looks, text) == classic);
}

}  // namespace
