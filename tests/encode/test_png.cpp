// The PNG encoder on its own: its row filters against their definitions,
// its checksums against known values, its PNGs taken apart and checked with
// checksums and an inflater of their own (stb_image's), round trips of
// tiny, odd and band-straddling sizes, the same bytes whatever the thread
// count or when threads cannot be started, every allocation failing in
// turn, and sizes against stb_image_write's default output for screens the
// library draws.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cellshot.h"
#include "base/memory.h"
#include "memory_faults.h"
#include "encode/png.h"
#include "png_decode.h"
#include "encode/png_filter.h"
#include "robust_util.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using namespace cellshot;

// Thread starts fail on demand: the test executable is linked with
// --wrap=pthread_create, so the encoder's calls come here. Bit n of
// s_failing_starts makes the n-th start from now fail.
namespace {
uint64_t s_failing_starts = 0;
int s_starts = 0;
}  // namespace

extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *),
                                     void *arg)
{
    const int n = s_starts++;
    if (n < 64 && (s_failing_starts >> n & 1) != 0) return EAGAIN;
    return __real_pthread_create(thread, attr, run, arg);
}

namespace {

struct Canvas {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

using Bytes = std::vector<uint8_t>;

Canvas noise(int32_t width, int32_t height, uint32_t seed)
{
    Canvas c{width, height, Bytes(size_t(width) * size_t(height) * 4)};
    std::mt19937 rng(seed);
    for (uint8_t &b : c.rgba) b = uint8_t(rng());
    return c;
}

// Smooth in both directions, where Sub, Up and Paeth all have work; the
// alpha channel varies too.
Canvas gradient(int32_t width, int32_t height)
{
    Canvas c{width, height, Bytes(size_t(width) * size_t(height) * 4)};
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint8_t *p = &c.rgba[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 3 + y);
            p[1] = uint8_t(y * 5);
            p[2] = uint8_t((x ^ y) * 7);
            p[3] = uint8_t(255 - (x + y) % 97);
        }
    return c;
}

Canvas flat(int32_t width, int32_t height)
{
    Canvas c{width, height, Bytes(size_t(width) * size_t(height) * 4)};
    for (size_t i = 0; i < c.rgba.size(); i += 4) memcpy(&c.rgba[i], "\x1e\x1e\x2e\xff", 4);
    return c;
}

// What the library draws for a screen, as pixels.
Canvas drawn(const std::string &text, int32_t cols, int32_t rows, int32_t font_size, int32_t titlebar)
{
    robust::Render r = robust::render(text, cols, rows, font_size, nullptr, titlebar);
    EXPECT_EQ(r.ok, 1) << r.error;
    DecodedPng d;
    std::string error;
    EXPECT_TRUE(decode_png(r.png.data(), r.png.size(), &d, &error)) << error;
    return Canvas{d.width, d.height, d.rgba};
}

std::string fixture(const char *name)
{
    Bytes bytes = read_file_bytes(std::string(CELLSHOT_FIXTURE_DIR "/") + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return std::string(bytes.begin(), bytes.end());
}

Bytes encode(const Canvas &c, int32_t threads = 1)
{
    int32_t len = 0;
    MallocPtr<unsigned char> png = png_encode(c.rgba.data(), c.width, c.height, &len, threads);
    if (!png) return {};
    return Bytes(png.get(), png.get() + len);
}

size_t stb_default_size(const Canvas &c)
{
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(c.rgba.data(), c.width * 4, c.width, c.height, 4, &len);
    EXPECT_NE(png, nullptr);
    STBIW_FREE(png);
    return size_t(len);
}

// Checksums written out from their definitions, bit by bit, for the test
// to check the PNG with something other than what made it.
uint32_t crc32_bitwise(const uint8_t *p, size_t len)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; bit++) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

uint32_t adler32_plain(const uint8_t *p, size_t len)
{
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < len; i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Takes the PNG apart: signature, IHDR for the canvas, IDAT, IEND, each
// chunk's CRC; the zlib header, the inflated rows with a filter type each
// and the Adler-32 over them; then the pixels as stb_image decodes them.
// Returns what is wrong, or "".
std::string check_png(const Bytes &png, const Canvas &c)
{
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || memcmp(png.data(), SIGNATURE, 8) != 0) return "no signature";
    Bytes zlib;
    std::string chunks;
    for (size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) return "a chunk runs past the end";
        const uint32_t len = be32(&png[at]);
        if (len > png.size() - at - 12) return "a chunk runs past the end";
        const std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        const uint8_t *data = &png[at + 8];
        if (be32(data + len) != crc32_bitwise(&png[at + 4], 4 + len)) return "bad CRC in " + type;
        if (type == "IHDR") {
            const uint8_t fields[] = {8, 6, 0, 0, 0};
            if (len != 13 || be32(data) != uint32_t(c.width) || be32(data + 4) != uint32_t(c.height) ||
                memcmp(data + 8, fields, 5) != 0)
                return "IHDR is not the canvas's, RGBA8, not interlaced";
        }
        if (type == "IDAT") zlib.insert(zlib.end(), data, data + len);
        chunks += type + " ";
        at += 12 + len;
    }
    if (chunks.rfind("IHDR IDAT ", 0) != 0 || chunks.size() < 15 || chunks.substr(chunks.size() - 5) != "IEND ")
        return "chunks are " + chunks;
    if (zlib.size() < 6 || (zlib[0] & 0x0F) != 8 || (zlib[0] << 8 | zlib[1]) % 31 != 0 || (zlib[1] & 0x20) != 0)
        return "no zlib header for deflate without a dictionary";
    Bytes rows;
    if (!inflate_zlib(zlib.data(), zlib.size(), &rows)) return "the zlib stream does not inflate";
    const size_t row_bytes = size_t(c.width) * 4 + 1;
    if (rows.size() != row_bytes * size_t(c.height)) return "inflates to " + std::to_string(rows.size()) + " bytes";
    for (size_t at = 0; at < rows.size(); at += row_bytes)
        if (rows[at] > 4) return "filter type " + std::to_string(rows[at]);
    if (be32(&zlib[zlib.size() - 4]) != adler32_plain(rows.data(), rows.size())) return "bad Adler-32";
    DecodedPng d;
    std::string error;
    if (!decode_png(png.data(), png.size(), &d, &error)) return error;
    if (d.width != c.width || d.height != c.height || d.rgba != c.rgba) return "decodes to other pixels";
    return "";
}

}  // namespace

