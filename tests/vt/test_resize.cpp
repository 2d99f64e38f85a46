// Resizing the terminal emulation: rows keep their text, cut or extended;
// a shorter screen sends the lines above the cursor into the scrollback;
// the cursor stays on the screen, the scroll region is reset and new
// columns get the default tab stops. Dumps as in test_terminal.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cell_dump.h"
#include "memory_faults.h"
#include "vt/terminal.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

std::string screen(const Terminal *t)
{
    const TerminalCursor c = terminal_cursor(t);
    return rows_text(terminal_screen(t)) + " @" + std::to_string(c.row) + "," + std::to_string(c.col);
}

bool write(Terminal *t, const std::string &s)
{
    return terminal_write(t, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

struct Case {
    const char *name;
    int32_t cols, rows;  // before
    const char *before;
    int32_t new_cols, new_rows;
    const char *after;   // written once resized
    const char *screen;  // then
    const char *all;     // scrollback and screen, "" when not checked
};

const Case CASES[] = {
    {"narrower: rows cut at the right, the cursor pulled in", 10, 3, "abcdefgh\r\nxy", 4, 3, "", "abcd|xy @1,2", ""},
    {"wider: rows extended with blanks", 4, 2, "abcd", 8, 2, "ef", "abcdef @0,6", ""},
    {"the pending wrap ends at the new edge", 4, 2, "abcd", 6, 2, "e", "abcde @0,5", ""},
    {"shorter, cursor below: lines above go to the scrollback", 5, 4, "1\r\n2\r\n3\r\n4", 5, 2, "",
     "3|4 @1,1", "1|2|3|4"},
    {"shorter, cursor above: the bottom rows are cut", 5, 4, "1\r\n2\r\n3\r\n4\x1b[1;1H", 5, 2, "", "1|2 @0,0", "1|2"},
    {"taller: new blank rows at the bottom", 5, 2, "1\r\n2", 5, 4, "\r\n3\r\n4", "1|2|3|4 @3,1", ""},
    {"a wide character cut in two becomes blank", 6, 1, "ab\xe4\xb8\x80", 3, 1, "", "ab @0,2", ""},
    {"the scroll region is reset", 5, 4, "\x1b[1;2rx\r\ny", 5, 4, "\r\nz", "x|y|z @2,1", ""},
    {"new columns get tab stops every 8", 8, 1, "\x1b[3g", 20, 1, "\r\t.", "        . @0,9", ""},
    {"old columns keep their cleared stops", 20, 1, "\x1b[3g", 30, 1, "\r\t.", "                        . @0,25", ""},
    {"the alternate screen is resized too", 6, 2, "\x1b[?1049hAB", 3, 2, "\x1b[?1049l", " @0,0", ""},
};

}  // namespace

TEST(Resize, KeepsTheTextAndTheCursorOnTheScreen)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        Terminal *t = terminal_new(c.cols, c.rows, 100);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(write(t, c.before));
        EXPECT_TRUE(terminal_resize(t, c.new_cols, c.new_rows));
        EXPECT_EQ(terminal_screen(t).cols, c.new_cols);
        EXPECT_EQ(terminal_screen(t).rows, c.new_rows);
        EXPECT_TRUE(write(t, c.after));
        EXPECT_EQ(screen(t), c.screen);
        if (c.all[0] != '\0') EXPECT_EQ(rows_text(terminal_rows(t, true, false)), c.all);
        terminal_free(t);
    }
}

TEST(Resize, ScrollbackLinesTakeTheNewWidth)
{
    Terminal *t = terminal_new(6, 2, 100);
    write(t, "abcdef\r\nline2\r\nline3\r\nend");
    ASSERT_TRUE(terminal_resize(t, 3, 2));
    EXPECT_EQ(rows_text(terminal_rows(t, true, false)), "abc|lin|lin|end");
    ASSERT_TRUE(terminal_resize(t, 9, 2));
    write(t, "ing");  // from where the narrow screen left the cursor
    EXPECT_EQ(rows_text(terminal_rows(t, true, false)), "abc|lin|lin|ening");
    terminal_free(t);
}

// Rows have room for the widest size they had: narrower and back again
// within it, the cells the narrow size cut are blank, not what they were,
// in the scrollback, on both screens and in the rows that came and went.
TEST(Resize, NarrowerAndBackShowsNothingOfWhatWasCut)
{
    Terminal *t = terminal_new(6, 2, 100);
    write(t, "abcdef\r\nline2\r\nline3\r\nend");
    ASSERT_TRUE(terminal_resize(t, 3, 1));
    ASSERT_TRUE(terminal_resize(t, 6, 3));
    EXPECT_EQ(rows_text(terminal_rows(t, true, false)), "abc|lin|lin|end");
    EXPECT_EQ(screen(t), "end @0,2");
    write(t, "\x1b[?1049h\x1b[HABCDEF\r\nGH");
    ASSERT_TRUE(terminal_resize(t, 2, 3));
    ASSERT_TRUE(terminal_resize(t, 5, 3));
    EXPECT_EQ(screen(t), "AB|GH @1,1");
    terminal_free(t);
}

TEST(Resize, RefusesSizesOutOfRange)
{
    Terminal *t = terminal_new(5, 2, 0);
    write(t, "ab");
    EXPECT_FALSE(terminal_resize(t, 0, 2));
    EXPECT_FALSE(terminal_resize(t, 5, 501));
    EXPECT_EQ(screen(t), "ab @0,2");
    terminal_free(t);
}

// Each allocation of a resize failing in turn: narrower (in place), taller
// within the rows' room, and wider than it (every row copied).
TEST(Resize, OutOfMemoryLeavesTheTerminalAsItWas)
{
    struct Step {
        int32_t cols, rows;
        const char *screen;
    } steps[] = {{4, 3, "two|thre|four @2,3"}, {4, 5, "two|thre|four @2,3"}, {8, 2, "thre|four @1,3"}};
    Terminal *t = terminal_new(6, 3, 100);
    write(t, "one\r\ntwo\r\nthree\r\nfour");
    for (const Step &step : steps) {
        SCOPED_TRACE(std::to_string(step.cols) + "x" + std::to_string(step.rows));
        const std::string before = rows_text(terminal_rows(t, true, false)) + screen(t);
        bool ok = false;
        for (uint64_t n = 1; n < 64 && !ok; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            mem_fail_at(n);
            ok = terminal_resize(t, step.cols, step.rows);
            mem_fail_at(0);
            if (!ok) EXPECT_EQ(rows_text(terminal_rows(t, true, false)) + screen(t), before);
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(screen(t), step.screen);
    }
    terminal_free(t);
}
