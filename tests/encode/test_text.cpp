// The text writers on hand-made rows: what txt keeps and trims, and the
// exact escape sequences ansi writes for each kind of style.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/text.h"

namespace cellshot {
namespace {

// Lays out small grids of cells by hand, runs them through write_txt or write_ansi, and compares
// the complete output byte for byte. Rows owns the cells, the row pointers and the cluster arrays,
// while the CellRows from view() only points into them. A test therefore edits its cells and adds
// its clusters first, calls view() last, and keeps the Rows alive until the writer returns.
struct Rows {
    std::vector<std::vector<Cell>> cells;
    std::vector<const Cell *> pointers;
    std::vector<uint32_t> points, start{0};

    // Each string is a row; every character one cell in the given style.
    Rows(std::initializer_list<std::string> lines, int32_t cols, Style style = DEFAULT_STYLE)
    {
        for (const std::string &line : lines) {
            // Short lines are padded with BLANK_CELL and long ones cut, so rows share one width
            // and view() can take the column count from row 0. The padding does not get the given
            // style; a space typed in the line does.
            std::vector<Cell> row(size_t(cols), BLANK_CELL);
            for (size_t i = 0; i < line.size() && i < size_t(cols); i++) row[i] = Cell{uint8_t(line[i]), style, 1};
            cells.push_back(row);
        }
    }
    uint32_t add_cluster(std::initializer_list<uint32_t> cps)
    {
        // Clusters lie end to end in points, and start holds where each begins plus one closing
        // end. For the first cluster of two code points start goes from {0} to {0, 2}, so the
        // index returned is 2 - 2 = 0.
        points.insert(points.end(), cps);
        start.push_back(uint32_t(points.size()));
        return CELL_CLUSTER | uint32_t(start.size() - 2);
    }
    CellRows view()
    {
        pointers.clear();
        for (auto &row : cells) pointers.push_back(row.data());
        return CellRows{int32_t(cells[0].size()), int32_t(cells.size()), pointers.data(),
                        ClusterTable{points.data(), start.data(), uint32_t(start.size() - 1)}, -1, 0};
    }
};

std::string text_of(const Buffer &b) { return std::string(reinterpret_cast<const char *>(b.data.get()), b.len); }

TEST(TextWriter, TxtTrimsBlanksAndWritesWideCharactersAndClustersOnce)
{
    Rows rows({"ab  ", "    ", " c  "}, 4);
    rows.cells[0][1].style.bg = color_palette(1);  // style does not keep a cell in txt
    rows.cells[1][0] = Cell{0x65E5, DEFAULT_STYLE, 2};  // 日
    // The right half of the wide character: width 0, and it must add nothing to the output.
    rows.cells[1][1] = Cell{0, DEFAULT_STYLE, 0};
    rows.cells[1][2] = Cell{rows.add_cluster({'e', 0x301}), DEFAULT_STYLE, 1};  // e + combining acute
    Buffer out;
    ASSERT_TRUE(write_txt(rows.view(), &out));
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, and e is one.
    EXPECT_EQ(text_of(out), "ab\n\xE6\x97\xA5" "e\xCC\x81\n c\n");
}

TEST(TextWriter, AnsiSetsEachRunsStyleExactly)
{
    // Each expected sequence begins with 0, a reset, so it holds whatever style came before.
    // Palette 1 as foreground is 30 + 1 = 31, and palette 9 as background is 100 + 9 - 8 = 101.
    struct Case {
        const char *name;
        Style style;
        const char *sgr;
    } cases[] = {
        {"default", DEFAULT_STYLE, "\x1b[0m"},
        {"palette 1 and 9", Style{color_palette(1), color_palette(9), COLOR_OF_DEFAULT, 0, 0}, "\x1b[0;31;101m"},
        {"palette 200", Style{color_palette(200), COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, 0}, "\x1b[0;38;5;200m"},
        {"RGB background", Style{COLOR_OF_DEFAULT, color_rgb({1, 2, 3}), COLOR_OF_DEFAULT, 0, 0}, "\x1b[0;48;2;1;2;3m"},
        {"every flag", Style{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0xFF, 0},
         "\x1b[0;1;2;3;5;7;8;9;53m"},
        {"curly underline in red", Style{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, color_palette(1), 0, UNDERLINE_CURLY},
         "\x1b[0;4:3;58;5;1m"},
        {"single underline", Style{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, UNDERLINE_SINGLE},
         "\x1b[0;4m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rows rows({"x"}, 3, c.style);
        Buffer out;
        ASSERT_TRUE(write_ansi(rows.view(), &out));
        EXPECT_EQ(text_of(out), std::string("\x1b[1;1H") + c.sgr + "x\x1b[0m");
    }
}

TEST(TextWriter, AnsiKeepsStyledBlanksAndStartsEveryRowWithItsPosition)
{
    Rows rows({"ab", "", "  "}, 4);
    rows.cells[0][1].style.attrs = ATTR_BOLD;
    rows.cells[2][1].style.bg = color_palette(4);  // a painted blank counts
    Buffer out;
    ASSERT_TRUE(write_ansi(rows.view(), &out));
    // The plain blank before the painted one is written to keep its column, the two after it are
    // dropped, and the empty row is only its position.
    EXPECT_EQ(text_of(out), "\x1b[1;1H\x1b[0ma\x1b[0;1mb\n\x1b[2;1H\n\x1b[3;1H\x1b[0m \x1b[0;44m \x1b[0m");
}

TEST(TextWriter, AnsiWritesEachRowsLinksAgain)
{
    Rows rows({"ab cd", "ef   "}, 5);
    const char text[] = "http://x/" "mailto:y";
    // Link n runs from start[n - 1] to start[n], so link 1 is bytes 0 to 8 and link 2 bytes 9 to
    // 16.
    const uint32_t start[] = {0, 9, 17};
    rows.cells[0][0].link = rows.cells[0][1].link = 1;
    rows.cells[0][3].link = 2;
    rows.cells[0][4].link = 2;
    rows.cells[1][0].link = 2;  // the same link on the next row: opened again there
    CellRows view = rows.view();
    view.links = LinkTable{text, start, 2};
    Buffer out;
    ASSERT_TRUE(write_ansi(view, &out));
    // A link is closed before the newline, and the second row states its style again although it
    // has not changed.
    EXPECT_EQ(text_of(out), "\x1b[1;1H\x1b[0m\x1b]8;;http://x/\x1b\\ab\x1b]8;;\x1b\\ \x1b]8;;mailto:y\x1b\\cd\x1b]8;;\x1b\\\n"
                            "\x1b[2;1H\x1b[0m\x1b]8;;mailto:y\x1b\\e\x1b]8;;\x1b\\f\x1b[0m");
}

}  // namespace
}  // namespace cellshot
