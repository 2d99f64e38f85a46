// The embedded font is the committed DejaVu Sans Mono file, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "font.h"
#include "png_decode.h"

namespace {

TEST(EmbeddedFont, IsTheFontFile)
{
    EXPECT_EQ(s_font_data_size, 340712u);
    const std::vector<uint8_t> file = read_file_bytes(CELLSHOT_TEST_FONT_FILE);
    ASSERT_EQ(file.size(), size_t{s_font_data_size}) << CELLSHOT_TEST_FONT_FILE;
    EXPECT_EQ(memcmp(file.data(), s_font_data, file.size()), 0);
}

}  // namespace
