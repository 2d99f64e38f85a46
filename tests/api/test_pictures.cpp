// Where the interpreter meets the renderer: pictures of texts whose escape
// sequences decide how cells are painted, decoded from the library's PNGs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cellshot.h"
#include "png_decode.h"

namespace {

#define ESC "\x1b"
#define FULL_BLOCK "\xE2\x96\x88"  // U+2588, solid in the middle of its cell

struct Rgb3 {
    int r, g, b;
    bool operator==(const Rgb3 &o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream &operator<<(std::ostream &os, const Rgb3 &c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb3 BG{15, 17, 23};
constexpr Rgb3 DEFAULT_FG{210, 215, 225};
constexpr Rgb3 BLUE{36, 114, 200};
constexpr Rgb3 GREEN{13, 188, 121};
constexpr Rgb3 BRIGHT_GREEN{35, 209, 139};

// 14 px cells are 8 x 19 with the baseline 14 px below the cell's top; the
// text area starts 16 px from the left and 12 px (plus the title bar) from the top.
constexpr int CELL_W = 8, LINE_H = 19, BASELINE = 14, PAD_X = 16, PAD_Y = 12, BAR_H = 28;

struct Picture {
    DecodedPng png;
    std::vector<uint8_t> bytes;
    int bar_h = 0;

    Rgb3 at(int x, int y) const
    {
        const uint8_t *p = png.pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    int cell_x(int col) const { return PAD_X + col * CELL_W; }
    int cell_y(int row) const { return bar_h + PAD_Y + row * LINE_H; }
    // The middle of a cell, where a full block has full coverage.
    Rgb3 middle(int row, int col) const { return at(cell_x(col) + CELL_W / 2, cell_y(row) + LINE_H / 2); }

    // Every pixel of the cell has the colour.
    bool cell_is(int row, int col, Rgb3 c) const
    {
        for (int y = cell_y(row); y < cell_y(row) + LINE_H; y++)
            for (int x = cell_x(col); x < cell_x(col) + CELL_W; x++)
                if (!(at(x, y) == c)) return false;
        return true;
    }
    bool anywhere(Rgb3 c) const
    {
        for (int y = 0; y < png.height; y++)
            for (int x = 0; x < png.width; x++)
                if (at(x, y) == c) return true;
        return false;
    }
};

// A 10 x 3 grid at 14 px, without title bar unless asked.
Picture render(const std::string &text, int titlebar = 0, int cols = 10, int rows = 3)
{
    Picture pic;
    pic.bar_h = titlebar ? BAR_H : 0;
    unsigned char *png = nullptr;
    int32_t len = 0;
    EXPECT_EQ(cellshot_render_mem(text.c_str(), cols, rows, 0, nullptr, titlebar, &png, &len), 1)
        << cellshot_last_error();
    if (png == nullptr) return pic;
    pic.bytes.assign(png, png + len);
    cellshot_free_mem(png);
    std::string error;
    EXPECT_TRUE(decode_png(pic.bytes.data(), pic.bytes.size(), &pic.png, &error)) << error;
    return pic;
}

}  // namespace

TEST(Pictures, ReversedEraseShowsLightBlocks)
{
    Picture p = render(ESC "[7mabc" ESC "[1;1H" ESC "[2J");
    ASSERT_EQ(p.png.width, 112);
    ASSERT_EQ(p.png.height, 81);
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(p.cell_is(0, c, DEFAULT_FG));  // blank, reversed: painted, no glyph
    }
    for (int c = 3; c < 10; c++) EXPECT_TRUE(p.cell_is(0, c, BG)) << c;
}

TEST(Pictures, UnderlineSurvivesAnErase)
{
    Picture p = render(ESC "[4mab" ESC "[2J");
    const int line_y = p.cell_y(0) + BASELINE + 2;
    for (int x = p.cell_x(0); x < p.cell_x(2); x++) EXPECT_EQ(p.at(x, line_y), DEFAULT_FG) << x;
    EXPECT_EQ(p.at(p.cell_x(2), line_y), BG);
    EXPECT_EQ(p.at(p.cell_x(0), line_y - 1), BG);
}

TEST(Pictures, BoldBrightensBlackHoweverItWasChosen)
{
    const Rgb3 bright_black{102, 102, 102};
    for (const char *sgr : {"1;30", "1;38;5;16", "1;38;5;0", "1;38;2;0;0;0", "1;38:2::0:0:0"}) {
        SCOPED_TRACE(sgr);
        Picture p = render(std::string(ESC "[") + sgr + "m" FULL_BLOCK);
        EXPECT_EQ(p.middle(0, 0), bright_black);
        EXPECT_FALSE(p.anywhere(Rgb3{0, 0, 0}));
    }
    // Without bold, index 16 is plain black; 38;5;8 is the bright black itself.
    EXPECT_EQ(render(ESC "[38;5;16m" FULL_BLOCK).middle(0, 0), (Rgb3{0, 0, 0}));
    EXPECT_EQ(render(ESC "[38;5;8m" FULL_BLOCK).middle(0, 0), bright_black);
    // A near-black matches no palette colour and stays.
    EXPECT_EQ(render(ESC "[1;38;2;0;0;1m" FULL_BLOCK).middle(0, 0), (Rgb3{0, 0, 1}));
}

TEST(Pictures, DimComesFromAnIncompleteExtendedColour)
{
    // 38;2;10;20 lacks a value: only the 38 is dropped, and 2 turns dim on.
    Picture p = render(ESC "[38;2;10;20m" FULL_BLOCK);
    EXPECT_EQ(p.middle(0, 0), (Rgb3{126, 129, 135}));
}

TEST(Pictures, EraseLineWithABluePenPaintsTheRestOfTheRow)
{
    Picture p = render("ab" ESC "[44m" ESC "[K");
    for (int c = 2; c < 10; c++) EXPECT_TRUE(p.cell_is(0, c, BLUE)) << c;
    EXPECT_FALSE(p.cell_is(0, 1, BLUE));
    EXPECT_EQ(p.at(p.cell_x(1), p.cell_y(0)), BG);  // 'b' keeps the window background
    for (int c = 0; c < 10; c++) EXPECT_TRUE(p.cell_is(1, c, BG)) << c;
    // The padding right of the grid stays the window colour.
    EXPECT_EQ(p.at(p.cell_x(10), p.cell_y(0)), BG);

    // ED with the same pen blanks to the defaults: no blue anywhere.
    EXPECT_FALSE(render("ab" ESC "[44m" ESC "[J").anywhere(BLUE));
}

TEST(Pictures, BoldGreenRequestThroughEverySpellingOfGreen)
{
    // A typical status line: bold green OK, a reset, " done" and a line feed,
    // sized from the text, with the default title bar. Bold brightens by
    // value, so every way of asking for the standard green gives one picture.
    auto request = [](const char *green) {
        return std::string(ESC "[1;") + green + "mOK" ESC "[0m done\n";
    };
    Picture p = render(request("32"), 1, 0, 0);
    ASSERT_EQ(p.png.width, 672);
    ASSERT_EQ(p.png.height, 508);
    bool bright = false;
    for (int y = p.cell_y(0); y < p.cell_y(1); y++)
        for (int x = p.cell_x(0); x < p.cell_x(2); x++) bright = bright || p.at(x, y) == BRIGHT_GREEN;
    EXPECT_TRUE(bright);
    EXPECT_FALSE(p.anywhere(GREEN));
    for (const char *green : {"38;5;2", "38;2;13;188;121", "38:2::13:188:121", "31;32", "38;5;2;22;1"}) {
        SCOPED_TRACE(green);
        EXPECT_EQ(render(request(green), 1, 0, 0).bytes, p.bytes);
    }
    // The bright green asked for directly is drawn once, not twice.
    Picture plain = render(ESC "[92mOK" ESC "[0m done\n", 1, 0, 0);
    EXPECT_TRUE(plain.anywhere(BRIGHT_GREEN));
    EXPECT_NE(plain.bytes, p.bytes);
}
