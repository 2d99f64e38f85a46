// The built-in box drawing, blocks, braille and powerline separators: shade
// dumps of a few characters in an 8 x 16 cell, and properties every covered
// code point keeps at every cell size, from 1 x 1 to 100 x 200.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draw/boxdraw.h"

namespace cellshot {
namespace {

struct Size {
    int32_t w, h;
};

// From cells too small to tell a double line from a single one up to HiDPI,
// and one wider than tall.
constexpr Size SIZES[] = {{1, 1}, {2, 3}, {3, 5}, {6, 11}, {8, 16}, {8, 19},
                          {9, 19}, {13, 33}, {25, 50}, {100, 200}, {16, 8}};
// Regular, bold and HiDPI weights, and the thickest, where heavy lines are
// wider than the cell.
constexpr float LINE_SCALES[] = {1.0f, 1.5f, 2.0f, 8.0f};

std::string size_name(Size s, float scale = 1.0f)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h) + " scale " + std::to_string(scale);
}

struct Drawn {
    int32_t w, h;
    std::vector<uint8_t> px;

    uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
    std::vector<uint8_t> col(int32_t x) const
    {
        std::vector<uint8_t> c;
        for (int32_t y = 0; y < h; y++) c.push_back(at(x, y));
        return c;
    }
    std::vector<uint8_t> row(int32_t y) const { return {px.begin() + y * w, px.begin() + (y + 1) * w}; }
    Drawn mirrored() const
    {
        Drawn m = *this;
        for (int32_t y = 0; y < h; y++) std::reverse(m.px.begin() + y * w, m.px.begin() + (y + 1) * w);
        return m;
    }
};

Drawn draw(uint32_t cp, Size s, float scale = 1.0f)
{
    Drawn d{s.w, s.h, std::vector<uint8_t>(size_t(s.w) * size_t(s.h), 0x77)};
    EXPECT_TRUE(boxdraw_coverage(cp, s.w, s.h, scale, d.px.data(), s.w)) << std::hex << cp;
    return d;
}

Drawn max_of(const Drawn &a, const Drawn &b)
{
    Drawn m = a;
    for (size_t i = 0; i < m.px.size(); i++) m.px[i] = std::max(a.px[i], b.px[i]);
    return m;
}

bool all_zero(const std::vector<uint8_t> &v)
{
    return std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == 0; });
}

std::vector<uint32_t> covered_code_points()
{
    std::vector<uint32_t> cps;
    for (uint32_t cp = 0x2500; cp <= 0x259F; cp++) cps.push_back(cp);
    for (uint32_t cp = 0x2800; cp <= 0x28FF; cp++) cps.push_back(cp);
    cps.push_back(0xE0A0);
    cps.push_back(0xE0A2);
    for (uint32_t cp = 0xE0B0; cp <= 0xE0BF; cp++) cps.push_back(cp);
    for (uint32_t cp = 0x1FB00; cp <= 0x1FB3B; cp++) cps.push_back(cp);
    return cps;
}

// Cells side by side, a '|' after each: ' ' no coverage, '#' full, and the
// high hex digit of anything between.
std::string shade_strip(std::initializer_list<uint32_t> cps, Size s)
{
    std::vector<Drawn> cells;
    for (uint32_t cp : cps) cells.push_back(draw(cp, s));
    std::string out;
    for (int32_t y = 0; y < s.h; y++) {
        for (const Drawn &d : cells) {
            for (int32_t x = 0; x < s.w; x++) {
                const uint8_t v = d.at(x, y);
                out += v == 0 ? ' ' : v == 255 ? '#' : "0123456789abcdef"[v >> 4];
            }
            out += '|';
        }
        out += '\n';
    }
    return out;
}

