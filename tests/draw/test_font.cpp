// The embedded fonts are the committed DejaVu Sans Mono files, byte for
// byte; the embedded font's glyphs kept across calls are the ones it
// rasterises, on any thread, and cost a call no allocations of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "draw/embedded_font.h"
#include "memory_faults.h"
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

// A glyph's coverage, rasterised (or copied) into rows `stride` bytes
// apart, each row's padding past the box set to 0xAB beforehand.
struct Coverage {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;
};

Coverage coverage_of(uint32_t codepoint, float pixels, int pad)
{
    using namespace cellshot;
    const Font *font = font_embedded(nullptr);
    const float scale = font_scale_for_pixel_height(*font, pixels);
    const GlyphBox box = font_glyph_box(*font, codepoint, scale);
    Coverage c;
    c.width = box.x1 - box.x0;
    c.height = box.y1 - box.y0;
    c.stride = c.width + pad;
    c.bytes.assign(size_t(c.stride) * size_t(c.height), 0);
    for (int y = 0; y < c.height; y++)
        memset(c.bytes.data() + size_t(y) * size_t(c.stride) + size_t(c.width), 0xAB, size_t(pad));
    EXPECT_TRUE(font_glyph_bitmap(*font, c.bytes.data(), box, c.stride, scale, codepoint));
    return c;
}

// The box's rows without their padding, which must have been left as it was.
std::vector<uint8_t> box_rows(const Coverage &c)
{
    std::vector<uint8_t> rows;
    for (int y = 0; y < c.height; y++) {
        const uint8_t *row = c.bytes.data() + size_t(y) * size_t(c.stride);
        rows.insert(rows.end(), row, row + c.width);
        for (int x = c.width; x < c.stride; x++) EXPECT_EQ(row[x], 0xAB) << "padding written at row " << y;
    }
    return rows;
}

// Sizes no other test draws at, so that the first call of each rasterises.
TEST(EmbeddedFontGlyphs, AKeptGlyphIsTheOneRasterisedAtAnyStride)
{
    for (const float pixels : {13.25f, 41.5f, 96.0f}) {
        for (const uint32_t codepoint : {uint32_t{'g'}, uint32_t{'@'}, uint32_t{0x263A}}) {
            SCOPED_TRACE(std::to_string(pixels) + " px, code point " + std::to_string(codepoint));
            const Coverage first = coverage_of(codepoint, pixels, 0);
            ASSERT_GT(first.width * first.height, 0);
            EXPECT_NE(std::count(first.bytes.begin(), first.bytes.end(), 0), ptrdiff_t(first.bytes.size()));
            EXPECT_EQ(coverage_of(codepoint, pixels, 0).bytes, first.bytes);
            EXPECT_EQ(box_rows(coverage_of(codepoint, pixels, 3)), first.bytes);
        }
    }
}

TEST(EmbeddedFontGlyphs, AKeptGlyphCostsTheAllocationsARasterisedOneDoes)
{
    for (const float pixels : {12.75f, 96.5f}) {
        SCOPED_TRACE(std::to_string(pixels) + " px");
        cellshot::mem_fail_at(0);
        const std::vector<uint8_t> first = coverage_of('Q', pixels, 0).bytes;
        const uint64_t rasterised = cellshot::mem_alloc_count();
        cellshot::mem_fail_at(0);
        EXPECT_EQ(coverage_of('Q', pixels, 0).bytes, first);
        EXPECT_EQ(cellshot::mem_alloc_count(), rasterised);
    }
}

TEST(EmbeddedFontThreads, ThreadsRasterisingAndKeepingAtOnceGetTheSameGlyphs)
{
    constexpr int THREADS = 8;
    const uint32_t codepoints[] = {'a', 'W', '#', '~', 0xE9, 0x2588, '0', 'j'};
    std::vector<std::vector<uint8_t>> got[THREADS];
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; round++)
                for (const uint32_t cp : codepoints) got[t].push_back(coverage_of(cp, 17.5f, 0).bytes);
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 1; t < THREADS; t++) EXPECT_EQ(got[t], got[0]) << "thread " << t;
    size_t k = 0;
    for (int round = 0; round < 3; round++)
        for (const uint32_t cp : codepoints) EXPECT_EQ(got[0][k++], coverage_of(cp, 17.5f, 0).bytes);
}

}  // namespace
