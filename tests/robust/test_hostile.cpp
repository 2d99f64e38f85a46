// Hostile arguments: the extremes of every integer argument, and megabytes of
// input that a careless reader would loop on, copy or recurse into. Each
// must give the picture its rules say. The larger cases (16 MB of random
// bytes, a megabyte of title, 500 x 500 cells, the largest canvas) and the
// time and memory of all of them are measured apart, by scripts/limits.sh.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "cellshot.h"
#include "robust_util.h"

namespace {


using robust::Render;

Render render(const std::string &text, int32_t cols, int32_t rows, int32_t font_size, const char *title,
              int32_t titlebar)
{
    Render r = robust::render(text, cols, rows, font_size, title, titlebar);
    if (r.ok) {
        EXPECT_TRUE(r.sized);
    }
    return r;
}

TEST(Hostile, IntegerExtremesOfTheTextRender)
{
    // From "abc" on 4 x 2 cells at 8 px (6 x 11 per cell) without a title
    // bar, one argument at a time taken to an extreme.
    struct Case {
        const char *name;
        int32_t cols, rows, font_size, titlebar;
        uint32_t width, height;
    } const cases[] = {
        {"cols INT_MIN: sized from the text", INT_MIN, 2, 8, 0, 80 * 6 + 32, 2 * 11 + 24},
        {"cols INT_MAX: the limit", INT_MAX, 2, 8, 0, 500 * 6 + 32, 2 * 11 + 24},
        {"rows INT_MIN: sized from the text", 4, INT_MIN, 8, 0, 4 * 6 + 32, 24 * 11 + 24},
        {"rows INT_MAX: the limit", 4, INT_MAX, 8, 0, 4 * 6 + 32, 500 * 11 + 24},
        {"font_size INT_MIN: the default 14 px", 4, 2, INT_MIN, 0, 4 * 8 + 32, 2 * 19 + 24},
        {"font_size INT_MAX: the largest, 96 px", 4, 2, INT_MAX, 0, 4 * 50 + 32, 2 * 130 + 24},
        {"titlebar INT_MIN: shown", 4, 2, 8, INT_MIN, 4 * 6 + 32, 28 + 2 * 11 + 24},
        {"titlebar INT_MAX: shown", 4, 2, 8, INT_MAX, 4 * 6 + 32, 28 + 2 * 11 + 24},
        {"all INT_MIN: the defaults", INT_MIN, INT_MIN, INT_MIN, INT_MIN, 80 * 8 + 32, 28 + 24 * 19 + 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Render r = render("abc", c.cols, c.rows, c.font_size, nullptr, c.titlebar);
        ASSERT_EQ(r.ok, 1) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.size.width, c.width);
        EXPECT_EQ(r.size.height, c.height);
    }
}

TEST(Hostile, AllIntegersAtTheirMaximumAskForTooLargeAPicture)
{
    // 500 x 500 cells of 50 x 130 pixels under the title bar: 6.5 GB of
    // canvas, refused before anything is allocated.
    Render r = render("abc", INT_MAX, INT_MAX, INT_MAX, nullptr, INT_MAX);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.error, "image too large to encode as PNG (25032x65052)");
}

TEST(Hostile, IntegerExtremesOfTheTmuxRender)
{
    robust::FakeTmux tmux("6x2", "printf 'one\\ntwo\\n'");
    ASSERT_TRUE(tmux.ok());
    struct Case {
        const char *name;
        int32_t last_n_rows, font_size, titlebar;
        int32_t rows, width, height;
    } const cases[] = {
        {"last_n_rows INT_MIN: the whole pane", INT_MIN, 8, 0, 2, 6 * 6 + 32, 2 * 11 + 24},
        {"last_n_rows INT_MAX: the whole pane", INT_MAX, 8, 0, 2, 6 * 6 + 32, 2 * 11 + 24},
        {"font_size INT_MIN: 14 px", 0, INT_MIN, 0, 2, 6 * 8 + 32, 2 * 19 + 24},
        {"font_size INT_MAX: 96 px", 0, INT_MAX, 0, 2, 6 * 50 + 32, 2 * 130 + 24},
        {"titlebar INT_MIN: shown", 0, 8, INT_MIN, 2, 6 * 6 + 32, 28 + 2 * 11 + 24},
        {"titlebar INT_MAX: shown", 0, 8, INT_MAX, 2, 6 * 6 + 32, 28 + 2 * 11 + 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char *png = nullptr;
        int32_t len = 0, cols = 0, rows = 0, width = 0, height = 0;
        ASSERT_EQ(cellshot_render_tmux_mem("work", c.last_n_rows, c.font_size, c.titlebar, &png, &len, &cols,
                                           &rows, &width, &height),
                  1)
            << cellshot_last_error();
        EXPECT_EQ(cols, 6);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        cellshot_free_mem(png);
    }
}

// A megabyte of something the interpreter and the size detection must walk
// through once, giving exactly the picture of the text around it.
TEST(Hostile, MegabyteSequencesDrawLikeTheTextAroundThem)
{
    const size_t MB = size_t{1} << 20;
    struct Case {
        const char *name;
        std::string hostile;
        std::string plain;
    } const cases[] = {
        {"a megabyte of parameter digits", "ab\x1b[" + std::string(MB, '7') + "mcd", "abcd"},
        // Only the first 127 parameter bytes count: separators alone, a reset.
        {"a megabyte of separators", "\x1b[1mab\x1b[" + std::string(MB, ';') + "1mcd",
         "\x1b[1mab\x1b[mcd"},
        {"an unterminated OSC string of a megabyte", "ab\x1b]0;" + std::string(MB, 'x'), "ab"},
        {"a megabyte of ESC", "ab" + std::string(MB, '\x1b'), "ab"},
        {"a control sequence cut off after a megabyte of parameters", "ab\x1b[" + std::string(MB, '5'), "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Render hostile = render(c.hostile, 0, 0, 8, nullptr, 1);
        Render plain = render(c.plain, 0, 0, 8, nullptr, 1);
        ASSERT_EQ(hostile.ok, 1) << hostile.error;
        ASSERT_EQ(plain.ok, 1) << plain.error;
        EXPECT_EQ(hostile.size.width, plain.size.width);
        EXPECT_EQ(hostile.size.height, plain.size.height);
        EXPECT_TRUE(hostile.png == plain.png) << "the pictures differ";
    }
}

}  // namespace