namespace {

// A row filtered as PNG defines it, one byte at a time: the filter type,
// then each byte less its predictor from a (left), b (above), c (above
// left), 0 where there is none.
Bytes filtered_by_definition(PngFilter filter, const Bytes &row, const Bytes *prev)
{
    Bytes out{uint8_t(filter)};
    for (size_t i = 0; i < row.size(); i++) {
        const int a = i >= 4 ? row[i - 4] : 0, b = prev ? (*prev)[i] : 0, c = prev && i >= 4 ? (*prev)[i - 4] : 0;
        const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int predictor[] = {0, a, b, 0, paeth};
        out.push_back(uint8_t(row[i] - predictor[int(filter)]));
    }
    return out;
}

size_t zeros(const Bytes &filtered) { return size_t(std::count(filtered.begin() + 1, filtered.end(), 0)); }

}  // namespace

TEST(PngFilter, EveryFilterAsDefinedAndTheChoiceLeavesTheMostZeros)
{
    std::mt19937 rng(3);
    // Lengths around the 16-byte vectors and the counters' 255-vector
    // blocks; bytes either random or only extremes, where Paeth's
    // differences saturate.
    for (size_t len : {size_t{4}, size_t{12}, size_t{16}, size_t{20}, size_t{64}, size_t{68}, size_t{255 * 16 + 4},
                       size_t{2 * 255 * 16 + 12}}) {
        for (bool extremes : {false, true}) {
            SCOPED_TRACE(std::to_string(len) + (extremes ? " bytes of extremes" : " random bytes"));
            static const uint8_t EXTREMES[] = {0, 1, 2, 127, 128, 129, 253, 254, 255};
            auto byte = [&] { return extremes ? EXTREMES[rng() % std::size(EXTREMES)] : uint8_t(rng()); };
            Bytes row(len), prev(len), out(len + 1), spare(2 * (len + 1));
            for (size_t i = 0; i < len; i++) {
                row[i] = byte();
                prev[i] = i % 5 == 0 ? row[i] : byte();  // some zeros for Up
            }
            for (const Bytes *above : {static_cast<const Bytes *>(nullptr), static_cast<const Bytes *>(&prev)}) {
                const uint8_t *above_bytes = above ? above->data() : nullptr;
                for (PngFilter f : {PngFilter::NONE, PngFilter::SUB, PngFilter::UP, PngFilter::PAETH}) {
                    SCOPED_TRACE("filter " + std::to_string(int(f)) + (above ? "" : ", first row"));
                    png_filter_row(f, row.data(), above_bytes, len, out.data());
                    EXPECT_TRUE(out == filtered_by_definition(f, row, above));
                }
                const PngFilter chosen = png_filter_row_adaptive(row.data(), above_bytes, len, out.data(), spare.data());
                EXPECT_TRUE(out == filtered_by_definition(chosen, row, above));
                for (PngFilter f : {PngFilter::NONE, PngFilter::SUB, PngFilter::UP})
                    EXPECT_GE(zeros(out), zeros(filtered_by_definition(f, row, above))) << int(f);
            }
        }
    }
}