TEST(BoxDraw, ShadeDumpsOfAnEightBySixteenCell)
{
    // ─ │ ┼ ╭ ╬ █ ▒ ⣿ and the solid powerline triangle.
    const std::string expected =
        "        |   #    |   #    |        |  # #   |########|88888888| 55  55 |8       |\n"
        "        |   #    |   #    |        |  # #   |########|88888888|5##55##5|#8      |\n"
        "        |   #    |   #    |        |  # #   |########|88888888|5##55##5|##8     |\n"
        "        |   #    |   #    |        |  # #   |########|88888888| 55  55 |###8    |\n"
        "        |   #    |   #    |        |  # #   |########|88888888| 55  55 |####8   |\n"
        "        |   #    |   #    |        |  # #   |########|88888888|5##55##5|#####8  |\n"
        "        |   #    |   #    |        |### ####|########|88888888|5##55##5|######8 |\n"
        "########|   #    |########|     8e#|        |########|88888888| 55  55 |#######8|\n"
        "        |   #    |   #    |    c92 |### ####|########|88888888| 55  55 |#######8|\n"
        "        |   #    |   #    |   89   |  # #   |########|88888888|5##55##5|######8 |\n"
        "        |   #    |   #    |   e2   |  # #   |########|88888888|5##55##5|#####8  |\n"
        "        |   #    |   #    |   #    |  # #   |########|88888888| 55  55 |####8   |\n"
        "        |   #    |   #    |   #    |  # #   |########|88888888| 55  55 |###8    |\n"
        "        |   #    |   #    |   #    |  # #   |########|88888888|5##55##5|##8     |\n"
        "        |   #    |   #    |   #    |  # #   |########|88888888|5##55##5|#8      |\n"
        "        |   #    |   #    |   #    |  # #   |########|88888888| 55  55 |8       |\n";
    EXPECT_EQ(shade_strip({0x2500, 0x2502, 0x253C, 0x256D, 0x256C, 0x2588, 0x2592, 0x28FF, 0xE0B0}, {8, 16}),
              expected);
}

// Where double and mixed lines meet, inside the cell: nested corners, one line
// through another, and heavy arms over light ones.
TEST(BoxDraw, ShadeDumpsOfJunctions)
{
    // ╔ ╝ ╠ ╦ ╫ ╪ ╓ ╢ ┍ ╃
    const std::string expected =
        "        |  # #   |  # #   |        |  # #   |   #    |        |  # #   |        |   ##   |\n"
        "        |  # #   |  # #   |        |  # #   |   #    |        |  # #   |        |   ##   |\n"
        "        |  # #   |  # #   |        |  # #   |   #    |        |  # #   |        |   ##   |\n"
        "  ######|### #   |  # ####|########|  # #   |########|        |  # #   |        |   ##   |\n"
        "  #     |    #   |  #     |        |########|   #    |  ######|### #   |   #####|########|\n"
        "  # ####|#####   |  # ####|### ####|  # #   |########|  # #   |  # #   |   #####|#####   |\n"
        "  # #   |        |  # #   |  # #   |  # #   |   #    |  # #   |  # #   |   #    |   #    |\n"
        "  # #   |        |  # #   |  # #   |  # #   |   #    |  # #   |  # #   |   #    |   #    |\n"
        "  # #   |        |  # #   |  # #   |  # #   |   #    |  # #   |  # #   |   #    |   #    |\n"
        "  # #   |        |  # #   |  # #   |  # #   |   #    |  # #   |  # #   |   #    |   #    |\n";
    EXPECT_EQ(shade_strip({0x2554, 0x255D, 0x2560, 0x2566, 0x256B, 0x256A, 0x2553, 0x2562, 0x250D, 0x2543}, {8, 10}),
              expected);
}

