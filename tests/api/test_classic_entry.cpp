// The render pipeline where its size or its memory runs out: the failure is
// reported before anything is drawn, and the caller's variables stay alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cellshot.h"
#include "base/memory.h"
#include "memory_faults.h"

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

}  // namespace
}  // namespace cellshot
