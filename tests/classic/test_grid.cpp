// The cell grid, UTF-8 decoding and the main loop's text and C0 controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid_dump.h"
#include "memory_faults.h"
#include "base/utf8.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

// Runs plain text, control bytes and UTF-8 through small grids and compares the dumped rows,
// cursor, cells and pen with expected strings. Table tests pass their entries to expect_screens,
// which builds a new grid for each; the others call interpret on a grid they prepared, because
// cursor and pen live in the grid and carry over between calls. decode_utf8 is checked alone, for
// code point and length, and then through the grid, where a byte that cannot be decoded takes one
// '?' cell.
struct TextCase {
    const char *name;
    std::string input;
    const char *expected;  // screen(): rows, then the cursor
    // Entries that stop after expected get 10 x 3. With 8 columns a TAB from 0 aims at column 8,
    // which does not exist, and must land on 7.
    int cols = 10;
    int rows = 3;
};

void expect_screens(const std::vector<TextCase> &cases)
{
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid t(c.input, c.cols, c.rows);
        EXPECT_EQ(screen(t.g), c.expected);
    }
}

// Fills 10 x 3 and leaves the cursor at (2, 10), so one more letter wraps to row 3, below the
// grid.
const std::string THIRTY = "abcdefghijklmnopqrstuvwxyz0123";

}  // namespace

TEST(Grid, InitGivesBlankCellsHomeCursorDefaultPen)
{
    TestGrid t(7, 2);
    EXPECT_EQ(t.g.cols, 7);
    EXPECT_EQ(t.g.rows, 2);
    // Ends the test here on null, before the loop reads cells.
    ASSERT_NE(t.g.cells, nullptr);
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 7; c++) EXPECT_EQ(cell(t.g, r, c), std::string("' ' ") + DEFAULT_COLORS);
    EXPECT_EQ(cursor(t.g), "0,0");
    EXPECT_EQ(pen(t.g.pen), DEFAULT_COLORS);
}

TEST(Grid, NothingToReadLeavesTheGridAsInitMadeIt)
{
    TestGrid fresh;
    const char nul_first[] = "\0abc";
    // The cast gives the list one element type; a bare nullptr beside strings would not compile.
    for (const char *text : {static_cast<const char *>(nullptr), "", nul_first}) {
        // nul_first and "" both read as empty strings, so the address tells them apart.
        SCOPED_TRACE(text == nullptr ? "null" : text == nul_first ? "NUL first" : "empty");
        TestGrid t;
        interpret(text, &t.g);
        // Compares the bytes of the 10 * 3 cells, so a change that the text dump does not show
        // would also fail.
        EXPECT_EQ(memcmp(t.g.cells, fresh.g.cells, 30 * sizeof(Cell)), 0);
        EXPECT_EQ(cursor(t.g), "0,0");
        EXPECT_EQ(memcmp(&t.g.pen, &fresh.g.pen, sizeof(Style)), 0);
    }
}

TEST(Grid, StopsAtTheFirstNul)
{
    // Everything after the NUL would leave a trace if read: more letters, a new row, a red pen.
    const char text[] = "ab\0cd\n\x1b[31mef";
    TestGrid t;
    interpret(text, &t.g);
    EXPECT_EQ(screen(t.g), "ab|| @0,2");
    EXPECT_EQ(pen(t.g.pen), DEFAULT_COLORS);
}

TEST(Grid, ContinuesFromTheCurrentCursorAndPen)
{
    TestGrid t("abc");
    t.g.pen.attrs |= ATTR_BOLD;
    interpret("d", &t.g);
    EXPECT_EQ(screen(t.g), "abcd|| @0,4");
    EXPECT_EQ(cell(t.g, 0, 3), std::string("'d' bold ") + DEFAULT_COLORS);
}

