// End-to-end tests through the public header: every picture is decoded from
// the PNG the library hands out.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cellshot.h"
#include "png_decode.h"

// Renders terminal text through the library's C functions and checks the picture sizes, pixels,
// PNG bytes and error texts that come back. render_mem gathers one call's result in a Rendered,
// decode turns its PNG into pixels, and the tests then look at chosen cells or compare the bytes
// of two requests. The pixel positions rest on the cell and padding sizes below, which belong to
// font size 0, the default. The library keeps one error text that later calls replace, so it has
// to be read straight after the call it belongs to. Tests that write files run on TempDir, which
// deletes the paths it was asked for.
extern "C" int header_c_render_blank(void);
extern "C" int header_c_term_picture(void);

namespace {

// Taken while the test program starts, before any test calls the library.
const std::string s_error_before_any_call = cellshot_last_error();

// Colours are in red, green, blue order, as the first three bytes of a decoded pixel; alpha is
// checked apart from them.
constexpr uint8_t BG[3] = {15, 17, 23};
constexpr uint8_t BAR[3] = {22, 24, 32};
constexpr uint8_t SEPARATOR[3] = {35, 38, 50};
constexpr uint8_t DEFAULT_FG[3] = {210, 215, 225};
constexpr uint8_t GREEN[3] = {13, 188, 121};
constexpr uint8_t BRIGHT_GREEN[3] = {35, 209, 139};

// 14 px cells are 8 x 19; the canvas pads 16 left and right, 12 above and below.
constexpr int CELL_W = 8, LINE_H = 19, PAD_X = 16, PAD_Y = 12, BAR_H = 28;
// The reset after OK gives " done" the default pen, so one row shows both a bold and a plain
// style. The final LF makes two lines, still too few to move the detected height off 24 rows.
constexpr const char *BOLD_GREEN_OK = "\x1b[1;32mOK\x1b[0m done\n";
// This is the size of 500 x 500 cells at font size 96 with a title bar: 500 x 50 + 32 = 25032 wide
// and 500 x 130 + 24 + 28 = 65052 high. A request without the bar would give another height and so
// another text.
constexpr const char *HUGE_ERROR = "image too large to encode as PNG (25032x65052)";

// Alpha is not compared. Taking the colour as a reference to an array of three makes a colour of
// another length fail to compile.
bool same_rgb(const uint8_t *p, const uint8_t (&rgb)[3])
{
    return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
}

// The outcome of one cellshot_render_mem call.
struct Rendered {
    int32_t ok = 0;
    std::string error;
    std::vector<uint8_t> png;
};

// Copies the PNG into the vector and releases the library's buffer at once, so callers own nothing
// of the library's. On failure png stays empty and error holds the reason.
Rendered render_mem(const char *text, int32_t cols, int32_t rows, int32_t font_size = 0,
                    const char *title = nullptr, int32_t titlebar = 0)
{
    Rendered r;
    unsigned char *png = nullptr;
    int32_t len = 0;
    r.ok = cellshot_render_mem(text, cols, rows, font_size, title, titlebar, &png, &len);
    // Read before anything else calls the library, as a later call may replace the text.
    r.error = cellshot_last_error();
    if (r.ok) {
        r.png.assign(png, png + len);
        cellshot_free_mem(png);
    }
    return r;
}

// Uses EXPECT rather than ASSERT because ASSERT returns without a value, which a function
// returning a picture cannot do. A failure is therefore recorded and the caller still gets a
// picture, so callers check its width and height before relying on its pixels.
DecodedPng decode(const Rendered &r)
{
    DecodedPng picture;
    std::string error;
    EXPECT_EQ(r.ok, 1) << r.error;
    EXPECT_TRUE(decode_png(r.png.data(), r.png.size(), &picture, &error)) << error;
    return picture;
}

DecodedPng render_picture(const char *text, int32_t cols, int32_t rows, int32_t font_size = 0,
                          const char *title = nullptr, int32_t titlebar = 0)
{
    return decode(render_mem(text, cols, rows, font_size, title, titlebar));
}

// Columns of the picture that hold anything but the background, within rows
// y0 to y1 (exclusive); -1, -1 when there are none.
std::pair<int, int> ink_columns(const DecodedPng &p, int y0, int y1)
{
    int left = -1, right = -1;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < p.width; x++)
            if (!same_rgb(p.pixel(x, y), BG)) {
                // The -1 start stands for "none yet", so the first inked pixel sets left whatever
                // its column; right needs no such test, since any column exceeds -1.
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
    return {left, right};
}

// The rectangle excludes x1 and y1, and an empty one gives false. Bounds are not checked, so
// callers keep them within the picture.
bool any_pixel_in(const DecodedPng &p, int x0, int y0, int x1, int y1, const uint8_t (&rgb)[3])
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (same_rgb(p.pixel(x, y), rgb)) return true;
    return false;
}