// Nothing in the four ranges is left to the font.
TEST(BoxDraw, CoversTheFourRangesWholeAndNothingElse)
{
    for (uint32_t cp : covered_code_points()) EXPECT_TRUE(boxdraw_covers(cp)) << std::hex << cp;
    uint8_t cell[8 * 16];
    for (uint32_t cp : {0u, uint32_t('A'), 0x24FFu, 0x25A0u, 0x27FFu, 0x2900u, 0xE09Fu, 0xE0A1u, 0xE0A3u, 0xE0AFu, 0xE0C0u, 0x1FAFFu, 0x1FB3Cu, 0x110000u}) {
        SCOPED_TRACE(cp);
        std::fill(std::begin(cell), std::end(cell), 0x77);
        EXPECT_FALSE(boxdraw_covers(cp));
        EXPECT_FALSE(boxdraw_coverage(cp, 8, 16, 1.0f, cell, 8));
        EXPECT_EQ(std::count(std::begin(cell), std::end(cell), 0x77), 8 * 16);
    }
    struct Case {
        const char *name;
        int32_t w, h, stride;
        uint8_t *out;
    } refused[] = {
        {"no width", 0, 16, 8, cell}, {"no height", 8, 0, 8, cell}, {"negative width", -8, 16, 8, cell},
        {"stride below width", 8, 16, 7, cell}, {"no buffer", 8, 16, 8, nullptr},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(cell), std::end(cell), 0x77);
        EXPECT_FALSE(boxdraw_coverage(0x2500, c.w, c.h, 1.0f, c.out, c.stride));
        EXPECT_EQ(std::count(std::begin(cell), std::end(cell), 0x77), 8 * 16);
    }
}

// Drawn twice into a buffer with a margin right of and below the cell,
// prefilled differently each time: both drawings agree on every pixel of the
// cell, so every one is written, and the margin keeps its fill.
TEST(BoxDraw, WritesEveryPixelOfTheCellAndNothingOutside)
{
    constexpr int32_t MARGIN = 3;
    for (Size s : SIZES) {
        const int32_t stride = s.w + MARGIN;
        const size_t bytes = size_t(stride) * size_t(s.h + 1);
        for (float scale : LINE_SCALES) {
            SCOPED_TRACE(size_name(s, scale));
            for (uint32_t cp : covered_code_points()) {
                std::vector<uint8_t> a(bytes, 0xA5), b(bytes, 0x5A);
                ASSERT_TRUE(boxdraw_coverage(cp, s.w, s.h, scale, a.data(), stride));
                ASSERT_TRUE(boxdraw_coverage(cp, s.w, s.h, scale, b.data(), stride));
                for (size_t i = 0; i < bytes; i++) {
                    const bool inside = i < size_t(stride) * size_t(s.h) && int32_t(i % size_t(stride)) < s.w;
                    if (inside) ASSERT_EQ(a[i], b[i]) << std::hex << cp << " byte " << std::dec << i;
                    else ASSERT_TRUE(a[i] == 0xA5 && b[i] == 0x5A) << std::hex << cp << " byte " << std::dec << i;
                }
            }
        }
    }
}

TEST(BoxDraw, LineThicknessFollowsTheCellWidth)
{
    struct Case {
        int32_t cell_w;
        float scale;
        int32_t px;
    } cases[] = {
        {8, 1.0f, 1},   {11, 1.0f, 1},   {12, 1.0f, 2},      {16, 1.0f, 2}, {100, 1.0f, 13},
        {1, 1.0f, 1},   {0, 1.0f, 1},    {-5, 1.0f, 1},      {8, 2.0f, 2},  {8, 1.5f, 2},
        {8, 0.0f, 1},   {8, -1.0f, 1},   {8, NAN, 1},        {8, 100.0f, 8},
        {INT32_MAX, 8.0f, 16777216},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cell_w) + " scale " + std::to_string(c.scale));
        EXPECT_EQ(boxdraw_line_px(c.cell_w, c.scale), c.px);
    }
    for (Size s : {Size{8, 16}, Size{16, 32}, Size{100, 200}}) {
        for (float scale : LINE_SCALES) {
            SCOPED_TRACE(size_name(s, scale));
            const int32_t light = boxdraw_line_px(s.w, scale);
            const std::vector<uint8_t> heavy = draw(0x2501, s, scale).col(0);
            EXPECT_EQ(std::count(heavy.begin(), heavy.end(), 255), 2 * light);
            const std::vector<uint8_t> lit = draw(0x2500, s, scale).col(0);
            EXPECT_EQ(std::count(lit.begin(), lit.end(), 255), light);
            EXPECT_EQ(std::count(lit.begin(), lit.end(), 0), s.h - light);  // whole pixels, nothing between
        }
    }
}

