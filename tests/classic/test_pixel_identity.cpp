// The classic pictures against their record: tests/data/classic_pixels.tsv
// holds, for the benchmark's screens, the examples and a few hundred
// generated ones, the size and a digest of the pixels that the first
// renderer drew, and the size of the PNG that stb_image_write's default
// settings made of them. Every picture must keep its pixels, and no PNG may
// be larger. Also the integer blend against blend_pixel, for every byte
// triple, and a glyph left out when its coverage cannot be allocated.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "draw/canvas.h"
#include "cellshot.h"
#include "classic_screens.h"
#include "memory_faults.h"
#include "png_decode.h"

using namespace cellshot;
using classic_screens::Screen;

namespace {

struct Recorded {
    int width = 0, height = 0;
    uint64_t digest = 0;
    size_t stb_png_size = 0;
};

const std::map<std::string, Recorded> &recorded()
{
    static const std::map<std::string, Recorded> table = [] {
        std::map<std::string, Recorded> t;
        std::ifstream in(CELLSHOT_TEST_DATA_DIR "/classic_pixels.tsv");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name, digest;
            Recorded r;
            std::getline(fields, name, '\t');
            fields >> r.width >> r.height >> digest >> r.stb_png_size;
            r.digest = std::stoull(digest, nullptr, 16);
            t[name] = r;
        }
        return t;
    }();
    return table;
}

// The PNG's bytes, empty when the render failed.
std::vector<uint8_t> render(const Screen &s)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_mem(s.text.c_str(), s.cols, s.rows, s.font_size, s.title, s.titlebar, &png, &len))
        return {};
    std::vector<uint8_t> bytes(png, png + len);
    cellshot_free_mem(png);
    return bytes;
}

DecodedPng decode(const std::vector<uint8_t> &png)
{
    DecodedPng picture;
    std::string error;
    EXPECT_TRUE(decode_png(png.data(), png.size(), &picture, &error)) << error;
    return picture;
}

// The first pixel where the pictures differ, or "" when they are the same.
std::string difference(const DecodedPng &a, const DecodedPng &b)
{
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    auto at = std::mismatch(a.rgba.begin(), a.rgba.end(), b.rgba.begin());
    if (at.first == a.rgba.end()) return "";
    const size_t pixel = size_t(at.first - a.rgba.begin()) / 4;
    return "pixel (" + std::to_string(pixel % size_t(a.width)) + ", " + std::to_string(pixel / size_t(a.width)) +
           ")";
}

void expect_as_recorded(const std::vector<Screen> &screens)
{
    ASSERT_FALSE(recorded().empty()) << "no record at " CELLSHOT_TEST_DATA_DIR "/classic_pixels.tsv";
    for (const Screen &s : screens) {
        SCOPED_TRACE(s.name);
        const auto entry = recorded().find(s.name);
        ASSERT_NE(entry, recorded().end()) << "no recorded picture";
        const Recorded &want = entry->second;
        const std::vector<uint8_t> png = render(s);
        ASSERT_FALSE(png.empty()) << cellshot_last_error();
        const DecodedPng picture = decode(png);
        EXPECT_EQ(picture.width, want.width);
        EXPECT_EQ(picture.height, want.height);
        EXPECT_EQ(classic_screens::pixel_digest(picture), want.digest) << "the pixels changed";
        EXPECT_LE(png.size(), want.stb_png_size) << "larger than stb_image_write's defaults make";
    }
}

}  // namespace