TEST(Grid, TextWrappingAndControls)
{
    // LF also returns to column 0, and from the pending wrap it moves down one row, not two. TAB
    // goes to the next multiple of 8 but no further than the last column: 5 goes to 8, 8 goes to
    // 9, and the waiting column 10 comes back to 9. Below the grid letters are dropped without
    // moving the cursor, while LF keeps counting rows.
    expect_screens({
        {"ten letters, CR LF, a letter", "abcdefghij\r\nk", "abcdefghij|k| @1,1"},
        {"ten letters wait at the edge", "abcdefghij", "abcdefghij|| @0,10"},
        {"the eleventh wraps", "abcdefghijk", "abcdefghij|k| @1,1"},
        {"BS from the edge overwrites column 9", "abcdefghij\bX", "abcdefghiX|| @0,10"},
        {"CR from the edge", "abcdefghij\rX", "Xbcdefghij|| @0,1"},
        {"LF from the edge adds no line", "abcdefghij\nX", "abcdefghij|X| @1,1"},
        {"LF returns to column 0", "abc\nd", "abc|d| @1,1"},
        {"CR alone", "abc\rX", "Xbc|| @0,1"},
        {"BS at column 0 stays", "\bX", "X|| @0,1"},
        {"BS moves back one", "abc\b\bX", "aXc|| @0,2"},
        {"TAB from 0 goes to 8", "\tX", "        X|| @0,9"},
        {"TAB from 5 goes to 8", "12345\tX", "12345   X|| @0,9"},
        {"second TAB stops at 9", "\t\tX", "         X|| @0,10"},
        {"third TAB stays at 9", "\t\t\t", "|| @0,9"},
        {"TAB writes nothing", "abcdefghij\r\tX", "abcdefghXj|| @0,9"},
        {"TAB from the edge goes to 9", "abcdefghij\tX", "abcdefghiX|| @0,10"},
        {"TAB onto the width lands on the last column", "\tX", "       X @0,8", 8, 1},
        {"TAB in one column", "\tX", "X| @0,1", 1, 2},
        {"three LFs go below the grid", "ab\n\n\nxyz", "ab|| @3,0"},
        {"the 31st letter moves below and is dropped", THIRTY + "Z", "abcdefghij|klmnopqrst|uvwxyz0123 @3,0"},
        {"writing below the grid does not move", THIRTY + "\nZZZ", "abcdefghij|klmnopqrst|uvwxyz0123 @3,0"},
        {"LFs keep counting below", "\n\n\n\n\n\n", "|| @6,0"},
        {"back on the grid from below", "ab\n\n\n\n" ESC "[1;1HXY", "XY|| @0,2"},
        {"DEL is placed", "a\x7f", "a{U+007F}|| @0,2"},
    });
}

TEST(Grid, OtherC0ControlsDoNothing)
{
    for (int b = 0x01; b < 0x20; b++) {
        // These five have effects of their own; 0x1B, for one, would take the c as part of an
        // escape.
        if (b == '\b' || b == '\t' || b == '\n' || b == '\r' || b == 0x1B) continue;
        SCOPED_TRACE(b);
        TestGrid t(std::string("ab") + static_cast<char>(b) + "c");
        EXPECT_EQ(screen(t.g), "abc|| @0,3");
    }
}

TEST(Grid, CellsCopyThePen)
{
    TestGrid t;
    t.g.pen = Style{color_rgb({205, 49, 49}), color_rgb({36, 114, 200}), COLOR_OF_DEFAULT,
                    ATTR_BOLD | ATTR_DIM | ATTR_REVERSE, UNDERLINE_SINGLE};
    interpret(" a", &t.g);
    const char *expected = "bold dim underline reverse fg=205,49,49 bg=36,114,200 bg_set";
    EXPECT_EQ(cell(t.g, 0, 0), std::string("' ' ") + expected);  // spaces carry the pen too
    EXPECT_EQ(cell(t.g, 0, 1), std::string("'a' ") + expected);
    // A cell that was not written keeps the default style: the pen reaches cells only through
    // writing.
    EXPECT_EQ(cell(t.g, 0, 2), std::string("' ' ") + DEFAULT_COLORS);
}

TEST(Grid, FreeTwiceIsHarmless)
{
    CellGrid g;
    grid_init(&g, 10, 3);
    grid_free(&g);
    // Must find nothing left to release, which is why the pointer and the sizes are expected to be
    // cleared.
    grid_free(&g);
    EXPECT_EQ(g.cells, nullptr);
    EXPECT_EQ(g.cols, 0);
    EXPECT_EQ(g.rows, 0);
}

TEST(Grid, FailedAllocationLeavesNoCellsAndIsNeverWritten)
{
    CellGrid g;
    mem_fail_at(1);
    grid_init(&g, 10, 3);
    // Turns the failure off before the checks, whose own allocations could otherwise be hit.
    mem_fail_at(0);
    EXPECT_EQ(g.cells, nullptr);
    // Text, ED and EL would each write cells. The cursor staying at 0,0 shows that even the
    // letters and the LF are skipped when there are no cells.
    interpret("abc\n" ESC "[2J" ESC "[K", &g);
    EXPECT_EQ(cursor(g), "0,0");
    grid_free(&g);
}

