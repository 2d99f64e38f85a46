// Every allocation of a call made to fail in turn. A call first runs
// untouched to count its allocations; then it runs once for each n from 1 to
// that count with the n-th allocation failing. Each run must end either as a
// failure with one of the messages the call may give and its out-parameters
// untouched, or as a success (a glyph left out, a capture cut short), and
// must leave nothing allocated behind. No allocation site is named here: the
// sweep finds them by counting, and checks that every kind of ending it
// expects was met.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "cellshot.h"
#include "cellshot_term.h"
#include "draw/fontset.h"
#include "base/memory.h"
#include "memory_faults.h"
#include "api/options.h"
#include "draw/render.h"
#include "robust_util.h"
#include "draw/theme.h"

using namespace cellshot;
using robust::PngSize;

namespace {

// How one run ended, reduced to what the checks compare. The message is
// copied into a fixed array so that the run itself allocates nothing the
// heap count below would see.
struct Ending {
    bool ok = false;
    char error[512] = "";
};

Ending ending_of(int32_t result)
{
    Ending e;
    e.ok = result == 1;
    snprintf(e.error, sizeof e.error, "%s", cellshot_last_error());
    return e;
}

// The messages' fixed beginnings, without the sizes and names they carry.
std::string message_kind(const std::string &error)
{
    size_t cut = error.find_first_of("(:'");
    return error.substr(0, cut == std::string::npos ? error.size() : cut);
}

// Runs `call` for every n until it needs no more allocations. `call` runs
// the library once with the n-th allocation failing and checks what it can
// see; the sweep checks that the heap is as it was and collects the endings.
template <typename Call>
std::set<std::string> sweep(Call call, uint64_t *successes)
{
    mem_fail_at(0);
    Ending first = call();
    uint64_t count = mem_alloc_count();
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_GT(count, 0u);
    std::set<std::string> kinds;
    *successes = 0;
    for (uint64_t n = 1; n <= count + 1 && !::testing::Test::HasFailure(); n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
        size_t held = robust::heap_bytes();
        mem_fail_at(n);
        Ending ending = call();
        uint64_t asked = mem_alloc_count();
        mem_fail_at(0);
        EXPECT_EQ(robust::heap_bytes(), held) << "bytes left on the heap";
        if (n > count) {
            EXPECT_TRUE(ending.ok) << "the call needs no more allocations than counted: " << ending.error;
            EXPECT_LE(asked, count);
        } else {
            EXPECT_GE(asked, n) << "the failing allocation was never asked for";
            if (ending.ok) (*successes)++;
            else kinds.insert(message_kind(ending.error));
        }
    }
    EXPECT_FALSE(robust::leaks_found());
    return kinds;
}

// A text with colours, attributes, a wide character and a glyph the font
// lacks, on a small grid so that a sweep stays short.
const char *TEXT = "\x1b[1;32mOK\x1b[0m done\n\x1b[4;31mr\xc3\xa9" "d\x1b[0m \x1b[7mrev\x1b[0m\tW\xe2\x96\x88";

struct MemCall {
    const char *text;
    int32_t cols, rows, font_size;
    const char *title;
    int32_t titlebar;
};

Ending render_mem(const MemCall &c, const PngSize &want)
{
    unsigned char *png = reinterpret_cast<unsigned char *>(0x1);
    int32_t len = -7;
    Ending e = ending_of(cellshot_render_mem(c.text, c.cols, c.rows, c.font_size, c.title, c.titlebar, &png, &len));
    if (!e.ok) {
        EXPECT_STRNE(e.error, "");
        EXPECT_EQ(png, reinterpret_cast<unsigned char *>(0x1));
        EXPECT_EQ(len, -7);
        return e;
    }
    EXPECT_STREQ(e.error, "");
    PngSize size;
    EXPECT_TRUE(robust::png_size(png, size_t(len), &size));
    if (want.width != 0) {
        EXPECT_EQ(size.width, want.width);
        EXPECT_EQ(size.height, want.height);
    }
    cellshot_free_mem(png);
    return e;
}

TEST(AllocationFailure, RenderMemFailsCleanlyOrLeavesOutAGlyph)
{
    struct Case {
        const char *name;
        MemCall call;
        PngSize size;
    };
    const Case cases[] = {
        {"coloured text under a title bar", {TEXT, 20, 3, 0, "r\xc3\xa9sum\xc3\xa9", 1}, {192, 109}},
        // Glyphs wider than 64 pixels take the rasteriser's other path.
        {"wide glyphs at the largest font", {"\xcd\xa1\xce\x8e", 2, 1, 96, nullptr, 0}, {132, 154}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t successes = 0;
        std::set<std::string> kinds =
            sweep([&] { return render_mem(c.call, c.size); }, &successes);
        // No canvas is made: the picture is drawn band by band into the
        // encoder, whose memory is the PNG's.
        EXPECT_EQ(kinds, (std::set<std::string>{"out of memory allocating cell grid ",
                                                "stbi_write_png_to_mem failed to encode PNG in memory"}));
        EXPECT_GT(successes, 0u) << "a glyph whose buffers can't be had is left out";
    }
}

TEST(AllocationFailure, RenderFileFailsWithoutTouchingTheFile)
{
    robust::TempDir dir;
    const std::string path = dir.file("out.png");
    uint64_t successes = 0;
    std::set<std::string> kinds = sweep(
        [&] {
            remove(path.c_str());
            Ending e = ending_of(cellshot_render_file(TEXT, 20, 3, 12, "title", 1, path.c_str()));
            struct stat st;
            bool exists = stat(path.c_str(), &st) == 0;
            EXPECT_EQ(exists, e.ok) << "a file is left exactly when the call succeeds";
            if (e.ok) EXPECT_GT(st.st_size, 33);
            else EXPECT_STRNE(e.error, "");
            return e;
        },
        &successes);
    EXPECT_EQ(kinds, (std::set<std::string>{"out of memory allocating cell grid ", "failed to write PNG file"}));
    EXPECT_GT(successes, 0u);
}

TEST(AllocationFailure, TmuxCaptureFailsCleanlyOrKeepsWhatWasRead)
{
    // 5000 bytes of capture: the buffer grows once, from 4096 to 8192.
    std::string line(48, 'x');
    robust::FakeTmux tmux("40x6", "i=0; while [ $i -lt 100 ]; do printf '\\033[3%dm" + line + "\\n' $((i % 8)); i=$((i+1)); done | head -c 5000");
    ASSERT_TRUE(tmux.ok());
    uint64_t successes = 0;
    std::set<std::string> kinds = sweep(
        [&] {
            unsigned char *png = reinterpret_cast<unsigned char *>(0x1);
            int32_t len = -7, cols = -7, rows = -7, width = -7, height = -7;
            Ending e = ending_of(
                cellshot_render_tmux_mem("work", 3, 8, 1, &png, &len, &cols, &rows, &width, &height));
            if (!e.ok) {
                EXPECT_STRNE(e.error, "");
                EXPECT_EQ(png, reinterpret_cast<unsigned char *>(0x1));
                EXPECT_EQ(len, -7);
                EXPECT_EQ(cols, -7);
                EXPECT_EQ(rows, -7);
                EXPECT_EQ(width, -7);
                EXPECT_EQ(height, -7);
                return e;
            }
            EXPECT_EQ(cols, 40);
            EXPECT_EQ(rows, 3);
            PngSize size;
            EXPECT_TRUE(robust::png_size(png, size_t(len), &size));
            EXPECT_EQ(size.width, uint32_t(width));
            EXPECT_EQ(size.height, uint32_t(height));
            cellshot_free_mem(png);
            return e;
        },
        &successes);
    // A capture buffer that can't be had counts as no text from tmux; the
    // companion tool has none either.
    EXPECT_EQ(kinds, (std::set<std::string>{"tmux session ", "out of memory allocating cell grid ",
                                            "stbi_write_png_to_mem failed"}));
    EXPECT_GT(successes, 0u) << "a capture that can't grow keeps what was read";
}

TEST(AllocationFailure, ThemeFileFailsCleanlyAndLeavesTheOptions)
{
    // Larger than the reader's chunks, so that its buffer grows more than once.
    robust::TempDir dir;
    const std::string path = dir.file("theme.conf");
    std::string text;
    while (text.size() < 40000) text += "# a comment, to make the file longer than the reader's chunks\n";
    text += "background #204060\n";
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
    ASSERT_EQ(fclose(file), 0);
    cellshot_options *options = cellshot_options_new();
    ASSERT_NE(options, nullptr);
    uint64_t successes = 0;
    std::set<std::string> kinds = sweep(
        [&] {
            Ending e;
            e.ok = cellshot_options_set(options, "theme", path.c_str()) == 1;
            snprintf(e.error, sizeof e.error, "%s", cellshot_options_error(options));
            const Rgb want = e.ok ? Rgb{0x20, 0x40, 0x60} : THEME_CLASSIC.bg;
            EXPECT_TRUE(options->theme.bg == want) << "a failed read leaves the options' theme";
            EXPECT_TRUE(cellshot_options_set(options, "theme", "classic"));
            return e;
        },
        &successes);
    cellshot_options_free(options);
    EXPECT_EQ(kinds, (std::set<std::string>{"cannot read theme file " + path}));
    EXPECT_EQ(successes, 0u);
}

// A font set made and drawn with: regular, bold and italic cells, and code
// points the primary lacks (from the fallback file, or from the installed
// fonts). FreeType allocates through the library's allocator too.
//
// FreeType 2.12 writes through a null pointer inside FT_Load_Glyph when an
// allocation fails while an outline loads; the set's reserve (FtReserve)
// keeps that from happening, which the sweep checks on TrueType faces (the
// embedded ones, a file), a CFF face (fonts-noto-cjk) and colour bitmaps.
Ending draw_with_font_set(const char *spec, bool system_fallback, uint32_t extra)
{
    ErrorText error;
    FontSetSource source;
    source.list = spec;
    source.system_fallback = system_fallback;
    FontSetPtr set(font_set_new(source, &error));
    Ending e;
    if (!set) {
        EXPECT_STRNE(error.text, "");
        snprintf(e.error, sizeof e.error, "%s", error.text);
        return e;
    }
    const Style plain{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, UNDERLINE_NONE};
    Style bold = plain, italic = plain;
    bold.attrs = ATTR_BOLD;
    italic.attrs = ATTR_ITALIC;
    const Cell cells[] = {{'A', plain, 1}, {'g', bold, 1},      {'W', italic, 1}, {0x27F6, plain, 1},
                          {extra, plain, 2}, {0, plain, 0},       {0x1F600, plain, 2}, {0, plain, 0}};
    const Cell *row = cells;
    RenderContext ctx;
    ctx.theme = &THEME_CLASSIC;
    ctx.bold_bright = BOLD_BRIGHT_BY_INDEX;
    ctx.font_size = 12;
    ctx.titlebar = false;
    ctx.error = &error;
    ctx.fonts = set.get();
    Picture picture;
    EXPECT_TRUE(layout_canvas(&ctx, 8, 1));
    e.ok = render_cells(ctx, CellRows{8, 1, &row, {}, -1, 0}, &picture);
    snprintf(e.error, sizeof e.error, "%s", error.text);
    return e;
}

#define CFF_FONT_FILE "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"

TEST(AllocationFailure, FontSetFailsCleanlyOrLeavesOutAGlyph)
{
    struct stat cff;
    ASSERT_EQ(stat(CFF_FONT_FILE, &cff), 0) << "fonts-noto-cjk (scripts/deps.sh) gives the CFF face";
    const std::set<std::string> loading = {"cannot start FreeType", "cannot load fonts", "cannot load font ",
                                           "out of memory allocating image canvas "};
    struct Case {
        const char *name;
        const char *spec;
        bool system_fallback;
        uint32_t extra;  // a code point the primary lacks
        std::set<std::string> kinds;
    } cases[] = {
        {"embedded faces", nullptr, false, 0x2B95, loading},
        {"a font file and a fallback file", CELLSHOT_TEST_FONT_FILE "," CELLSHOT_TEST_FONT_FILE, false, 0x2B95,
         {"cannot start FreeType", "cannot load fonts", "cannot load font " CELLSHOT_TEST_FONT_FILE,
          "out of memory allocating image canvas "}},
        {"embedded faces and installed fonts", nullptr, true, 0xFB1D, loading},  // from DejaVu Sans
        // A CFF face's outlines (Noto Sans CJK), where FreeType's glyph loader
        // writes through a null pointer when an allocation fails in it.
        {"a font file and a CFF fallback", CELLSHOT_TEST_FONT_FILE "," CFF_FONT_FILE, false, 0x4E2D,
         {"cannot start FreeType", "cannot load fonts", "cannot load font " CELLSHOT_TEST_FONT_FILE,
          "out of memory allocating image canvas "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // fontconfig's own start-up, kept for the process, before the heap is counted.
        draw_with_font_set(c.spec, c.system_fallback, c.extra);
        uint64_t successes = 0;
        std::set<std::string> kinds =
            sweep([&] { return draw_with_font_set(c.spec, c.system_fallback, c.extra); }, &successes);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_GT(successes, 0u) << "a glyph whose memory can't be had is left out";
    }
}

// A terminal object's picture with every look at once (corners, a shadow
// on a margin, a block cursor), as PNG or SVG, made from nothing within the
// call so that the sweep counts every allocation.
Ending picture_with_looks(const char *format)
{
    Ending e;
    cellshot_options *o = cellshot_options_new();
    if (o == nullptr) {
        snprintf(e.error, sizeof e.error, "cannot make options");
        return e;
    }
    const char *settings[][2] = {{"cols", "12"}, {"rows", "3"},      {"radius", "5"}, {"shadow", "1"},
                                 {"margin", "6"}, {"cursor", "block"}, {"format", format}};
    for (const auto &kv : settings) EXPECT_TRUE(cellshot_options_set(o, kv[0], kv[1])) << cellshot_options_error(o);
    cellshot_term *t = cellshot_term_new(o);
    cellshot_options_free(o);
    if (t == nullptr) {
        snprintf(e.error, sizeof e.error, "cannot make a terminal");
        return e;
    }
    unsigned char *out = nullptr;
    size_t len = 0;
    // A link, kept by the terminal and written as an <a>, and italic, an
    // embedded face of its own.
    const char link[] = "\x1b]8;;https://x/\x1b\\\x1b[3mlink\x1b]8;;\x1b\\";
    e.ok = cellshot_term_write(t, TEXT, strlen(TEXT)) && cellshot_term_write(t, link, strlen(link)) &&
           cellshot_term_picture(t, &out, &len);
    snprintf(e.error, sizeof e.error, "%s", cellshot_term_error(t));
    cellshot_free_mem(out);
    cellshot_term_free(t);
    return e;
}

TEST(AllocationFailure, LooksAndSvgFailCleanly)
{
    struct Case {
        const char *format;
        const char *own;  // the failure of this output's own memory
    } cases[] = {{"png", "out of memory drawing the window"}, {"svg", "cannot write the picture as SVG"}};
    const std::set<std::string> allowed = {"cannot make options", "cannot make a terminal", "cannot emulate the bytes",
                                           "cannot start FreeType", "cannot load fonts", "cannot load font ",
                                           "out of memory allocating image canvas ", "out of memory drawing the window",
                                           "cannot encode the picture as PNG", "cannot write the picture as SVG"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        picture_with_looks(c.format);  // fontconfig's own start-up, kept for the process
        uint64_t successes = 0;
        const std::set<std::string> kinds = sweep([&] { return picture_with_looks(c.format); }, &successes);
        EXPECT_EQ(kinds.count(c.own), 1u);
        for (const std::string &kind : kinds) EXPECT_EQ(allowed.count(kind), 1u) << kind;
    }
}

// A lossless WebP animation on two workers, with more frames than they
// keep in flight, made from nothing within the call: a failure anywhere
// lets go of the frames queued and being encoded.
Ending webp_animation()
{
    Ending e;
    cellshot_options *o = cellshot_options_new();
    if (o == nullptr) {
        snprintf(e.error, sizeof e.error, "cannot make options");
        return e;
    }
    EXPECT_TRUE(cellshot_options_set(o, "format", "webp") && cellshot_options_set(o, "threads", "2"));
    cellshot_anim *a = cellshot_anim_new(o);
    cellshot_options_free(o);
    if (a == nullptr) {
        snprintf(e.error, sizeof e.error, "cannot make an animation");
        return e;
    }
    char cast[1024] = "{\"version\": 2, \"width\": 12, \"height\": 3}\n";
    for (int i = 0; i < 14; i++)
        snprintf(cast + strlen(cast), sizeof cast - strlen(cast), i % 4 == 0 ? "[%d.0, \"o\", \"%d\\r\\n\"]\n" : "[%d.0, \"o\", \"\\r%d\"]\n", i, i);
    unsigned char *out = nullptr;
    size_t len = 0;
    e.ok = cellshot_anim_write_cast(a, cast, strlen(cast)) && cellshot_anim_finish(a, &out, &len);
    snprintf(e.error, sizeof e.error, "%s", cellshot_anim_error(a));
    cellshot_free_mem(out);
    cellshot_anim_free(a);
    return e;
}

TEST(AllocationFailure, WebpAnimationOnWorkersFailsCleanly)
{
    webp_animation();  // fontconfig's own start-up, kept for the process
    uint64_t successes = 0;
    const std::set<std::string> kinds = sweep(webp_animation, &successes);
    const char *allowed[] = {"cannot make options", "cannot make an animation", "cannot start FreeType",
                             "cannot load font", "out of memory allocating image canvas ", "recording line ",
                             "cannot start the recording", "cannot start the WebP animation", "cannot encode frame "};
    bool frames_failed = false;
    for (const std::string &kind : kinds) {
        frames_failed = frames_failed || kind.rfind("cannot encode frame ", 0) == 0;
        bool known = false;
        for (const char *a : allowed) known = known || kind.rfind(a, 0) == 0;
        EXPECT_TRUE(known) << kind;
    }
    EXPECT_TRUE(frames_failed) << "no frame's own memory failed";
}

}  // namespace