// Unlike any_pixel_in, this also demands full opacity. An empty rectangle gives true, so the sizes
// are asserted before it is used.
bool all_pixels_in(const DecodedPng &p, int x0, int y0, int x1, int y1, const uint8_t (&rgb)[3])
{
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (!same_rgb(p.pixel(x, y), rgb) || p.pixel(x, y)[3] != 255) return false;
    return true;
}

// Gives each test its own directory. rmdir removes only an empty directory, so a file made there
// must have its name from path(), or both would stay behind.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char pattern[] = "/tmp/cellshot-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // A recorded path may never have been created; unlink then just fails, and its result is
        // ignored.
        for (const std::string &f : made_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // Records the name before the file exists, so it is cleaned up even when the test stops early.
    std::string path(const std::string &name)
    {
        made_.push_back(dir_ + "/" + name);
        return made_.back();
    }
    static bool exists(const std::string &p)
    {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    }

    std::string dir_;
    std::vector<std::string> made_;
};

// A typical status line: bold green "OK", then " done" and a line feed, sized
// from the text, with the default title.
TEST(Api, BoldGreenRequestEndToEnd)
{
    Rendered r = render_mem(BOLD_GREEN_OK, 0, 0, 0, nullptr, 1);
    ASSERT_EQ(r.ok, 1) << r.error;
    EXPECT_EQ(r.error, "");
    DecodedPng p = decode(r);
    ASSERT_EQ(p.width, 672);
    ASSERT_EQ(p.height, 508);
    // Pixels are four bytes each, so alpha sits at bytes 3, 7, 11 and so on.
    for (size_t i = 3; i < p.rgba.size(); i += 4) ASSERT_EQ(p.rgba[i], 255) << "alpha at byte " << i;

    // The first text row starts at 28 + 12 = 40 and ends before 59. OK then fills x 16 to 31, and
    // "done" x 40 to 71.
    const int row0 = BAR_H + PAD_Y;
    // O and K are brightened: the standard green appears nowhere.
    EXPECT_TRUE(any_pixel_in(p, PAD_X, row0, PAD_X + 2 * CELL_W, row0 + LINE_H, BRIGHT_GREEN));
    // Searches the whole picture, title bar included, not just the cells of OK.
    EXPECT_FALSE(any_pixel_in(p, 0, 0, p.width, p.height, GREEN));
    // "done" in columns 3 to 6 with the default pen.
    EXPECT_TRUE(any_pixel_in(p, PAD_X + 3 * CELL_W, row0, PAD_X + 7 * CELL_W, row0 + LINE_H, DEFAULT_FG));
    EXPECT_FALSE(any_pixel_in(p, PAD_X + 3 * CELL_W, row0, PAD_X + 7 * CELL_W, row0 + LINE_H, BRIGHT_GREEN));
    // Nothing below the first text row.
    EXPECT_TRUE(all_pixels_in(p, 0, row0 + LINE_H, p.width, p.height, BG));

    // Bold draws each glyph twice, one pixel apart: one pixel wider than plain green.
    auto plain = ink_columns(render_picture("\x1b[32mOK", 0, 0, 0, nullptr, 1), row0, row0 + LINE_H);
    auto bold = ink_columns(render_picture("\x1b[1;32mOK", 0, 0, 0, nullptr, 1), row0, row0 + LINE_H);
    // Also rules out the -1 of a row without ink, which would let two blank pictures agree on
    // their left edge.
    ASSERT_GE(plain.first, PAD_X);
    EXPECT_EQ(bold.first, plain.first);
    EXPECT_EQ(bold.second, plain.second + 1);

    // The title is the default one.
    EXPECT_EQ(r.png, render_mem(BOLD_GREEN_OK, 0, 0, 0, "Terminal", 1).png);
    // A different title must change the bytes; otherwise the equality above would also hold if
    // titles were ignored.
    EXPECT_NE(r.png, render_mem(BOLD_GREEN_OK, 0, 0, 0, "x", 1).png);
}

TEST(Api, BlankTerminalIsBackgroundOnly)
{
    Rendered null_text = render_mem(nullptr, 0, 0, 0, nullptr, 0);
    DecodedPng p = decode(null_text);
    ASSERT_EQ(p.width, 672);
    ASSERT_EQ(p.height, 480);
    EXPECT_TRUE(all_pixels_in(p, 0, 0, p.width, p.height, BG));
    // An empty text is the same picture, byte for byte.
    EXPECT_EQ(render_mem("", 0, 0, 0, nullptr, 0).png, null_text.png);
    EXPECT_EQ(render_mem("", 0, 0, 0, nullptr, 1).png, render_mem(nullptr, 0, 0, 0, nullptr, 1).png);
}

