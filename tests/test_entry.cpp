// The render pipeline under allocation failures: every failure is reported,
// leaves the caller's variables alone and releases what the call held.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "cellshot.h"
#include "memory.h"

namespace cellshot {
namespace {

constexpr const char *TEXT = "\x1b[1;31mred\x1b[0m and \x1b[4mplain\x1b[0m\n\tcells";
unsigned char s_marker_byte;
unsigned char *const PNG_MARKER = &s_marker_byte;
constexpr int32_t LEN_MARKER = -777;

// Disarms the failure injection whatever a test does.
class Allocation : public ::testing::Test {
protected:
    void TearDown() override { mem_fail_at(0); }
};

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST_F(Allocation, CellGridFailureTouchesNothing)
{
    char dir[] = "/tmp/cellshot-entry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out.png";

    mem_fail_at(1);  // the cell array is a render's first allocation
    unsigned char *png = PNG_MARKER;
    int32_t len = LEN_MARKER;
    EXPECT_EQ(cellshot_render_mem(TEXT, 0, 0, 0, nullptr, 1, &png, &len), 0);
    EXPECT_STREQ(cellshot_last_error(), "out of memory allocating cell grid (80x24)");
    EXPECT_EQ(mem_alloc_count(), 1u) << "nothing is drawn without a grid";
    EXPECT_EQ(png, PNG_MARKER);
    EXPECT_EQ(len, LEN_MARKER);

    mem_fail_at(1);
    EXPECT_EQ(cellshot_render_file(std::string(30, 'x').c_str(), 0, 7, 0, nullptr, 1, path.c_str()), 0);
    EXPECT_STREQ(cellshot_last_error(), "out of memory allocating cell grid (30x7)");
    EXPECT_FALSE(exists(path));
    rmdir(dir);
}

TEST_F(Allocation, CanvasTooLargeForTheEncoderIsNeverAllocated)
{
    mem_fail_at(0);  // counts from here
    unsigned char *png = PNG_MARKER;
    int32_t len = LEN_MARKER;
    EXPECT_EQ(cellshot_render_mem(TEXT, 500, 500, 96, nullptr, 1, &png, &len), 0);
    EXPECT_STREQ(cellshot_last_error(), "image too large to encode as PNG (25032x65052)");
    EXPECT_EQ(mem_alloc_count(), 1u) << "only the cell array may be allocated";
    EXPECT_EQ(png, PNG_MARKER);
    EXPECT_EQ(len, LEN_MARKER);
}

// Fails allocations of a small render in turn: all of the first ones (grid,
// canvas, glyphs, the encoder's start), then a sample of the encoder's
// many alike ones, and its last ones. A glyph whose buffer is missing is left
// out and the call still succeeds; any other failure is reported.
TEST_F(Allocation, EveryFailingAllocationIsHandled)
{
    char dir[] = "/tmp/cellshot-entry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out.png";

    constexpr int32_t COLS = 12, ROWS = 2;
    mem_fail_at(0);
    unsigned char *png = nullptr;
    int32_t len = 0;
    ASSERT_EQ(cellshot_render_mem(TEXT, COLS, ROWS, 0, nullptr, 1, &png, &len), 1);
    cellshot_free_mem(png);
    const uint64_t allocations = mem_alloc_count();

    std::set<std::string> mem_errors, file_errors;
    for (uint64_t n = 1; n <= allocations; n++) {
        if (n > 64 && n + 16 <= allocations && n % 13 != 0) continue;
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        mem_fail_at(n);
        png = PNG_MARKER;
        len = LEN_MARKER;
        if (cellshot_render_mem(TEXT, COLS, ROWS, 0, nullptr, 1, &png, &len)) {
            EXPECT_STREQ(cellshot_last_error(), "");
            cellshot_free_mem(png);
        } else {
            mem_errors.insert(cellshot_last_error());
            EXPECT_EQ(png, PNG_MARKER);
            EXPECT_EQ(len, LEN_MARKER);
        }
        mem_fail_at(n);
        if (cellshot_render_file(TEXT, COLS, ROWS, 0, nullptr, 1, path.c_str())) {
            EXPECT_STREQ(cellshot_last_error(), "");
        } else {
            file_errors.insert(cellshot_last_error());
            EXPECT_FALSE(exists(path));
        }
        unlink(path.c_str());
    }
    const std::set<std::string> expected_mem = {
        "out of memory allocating cell grid (12x2)",
        "out of memory allocating image canvas (128x90)",
        "stbi_write_png_to_mem failed to encode PNG in memory",
    };
    const std::set<std::string> expected_file = {
        "out of memory allocating cell grid (12x2)",
        "out of memory allocating image canvas (128x90)",
        "failed to write PNG file: " + path,
    };
    EXPECT_EQ(mem_errors, expected_mem);
    EXPECT_EQ(file_errors, expected_file);
    rmdir(dir);
}

}  // namespace
}  // namespace cellshot