// --- UTF-8 ---------------------------------------------------------------------

TEST(Utf8, DecodeTable)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;  // exactly the readable bytes: avail = size
        uint32_t codepoint;
        size_t consumed;
    };
    // Well-formed bit patterns are decoded without judging the value, so overlong forms,
    // surrogates and numbers above U+10FFFF come back as they are: F4 90 80 80 is 4 * 2^18 + 16 *
    // 2^12 = 0x110000. A broken pattern gives '?' and consumes one byte, whatever its lead
    // promised, so the caller goes on with the very next byte.
    const Case cases[] = {
        {"ASCII", {0x41}, 0x41, 1},
        {"DEL", {0x7F}, 0x7F, 1},
        {"two bytes", {0xC3, 0xA9}, 0xE9, 2},
        {"largest two-byte", {0xDF, 0xBF}, 0x7FF, 2},
        {"three bytes", {0xE2, 0x82, 0xAC}, 0x20AC, 3},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4},
        {"only the sequence is read", {0xC3, 0xA9, 0xC3}, 0xE9, 2},
        {"overlong NUL", {0xC0, 0x80}, 0, 2},
        {"overlong C1", {0xC1, 0xBF}, 0x7F, 2},
        {"overlong three-byte", {0xE0, 0x80, 0x80}, 0, 3},
        {"surrogate", {0xED, 0xA0, 0x80}, 0xD800, 3},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0x110000, 4},
        {"lead F5", {0xF5, 0x80, 0x80, 0x80}, 0x140000, 4},
        {"largest four-byte", {0xF7, 0xBF, 0xBF, 0xBF}, 0x1FFFFF, 4},
        {"stray continuation 80", {0x80}, '?', 1},
        {"stray continuation BF", {0xBF, 0x80}, '?', 1},
        {"lead F8", {0xF8, 0x88, 0x80, 0x80, 0x80}, '?', 1},
        {"lead FF", {0xFF}, '?', 1},
        {"two-byte cut off", {0xC3}, '?', 1},
        {"three-byte cut off", {0xE2, 0x82}, '?', 1},
        {"four-byte cut off", {0xF0, 0x9F, 0x98}, '?', 1},
        {"second byte not a continuation", {0xE2, 0x41, 0x80}, '?', 1},
        {"third byte not a continuation", {0xE2, 0x82, 0x41}, '?', 1},
        {"fourth byte not a continuation", {0xF0, 0x9F, 0x98, 0xC3}, '?', 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly avail bytes: reading further trips the sanitizer.
        std::vector<uint8_t> bytes(c.bytes);
        // No entry expects 0, so a decoder that leaves this unset fails.
        size_t consumed = 0;
        EXPECT_EQ(decode_utf8(bytes.data(), bytes.size(), &consumed), c.codepoint);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(Utf8, BrokenSequencesInText)
{
    // In E2 82 the cut-off lead takes one byte and 82 is then a stray continuation, hence two '?'.
    // For the same reason an ESC or LF after a broken lead still acts. "\xE2" "A" is split because
    // A is a hex digit and would join the escape.
    expect_screens({
        {"lone 80", "\x80", "?|| @0,1"},
        {"E2 82 at the end", "a\xE2\x82", "a??|| @0,3"},
        {"E2 41", "\xE2" "A", "?A|| @0,2"},
        {"C3 A9", "\xC3\xA9", "{U+00E9}|| @0,1"},
        {"emoji takes one column", "\xF0\x9F\x98\x80x", "{U+1F600}x|| @0,2"},
        {"overlong NUL is a cell", "\xC0\x80", "{U+0000}|| @0,1"},
        {"surrogate", "\xED\xA0\x80", "{U+D800}|| @0,1"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "{U+110000}|| @0,1"},
        {"F8 sequence is five cells", "\xF8\x88\x80\x80\x80", "?????|| @0,5"},
        {"a broken lead before ESC", "\xE2" ESC "[31mx", "?x|| @0,2"},
        {"a broken lead before LF", "\xC3\nx", "?|x| @1,1"},
    });
}