TEST(PngChecksums, MatchKnownValues)
{
    struct Case {
        const char *text;
        uint32_t crc32, adler32;
    };
    const Case cases[] = {
        {"", 0x00000000, 0x00000001},
        {"a", 0xE8B7BE43, 0x00620062},
        {"123456789", 0xCBF43926, 0x091E01DE},
        {"Wikipedia", 0xADAAC02E, 0x11E60398},
        {"IEND", 0xAE426082, 0x02D70121},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto *p = reinterpret_cast<const uint8_t *>(c.text);
        const size_t len = strlen(c.text), half = len / 2;
        EXPECT_EQ(png_crc32(0, p, len), c.crc32);
        EXPECT_EQ(png_adler32(1, p, len), c.adler32);
        EXPECT_EQ(png_crc32(png_crc32(0, p, half), p + half, len - half), c.crc32) << "continued";
        EXPECT_EQ(png_adler32(png_adler32(1, p, half), p + half, len - half), c.adler32) << "continued";
    }
}

TEST(PngChecksums, AdlerOfJoinedRunsComesFromTheirs)
{
    // Past 65521 bytes, and with bytes of 255, the sums wrap many times.
    Bytes data(300000);
    std::mt19937 rng(1);
    for (size_t i = 0; i < data.size(); i++) data[i] = i < 100000 ? 255 : uint8_t(rng());
    const uint32_t whole = adler32_plain(data.data(), data.size());
    for (size_t cut : {size_t{0}, size_t{1}, size_t{65520}, size_t{65521}, size_t{65522}, size_t{131042},
                       size_t{200001}, data.size()}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const uint32_t first = png_adler32(1, data.data(), cut);
        const uint32_t second = png_adler32(1, data.data() + cut, data.size() - cut);
        EXPECT_EQ(png_adler32_combine(first, second, data.size() - cut), whole);
    }
}

TEST(PngEncode, RoundTripsTinyOddAndBandStraddlingSizes)
{
    struct Size {
        int32_t width, height;
    };
    // Pictures of a few cells' size, and larger ones in odd widths whose
    // last band is small.
    std::vector<Size> sizes = {{1, 1},  {1, 37}, {37, 1},  {2, 3},     {3, 2},     {5, 7},
                               {7, 5},  {13, 11}, {17, 9}, {33, 4}, {3, 30000}, {13, 5000}};
    // A band's first row is filtered against the last row of the band before.
    for (int32_t width : {64, 1000}) {
        const int32_t band = int32_t(PNG_BAND_BYTES / (size_t(width) * 4 + 1));
        for (int32_t height : {band - 1, band, band + 1, 2 * band + 1}) sizes.push_back({width, height});
    }
    // Rows longer than a band: one row per band.
    sizes.push_back({int32_t(PNG_BAND_BYTES / 4) + 3, 3});
    for (const Size &size : sizes) {
        const Canvas canvases[] = {noise(size.width, size.height, uint32_t(size.width * 7 + size.height)),
                                   gradient(size.width, size.height), flat(size.width, size.height)};
        for (const Canvas &c : canvases) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
            EXPECT_EQ(check_png(encode(c), c), "");
        }
    }
}