// A straight line is the same in every column (or row), so it runs from edge
// to edge and on through the next cell, with no gap and no overlap.
TEST(BoxDraw, StraightLinesRunEdgeToEdge)
{
    for (Size s : SIZES) {
        for (float scale : LINE_SCALES) {
            SCOPED_TRACE(size_name(s, scale));
            for (uint32_t cp : {0x2500u, 0x2501u, 0x2550u}) {  // ─ ━ ═
                const Drawn d = draw(cp, s, scale);
                EXPECT_FALSE(all_zero(d.col(0))) << std::hex << cp;
                for (int32_t x = 1; x < s.w; x++) ASSERT_EQ(d.col(x), d.col(0)) << std::hex << cp << " column " << x;
            }
            for (uint32_t cp : {0x2502u, 0x2503u, 0x2551u}) {  // │ ┃ ║
                const Drawn d = draw(cp, s, scale);
                EXPECT_FALSE(all_zero(d.row(0))) << std::hex << cp;
                for (int32_t y = 1; y < s.h; y++) ASSERT_EQ(d.row(y), d.row(0)) << std::hex << cp << " row " << y;
            }
        }
    }
    // The two strokes of a double line keep their gap: as wide as a stroke.
    const std::vector<uint8_t> rows = draw(0x2550, {16, 32}).col(0);
    EXPECT_EQ(std::string(rows.begin(), rows.end()),
              std::string(13, '\0') + std::string(2, '\xff') + std::string(2, '\0') + std::string(2, '\xff') +
                  std::string(13, '\0'));
}

// The edge of one side of a junction, as its neighbour on that side sees it.
enum Side { LEFT, UP, RIGHT, DOWN };

std::vector<uint8_t> edge(const Drawn &d, Side side)
{
    switch (side) {
    case LEFT: return d.col(0);
    case UP: return d.row(0);
    case RIGHT: return d.col(d.w - 1);
    default: return d.row(d.h - 1);
    }
}

// The neighbour's straight line of a weight (1 light, 2 heavy, 3 double),
// at the edge it shares with the junction.
std::vector<uint8_t> neighbour_edge(Size s, float scale, Side side, int weight)
{
    constexpr uint32_t HORIZONTAL[] = {0x2500, 0x2501, 0x2550};  // ─ ━ ═
    constexpr uint32_t VERTICAL[] = {0x2502, 0x2503, 0x2551};    // │ ┃ ║
    const uint32_t line = (side == LEFT || side == RIGHT ? HORIZONTAL : VERTICAL)[weight - 1];
    return edge(draw(line, s, scale), Side((side + 2) % 4));
}

// Whether a double line, the widest, keeps a pixel off the cell's edges. In
// smaller cells the lines crossing a corner lie on its edges (in 1 x 1 every
// shape is the one pixel), so only bounds and straight lines are checked there.
bool lines_clear_edges(Size s, float scale) { return 3 * boxdraw_line_px(s.w, scale) + 2 <= std::min(s.w, s.h); }

