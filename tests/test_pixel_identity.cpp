// The renderer's fast path against the reference build (a glyph rasterised
// per cell, float blending of every pixel, stb's own deflate), loaded beside
// it with dlopen: the same pixels for the benchmark's screens, the examples
// and a few hundred generated ones, and PNGs no larger than stb's deflate
// makes of them. Also the integer blend against blend_pixel, for every byte
// triple, and a glyph left out when its coverage cannot be allocated.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cellshot.h"
#include "memory.h"
#include "png_decode.h"
#include "render.h"

using namespace cellshot;

namespace {

// One render call's arguments, with a name for the failure trace. The title is a borrowed pointer,
// so it must point at storage that outlives every copy of the Screen; the tests use string
// literals.
struct Screen {
    std::string name;
    std::string text;
    int32_t cols = 0, rows = 0, font_size = 0;
    const char *title = nullptr;
    int32_t titlebar = 1;
};

using RenderMem = int32_t (*)(const char *, int32_t, int32_t, int32_t, const char *, int32_t,
                              unsigned char **, int32_t *);
using FreeMem = void (*)(unsigned char *);

// The two functions travel together because a PNG has to be released by the build that allocated
// it: each build has its own allocator functions.
struct Renderer {
    RenderMem render_mem;
    FreeMem free_mem;
};

// The reference build, loaded once; its cellshot_* are its own.
const Renderer &reference()
{
    static Renderer r = [] {
        // The handle is not closed, so the pointers taken from it stay valid until the process
        // ends. RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test.
        void *handle = dlopen(CELLSHOT_REFERENCE_MODULE, RTLD_NOW | RTLD_LOCAL);
        // Null pointers stand for a failed load; expect_same_as_reference asserts on them before
        // the first render.
        if (handle == nullptr) return Renderer{nullptr, nullptr};
        return Renderer{reinterpret_cast<RenderMem>(dlsym(handle, "cellshot_render_mem")),
                        reinterpret_cast<FreeMem>(dlsym(handle, "cellshot_free_mem"))};
    }();
    return r;
}

const Renderer FAST{cellshot_render_mem, cellshot_free_mem};

// The PNG's bytes, empty when the render failed.
std::vector<uint8_t> render(const Renderer &r, const Screen &s)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!r.render_mem(s.text.c_str(), s.cols, s.rows, s.font_size, s.title, s.titlebar, &png, &len))
        return {};
    // The bytes are copied out before the buffer goes back, and len is read only after a
    // successful call.
    std::vector<uint8_t> bytes(png, png + len);
    r.free_mem(png);
    return bytes;
}

DecodedPng decode(const std::vector<uint8_t> &png)
{
    DecodedPng picture;
    std::string error;
    // This has to be an EXPECT, since an ASSERT can't return from a function with a result. After
    // a failure the caller still gets a picture, but the test is already marked as failed.
    EXPECT_TRUE(decode_png(png.data(), png.size(), &picture, &error)) << error;
    return picture;
}

// The first pixel where the pictures differ, or "" when they are the same.
std::string difference(const DecodedPng &a, const DecodedPng &b)
{
    // The sizes go first because std::mismatch is given no end for b: with equal sizes, b's pixels
    // are as many as a's.
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    auto at = std::mismatch(a.rgba.begin(), a.rgba.end(), b.rgba.begin());
    if (at.first == a.rgba.end()) return "";
    // Four bytes make a pixel, so a mismatch at byte 1290 is in pixel 322; in a picture 128 wide
    // that is (66, 2).
    const size_t pixel = size_t(at.first - a.rgba.begin()) / 4;
    return "pixel (" + std::to_string(pixel % size_t(a.width)) + ", " + std::to_string(pixel / size_t(a.width)) +
           ")";
}

void expect_same_as_reference(const std::vector<Screen> &screens)
{
    ASSERT_NE(reference().render_mem, nullptr) << dlerror();
    for (const Screen &s : screens) {
        SCOPED_TRACE(s.name);
        // Each build renders through its own pair of functions, so the error printed below for the
        // fast one is not overwritten by the reference's call.
        std::vector<uint8_t> fast = render(FAST, s), ref = render(reference(), s);
        ASSERT_FALSE(fast.empty()) << cellshot_last_error();
        ASSERT_FALSE(ref.empty());
        // The PNG bytes may differ, as the two builds compress differently; the pixels are
        // compared after decoding and the file size separately.
        EXPECT_EQ(difference(decode(fast), decode(ref)), "");
        EXPECT_LE(fast.size(), ref.size()) << "larger than stb's deflate makes";
    }
}