TEST(FastBlend, EqualsBlendPixelOverOpaquePixelsForEveryByteTriple)
{
    int64_t mismatches = 0;
    for (int coverage = 0; coverage < 256; coverage++) {
        const float alpha = coverage / 255.0f;
        for (int dst = 0; dst < 256; dst++) {
            for (int src = 0; src < 256; src++) {
                // Each channel a different pair, so all three are exercised.
                const uint8_t d[4] = {uint8_t(dst), uint8_t(255 - dst), uint8_t(dst ^ 0x55), 255};
                const uint8_t c[3] = {uint8_t(src), uint8_t(src ^ 0xAA), uint8_t(255 - src)};
                uint8_t slow[4], fast[4];
                memcpy(slow, d, 4);
                memcpy(fast, d, 4);
                blend_pixel(slow, c[0], c[1], c[2], alpha);
                blend_coverage(fast, c[0], c[1], c[2], uint8_t(coverage));
                if (memcmp(slow, fast, 4) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << "dst " << dst << " src " << src << " coverage " << coverage;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FastBlend, OverTranslucentPixelsBlendsAsBlendPixel)
{
    for (int dst_alpha : {0, 1, 77, 128, 254}) {
        for (int coverage : {1, 2, 64, 128, 200, 254}) {
            for (int v : {0, 1, 100, 254, 255}) {
                SCOPED_TRACE("alpha " + std::to_string(dst_alpha) + " coverage " + std::to_string(coverage) +
                             " value " + std::to_string(v));
                uint8_t slow[4] = {uint8_t(v), uint8_t(255 - v), 30, uint8_t(dst_alpha)};
                uint8_t fast[4];
                memcpy(fast, slow, 4);
                blend_pixel(slow, 200, 10, uint8_t(v), coverage / 255.0f);
                blend_coverage(fast, 200, 10, uint8_t(v), uint8_t(coverage));
                EXPECT_EQ(memcmp(slow, fast, 4), 0);
            }
        }
    }
}

TEST(PixelIdentity, BenchmarkFixtures)
{
    expect_as_recorded(classic_screens::fixture_screens(CELLSHOT_FIXTURE_DIR));
}

TEST(PixelIdentity, Examples)
{
    const std::vector<Screen> screens = classic_screens::example_screens(CELLSHOT_EXAMPLES_DIR);
    ASSERT_FALSE(screens.empty());
    expect_as_recorded(screens);
}

class GeneratedScreens : public testing::TestWithParam<int> {};

TEST_P(GeneratedScreens, MatchTheRecord)
{
    constexpr int PER_BATCH = 50;
    std::vector<Screen> screens;
    for (int i = 0; i < PER_BATCH; i++)
        screens.push_back(classic_screens::generated_screen(uint32_t(GetParam() * PER_BATCH + i)));
    expect_as_recorded(screens);
}

INSTANTIATE_TEST_SUITE_P(PixelIdentity, GeneratedScreens,
                         testing::Range(0, classic_screens::GENERATED_COUNT / 50));

TEST(PixelIdentity, GlyphWhoseCoverageCannotBeAllocatedIsLeftOut)
{
    auto screen = [](const char *text) {
        Screen s;
        s.name = text;
        s.text = text;
        s.cols = 3;
        s.rows = 1;
        s.titlebar = 0;  // no title glyphs
        return s;
    };
    const DecodedPng whole = decode(render(screen("AAB")));
    const DecodedPng without_first_a = decode(render(screen(" AB")));
    const DecodedPng without_b = decode(render(screen("AA ")));
    int left_out_a = 0, left_out_b = 0;
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        mem_fail_at(n);
        std::vector<uint8_t> png = render(screen("AAB"));
        const uint64_t asked = mem_alloc_count();
        mem_fail_at(0);
        if (n > asked) break;  // every allocation has failed once
        if (png.empty()) {
            EXPECT_STRNE(cellshot_last_error(), "");
            continue;
        }
        // Only the cell being drawn goes without: the second A, drawn after
        // a failure for the first, still has its glyph.
        const DecodedPng picture = decode(png);
        if (difference(picture, without_first_a).empty()) left_out_a++;
        else if (difference(picture, without_b).empty()) left_out_b++;
        else EXPECT_EQ(difference(picture, whole), "") << "neither whole nor one glyph short";
    }
    EXPECT_GE(left_out_a, 1);
    EXPECT_GE(left_out_b, 1);
}