TEST(PngEncode, SameBytesOnAnyNumberOfThreads)
{
    struct Case {
        const char *name;
        Canvas canvas;
    };
    const Case cases[] = {
        {"a build log, many bands", drawn(fixture("gcc_log.ans"), 200, 60, 0, 1)},
        {"a colour per cell", drawn(fixture("dense.ans"), 80, 24, 0, 1)},
        // Barely compressible: the threads run out of room and start again.
        {"noise", noise(300, 2000, 5)},
        {"one pixel wide", gradient(1, 200000)},
        {"one band", gradient(50, 10)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes one = encode(c.canvas, 1);
        EXPECT_EQ(check_png(one, c.canvas), "");
        for (int32_t threads : {2, 3, 8, 0, -1, 100}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            EXPECT_TRUE(encode(c.canvas, threads) == one);
        }
    }
}

// The bytes must not depend on where the encoder's memory lies (ISA-L's
// level-1 matcher once let a stream's address into its match table). Each
// round places the encoder's memory 68 KB further into an arena, whose
// bytes the round before left behind, and encodes on another count of
// threads.
TEST(PngEncode, SameBytesOnAnyThreadsWhereverItsMemoryLies)
{
    struct Case {
        const char *name;
        Canvas canvas;
        int rounds;
    };
    const Case cases[] = {
        {"a build log", drawn(fixture("gcc_log.ans"), 200, 60, 0, 1), 400},
        {"a colour per cell", drawn(fixture("dense.ans"), 80, 24, 0, 1), 100},
        {"a 256-colour chart", drawn(fixture("chart256.ans"), 0, 0, 0, 1), 100},
        {"noise", noise(300, 400, 21), 50},
    };
    constexpr size_t STEP = 68 * 1024, ROOM = 32 * 1024 * 1024;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes first = encode(c.canvas, 1);
        EXPECT_EQ(check_png(first, c.canvas), "");
        Bytes arena(size_t(c.rounds) * STEP + ROOM);
        for (int round = 0; round < c.rounds; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            mem_place_in(arena.data() + size_t(round) * STEP, ROOM);
            const Bytes bytes = encode(c.canvas, 1 + round % PNG_MAX_THREADS);
            mem_place_in(nullptr, 0);
            ASSERT_FALSE(bytes.empty());
            ASSERT_TRUE(bytes == first);
        }
    }
}

TEST(PngEncode, ThreadsThatCannotStartLeaveTheirShareToTheCallingThread)
{
    const Canvas log = drawn(fixture("gcc_log.ans"), 200, 60, 0, 1);
    const Canvas rough = noise(300, 2000, 9);
    for (const Canvas *c : {&log, &rough}) {
        const Bytes one = encode(*c, 1);
        // None, one of the first starts, every other, all; for the noise,
        // restarts too.
        for (uint64_t failing : {uint64_t{0}, uint64_t{0x2}, uint64_t{0x5555}, ~uint64_t{0}}) {
            SCOPED_TRACE("failing starts " + std::to_string(failing));
            s_failing_starts = failing;
            s_starts = 0;
            const Bytes bytes = encode(*c, 8);
            s_failing_starts = 0;
            EXPECT_GT(s_starts, 0);
            EXPECT_TRUE(bytes == one);
        }
    }
}

