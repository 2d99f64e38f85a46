// Golden checks through cellshot_term_compare: a picture compared with one
// made before, in each golden kind, and the picture of what differs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cellshot_term.h"
#include "png_decode.h"

namespace {

// Most tests here make a golden picture in memory from one text, write the same or a changed text
// into a second terminal, and check the equal flag, the count of differing cells and the first of
// them. Term owns the C handle, and its format option decides what kind of golden picture() gives.
// The comparing Term can have another format, because compare() is told the golden's kind.
// compare() expects the call to succeed, so tests of refusals call the C function on the handle
// directly. The recording test does the same steps through an animation object, which allows a
// single comparison.
struct Term {
    cellshot_term *t = nullptr;
    // The options are freed as soon as the terminal exists, so the terminal must not go on using
    // them. EXPECT is used here because gtest's ASSERT macros return from the function and don't
    // compile in a constructor.
    Term(const std::string &text, const char *format, const char *emulation = "terminal")
    {
        cellshot_options *o = cellshot_options_new();
        EXPECT_TRUE(cellshot_options_set(o, "format", format) && cellshot_options_set(o, "emulation", emulation));
        t = cellshot_term_new(o);
        cellshot_options_free(o);
        EXPECT_EQ(cellshot_term_write(t, text.data(), text.size()), 1);
    }
    ~Term() { cellshot_term_free(t); }
    // Copies the library's buffer into a string before giving it back with cellshot_free_mem, so
    // the result outlives both the buffer and the Term. The string is built with a length because
    // a PNG contains zero bytes.
    std::string picture()
    {
        unsigned char *bytes = nullptr;
        size_t len = 0;
        EXPECT_EQ(cellshot_term_picture(t, &bytes, &len), 1) << cellshot_term_error(t);
        std::string out(reinterpret_cast<char *>(bytes), len);
        cellshot_free_mem(bytes);
        return out;
    }
    // The golden goes in with its length, not as a C string, so the same helper serves text and
    // PNG. A null diff asks for no picture of the differences.
    cellshot_comparison compare(const char *format, const std::string &golden, const char *diff = nullptr)
    {
        cellshot_comparison result{};
        EXPECT_EQ(cellshot_term_compare(t, format, golden.data(), golden.size(), diff, &result), 1)
            << cellshot_term_error(t);
        return result;
    }
};

const std::string BEFORE = "\x1b[32mOK\x1b[0m build\r\nsecond line\r\nthird\r\n";
const std::string CHANGED_TEXT = "\x1b[32mOK\x1b[0m build\r\nsecond lime\r\nthird\r\n";    // row 1, col 9
// The red word covers columns 7 to 10 of row 1, so kinds that hold colour count 4 cells from (1,
// 7), while txt counts none.
const std::string CHANGED_COLOUR = "\x1b[32mOK\x1b[0m build\r\nsecond \x1b[31mline\x1b[0m\r\nthird\r\n";
// "fourth" lands on row 3, below the golden's last line: 6 differing cells from (3, 0).
const std::string LONGER = BEFORE + "fourth\r\n";

TEST(Compare, EachGoldenKindOnAnEqualAndAChangedScreen)
{
    // Equal screens report 0 cells and -1 for both positions, so a first cell of (0, 0) can't be
    // mistaken for "none".
    struct Case {
        const char *kind;
        std::string now;
        int equal;
        size_t cells;
        int32_t first_row, first_col;
    } cases[] = {
        {"txt", BEFORE, 1, 0, -1, -1},
        {"txt", CHANGED_TEXT, 0, 1, 1, 9},
        {"txt", CHANGED_COLOUR, 1, 0, -1, -1},  // the text alone is the same
        {"txt", LONGER, 0, 6, 3, 0},
        {"ansi", BEFORE, 1, 0, -1, -1},
        {"ansi", CHANGED_TEXT, 0, 1, 1, 9},
        {"ansi", CHANGED_COLOUR, 0, 4, 1, 7},
        {"png", BEFORE, 1, 0, -1, -1},
        {"png", CHANGED_TEXT, 0, 1, 1, 9},
        {"png", CHANGED_COLOUR, 0, 4, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.now);
        const std::string golden = Term(BEFORE, c.kind).picture();
        // The comparing terminal has format png for each kind of golden, which shows that the
        // comparison doesn't depend on the terminal's own output format.
        Term now(c.now, "png");
        const cellshot_comparison result = now.compare(c.kind, golden);
        EXPECT_EQ(result.equal, c.equal);
        EXPECT_EQ(result.cells, c.cells);
        EXPECT_EQ(result.first_row, c.first_row);
        EXPECT_EQ(result.first_col, c.first_col);
    }
}

TEST(Compare, TheClassicEmulationComparesToo)
{
    for (const char *kind : {"txt", "ansi", "png"}) {
        SCOPED_TRACE(kind);
        const std::string golden = Term(BEFORE, kind, "classic").picture();
        EXPECT_EQ(Term(BEFORE, "png", "classic").compare(kind, golden).equal, 1);
        const cellshot_comparison changed = Term(CHANGED_TEXT, "png", "classic").compare(kind, golden);
        EXPECT_EQ(changed.equal, 0);
        EXPECT_EQ(changed.first_row, 1);
    }
}

TEST(Compare, APictureOfAnotherSizeDiffers)
{
    const std::string golden = Term(BEFORE, "png").picture();
    const cellshot_comparison result = Term("x\r\n", "png").compare("png", golden);
    EXPECT_EQ(result.equal, 0);
}

// A screenshot holds the screen's every row, blank ones below the text
// too: as a golden it matches the text alone, in either text kind.
TEST(Compare, AScreenshotsBlankRowsBelowTheTextMatchTheTextAlone)
{
    for (const char *kind : {"txt", "ansi"}) {
        SCOPED_TRACE(kind);
        // The options are set by hand because Term knows only format and emulation. BEFORE fills 3
        // of the 60 rows, so the golden ends in 57 blank ones.
        cellshot_options *o = cellshot_options_new();
        ASSERT_TRUE(cellshot_options_set(o, "format", kind) && cellshot_options_set(o, "view", "screen") &&
                    cellshot_options_set(o, "rows", "60") && cellshot_options_set(o, "cols", "40"));
        cellshot_term *shot = cellshot_term_new(o);
        cellshot_options_free(o);
        ASSERT_EQ(cellshot_term_write(shot, BEFORE.data(), BEFORE.size()), 1);
        unsigned char *bytes = nullptr;
        size_t len = 0;
        ASSERT_EQ(cellshot_term_picture(shot, &bytes, &len), 1) << cellshot_term_error(shot);
        const std::string golden(reinterpret_cast<char *>(bytes), len);
        cellshot_free_mem(bytes);
        cellshot_term_free(shot);
        EXPECT_EQ(Term(BEFORE, "png").compare(kind, golden).equal, 1);
        // The golden's own text, blank rows included, is written into a terminal and must match
        // itself.
        EXPECT_EQ(Term(golden, "png").compare(kind, golden).equal, 1);
        const cellshot_comparison changed = Term(CHANGED_TEXT, "png").compare(kind, golden);
        EXPECT_EQ(changed.equal, 0);
        // One cell, for the changed letter: the blank rows add nothing to the count.
        EXPECT_EQ(changed.cells, 1u);
        // Text far below the picture's still differs.
        EXPECT_EQ(Term(BEFORE, "png").compare(kind, golden + std::string(600, '\n') + "late\n").equal, 0);
    }
}

// Stream buffer iterators skip no whitespace, which formatted reading would. A file that can't be
// opened gives an empty vector.
std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Compare, TheDiffPictureFramesTheDifferingCells)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/cellshot-compare-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string diff = std::string(dir) + "/diff.png";
    for (const char *kind : {"txt", "png"}) {
        SCOPED_TRACE(kind);
        const std::string golden = Term(BEFORE, kind).picture();
        Term now(CHANGED_TEXT, "png");
        ASSERT_EQ(now.compare(kind, golden, diff.c_str()).cells, 1u);
        const std::vector<uint8_t> bytes = file_bytes(diff);
        DecodedPng png, plain;
        std::string error;
        ASSERT_TRUE(decode_png(bytes.data(), bytes.size(), &png, &error)) << error;
        const std::string picture = now.picture();
        ASSERT_TRUE(decode_png(reinterpret_cast<const uint8_t *>(picture.data()), picture.size(), &plain, &error));
        // Equal sizes come first, since the loop below reads both pictures at the same
        // coordinates.
        ASSERT_EQ(png.width, plain.width);
        ASSERT_EQ(png.height, plain.height);
        // Magenta where the picture differs, and only around cell (1, 9):
        // 8 x 19 cells from (16, 40) at 14 px.
        const int x0 = 16 + 9 * 8, y0 = 40 + 19;
        // With x0 = 88 and y0 = 59, the cell covers x 88 to 95 and y 59 to 77.
        int magenta = 0, outside = 0;
        for (int y = 0; y < png.height; y++)
            for (int x = 0; x < png.width; x++) {
                const uint8_t *p = png.pixel(x, y);
                // All four channels are compared, so a pixel that differs in alpha alone counts as
                // changed too.
                if (memcmp(p, plain.pixel(x, y), 4) == 0) continue;
                const bool is_magenta = p[0] == 255 && p[1] == 0 && p[2] == 255;
                magenta += is_magenta;
                // A changed pixel counts as outside if it has another colour or lies beyond the
                // cell, so 0 means the frame is the only change.
                outside += !is_magenta || x < x0 || x >= x0 + 8 || y < y0 || y >= y0 + 19;
            }
        // A frame one pixel thick around 8 x 19 has 2 * (8 + 19) - 4 = 50 pixels, so more than 54
        // needs a thicker one.
        EXPECT_GT(magenta, 2 * (8 + 19));
        EXPECT_EQ(outside, 0);
        // An equal picture writes no diff.
        ASSERT_EQ(remove(diff.c_str()), 0);
        // The earlier file was removed just above, so if one exists after this call, this call
        // wrote it.
        EXPECT_EQ(Term(BEFORE, "png").compare(kind, golden, diff.c_str()).equal, 1);
        EXPECT_NE(access(diff.c_str(), F_OK), 0);
    }
    // rmdir removes only an empty directory, which holds here because each pass deletes its diff.
    rmdir(dir);
}