// Junctions and corners: each arm meets the line its neighbour draws on that
// side exactly, and a side without an arm stays empty at its edge.
TEST(BoxDraw, ArmsMeetTheLinesOfTheirNeighbours)
{
    struct Case {
        const char *name;
        uint32_t cp;
        int arms[4];  // left, up, right, down: 0 none, 1 light, 2 heavy, 3 double
    } cases[] = {
        {"┼", 0x253C, {1, 1, 1, 1}}, {"╋", 0x254B, {2, 2, 2, 2}}, {"╬", 0x256C, {3, 3, 3, 3}},
        {"┌", 0x250C, {0, 0, 1, 1}}, {"┍", 0x250D, {0, 0, 2, 1}}, {"╃", 0x2543, {2, 2, 1, 1}},
        {"╒", 0x2552, {0, 0, 3, 1}}, {"╓", 0x2553, {0, 0, 1, 3}}, {"╗", 0x2557, {3, 0, 0, 3}},
        {"╢", 0x2562, {1, 3, 0, 3}}, {"╫", 0x256B, {1, 3, 1, 3}}, {"╦", 0x2566, {3, 0, 3, 3}},
        {"╭", 0x256D, {0, 0, 1, 1}}, {"╮", 0x256E, {1, 0, 0, 1}}, {"╯", 0x256F, {1, 1, 0, 0}},
        {"╰", 0x2570, {0, 1, 1, 0}}, {"╴", 0x2574, {1, 0, 0, 0}}, {"╼", 0x257C, {1, 0, 2, 0}},
        {"╽", 0x257D, {0, 1, 0, 2}},
    };
    for (Size s : SIZES) {
        for (float scale : LINE_SCALES) {
            if (!lines_clear_edges(s, scale)) continue;
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(c.name) + " " + size_name(s, scale));
                const Drawn d = draw(c.cp, s, scale);
                for (Side side : {LEFT, UP, RIGHT, DOWN}) {
                    if (c.arms[side] == 0) EXPECT_TRUE(all_zero(edge(d, side))) << "side " << side;
                    else EXPECT_EQ(edge(d, side), neighbour_edge(s, scale, side, c.arms[side])) << "side " << side;
                }
            }
        }
    }
}

// Every box character but the diagonals: what reaches an edge is exactly a
// light, heavy or double line's edge, never a pixel off.
TEST(BoxDraw, EveryEdgeIsEmptyOrAWholeLine)
{
    for (Size s : SIZES) {
        for (float scale : LINE_SCALES) {
            if (!lines_clear_edges(s, scale)) continue;
            SCOPED_TRACE(size_name(s, scale));
            for (uint32_t cp = 0x2500; cp <= 0x257F; cp++) {
                if (cp >= 0x2571 && cp <= 0x2573) continue;  // ╱ ╲ ╳ run off at the corners
                const Drawn d = draw(cp, s, scale);
                for (Side side : {LEFT, UP, RIGHT, DOWN}) {
                    const std::vector<uint8_t> e = edge(d, side);
                    bool whole = all_zero(e);
                    for (int weight = 1; weight <= 3; weight++) whole = whole || e == neighbour_edge(s, scale, side, weight);
                    EXPECT_TRUE(whole) << std::hex << cp << " side " << side;
                }
            }
        }
    }
}

TEST(BoxDraw, BlocksFillExactFractionsAndTile)
{
    struct Pair {
        const char *name;
        uint32_t a, b;
    } complements[] = {
        {"▀ ▄", 0x2580, 0x2584}, {"▌ ▐", 0x258C, 0x2590}, {"▔ ▇", 0x2594, 0x2587}, {"▉ ▕", 0x2589, 0x2595},
        {"▘ ▟", 0x2598, 0x259F}, {"▝ ▙", 0x259D, 0x2599}, {"▖ ▜", 0x2596, 0x259C}, {"▗ ▛", 0x2597, 0x259B},
        {"▚ ▞", 0x259A, 0x259E},
    };
    for (Size s : SIZES) {
        SCOPED_TRACE(size_name(s));
        const Drawn full = draw(0x2588, s);
        EXPECT_TRUE(std::all_of(full.px.begin(), full.px.end(), [](uint8_t v) { return v == 255; }));
        for (const Pair &p : complements) {
            SCOPED_TRACE(p.name);
            const Drawn a = draw(p.a, s), b = draw(p.b, s);
            for (size_t i = 0; i < a.px.size(); i++) ASSERT_EQ(a.px[i] ^ b.px[i], 255) << "pixel " << i;
        }
        // Quadrants split the cell where the halves do.
        EXPECT_EQ(max_of(draw(0x2596, s), draw(0x2598, s)).px, draw(0x258C, s).px);  // ▖ ▘ ▌
        EXPECT_EQ(max_of(draw(0x2598, s), draw(0x259D, s)).px, draw(0x2580, s).px);  // ▘ ▝ ▀
        // Each eighth from the bottom covers the one before and more of the cell.
        for (uint32_t cp = 0x2581; cp < 0x2588; cp++) {
            const Drawn lower = draw(cp, s), higher = draw(cp + 1, s);
            for (size_t i = 0; i < lower.px.size(); i++) ASSERT_LE(lower.px[i], higher.px[i]) << std::hex << cp;
        }
        for (auto [cp, value] : {std::pair{0x2591u, 64}, {0x2592u, 128}, {0x2593u, 191}}) {  // ░ ▒ ▓
            const Drawn shade = draw(cp, s);
            EXPECT_EQ(std::count(shade.px.begin(), shade.px.end(), value), s.w * s.h) << std::hex << cp;
        }
    }
    // Exact eighths in a cell of 8 x 16: ▁ is two rows, ▎ two columns.
    EXPECT_EQ(draw(0x2581, {8, 16}).col(0), std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255}));
    EXPECT_EQ(draw(0x258E, {8, 16}).row(0), std::vector<uint8_t>({255, 255, 0, 0, 0, 0, 0, 0}));
}