std::string read_text(const std::filesystem::path &path)
{
    std::vector<uint8_t> bytes = read_file_bytes(path.string());
    return std::string(bytes.begin(), bytes.end());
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
                // Inverting and XOR with a constant are one-to-one, so over the two inner loops
                // every channel sees all 65536 pairs of destination and source.
                const uint8_t c[3] = {uint8_t(src), uint8_t(src ^ 0xAA), uint8_t(255 - src)};
                uint8_t slow[4], fast[4];
                memcpy(slow, d, 4);
                memcpy(fast, d, 4);
                blend_pixel(slow, c[0], c[1], c[2], alpha);
                blend_coverage(fast, c[0], c[1], c[2], uint8_t(coverage));
                // The count is raised for each mismatch, but just the first five are printed: a
                // broken blend could otherwise report millions of the 16.7 million triples.
                if (memcmp(slow, fast, 4) != 0 && mismatches++ < 5)
                    ADD_FAILURE() << "dst " << dst << " src " << src << " coverage " << coverage;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(FastBlend, OverTranslucentPixelsBlendsAsBlendPixel)
{
    // Every destination alpha here is below 255, the case the exhaustive test above leaves out.
    // This one samples values instead of trying them all.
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
                // All four bytes are compared, so the resulting alpha must agree too, not just the
                // colours.
                EXPECT_EQ(memcmp(slow, fast, 4), 0);
            }
        }
    }
}

TEST(PixelIdentity, BenchmarkFixtures)
{
    // The second field is a file name at first; the loop below replaces it with that file's
    // contents. "dense" has to stay first, because screens[0] is reused for the other font sizes.
    const Screen sizes[] = {
        {"dense", "dense.ans", 80, 24},       {"gcc_log", "gcc_log.ans", 200, 60},
        {"chart256", "chart256.ans", 0, 0},   {"gradient", "gradient.ans", 120, 40},
        {"ls_color", "ls_color.ans", 0, 0},
    };
    std::vector<Screen> screens;
    for (Screen s : sizes) {
        s.text = read_text(std::filesystem::path(CELLSHOT_FIXTURE_DIR) / s.text);
        ASSERT_FALSE(s.text.empty()) << s.name;
        screens.push_back(s);
    }
    // The dense screen once more at other sizes, without the title bar.
    for (int32_t font_size : {8, 20, 43}) {
        // A copy, so the push_back below can reallocate the vector without affecting it.
        Screen s = screens[0];
        s.name += " at " + std::to_string(font_size);
        s.font_size = font_size;
        s.titlebar = 0;
        screens.push_back(s);
    }
    expect_same_as_reference(screens);
}

TEST(PixelIdentity, Examples)
{
    std::vector<Screen> screens;
    for (const auto &entry : std::filesystem::directory_iterator(CELLSHOT_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".ans") continue;
        Screen s;
        s.name = entry.path().filename().string();
        s.text = read_text(entry.path());
        s.title = "example";
        screens.push_back(s);
    }
    // Without this check, a directory with no .ans files would pass with nothing compared.
    ASSERT_FALSE(screens.empty());
    expect_same_as_reference(screens);
}