TEST(Api, TitleBarAddsRowsAboveAnUnchangedGrid)
{
    DecodedPng plain = render_picture("\x1b[41mred\x1b[0m text", 0, 0);
    DecodedPng framed = render_picture("\x1b[41mred\x1b[0m text", 0, 0, 0, nullptr, 1);
    ASSERT_EQ(framed.width, plain.width);
    ASSERT_EQ(framed.height, plain.height + BAR_H);
    // Skips the bar's 28 rows: at 672 pixels wide, 28 x 672 x 4 = 75264 bytes. What remains must
    // equal the picture without a bar, which shows that the bar shifts the grid and alters none of
    // it.
    std::vector<uint8_t> below_bar(framed.rgba.begin() + size_t(BAR_H) * framed.width * 4, framed.rgba.end());
    EXPECT_EQ(below_bar, plain.rgba);
    EXPECT_TRUE(same_rgb(framed.pixel(framed.width - 1, 0), BAR));
    // The separator is the bar's last row, y = 27, and runs the full width.
    EXPECT_TRUE(all_pixels_in(framed, 0, BAR_H - 1, framed.width, BAR_H, SEPARATOR));
}

// The settled grid size shows only in the picture size: at 14 px without a
// title bar, cols x 8 + 32 by rows x 19 + 24 pixels.
TEST(Api, GridSizeShowsInPictureSize)
{
    const std::string letters25(25, 'a');
    // The cases sit on both sides of each limit. A detected width under 20 becomes 80 and one over
    // 240 becomes 240; a detected height under 5 becomes 24 and one over 120 becomes 120. A final
    // LF counts as opening a line, so "a\nb\nc\nd\n" has five. Sizes given by the caller are cut
    // only at 500, and zero or negative ones are detected.
    struct Case {
        const char *name;
        // Keeps null text apart from empty text; nullopt is passed on as a null pointer.
        std::optional<std::string> text;
        int32_t cols, rows;
        int expected_cols, expected_rows;
    } cases[] = {
        {"null text, defaults", std::nullopt, 0, 0, 80, 24},
        {"empty text, defaults", "", 0, 0, 80, 24},
        {"five letters", "hello", 0, 0, 80, 24},
        {"19 letters", std::string(19, 'a'), 0, 0, 80, 24},
        {"20 letters", std::string(20, 'a'), 0, 0, 20, 24},
        {"240 letters", std::string(240, 'a'), 0, 0, 240, 24},
        {"300 letters", std::string(300, 'a'), 0, 0, 240, 24},
        {"four lines", "a\nb\nc\nd", 0, 0, 80, 24},
        {"four lines and a final LF", "a\nb\nc\nd\n", 0, 0, 80, 5},
        {"119 LFs", std::string(119, '\n'), 0, 0, 80, 120},
        {"200 LFs", std::string(200, '\n'), 0, 0, 80, 120},
        {"three TABs", "\t\t\t", 0, 0, 24, 24},
        {"long first line, four more", std::string(300, 'a') + "\na\nb\nc\nd", 0, 0, 240, 5},
        {"given size stays", letters25, 30, 7, 30, 7},
        {"negative cols detected", letters25, -3, 7, 25, 7},
        {"negative rows detected", letters25, 30, -1, 30, 24},
        {"cols 501 reduced", std::nullopt, 501, 0, 500, 24},
        {"cols 500 stays", std::nullopt, 500, 0, 500, 24},
        {"cols -7, null text", std::nullopt, -7, 0, 80, 24},
        {"rows -1, cols 120, null text", std::nullopt, 120, -1, 120, 24},
        {"rows 600 reduced, width detected", "abc", 0, 600, 80, 500},
        {"given cols, a longer line wraps", std::string(100, 'x'), 30, 0, 30, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DecodedPng p = render_picture(c.text ? c.text->c_str() : nullptr, c.cols, c.rows);
        // For example, 20 letters give 20 x 8 + 32 = 192 pixels, where the default 80 columns give
        // 672.
        EXPECT_EQ(p.width, c.expected_cols * CELL_W + 2 * PAD_X);
        EXPECT_EQ(p.height, c.expected_rows * LINE_H + 2 * PAD_Y);
    }
}

TEST_F(TempDir, FileErrorsLeaveNothingBehind)
{
    // Not taken from path(), since its parent directory is never created and there is nothing to
    // remove.
    const std::string missing = dir_ + "/no-such-dir/out.png";
    // Taken from path() so that the file would be removed if a render did write it.
    const std::string huge_path = path("huge.png");
    struct Case {
        const char *name;
        const char *out_path;
        int32_t cols, rows, font_size;
        std::string expected_error;
    } cases[] = {
        {"null path", nullptr, 0, 0, 0, "output path is NULL or empty"},
        {"empty path", "", 0, 0, 0, "output path is NULL or empty"},
        {"null path is checked before anything else", nullptr, 500, 500, 96, "output path is NULL or empty"},
        {"directory does not exist", missing.c_str(), 0, 0, 0, "failed to write PNG file: " + missing},
        {"device full", "/dev/full", 0, 0, 0, "failed to write PNG file: /dev/full"},
        {"too large for the encoder", huge_path.c_str(), 500, 500, 96, HUGE_ERROR},
        // The picture is made before the path is opened, so its failure comes first.
        {"too large, and no directory", missing.c_str(), 500, 500, 96, HUGE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // On Linux /dev/full opens normally and fails with "no space" when data reaches it, so
        // that case covers a failed write, while the absent directory covers a failed open.
        EXPECT_EQ(cellshot_render_file(BOLD_GREEN_OK, c.cols, c.rows, c.font_size, nullptr, 1, c.out_path), 0);
        EXPECT_EQ(std::string(cellshot_last_error()), c.expected_error);
        EXPECT_FALSE(exists(huge_path));
        EXPECT_FALSE(exists(missing));
    }
}

TEST(Api, MemErrorsLeaveOutParametersAlone)
{
    unsigned char marker_byte = 0;
    // A valid address that is not null, so an output pointer overwritten with null shows up as a
    // change.
    unsigned char *const MARKER = &marker_byte;
    constexpr int32_t LEN_MARKER = -12345;
    struct Case {
        const char *name;
        bool pass_png, pass_len;
        int32_t cols, rows, font_size;
        const char *expected_error;
    } cases[] = {
        {"null out_png", false, true, 0, 0, 0, "output buffer pointer or size pointer is NULL"},
        {"null out_len", true, false, 0, 0, 0, "output buffer pointer or size pointer is NULL"},
        {"both null", false, false, 0, 0, 0, "output buffer pointer or size pointer is NULL"},
        {"too large for the encoder", true, true, 500, 500, 96, HUGE_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both markers are set afresh for each case, so one case cannot hide or cause a failure in
        // the next.
        unsigned char *png = MARKER;
        int32_t len = LEN_MARKER;
        EXPECT_EQ(cellshot_render_mem(BOLD_GREEN_OK, c.cols, c.rows, c.font_size, nullptr, 1,
                                      c.pass_png ? &png : nullptr, c.pass_len ? &len : nullptr),
                  0);
        EXPECT_STREQ(cellshot_last_error(), c.expected_error);
        EXPECT_EQ(png, MARKER);
        EXPECT_EQ(len, LEN_MARKER);
    }
}

TEST(Api, LongErrorTextIsCutAt511Bytes)
{
    const std::string path = "/no-such-dir-of-cellshot/" + std::string(600 - 25, 'p');
    ASSERT_EQ(path.size(), 600u);
    EXPECT_EQ(cellshot_render_file(nullptr, 0, 0, 0, nullptr, 0, path.c_str()), 0);
    const std::string full = "failed to write PNG file: " + path;
    // The prefix has 26 bytes and the path 600, 626 in all; the cut at 511 keeps the first 485
    // bytes of the path.
    EXPECT_EQ(std::string(cellshot_last_error()), full.substr(0, 511));
}

TEST(Api, ErrorTextEmptyUnlessTheLastCallFailed)
{
    // The copy was made during static initialisation, so this holds whatever order the tests run
    // in.
    EXPECT_EQ(s_error_before_any_call, "");
    const char *text = cellshot_last_error();
    EXPECT_EQ(cellshot_render_file(nullptr, 0, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_STRNE(cellshot_last_error(), "");
    // Compares the pointers, not the texts: a caller may keep the pointer and see the new message
    // through it.
    EXPECT_EQ(cellshot_last_error(), text) << "the pointer stays the same";
    EXPECT_EQ(render_mem("ok", 0, 0).error, "");

    // Sets an error again, so that the calls after it have something to keep or to clear.
    EXPECT_EQ(cellshot_render_file(nullptr, 0, 0, 0, nullptr, 0, ""), 0);
    cellshot_free_mem(nullptr);  // leaves the error text alone
    EXPECT_STREQ(cellshot_last_error(), "output path is NULL or empty");
    EXPECT_EQ(cellshot_init(), 1);
    EXPECT_STREQ(cellshot_last_error(), "");

    // A fresh error is needed here, because cellshot_init has just emptied the text and cleanup
    // would have nothing to clear.
    EXPECT_EQ(cellshot_render_file(nullptr, 0, 0, 0, nullptr, 0, ""), 0);
    cellshot_cleanup();
    EXPECT_STREQ(cellshot_last_error(), "");
}

TEST_F(TempDir, FileAndMemoryOutputsAreIdentical)
{
    struct Case {
        const char *name;
        const char *text;
        int32_t cols, rows, font_size;
        const char *title;
        int32_t titlebar;
    } cases[] = {
        {"bold green status line", BOLD_GREEN_OK, 0, 0, 0, nullptr, 1},
        {"blank, no bar", nullptr, 0, 0, 0, nullptr, 0},
        {"sized, large font, own title", "\x1b[4;7mcells\x1b[0m\tand \xc3\xa9", 12, 3, 40, "t\xc3\xaftle", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".png");
        ASSERT_EQ(cellshot_render_file(c.text, c.cols, c.rows, c.font_size, c.title, c.titlebar, file.c_str()), 1)
            << cellshot_last_error();
        EXPECT_STREQ(cellshot_last_error(), "");
        Rendered mem = render_mem(c.text, c.cols, c.rows, c.font_size, c.title, c.titlebar);
        // Guards the comparison below, which reads eight bytes.
        ASSERT_GE(mem.png.size(), 8u);
        // These eight bytes are the signature that opens a PNG file.
        EXPECT_EQ(memcmp(mem.png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(read_file_bytes(file), mem.png);
        // Equal bytes could still be equally broken, so the PNG is decoded as well.
        decode(mem);
    }
}

TEST_F(TempDir, ExistingFileIsReplaced)
{
    const std::string file = path("replace.png");
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Fills the file with 100000 bytes of old content; any left after the new PNG would make the
    // comparison below fail.
    fputs(std::string(100000, 'x').c_str(), f);
    fclose(f);
    ASSERT_EQ(cellshot_render_file("abc", 0, 0, 0, nullptr, 0, file.c_str()), 1) << cellshot_last_error();
    EXPECT_EQ(read_file_bytes(file), render_mem("abc", 0, 0).png);
}

TEST(Api, FontPreparedAgainAfterCleanup)
{
    EXPECT_EQ(cellshot_init(), 1);
    // A second init without a cleanup between them must succeed too.
    EXPECT_EQ(cellshot_init(), 1);
    EXPECT_STREQ(cellshot_last_error(), "");
    Rendered before = render_mem(BOLD_GREEN_OK, 0, 0, 0, nullptr, 1);
    cellshot_cleanup();
    // Renders straight after the cleanup with no init call, so the library has to prepare its font
    // by itself.
    Rendered after = render_mem(BOLD_GREEN_OK, 0, 0, 0, nullptr, 1);
    ASSERT_EQ(after.ok, 1) << after.error;
    EXPECT_EQ(after.png, before.png);
    // A buffer handed out before a cleanup is still released normally.
    unsigned char *png = nullptr;
    int32_t len = 0;
    ASSERT_EQ(cellshot_render_mem(nullptr, 1, 1, 0, nullptr, 0, &png, &len), 1);
    cellshot_cleanup();
    cellshot_free_mem(png);
    cellshot_free_mem(nullptr);
}

TEST(Api, TextEndsAtTheFirstZeroByteForSizingToo)
{
    // Past the zero byte lie a 30-column line and five more lines: neither
    // counts, so the grid takes the defaults, 80 x 24.
    std::string with_zero("ab");
    // Appended separately, because a string built from a literal would stop at the zero byte.
    with_zero.push_back('\0');
    with_zero += std::string(30, 'x') + "\n\n\n\n\n";
    unsigned char *png = nullptr;
    int32_t len = 0;
    ASSERT_EQ(cellshot_render_mem(with_zero.c_str(), 0, 0, 0, nullptr, 1, &png, &len), 1);
    const std::vector<uint8_t> got(png, png + len);
    cellshot_free_mem(png);
    // The size is given outright, so the expected picture does not depend on the detection under
    // test. Counting past the zero byte would have given 30 columns and 6 rows.
    EXPECT_EQ(got, render_mem("ab", 80, 24, 0, nullptr, 1).png);
}

TEST(Api, HeadersWorkFromC)
{
    EXPECT_EQ(header_c_render_blank(), 1);
    EXPECT_EQ(header_c_term_picture(), 1);
}

}  // namespace
