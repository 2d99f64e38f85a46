// Pictures drawn band by band into the encoder against the same pictures
// drawn whole on a canvas: every band's pixels, split at any row, and the
// PNG bytes on any number of threads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/pipeline.h"
#include "base/limits.h"
#include "draw/fontset.h"
#include "encode/png.h"
#include "render_util.h"

namespace cellshot {
namespace {

std::string fixture(const char *name)
{
    std::ifstream in(std::string(CELLSHOT_SOURCE_DIR "/bench/fixtures/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tall marks, descenders, italic and bold overhangs, every underline, wide
// and missing glyphs, box drawing and blocks, on a grid wide enough that a
// band holds only a few rows of pixels.
const char *const LEANING =
    "\x1b[3m\xc3\x85ngstr\xc3\xb6m gjpqy |\x1b[1m bold italic \xc3\x89\xc3\x8a\x1b[0m "
    "\x1b[4mline\x1b[21m double\x1b[0m \x1b[9mstruck\x1b[0m \x1b[53mover\x1b[0m \x1b[7mreversed\x1b[0m\r\n"
    "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 \xe2\x96\x88\xe2\x96\x80\xe2\x96\x84 \xe2\xa3\xbf "
    "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80 \x1b[1;3;31mred\x1b[0m\r\n"
    "\xe2\x94\x82\x1b[42m \x1b[0m\xe2\x94\x82 \x1b[38;5;208m\xe2\x96\x93\xe2\x96\x92\xe2\x96\x91\x1b[0m\r\n"
    // Marks drawn alone, reaching above their row or below it.
    "\xcd\xa1\xcd\x9c \xd2\x89 \xc7\xba \xe1\xb8\x9c \xcc\xb3\xcc\xbf \xe2\x80\xbe \xcb\x8d";

struct Screen {
    const char *name;
    std::string text;
    int32_t cols, rows, font_size;
    bool titlebar;
};

std::vector<Screen> screens()
{
    return {
        {"a colour per cell", fixture("dense.ans"), 80, 24, 0, true},
        {"a build log, bands of a few rows", fixture("gcc_log.ans"), 200, 60, 0, true},
        {"overhanging glyphs on a wide grid", LEANING, 500, 4, 0, true},
        {"overhanging glyphs at the largest size", LEANING, 60, 3, MAX_FONT_PX, false},
        {"a 256-colour chart", fixture("chart256.ans"), 0, 0, 14, true},
    };
}

// The screen through the classic emulation, drawn with the embedded font or
// with a font set of its faces and the library's own shapes.
struct Drawn {
    RenderContext ctx;
    CellGrid grid;
    const Cell *row_storage[MAX_GRID_DIM];
    CellRows rows;
    FontSetPtr fonts;

    Drawn(const Screen &s, bool font_set)
    {
        ctx = test::classic_context(s.font_size, s.titlebar, "bands");
        if (font_set) {
            ErrorText error;
            fonts.reset(font_set_new(FontSetSource{}, &error));
            ctx.fonts = fonts.get();
            ctx.builtin_graphics = true;
        }
        int32_t cols = s.cols, rows_count = s.rows;
        const auto *text = reinterpret_cast<const uint8_t *>(s.text.data());
        classic_settle_size(text, s.text.size(), &cols, &rows_count);
        EXPECT_TRUE(classic_grid(&ctx, text, s.text.size(), cols, rows_count, &grid));
        rows = grid_cell_rows(grid, row_storage);
        EXPECT_TRUE(layout_canvas(&ctx, rows.cols, rows.rows));
    }
    ~Drawn() { grid_free(&grid); }
};

std::vector<uint8_t> bytes_of(const MallocPtr<unsigned char> &p, size_t len)
{
    return p ? std::vector<uint8_t>(p.get(), p.get() + len) : std::vector<uint8_t>{};
}

TEST(Bands, EveryBandHasTheWholeCanvasPixelsWhereverItIsCut)
{
    for (bool font_set : {false, true}) {
        for (const Screen &s : screens()) {
            SCOPED_TRACE(std::string(s.name) + (font_set ? ", font set" : ", embedded font"));
            Drawn d(s, font_set);
            Picture whole;
            ASSERT_TRUE(render_cells(d.ctx, d.rows, &whole));
            BandPainter painter;
            ASSERT_TRUE(band_painter_init(&painter, d.ctx, d.rows));
            const size_t stride = size_t(whole.width) * 4;
            for (int32_t band_rows : {1, 7, 19, 40, 333}) {
                std::vector<uint8_t> band(size_t(band_rows) * stride);
                for (int32_t y = 0; y < whole.height; y += band_rows) {
                    const int32_t count = std::min(band_rows, whole.height - y);
                    std::fill(band.begin(), band.end(), 0xA5);  // what was there before counts for nothing
                    paint_band(painter, y, count, band.data());
                    ASSERT_EQ(memcmp(band.data(), whole.pixels.get() + size_t(y) * stride, size_t(count) * stride), 0)
                        << "rows " << y << " to " << y + count - 1 << " in bands of " << band_rows;
                }
            }
        }
    }
}

TEST(Bands, ThePngIsTheWholeCanvasPngOnAnyNumberOfThreads)
{
    for (bool font_set : {false, true}) {
        for (const Screen &s : screens()) {
            SCOPED_TRACE(std::string(s.name) + (font_set ? ", font set" : ", embedded font"));
            Drawn d(s, font_set);
            Picture whole;
            ASSERT_TRUE(render_cells(d.ctx, d.rows, &whole));
            int32_t whole_len = 0;
            const MallocPtr<unsigned char> expected = png_encode(whole.pixels.get(), whole.width, whole.height, &whole_len);
            ASSERT_TRUE(expected);
            for (int threads = 1; threads <= PNG_MAX_THREADS; threads++) {
                SCOPED_TRACE(threads);
                d.ctx.threads = threads;
                MallocPtr<unsigned char> png;
                size_t len = 0;
                ASSERT_EQ(png_of_cells(&d.ctx, d.rows, &png, &len), PngOutcome::OK);
                EXPECT_EQ(bytes_of(png, len), bytes_of(expected, size_t(whole_len)));
            }
        }
    }
}

// A window with a frame round it is drawn whole, its frame needing the
// whole canvas; its PNG is the same.
TEST(Bands, AFramedWindowIsDrawnWhole)
{
    Screen s{"framed", "framed \x1b[1mtext", 20, 2, 0, true};
    Drawn d(s, true);
    d.ctx.looks.margin = 10;
    d.ctx.looks.radius = 8;
    d.ctx.looks.shadow = true;
    ASSERT_TRUE(layout_canvas(&d.ctx, d.rows.cols, d.rows.rows));
    BandPainter painter;
    EXPECT_FALSE(band_painter_init(&painter, d.ctx, d.rows));
    Picture whole;
    ASSERT_TRUE(render_cells(d.ctx, d.rows, &whole));
    int32_t whole_len = 0;
    const MallocPtr<unsigned char> expected = png_encode(whole.pixels.get(), whole.width, whole.height, &whole_len);
    MallocPtr<unsigned char> png;
    size_t len = 0;
    ASSERT_EQ(png_of_cells(&d.ctx, d.rows, &png, &len), PngOutcome::OK);
    EXPECT_EQ(bytes_of(png, len), bytes_of(expected, size_t(whole_len)));
}

}  // namespace
}  // namespace cellshot