namespace {

// A random screen: text, SGR in all three colour forms, cursor movement,
// erasing, controls, UTF-8 (valid, wide, invalid) and OSC, on a random grid.
Screen generated_screen(uint32_t seed)
{
    std::mt19937 rng(seed);
    // Gives 0 to n - 1; n must be positive. Each call advances the generator, so adding, removing
    // or reordering a pick changes what the existing seeds produce.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    // The last two invalid entries are sequences cut short. No piece begins with a continuation
    // byte, so whatever follows them interrupts the sequence.
    static const char *const CHARS[] = {"é", "ß", "Ω", "─", "│", "┼", "█", "░", "日", "本", "😀", "✓", "\xff",
                                        "\xc3", "\xe2\x94", "~", "{", "g", "W", "@"};
    // Static because the returned Screen keeps a pointer into this table. A null title and an
    // empty one are separate cases.
    static const char *const TITLES[] = {nullptr, "", "build", "日本語 — ✓ done", "\xff\xfe bad bytes",
                                         "a title far longer than a narrow window can show in its bar"};
    std::string text;
    const int pieces = 1 + pick(120);
    for (int p = 0; p < pieces; p++) {
        switch (pick(9)) {
        case 0:
        case 1:
            // ' ' + 0 to 94 covers printable ASCII, from the space (32) to '~' (126).
            for (int n = 1 + pick(12); n > 0; n--) text += char(' ' + pick(95));
            break;
        case 2: text += CHARS[pick(int(std::size(CHARS)))]; break;
        case 3: {
            std::string sgr = "\x1b[";
            // Counting down to 0 inclusive gives one to four parameters. With n starting at 2
            // there are three, and the semicolon is left out after the last, at n == 0.
            for (int n = pick(4); n >= 0; n--) {
                switch (pick(7)) {
                case 0: sgr += std::to_string(pick(10)); break;  // reset, bold, dim, underline, reverse...
                // The range 30 to 39 includes a bare 38, which then takes whatever parameters the
                // next rounds happen to add; 48 does the same in the next case.
                case 1: sgr += std::to_string(30 + pick(10)); break;
                case 2: sgr += std::to_string(40 + pick(10)); break;
                case 3: sgr += std::to_string((pick(2) ? 90 : 100) + pick(8)); break;
                case 4: sgr += (pick(2) ? "38;5;" : "48;5;") + std::to_string(pick(256)); break;
                case 5:
                    sgr += (pick(2) ? "38;2;" : "48;2;") + std::to_string(pick(256)) + ";" +
                           std::to_string(pick(256)) + ";" + std::to_string(pick(256));
                    break;
                case 6: sgr += std::to_string(21 + pick(8)); break;
                }
                if (n > 0) sgr += ";";
            }
            text += sgr + "m";
            break;
        }
        case 4: text += "\x1b[" + std::to_string(pick(6)) + "ABCD"[pick(4)]; break;
        case 5:
            // Rows go up to 30 and columns to 90, beyond the 24 and 72 that are the most an
            // explicit size below can be, so some moves aim outside the grid.
            text += "\x1b[" + std::to_string(1 + pick(30)) + ";" + std::to_string(1 + pick(90)) + "H";
            break;
        case 6: text += "\x1b[" + std::to_string(pick(3)) + "JK"[pick(2)]; break;
        case 7: text += "\r\n\t\b\n"[pick(5)]; break;
        case 8: text += pick(2) ? "\x1b]0;window title\x07" : "\x1b(B"; break;
        }
    }
    static const int32_t FONT_SIZES[] = {0, 5, 8, 9, 11, 13, 14, 16, 17, 20, 24, 27, 33, 43};
    Screen s;
    s.name = "seed " + std::to_string(seed);
    s.text = text;
    // One screen in six leaves the columns at 0 instead of giving a size, and the rows do so
    // independently.
    s.cols = pick(6) == 0 ? 0 : 1 + pick(72);
    s.rows = pick(6) == 0 ? 0 : 1 + pick(24);
    s.font_size = FONT_SIZES[pick(int(std::size(FONT_SIZES)))];
    s.title = TITLES[pick(int(std::size(TITLES)))];
    s.titlebar = pick(3) != 0;
    return s;
}

}  // namespace

class GeneratedScreens : public testing::TestWithParam<int> {};

TEST_P(GeneratedScreens, MatchTheReference)
{
    constexpr int PER_BATCH = 50;
    std::vector<Screen> screens;
    // Batches take consecutive seeds without overlap: batch 3 starts at 150, and its screen 7 is
    // "seed 157". A failure's trace shows that name, and the seed alone rebuilds the screen.
    for (int i = 0; i < PER_BATCH; i++) screens.push_back(generated_screen(uint32_t(GetParam() * PER_BATCH + i)));
    expect_same_as_reference(screens);
}

// The range's end is excluded, so batches 0 to 5 cover seeds 0 to 299.
INSTANTIATE_TEST_SUITE_P(PixelIdentity, GeneratedScreens, testing::Range(0, 6));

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
    const DecodedPng whole = decode(render(FAST, screen("AAB")));
    // A space in place of the letter gives the exact picture expected when that one glyph is
    // missing.
    const DecodedPng without_first_a = decode(render(FAST, screen(" AB")));
    const DecodedPng without_b = decode(render(FAST, screen("AA ")));
    int left_out_a = 0, left_out_b = 0;
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        mem_fail_at(n);
        std::vector<uint8_t> png = render(FAST, screen("AAB"));
        // Read before the next line, since mem_fail_at restarts the count.
        const uint64_t asked = mem_alloc_count();
        mem_fail_at(0);
        // If a full render makes 40 allocations, the round with n = 41 fails none of them and ends
        // the loop.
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
    // At least one of each, so the test can't pass by never dropping a glyph. The exact number
    // would depend on how many allocations a glyph takes.
    EXPECT_GE(left_out_a, 1);
    EXPECT_GE(left_out_b, 1);
}