TEST(PngEncode, EveryAllocationThatFailsFailsTheEncodeAndLeaksNothing)
{
    struct Case {
        const char *name;
        Canvas canvas;
        int32_t threads;
    };
    const Case cases[] = {
        {"a screen, in the calling thread", drawn("\x1b[1;32mOK\x1b[0m done\n\x1b[44mblue", 30, 4, 0, 1), 1},
        {"a picture of a few cells", drawn("\x1b[41;93mW", 2, 1, 14, 0), 1},
        {"noise: the output grows", noise(200, 700, 3), 1},
        {"a build log, on 3 threads", drawn(fixture("gcc_log.ans"), 200, 60, 0, 1), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mem_fail_at(0);
        const Bytes whole = encode(c.canvas, c.threads);
        const uint64_t count = mem_alloc_count();
        ASSERT_FALSE(whole.empty());
        ASSERT_GT(count, 0u);
        // On threads, how many allocations a call makes depends on how the
        // bands fell to the threads: a run that never reached the failing
        // allocation succeeds, and the sweep ends with such a run.
        for (uint64_t n = 1;; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
            const size_t held = robust::heap_bytes();
            int32_t len = -7;
            mem_fail_at(n);
            MallocPtr<unsigned char> png = png_encode(c.canvas.rgba.data(), c.canvas.width, c.canvas.height, &len,
                                                      c.threads);
            const uint64_t asked = mem_alloc_count();
            mem_fail_at(0);
            if (asked >= n) {
                EXPECT_TRUE(png == nullptr);
                EXPECT_EQ(len, -7);
            } else {
                ASSERT_NE(png, nullptr);
                EXPECT_TRUE(Bytes(png.get(), png.get() + len) == whole);
            }
            png.reset();
            EXPECT_EQ(robust::heap_bytes(), held);
            if (asked < n || ::testing::Test::HasFailure()) break;
        }
    }
    EXPECT_FALSE(robust::leaks_found());
}

// Screens the library draws, re-encoded from their pixels by the encoder
// and by stb_image_write with its defaults (its own deflate at level 8, its
// filter chosen per row): never larger, and on the benchmark's screens at
// most 0.93 of it.
TEST(PngSize, NeverLargerThanStbImageWriteAndWellUnderItOnTheBenchmarkScreens)
{
    std::mt19937 rng(11);
    std::string truecolor, blocks, swatches, palette_text, text, large_text;
    for (int r = 0; r < 40; r++) {
        for (int c = 0; c < 120; c++) {
            char cell[64];
            snprintf(cell, sizeof cell, "\x1b[48;2;%d;%d;%dm\x1b[38;2;%d;%d;128m%c", c * 2, r * 6, 255 - c * 2,
                     255 - r * 6, c, "abcdefgh "[(r * 7 + c * 3) % 9]);
            truecolor += cell;
            snprintf(cell, sizeof cell, "\x1b[38;2;%d;%d;%dm\xe2\x96\x88", c * 2, r * 6, (c * r) % 256);
            blocks += cell;
        }
        truecolor += "\x1b[0m\n";
        blocks += "\x1b[0m\n";
    }
    for (int i = 0; i < 256; i++) {
        char cell[64];
        snprintf(cell, sizeof cell, "\x1b[48;5;%dm %3d \x1b[0m%s", i, i, i % 16 == 15 ? "\n" : "");
        swatches += cell;
        snprintf(cell, sizeof cell, "\x1b[38;5;%dmcolour%3d %s", i, i, i % 8 == 7 ? "\x1b[0m\n" : "");
        palette_text += cell;
    }
    for (int r = 0; r < 50; r++) {
        for (int c = 0; c < 160; c++) text += char(33 + rng() % 94);
        text += "\n";
        if (r < 3) large_text += text.substr(text.size() - 161, 40) + "\n";
    }
    struct Case {
        const char *name;
        std::string text;
        int32_t cols, rows, font_size, titlebar;
        double most;  // of stb's size
    };
    const Case cases[] = {
        {"dense", fixture("dense.ans"), 80, 24, 0, 1, 0.93},
        {"gcc_log", fixture("gcc_log.ans"), 200, 60, 0, 1, 0.93},
        {"chart256", fixture("chart256.ans"), 0, 0, 0, 1, 0.93},
        {"gradient", fixture("gradient.ans"), 120, 40, 0, 1, 0.93},
        {"ls_color", fixture("ls_color.ans"), 0, 0, 0, 1, 0.93},
        {"truecolor gradient behind text", truecolor, 120, 40, 0, 1, 1.0},
        {"truecolor gradient of blocks", blocks, 120, 40, 0, 1, 1.0},
        {"256-colour swatches", swatches, 0, 0, 0, 1, 1.0},
        {"256-colour text", palette_text, 0, 0, 0, 1, 1.0},
        {"dense text", text, 160, 50, 0, 1, 1.0},
        {"blank screen", "", 80, 24, 0, 1, 1.0},
        {"dense at 8 px", fixture("dense.ans"), 80, 24, 8, 0, 1.0},
        {"text at 96 px", large_text, 40, 3, 96, 1, 1.0},
        {"one cell at 5 px", "x", 1, 1, 5, 0, 1.0},
        {"two cells, yellow on red", "\x1b[41;93mW\x1b[0m", 2, 1, 14, 0, 1.0},
        {"reverse video at 5 px", "\x1b[7mrev\x1b[0m", 5, 1, 5, 0, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Canvas canvas = drawn(c.text, c.cols, c.rows, c.font_size, c.titlebar);
        const Bytes ours = encode(canvas);
        EXPECT_EQ(check_png(ours, canvas), "");
        const size_t stb = stb_default_size(canvas);
        EXPECT_LE(double(ours.size()), c.most * double(stb)) << ours.size() << " bytes against stb's " << stb;
    }
}