TEST(BoxDraw, BrailleDotsSitOnATwoByFourGrid)
{
    constexpr int DOT_COL[8] = {0, 0, 0, 1, 1, 1, 0, 1};  // dots 1-8, bits 0-7
    constexpr int DOT_ROW[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    for (Size s : {Size{8, 16}, Size{9, 19}, Size{13, 33}, Size{100, 200}}) {
        SCOPED_TRACE(size_name(s));
        EXPECT_TRUE(all_zero(draw(0x2800, s).px));
        Drawn all = draw(0x2800, s);
        for (int bit = 0; bit < 8; bit++) {
            SCOPED_TRACE(bit);
            const Drawn dot = draw(0x2800 + (1u << bit), s);
            EXPECT_EQ(*std::max_element(dot.px.begin(), dot.px.end()), 255);  // a solid core
            // Its eighth of the cell, in pixel edges.
            const float x0 = float(DOT_COL[bit]) * float(s.w) / 2, x1 = x0 + float(s.w) / 2;
            const float y0 = float(DOT_ROW[bit]) * float(s.h) / 4, y1 = y0 + float(s.h) / 4;
            for (int32_t y = 0; y < s.h; y++) {
                for (int32_t x = 0; x < s.w; x++) {
                    const bool in_place = float(x + 1) > x0 && float(x) < x1 && float(y + 1) > y0 && float(y) < y1;
                    if (!in_place) {
                        ASSERT_EQ(dot.at(x, y), 0) << x << "," << y;
                    }
                }
            }
            all = max_of(all, dot);
        }
        EXPECT_EQ(draw(0x28FF, s).px, all.px);
    }
    // Any pattern is its dots together: ⢕ is dots 1, 3, 5 and 8.
    const Drawn pattern = max_of(max_of(draw(0x2801, {8, 16}), draw(0x2804, {8, 16})),
                                 max_of(draw(0x2810, {8, 16}), draw(0x2880, {8, 16})));
    EXPECT_EQ(draw(0x2895, {8, 16}).px, pattern.px);
}

TEST(BoxDraw, PowerlineTrianglesSpanTheCellHeight)
{
    for (Size s : SIZES) {
        for (float scale : LINE_SCALES) {
            SCOPED_TRACE(size_name(s, scale));
            const Drawn solid = draw(0xE0B0, s, scale), outline = draw(0xE0B1, s, scale);
            EXPECT_EQ(draw(0xE0B2, s, scale).px, solid.mirrored().px);
            EXPECT_EQ(draw(0xE0B3, s, scale).px, outline.mirrored().px);
            if (s.h >= 4) {  // the base's end pixels are the corners, half covered
                const std::vector<uint8_t> base = solid.col(0);
                EXPECT_TRUE(std::all_of(base.begin() + 1, base.end() - 1, [](uint8_t v) { return v == 255; }));
            }
            EXPECT_GT(solid.at(s.w - 1, s.h / 2), 0);  // the tip touches the right edge
            EXPECT_GT(outline.at(0, 0), 0);
            EXPECT_GT(outline.at(0, s.h - 1), 0);
            double area = 0;
            for (size_t i = 0; i < solid.px.size(); i++) {
                area += solid.px[i] / 255.0;
                ASSERT_LE(outline.px[i], solid.px[i]) << "pixel " << i;  // the outline is inside the triangle
            }
            EXPECT_NEAR(area, s.w * s.h / 2.0, 0.05 * s.w * s.h + 1);
        }
    }
}

// The sextants split the cell in two columns and three rows: a pattern and
// its complement tile it, and each one's sixths are where the halves and
// thirds fall.
TEST(BoxDraw, SextantsTileTheCellInSixths)
{
    auto code_of = [](uint32_t bits) {  // 0 for the four patterns with characters elsewhere
        if (bits == 0 || bits == 0x15 || bits == 0x2A || bits == 0x3F) return 0u;
        return 0x1FB00 + bits - 1 - (bits > 0x15) - (bits > 0x2A);
    };
    EXPECT_EQ(code_of(0x01), 0x1FB00u);  // sextant-1
    EXPECT_EQ(code_of(0x16), 0x1FB14u);  // sextant-235, after the skipped left column
    EXPECT_EQ(code_of(0x3E), 0x1FB3Bu);  // sextant-23456
    for (Size s : {Size{8, 16}, Size{9, 19}, Size{13, 33}, Size{6, 11}}) {
        SCOPED_TRACE(size_name(s));
        for (uint32_t bits = 1; bits < 0x3F; bits++) {
            const uint32_t cp = code_of(bits), other = code_of(0x3F ^ bits);
            if (cp == 0 || other == 0) continue;
            const Drawn a = draw(cp, s), b = draw(other, s);
            for (size_t i = 0; i < a.px.size(); i++) ASSERT_EQ(a.px[i] ^ b.px[i], 255) << std::hex << cp << " pixel " << i;
        }
        // The upper left and lower right sixths, as the halves and thirds split the cell.
        const Drawn corners = draw(code_of(0x21), s);
        const int32_t mx = (s.w + 1) / 2, y1 = (s.h * 2 + 3) / 6, y2 = (s.h * 4 + 3) / 6;
        EXPECT_EQ(corners.at(0, 0), 255);
        EXPECT_EQ(corners.at(mx - 1, y1 - 1), 255);
        EXPECT_EQ(corners.at(mx, 0), 0);
        EXPECT_EQ(corners.at(0, y1), 0);
        EXPECT_EQ(corners.at(s.w - 1, s.h - 1), 255);
        EXPECT_EQ(corners.at(mx, y2), 255);
        EXPECT_EQ(corners.at(mx, y2 - 1), 0);
    }
}

// The rounded and slanted separators: mirror images where they should be,
// the outlines inside their solid shapes, halves of the cell that tile it.
TEST(BoxDraw, RoundedAndSlantedSeparators)
{
    for (Size s : SIZES) {
        for (float scale : LINE_SCALES) {
            SCOPED_TRACE(size_name(s, scale));
            const Drawn round = draw(0xE0B4, s, scale), ring = draw(0xE0B5, s, scale);
            EXPECT_EQ(draw(0xE0B6, s, scale).px, round.mirrored().px);
            EXPECT_EQ(draw(0xE0B7, s, scale).px, ring.mirrored().px);
            double area = 0;
            for (size_t i = 0; i < round.px.size(); i++) {
                area += round.px[i] / 255.0;
                ASSERT_LE(ring.px[i], round.px[i]) << "pixel " << i;
            }
            EXPECT_NEAR(area, 3.14159265 * s.w * s.h / 4.0, 0.06 * s.w * s.h + 2);
            if (s.h >= 4) EXPECT_EQ(round.at(0, s.h / 2), 255);  // the flat side on the left edge
            // Each solid half and the other tile the cell, but for the anti-aliased diagonal.
            for (auto [one, other] : {std::pair{0xE0B8u, 0xE0BEu}, {0xE0BAu, 0xE0BCu}}) {
                const Drawn a = draw(one, s, scale), b = draw(other, s, scale);
                for (size_t i = 0; i < a.px.size(); i++) ASSERT_NEAR(a.px[i] + b.px[i], 255, 1) << std::hex << one;
            }
            EXPECT_EQ(draw(0xE0BA, s, scale).px, draw(0xE0B8, s, scale).mirrored().px);
            EXPECT_EQ(draw(0xE0BB, s, scale).px, draw(0xE0B9, s, scale).mirrored().px);
            EXPECT_EQ(draw(0xE0BD, s, scale).px, draw(0xE0BB, s, scale).px);
            EXPECT_EQ(draw(0xE0BF, s, scale).px, draw(0xE0B9, s, scale).px);
        }
    }
    // The lower left triangle of an 8 x 16 cell: its bottom left corner full,
    // its top right empty; the backslash through both other corners.
    const Drawn lower_left = draw(0xE0B8, {8, 16}), slash = draw(0xE0B9, {8, 16});
    EXPECT_EQ(lower_left.at(0, 15), 255);
    EXPECT_EQ(lower_left.at(7, 0), 0);
    EXPECT_GT(slash.at(0, 0), 0);
    EXPECT_GT(slash.at(7, 15), 0);
    EXPECT_EQ(slash.at(7, 0), 0);
}

// Powerline's branch and padlock: in the cell, the padlock symmetric, the
// branch's three dots where its lines end.
TEST(BoxDraw, PowerlineBranchAndPadlock)
{
    for (Size s : {Size{8, 16}, Size{9, 19}, Size{13, 33}, Size{25, 50}}) {
        SCOPED_TRACE(size_name(s));
        const Drawn lock = draw(0xE0A2, s), branch = draw(0xE0A0, s);
        const Drawn mirrored = lock.mirrored();
        for (size_t i = 0; i < lock.px.size(); i++) ASSERT_NEAR(lock.px[i], mirrored.px[i], 64) << "pixel " << i;
        const float box = std::min(float(s.h), float(s.w) * 1.5f), top = (float(s.h) - box) / 2;
        EXPECT_EQ(lock.at(s.w / 2, int32_t(top + 0.7f * box)), 255) << "the body";
        EXPECT_EQ(lock.at(s.w / 2, 0), 0);
        EXPECT_GT(branch.at(int32_t(0.3f * float(s.w)), int32_t(top + 0.2f * box)), 128) << "the trunk's top dot";
        EXPECT_GT(branch.at(int32_t(0.72f * float(s.w)), int32_t(top + 0.2f * box)), 128) << "the branch's dot";
        EXPECT_GT(branch.at(int32_t(0.3f * float(s.w)), int32_t(top + 0.8f * box)), 128) << "the trunk's bottom dot";
        EXPECT_EQ(branch.at(s.w - 1, s.h - 1), 0);
    }
}

TEST(BoxDraw, DiagonalsRunCornerToCorner)
{
    for (Size s : SIZES) {
        SCOPED_TRACE(size_name(s));
        const Drawn rising = draw(0x2571, s), falling = draw(0x2572, s);
        EXPECT_EQ(falling.px, rising.mirrored().px);
        EXPECT_EQ(draw(0x2573, s).px, max_of(rising, falling).px);
        EXPECT_GT(falling.at(0, 0), 128);
        EXPECT_GT(falling.at(s.w - 1, s.h - 1), 128);
        if (s.w >= 6) {
            EXPECT_EQ(falling.at(s.w - 1, 0), 0);
        }
    }
}

}  // namespace
}  // namespace cellshot