TEST(Compare, ARecordingsStillComparesAtItsMoment)
{
    // The doubled backslashes leave \r\n as JSON escapes inside the event; real line breaks there
    // would split the line.
    const std::string cast = "{\"version\": 2, \"width\": 20, \"height\": 3}\n[0.5, \"o\", \"hello\\r\\n\"]\n"
                             "[1.0, \"o\", \"world\\r\\n\"]\n";
    // Each moment gets a new animation because the first comparison finishes it. The second call
    // must be refused, and must leave result as it was, since the checks after the lambda read it.
    auto compare_at = [&](const char *at, const std::string &golden, cellshot_comparison *result) {
        cellshot_options *o = cellshot_options_new();
        EXPECT_TRUE(cellshot_options_set(o, "at", at) && cellshot_options_set(o, "format", "txt"));
        cellshot_anim *anim = cellshot_anim_new(o);
        cellshot_options_free(o);
        EXPECT_EQ(cellshot_anim_write_cast(anim, cast.data(), cast.size()), 1);
        const int ok = cellshot_anim_compare(anim, "txt", golden.data(), golden.size(), nullptr, result);
        EXPECT_EQ(ok, 1) << cellshot_anim_error(anim);
        EXPECT_EQ(cellshot_anim_compare(anim, "txt", golden.data(), golden.size(), nullptr, result), 0);
        EXPECT_STREQ(cellshot_anim_error(anim), "cannot compare the animation: it is finished already");
        cellshot_anim_free(anim);
    };
    cellshot_comparison result{};
    compare_at("0.7", "hello\n", &result);
    EXPECT_EQ(result.equal, 1);
    // At 1.5 both events have played, so "world" adds 5 cells on row 1; at 0.7 only the event of
    // 0.5 had.
    compare_at("1.5", "hello\n", &result);
    EXPECT_EQ(result.equal, 0);
    EXPECT_EQ(result.cells, 5u);
    EXPECT_EQ(result.first_row, 1);

    cellshot_anim *whole = cellshot_anim_new(nullptr);  // no moment: nothing to compare
    EXPECT_EQ(cellshot_anim_write_cast(whole, cast.data(), cast.size()), 1);
    EXPECT_EQ(cellshot_anim_compare(whole, "txt", "x", 1, nullptr, &result), 0);
    EXPECT_STREQ(cellshot_anim_error(whole),
                 "cannot compare an animation: only its still of a moment (the at key) compares");
    cellshot_anim_free(whole);
}

