// The embedded fonts are the committed DejaVu Sans Mono files, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "draw/embedded_font.h"
#include "png_decode.h"

namespace {

TEST(EmbeddedFont, IsTheFontFile)
{
    struct Case {
        const char *path;
        const unsigned char *data;
        uint32_t size;
        uint32_t expected_size;
    } cases[] = {
        {CELLSHOT_TEST_FONT_FILE, s_font_data, s_font_data_size, 340712u},
        {CELLSHOT_TEST_FONT_BOLD_FILE, s_font_bold_data, s_font_bold_data_size, 331992u},
        {CELLSHOT_TEST_FONT_OBLIQUE_FILE, s_font_oblique_data, s_font_oblique_data_size, 251932u},
        {CELLSHOT_TEST_FONT_BOLD_OBLIQUE_FILE, s_font_bold_oblique_data, s_font_bold_oblique_data_size, 253580u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.size, c.expected_size);
        const std::vector<uint8_t> file = read_file_bytes(c.path);
        ASSERT_EQ(file.size(), size_t{c.size});
        EXPECT_EQ(memcmp(file.data(), c.data, file.size()), 0);
    }
}

}  // namespace