TEST(Compare, AHostileGoldenCostsNoMoreThanThePicture)
{
    // A million lines, and a PNG header claiming 60000 x 60000 pixels: both
    // differ, found without emulating or decoding more than the picture.
    Term term(BEFORE, "png");
    const std::string lines(1000000, '\n');
    cellshot_comparison result = term.compare("txt", lines);
    EXPECT_EQ(result.equal, 0);
    // 33 bytes are the 8 of the PNG signature and the 25 of the IHDR chunk. Width and height are
    // big-endian at offsets 16 and 20, and 0xea60 is 60000. No image data follows, so the answer
    // has to come from the size.
    std::string huge = Term(BEFORE, "png").picture().substr(0, 33);
    const unsigned char side[4] = {0, 0, 0xea, 0x60};
    huge.replace(16, 4, reinterpret_cast<const char *>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char *>(side), 4);
    result = term.compare("png", huge);
    EXPECT_EQ(result.equal, 0);
    // Pictures of different sizes have no count of cells, so callers must read equal and not take
    // 0 cells for a match.
    EXPECT_EQ(result.cells, 0u);
}

TEST(Compare, RefusalsSayWhy)
{
    Term term(BEFORE, "png");
    cellshot_comparison result{};
    EXPECT_EQ(cellshot_term_compare(term.t, "gif", "x", 1, nullptr, &result), 0);
    EXPECT_STREQ(cellshot_term_error(term.t), "cannot compare with a golden picture in 'gif': it takes txt, ansi or png");
    EXPECT_EQ(cellshot_term_compare(term.t, "png", "not a png", 9, nullptr, &result), 0);
    EXPECT_STREQ(cellshot_term_error(term.t), "cannot compare: the golden picture is not a PNG");
    std::string damaged = Term(BEFORE, "png").picture();
    // Byte 60 lies beyond the 33 bytes of signature and header, so the file still reads as a PNG
    // and fails only in its image data.
    damaged[60] ^= 0x55;
    EXPECT_EQ(cellshot_term_compare(term.t, "png", damaged.data(), damaged.size(), nullptr, &result), 0);
    EXPECT_STREQ(cellshot_term_error(term.t), "cannot compare: the golden PNG's image data is damaged");
    // A null golden of length 0 is an empty text, which is a valid comparison and not a refusal.
    EXPECT_EQ(cellshot_term_compare(term.t, "txt", nullptr, 0, nullptr, &result), 1);  // nothing: all differ
    EXPECT_EQ(result.equal, 0);
    EXPECT_EQ(cellshot_term_compare(term.t, "txt", "x", 1, nullptr, nullptr), 0);
    EXPECT_EQ(cellshot_term_compare(nullptr, "txt", "x", 1, nullptr, &result), 0);
}

}  // namespace
