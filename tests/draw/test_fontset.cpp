// The font set of the terminal emulation, through the cell painter: cell
// size, real bold and italic faces, fallback to installed fonts for CJK and
// colour emoji, glyphs kept inside their cells, broken fonts, and the
// lookup cache. The installed fonts are those scripts/deps.sh installs for
// the tests (fonts-noto-cjk, fonts-noto-color-emoji).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "draw/canvas.h"
#include "draw/emoji.h"
#include "draw/fontset.h"
#include "api/options.h"
#include "png_decode.h"
#include "draw/render.h"
#include "render_util.h"

namespace cellshot {
namespace {

// Draws single rows of cells with a font set and measures the pixels, rather than comparing them
// with stored pictures. make_set() builds the set, Row collects cells and clusters, draw() lays
// them out and renders them, and Drawn answers questions about ink, colour and position. The set
// is passed on as a raw pointer, so it has to outlive each draw. The thread tests give every
// thread a set of its own and compare its pictures with one drawn beforehand. The tests at the end
// call the emoji classification, blending and scaling functions directly on small tables.
const Rgb BG = THEME_CLASSIC.bg;

// A null spec asks for the default set. A failure is recorded here but the null pointer is still
// returned, so callers assert on it before they dereference it.
FontSetPtr make_set(const char *spec, bool system_fallback = true)
{
    FontSetSource source;
    source.list = spec;
    source.system_fallback = system_fallback;
    ErrorText error;
    FontSetPtr set(font_set_new(source, &error));
    EXPECT_NE(set, nullptr) << error.text;
    return set;
}

Cell cell_of(uint32_t text, uint8_t attrs = 0, uint8_t width = 1)
{
    // All colours are left at their defaults, so glyphs come out in the theme's foreground on BG,
    // which is what ink() and chroma() measure against.
    return Cell{text, Style{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, attrs, UNDERLINE_NONE}, width};
}

// One row of cells drawn with a font set; a wide cell is followed by its
// continuation here, so callers list only what they draw.
struct Row {
    std::vector<Cell> cells;
    // Cluster i is points[starts[i]] up to points[starts[i + 1]], so starts has one entry more
    // than there are clusters. After {'e', 0x301} and {'a', 0x363} it holds {0, 2, 4}.
    std::vector<uint32_t> points, starts{0};

    // Returns the row itself so that calls can be chained on a temporary. Copy the result or use
    // it in the same expression; a reference to it would outlive the temporary.
    Row &add(uint32_t cp, uint8_t attrs = 0, uint8_t width = 1)
    {
        cells.push_back(cell_of(cp, attrs, width));
        // The second half of a wide cell has text 0 and width 0. With it in place, cells.size() is
        // the number of columns, which draw() relies on.
        if (width == 2) cells.push_back(cell_of(0, attrs, 0));
        return *this;
    }
    Row &add_cluster(std::vector<uint32_t> cluster, uint8_t width)
    {
        // Taken before starts grows: with only the leading 0 in it, the first cluster gets index
        // 0.
        const uint32_t index = uint32_t(starts.size() - 1);
        points.insert(points.end(), cluster.begin(), cluster.end());
        starts.push_back(uint32_t(points.size()));
        // The cell's text holds the cluster's index with the CELL_CLUSTER bits set, in place of a
        // code point.
        return add(CELL_CLUSTER | index, 0, width);
    }
};

// A rendered picture together with the layout it was drawn with, so that tests can turn cell
// numbers into pixel columns.
struct Drawn {
    Picture picture;
    Layout layout;

    Rgb rgb(int32_t x, int32_t y) const
    {
        const uint8_t *p = picture.pixels.get() + (size_t(y) * picture.width + x) * 4;
        return Rgb{p[0], p[1], p[2]};
    }
    // Any difference from the background counts, so faint anti-aliased edges are ink as well. That
    // makes the checks for ink outside a cell strict.
    bool ink(int32_t x, int32_t y) const { return rgb(x, y) != BG; }
    // Ink inside [x0, x1) x [y0, y1).
    int32_t ink_in(int32_t x0, int32_t x1, int32_t y0, int32_t y1) const
    {
        int32_t n = 0;
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++) n += ink(x, y);
        return n;
    }
    int32_t total_ink() const { return ink_in(0, picture.width, 0, picture.height); }
    // The first row with ink in columns [x0, x1), and one past the last; {0, 0} with none.
    std::pair<int32_t, int32_t> ink_rows(int32_t x0, int32_t x1) const
    {
        // -1 stands for "not found yet", because row 0 is a valid first row.
        int32_t first = -1, last = -1;
        for (int32_t y = 0; y < picture.height; y++)
            if (ink_in(x0, x1, y, y + 1) > 0) {
                if (first < 0) first = y;
                last = y;
            }
        return first < 0 ? std::make_pair(0, 0) : std::make_pair(first, last + 1);
    }
    // Pixels of a strong red (the sun of Japan's flag).
    int32_t red_in(int32_t x0, int32_t x1) const
    {
        int32_t n = 0;
        for (int32_t y = 0; y < picture.height; y++)
            for (int32_t x = x0; x < x1; x++) {
                const Rgb c = rgb(x, y);
                // The comparison adds 0 or 1. Limits on green and blue keep white and pale pink
                // out, which have a high red channel too.
                n += c.r > 150 && c.g < 90 && c.b < 90;
            }
        return n;
    }
    // How much colour the picture has beyond what the theme's default
    // foreground and background have: the most any pixel's channels are
    // apart, less theirs (a blend of the two is never further apart).
    int chroma() const
    {
        // The distance between the highest and lowest channel: 0 for any grey, 255 for pure red.
        auto spread = [](Rgb c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); };
        const int theme = std::max(spread(THEME_CLASSIC.fg), spread(BG)) + 1;  // + 1: rounding
        int most = 0;
        for (int32_t y = 0; y < picture.height; y++)
            for (int32_t x = 0; x < picture.width; x++)
                most = std::max(most, spread(rgb(x, y)));
        // Clamped at 0 so that text in theme colours gives exactly 0, which tests compare for
        // equality. If the theme's allowance were 20, a widest spread of 15 would give 0 and one
        // of 130 would give 110.
        return std::max(0, most - theme);
    }
    // Column x0 of cell c.
    int32_t cell_x(int32_t c) const { return PAD_X + c * layout.cell_w; }
};

// Renders the row in a fresh context each time, so only the font set carries anything over from
// one call to the next.
Drawn draw(FontSet *set, const Row &row, int32_t font_size = 14)
{
    RenderContext ctx = test::classic_context(font_size);
    ctx.fonts = set;
    ctx.bold_bright = BOLD_BRIGHT_BY_INDEX;
    // CellRows takes the address of this pointer as its array of one row, so it has to stay alive
    // until render_cells returns.
    const Cell *cells = row.cells.data();
    // The column count includes the continuation cells. A row without clusters has starts = {0},
    // which gives a cluster count of 0.
    const CellRows rows{int32_t(row.cells.size()), 1, &cells,
                        ClusterTable{row.points.data(), row.starts.data(), uint32_t(row.starts.size() - 1)}, -1, 0};
    Drawn out;
    // Fills ctx.layout, which is copied out below and has to be there before render_cells runs.
    EXPECT_TRUE(layout_canvas(&ctx, rows.cols, 1));
    out.layout = ctx.layout;
    EXPECT_TRUE(render_cells(ctx, rows, &out.picture));
    return out;
}

// The pixels of two drawings of the same size that differ.
int32_t differing(const Drawn &a, const Drawn &b)
{
    // Only a's size bounds the loops, so b must be at least as large, or rows past its end would
    // be read.
    int32_t n = 0;
    for (int32_t y = 0; y < a.picture.height; y++)
        for (int32_t x = 0; x < a.picture.width; x++) n += a.rgb(x, y) != b.rgb(x, y);
    return n;
}

std::string temp_path(const char *name) { return std::string(::testing::TempDir()) + "cellshot-" + name; }

// Returns void because the ASSERT macros need it. A failed one leaves only this function and the
// caller carries on. Size 0 is allowed and leaves an empty file.
void write_bytes(const std::string &path, const void *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fwrite(data, 1, size, file), size);
    // Buffered bytes may be written only on closing, so a full disk can show up here rather than
    // at fwrite.
    ASSERT_EQ(fclose(file), 0);
}

TEST(FontSet, DefaultSetGivesTheClassicCellSizeAtEveryFontSize)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    // Starts at -1 so that a negative size and 0 have to be resolved alike on both paths too.
    for (int32_t font_size = -1; font_size <= 100; font_size++) {
        SCOPED_TRACE("font size " + std::to_string(font_size));
        // The two contexts differ only in the font set, so any difference in the layouts comes
        // from the set's own metrics.
        RenderContext classic = test::classic_context(font_size, true);
        RenderContext fonts = test::classic_context(font_size, true);
        fonts.fonts = set.get();
        ASSERT_TRUE(layout_canvas(&classic, 80, 24));
        ASSERT_TRUE(layout_canvas(&fonts, 80, 24));
        const Layout &a = classic.layout, &b = fonts.layout;
        EXPECT_EQ(a.font_px, b.font_px);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.cell_w, b.cell_w);
        EXPECT_EQ(a.line_h, b.line_h);
        EXPECT_EQ(a.baseline, b.baseline);
        EXPECT_EQ(a.strike_y, b.strike_y);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
    }
}

TEST(FontSet, BoldAndItalicAreFacesOfTheirOwn)
{
    // Without the system fallback, installed fonts cannot supply any of these glyphs.
    FontSetPtr set = make_set(nullptr, false);
    ASSERT_NE(set, nullptr);
    const Drawn regular = draw(set.get(), Row().add('x').add('l').add('M'));
    const Drawn bold = draw(set.get(), Row().add('x', ATTR_BOLD).add('l', ATTR_BOLD).add('M', ATTR_BOLD));
    const Drawn italic = draw(set.get(), Row().add('x', ATTR_ITALIC).add('l', ATTR_ITALIC).add('M', ATTR_ITALIC));
    ASSERT_GT(regular.total_ink(), 0);
    EXPECT_GT(differing(regular, bold), 0);
    EXPECT_GT(differing(regular, italic), 0);
    EXPECT_GT(bold.total_ink(), regular.total_ink()) << "bold strokes are heavier";
    // The Book face alone: its bold is synthesised, and not what the Bold face draws.
    FontSetSource book;
    book.primary_data = s_font_data;
    book.primary_size = s_font_data_size;
    book.system_fallback = false;
    ErrorText error;
    FontSetPtr synthesised(font_set_new(book, &error));
    ASSERT_NE(synthesised, nullptr) << error.text;
    // Regular text must be identical first; then the differences below can only come from how each
    // set makes its styles.
    EXPECT_EQ(differing(regular, draw(synthesised.get(), Row().add('x').add('l').add('M'))), 0);
    const Drawn fake_bold = draw(synthesised.get(), Row().add('x', ATTR_BOLD).add('l', ATTR_BOLD).add('M', ATTR_BOLD));
    EXPECT_GT(differing(regular, fake_bold), 0);
    // Two comparisons are needed: differing from regular shows that a bold was synthesised at all,
    // and differing from bold shows that it is not the real face.
    EXPECT_GT(differing(bold, fake_bold), 0);
    const Drawn fake_italic =
        draw(synthesised.get(), Row().add('x', ATTR_ITALIC).add('l', ATTR_ITALIC).add('M', ATTR_ITALIC));
    EXPECT_GT(differing(regular, fake_italic), 0);
    EXPECT_GT(differing(italic, fake_italic), 0);
}

TEST(FontSet, WideCjkGlyphCoversBothOfItsCells)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    for (int32_t font_size : {8, 14, 40}) {
        SCOPED_TRACE("font size " + std::to_string(font_size));
        // The blanks at both ends are there to catch spill. The glyph holds cells 1 and 2, so it
        // runs from cell_x(1) to cell_x(3) with its middle at cell_x(2).
        const Drawn d = draw(set.get(), Row().add(' ').add(0x4E2D, 0, 2).add(' '), font_size);  // 中
        const int32_t top = PAD_Y, bottom = PAD_Y + d.layout.line_h;
        const int32_t left = d.cell_x(1), mid = d.cell_x(2), right = d.cell_x(3);
        EXPECT_GT(d.ink_in(left, mid, top, bottom), 0);
        EXPECT_GT(d.ink_in(mid, right, top, bottom), 0);
        EXPECT_EQ(d.ink_in(left, right, top, bottom), d.total_ink()) << "nothing outside its two cells";
        // Centred: its advance in the middle of the two cells, so as much room
        // left of the ink as right of it, but for the font's own side bearings.
        int32_t first = right, last = left - 1;
        // Finds the outermost columns with ink. With none, first stays at right and last at left -
        // 1, so the width below comes out negative and fails.
        for (int32_t x = left; x < right; x++)
            if (d.ink_in(x, x + 1, top, bottom) > 0) first = std::min(first, x), last = x;
        EXPECT_GT(last - first + 1, d.layout.cell_w) << "wider than one cell";
        // Compares the free columns on both sides. With left 10, right 26 and ink in columns 11 to
        // 24, both gaps are 1 and the difference is 0.
        EXPECT_LE(std::abs((first - left) - (right - 1 - last)), 2);
        EXPECT_EQ(d.chroma(), 0) << "a CJK glyph is drawn in the cell's colour";
    }
}

TEST(FontSet, FallbackGlyphsStayInsideTheirCells)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    // The same code point appears at width 1 and width 2, because a glyph has to fit the cells it
    // is given, not its natural width.
    struct Case {
        const char *name;
        uint32_t cp;
        uint8_t width;
    } cases[] = {
        {"CJK in one cell", 0x4E2D, 1},
        {"emoji in two cells", 0x1F600, 2},
        {"emoji in one cell", 0x1F600, 1},
        {"Hangul in two cells", 0xD55C, 2},
        {"fallback arrow in one cell", 0x2B95, 1},
        {"tall Arabic ligature in one cell", 0xFDFD, 1},
        {"the primary's long arrow in one cell", 0x27F6, 1},
        {"the primary's box for what no font has", 0x10FFFD, 1},
    };
    for (int32_t font_size : {8, 14, 33}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(font_size));
            const Drawn d = draw(set.get(), Row().add(' ').add(c.cp, 0, c.width).add(' '), font_size);
            const int32_t x0 = d.cell_x(1), x1 = d.cell_x(1 + c.width);
            const int32_t inside = d.ink_in(x0, x1, PAD_Y, PAD_Y + d.layout.line_h);
            EXPECT_GT(inside, 0);
            // Equal counts mean that no ink lies in the blank neighbours, in the padding, or above
            // or below the line.
            EXPECT_EQ(inside, d.total_ink());
        }
    }
}

TEST(FontSet, EmojiPresentationAsksForColourAndVs15ForbidsIt)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    struct Case {
        const char *name;
        std::vector<uint32_t> cluster;
        bool colour;
    } cases[] = {
        {"emoji by default", {0x1F600}, true},
        {"emoji by default, VS15", {0x1F600, VS15}, false},
        {"text by default", {0x2764}, false},
        {"text by default, VS16", {0x2764, VS16}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Row row;
        // A lone code point goes straight into the cell; only longer sequences need an entry in
        // the cluster table.
        if (c.cluster.size() == 1) row.add(c.cluster[0], 0, 2);
        else row.add_cluster(c.cluster, 2);
        const Drawn d = draw(set.get(), row, 20);
        EXPECT_GT(d.total_ink(), 0);
        if (c.colour) EXPECT_GT(d.chroma(), 100);
        else EXPECT_EQ(d.chroma(), 0);
    }
    // No notes means that the set skipped no font while these glyphs were being looked up.
    EXPECT_STREQ(font_set_notes(*set), "");
}

TEST(FontSet, FallbackLookupsAreCachedPerSet)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    Row ascii;
    // Every character is drawn plain and in bold italic, so all of these styles have to be served
    // without a look-up.
    for (const char *p = "ls -la | grep x"; *p; p++) ascii.add(uint8_t(*p)).add(uint8_t(*p), ATTR_BOLD | ATTR_ITALIC);
    draw(set.get(), ascii);
    EXPECT_EQ(font_set_fallback_lookups(*set), 0u) << "code points of the primary need no look-up";

    // Four glyphs but two distinct code points, one of them also in bold. The counter runs for the
    // life of the set, so it must reach 2 here and stay there.
    const Row cjk = Row().add(0x4E2D, 0, 2).add(0x6587, 0, 2).add(0x4E2D, 0, 2).add(0x4E2D, ATTR_BOLD, 2);
    const Drawn first = draw(set.get(), cjk);
    EXPECT_EQ(font_set_fallback_lookups(*set), 2u) << "one per code point, whatever its style";
    const Drawn again = draw(set.get(), cjk);
    EXPECT_EQ(font_set_fallback_lookups(*set), 2u);
    EXPECT_EQ(differing(first, again), 0);
    draw(set.get(), cjk, 30);
    EXPECT_EQ(font_set_fallback_lookups(*set), 2u) << "another size reuses the faces found";
}

TEST(FontSet, BrokenPrimaryFontFailsWithFreeTypesReason)
{
    const std::vector<uint8_t> book = read_file_bytes(CELLSHOT_TEST_FONT_FILE);
    ASSERT_FALSE(book.empty());
    const std::string garbage(4096, 'x');
    // A null reason accepts any text that is not empty. That is used for cut-off fonts, where only
    // the prefix is fixed.
    struct Case {
        const char *name;
        const void *data;
        size_t size;
        const char *reason;  // after "cannot load font PATH: "
    } cases[] = {
        {"empty", "", 0, "unknown file format"},
        {"not a font", garbage.data(), garbage.size(), "unknown file format"},
        {"first 12 bytes", book.data(), 12, "unknown file format"},
        {"first 300 bytes", book.data(), 300, nullptr},
        {"first half", book.data(), book.size() / 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp_path("broken.ttf");
        write_bytes(path, c.data, c.size);
        const std::string prefix = "cannot load font " + path + ": ";
        FontSetSource source;
        source.list = path.c_str();
        ErrorText error;
        EXPECT_EQ(font_set_new(source, &error), nullptr);
        // rfind with position 0 can match only at the start, so this tests for the prefix without
        // searching the rest.
        ASSERT_EQ(std::string(error.text).rfind(prefix, 0), 0u) << error.text;
        // Skips the prefix by pointer; the assertion above guarantees that the text is at least
        // that long.
        const std::string reason = error.text + prefix.size();
        EXPECT_FALSE(reason.empty());
        if (c.reason != nullptr) EXPECT_EQ(reason, c.reason);
        // The options refuse it when it is set, with the same words.
        cellshot_options options;
        EXPECT_FALSE(options_set(&options, "font", path.c_str()));
        EXPECT_STREQ(options.error.text, error.text);
        // A list that was refused must not be stored.
        EXPECT_EQ(options.font, nullptr);
        // The next case writes to the same path again.
        remove(path.c_str());
    }
}

TEST(FontSet, BrokenFallbackIsSkippedWithANote)
{
    const std::string broken = temp_path("broken-fallback.ttf");
    write_bytes(broken, "not a font at all", 17);
    // A working primary, then a file that is no font, then a family that is not installed. The
    // blanks after the commas are not part of the names, as the notes below show.
    const std::string spec = std::string(CELLSHOT_TEST_FONT_FILE) + ", " + broken + ", No Such Family Qzx";
    FontSetPtr set = make_set(spec.c_str());
    ASSERT_NE(set, nullptr);
    // One note for each skipped entry, in list order, with a line break between them and none at
    // the end.
    EXPECT_STREQ(font_set_notes(*set), ("skipped font " + broken + ": unknown file format\n" +
                                        "skipped font 'No Such Family Qzx': no installed font has that family")
                                           .c_str());
    const Drawn d = draw(set.get(), Row().add('A').add(0x4E2D, 0, 2));
    EXPECT_GT(d.ink_in(d.cell_x(0), d.cell_x(1), 0, d.picture.height), 0);
    EXPECT_GT(d.ink_in(d.cell_x(1), d.cell_x(3), 0, d.picture.height), 0) << "the fallbacks after it still serve";
    cellshot_options options;
    EXPECT_TRUE(options_set(&options, "font", spec.c_str())) << "fallbacks are not checked when the key is set";
    remove(broken.c_str());
}

TEST(FontSet, TheFontKeyIsKeptAndCopied)
{
    cellshot_options options;
    // The first name is the primary and is not counted as a fallback, so these two names give a
    // fallback_count of 1.
    ASSERT_TRUE(options_set(&options, "font", "monospace, Noto Color Emoji")) << options.error.text;
    cellshot_options copy;
    ASSERT_TRUE(options_copy(options, &copy));
    ASSERT_NE(copy.font, nullptr);
    EXPECT_EQ(copy.font.get(), options.font.get()) << "a copy shares the list parsed once";
    EXPECT_EQ(copy.font->fallback_count, 1);
    ASSERT_TRUE(options_set(&options, "font", ""));
    EXPECT_EQ(options.font, nullptr) << "\"\" is the embedded fonts";
    // The letters a to q make 17 names, one over the limit.
    EXPECT_FALSE(options_set(&options, "font", "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q"));
    EXPECT_STREQ(options.error.text, "bad font list: it names more than 16 fonts");
}

// Sets on several threads at once: each its own FreeType library, fontconfig
// behind its lock. Each thread's pictures equal those of one thread alone.
TEST(FontSetThreads, SetsOnThreadsShareOnlyFontconfig)
{
    // Mixes glyphs from the embedded faces with wide CJK and emoji ones, so that drawing also goes
    // through the fallback. The threads only read the row.
    const Row row = Row().add('A').add('b', ATTR_BOLD).add(0x4E2D, 0, 2).add(0x1F600, 0, 2).add(0xFB1D);
    FontSetPtr alone = make_set(nullptr);
    ASSERT_NE(alone, nullptr);
    const Drawn want = draw(alone.get(), row);
    constexpr int THREADS = 6;
    // Each thread writes its own element and the results are read after the joins, so no lock is
    // needed.
    int32_t differ[THREADS] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            FontSetSource source;
            ErrorText error;
            // Drawing fills the set's look-up cache, so a set is made inside each thread and not
            // shared.
            FontSetPtr set(font_set_new(source, &error));
            if (!set) {
                // -1 tells a set that could not be made from pictures that differ, whose count is
                // positive.
                differ[t] = -1;
                return;
            }
            // Adds up three rounds: the first draws with an empty cache, the later ones with a
            // filled one, and all must match.
            for (int i = 0; i < 3; i++) differ[t] += differing(want, draw(set.get(), row));
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(differ[t], 0) << "thread " << t;
}

// Sets on several threads made from one list, as terminals made from the
// same options are: they share the list's mapped files and nothing else.
TEST(FontSetThreads, SetsFromOneListOnThreads)
{
    const Row row = Row().add('A').add('b', ATTR_BOLD).add('i', ATTR_ITALIC).add(0x4E2D, 0, 2).add(0xFB1D);
    ErrorText error;
    FontListRef list = font_list_new("DejaVu Sans Mono, Noto Sans CJK JP", &error);
    ASSERT_NE(list, nullptr) << error.text;
    FontSetSource shared;
    // A borrowed pointer: the source does not keep the list alive, so list must last while the set
    // is being made.
    shared.fonts = list.get();
    FontSetPtr alone(font_set_new(shared, &error));
    ASSERT_NE(alone, nullptr) << error.text;
    const Drawn want = draw(alone.get(), row);
    // The reference set is gone before the threads start; want owns its pixels and does not need
    // it.
    alone.reset();
    constexpr int THREADS = 6;
    int32_t differ[THREADS] = {};
    std::vector<std::thread> threads;
    // The capture of mine runs on this thread as each worker is created, so every reference has
    // been taken before list is reset below.
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t, mine = font_list_share(list.get())] {
            // A local error, because the outer one is captured by reference and would be written
            // by several threads at once.
            ErrorText thread_error;
            FontSetSource source;
            source.fonts = mine.get();
            FontSetPtr set(font_set_new(source, &thread_error));
            if (!set) {
                differ[t] = -1;
                return;
            }
            for (int i = 0; i < 3; i++) differ[t] += differing(want, draw(set.get(), row));
        });
    list.reset();  // the threads' references keep it
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < THREADS; t++) EXPECT_EQ(differ[t], 0) << "thread " << t;
}

// Clusters of several code points drawn whole. The emoji come from Noto
// Color Emoji, whose sequences are single glyphs that fill the cluster's two
// cells; a run of separate glyphs would be shrunk to a fraction of the row.
TEST(FontSet, ClustersAreShapedAndDrawnWhole)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    const Drawn e = draw(set.get(), Row().add('e'));
    const Drawn e_acute = draw(set.get(), Row().add_cluster({'e', 0x301}, 1));
    // Had 'e' no ink, this would be 0 and the range above it empty, so the checks for a mark above
    // the letter would fail rather than pass.
    const int32_t e_top = e.ink_rows(e.cell_x(0), e.cell_x(1)).first;
    EXPECT_EQ(e.ink_in(e.cell_x(0), e.cell_x(1), 0, e_top), 0);
    // Positions taken from e hold for this picture too: same font size and same number of cells.
    EXPECT_GT(e_acute.ink_in(e.cell_x(0), e.cell_x(1), 0, e_top), 0) << "the acute above the x-height";
    EXPECT_GT(draw(set.get(), Row().add_cluster({'a', 0x363}, 1)).ink_in(e.cell_x(0), e.cell_x(1), 0, e_top), 0)
        << "a mark the font has no composed form of goes where its mark positioning puts it";

    struct Case {
        const char *name;
        std::vector<uint32_t> cluster;
        std::vector<uint32_t> unlike;  // a cluster it must differ from
        bool chromatic;                // Noto's family glyph is a grey silhouette
    };
    const Case cases[] = {
        {"flag of Japan", {0x1F1EF, 0x1F1F5}, {0x1F1EF}, true},
        {"family, man woman girl", {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}, {0x1F468}, false},
        {"woman technologist", {0x1F469, 0x200D, 0x1F4BB}, {0x1F469}, true},
        {"thumbs up, medium skin tone", {0x1F44D, 0x1F3FD}, {0x1F44D}, true},
        {"keycap 1", {'1', 0xFE0F, 0x20E3}, {'1', 0xFE0F}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn whole = draw(set.get(), Row().add_cluster(c.cluster, 2));
        // The shorter cluster is given the same two cells, so both pictures have the same size and
        // can be compared pixel by pixel.
        const Drawn other = draw(set.get(), Row().add_cluster(c.unlike, 2));
        const int32_t x0 = whole.cell_x(0), mid = whole.cell_x(1), x1 = whole.cell_x(2);
        if (c.chromatic) EXPECT_GT(whole.chroma(), 30) << "in colour";
        EXPECT_GT(whole.ink_in(x0, mid, 0, whole.picture.height), 0) << "over its first cell";
        EXPECT_GT(whole.ink_in(mid, x1, 0, whole.picture.height), 0) << "and its second";
        const auto rows = whole.ink_rows(x0, x1);
        // Sixty per cent of the line height in whole pixels: with a line of 20 rows the ink has to
        // span at least 12.
        EXPECT_GE(rows.second - rows.first, whole.layout.line_h * 6 / 10) << "one glyph, not a shrunk run of them";
        EXPECT_GT(differing(whole, other), 40) << "not its first code point alone";
    }
    const Drawn flag = draw(set.get(), Row().add_cluster({0x1F1EF, 0x1F1F5}, 2));
    EXPECT_GT(flag.red_in(flag.cell_x(0), flag.cell_x(2)), 10) << "the flag's sun, not the letters J and P";
}

// The title bar of the terminal emulation's pictures draws through the font
// set with its fallback: CJK and emoji, not the embedded font's boxes.
TEST(FontSet, TitleBarFallsBackLikeTheCells)
{
    FontSetPtr set = make_set(nullptr);
    ASSERT_NE(set, nullptr);
    auto title_of = [&](const char *title) {
        RenderContext ctx = test::classic_context(14, true, title);
        ctx.fonts = set.get();
        // The cells are all blanks, so the title bar is the only source of glyphs in the picture.
        const std::vector<Cell> blanks(40, cell_of(' '));
        const Cell *row = blanks.data();
        Drawn out;
        EXPECT_TRUE(layout_canvas(&ctx, 40, 1));
        out.layout = ctx.layout;
        EXPECT_TRUE(render_cells(ctx, CellRows{40, 1, &row, {}, -1, 0}, &out.picture));
        return out;
    };
    // Two wide ideographs, a space and a wide emoji: they take title columns 0-1, 2-3, 4 and 5-6.
    const Drawn d = title_of("\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80");  // 漢字 😀
    const TitlebarGeometry &g = d.layout.titlebar;
    // The advance may be fractional, so it is multiplied by the cell number before the cast cuts
    // it to a pixel; adding up rounded advances would drift.
    const auto column = [&](int32_t cell) {
        return static_cast<int32_t>(g.title_x + font_set_advance(*set, font_set_title_box(*set, g.title_px, 1, 0)) * cell);
    };
    // A channel_spread of 0 counts every pixel that is not bar colour. A higher one counts only
    // coloured pixels, so the title's plain text colour can be kept out.
    auto ink_between = [&](int32_t x0, int32_t x1, uint8_t channel_spread) {
        int32_t n = 0;
        for (int32_t y = g.bar.y; y < g.separator.y; y++)
            for (int32_t x = x0; x < x1; x++) {
                const Rgb c = d.rgb(x, y);
                const int spread = std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b});
                n += c != THEME_CLASSIC.bar && spread >= channel_spread;
            }
        return n;
    };
    // The two ideographs differ from each other (a font's box for what it
    // lacks is one shape), and the emoji is in colour.
    int32_t differ = 0;
    for (int32_t y = g.bar.y; y < g.separator.y; y++)
        for (int32_t x = 0; x < column(2); x++) differ += d.rgb(column(0) + x, y) != d.rgb(column(2) + x, y);
    EXPECT_GT(differ, 20);
    EXPECT_GT(ink_between(column(0), column(4), 0), 20) << "the ideographs are drawn";
    EXPECT_GT(ink_between(column(5), column(7), 80), 10) << "the emoji in colour";
    // A null title must give the same pixels as the default text spelled out.
    EXPECT_EQ(differing(title_of("Terminal"), title_of(nullptr)), 0) << "the default title";
}

// Ligatures on request, with Fira Code (fonts-firacode): -> and != drawn
// as the font joins them, a run split at a change of colour and at the
// cursor drawn as its parts are without ligatures.
TEST(FontSet, LigaturesJoinRunsOfOneStyle)
{
    FontSetPtr set = make_set("Fira Code");
    ASSERT_NE(set, nullptr);
    // Stops here if another family was chosen, since the cases below depend on this font having
    // the ligatures.
    ASSERT_STREQ(font_set_family(*set), "Fira Code");
    const Style plain{COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, COLOR_OF_DEFAULT, 0, UNDERLINE_NONE};
    Style red = plain, green = plain, on_blue = plain;
    red.fg = color_palette(1);
    green.fg = color_palette(2);
    on_blue.bg = color_palette(4);
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, Style>> cells;
        int32_t cursor_col;  // -1: none
        bool joined;         // differs from the picture without ligatures
    };
    const Case cases[] = {
        {"->", {{'a', plain}, {'-', plain}, {'>', plain}, {'b', plain}}, -1, true},
        {"!=", {{'a', plain}, {'!', plain}, {'=', plain}, {'b', plain}}, -1, true},
        {"a change of background does not split", {{'-', plain}, {'>', on_blue}}, -1, true},
        {"a change of colour splits", {{'-', red}, {'>', green}}, -1, false},
        {"the cursor splits", {{'-', plain}, {'>', plain}, {'x', plain}}, 1, false},
        {"letters alone are left as they are", {{'a', plain}, {'b', plain}}, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Cell> cells;
        for (const auto &[cp, style] : c.cells) cells.push_back(Cell{cp, style, 1});
        // Draws the same cells twice with only the ligature switch changed. The cursor is in both
        // pictures, so it cancels out when they are compared.
        auto picture = [&](bool ligatures) {
            RenderContext ctx = test::classic_context(14);
            ctx.fonts = set.get();
            ctx.looks.ligatures = ligatures;
            ctx.looks.cursor = c.cursor_col >= 0 ? CURSOR_BAR : CURSOR_NONE;
            const Cell *row = cells.data();
            Drawn out;
            EXPECT_TRUE(layout_canvas(&ctx, int32_t(cells.size()), 1));
            out.layout = ctx.layout;
            EXPECT_TRUE(render_cells(ctx, CellRows{int32_t(cells.size()), 1, &row, {}, 0, c.cursor_col}, &out.picture));
            return out;
        };
        const int32_t differ = differing(picture(true), picture(false));
        // A run that was split must match the picture without ligatures exactly; a joined one has
        // to differ by more than a few stray pixels.
        if (c.joined) EXPECT_GT(differ, 10);
        else EXPECT_EQ(differ, 0);
    }
}

TEST(EmojiPresentation, ByPropertyAndSelectors)
{
    // Pairs of near neighbours such as 0x231A and 0x231C, or 0x1FAF8 and 0x1FAF9, pin the edges of
    // the emoji ranges. A selector overrides the code point's own default in either direction.
    struct Case {
        std::vector<uint32_t> cluster;
        Presentation expected;
    } cases[] = {
        {{'A'}, PRESENT_DEFAULT},         {{0x231A}, PRESENT_EMOJI},  {{0x231C}, PRESENT_DEFAULT},
        {{0x1F600}, PRESENT_EMOJI},       {{0x1FAF8}, PRESENT_EMOJI}, {{0x1FAF9}, PRESENT_DEFAULT},
        {{0x2764}, PRESENT_DEFAULT},      {{0x2764, VS16}, PRESENT_EMOJI},
        {{0x1F600, VS15}, PRESENT_TEXT},  {{'#', VS16, 0x20E3}, PRESENT_EMOJI},
        {{0x1F1EF, 0x1F1F5}, PRESENT_EMOJI}, {{}, PRESENT_DEFAULT},
    };
    for (const Case &c : cases) {
        // The empty cluster has no first element to read, so it is traced as 0.
        SCOPED_TRACE(c.cluster.empty() ? 0 : c.cluster[0]);
        EXPECT_EQ(cluster_presentation(c.cluster.data(), c.cluster.size()), c.expected);
    }
}

TEST(Premultiplied, CompositesOverOpaqueAndTransparentPixels)
{
    // The target holds straight alpha and the source premultiplied. In the last case alpha is 64 +
    // 128 * 191 / 255 = 160, blue 64 / 160 * 255 = 102 and green about 95.9 / 159.9 * 255 = 153.
    struct Case {
        const char *name;
        uint8_t dst[4];   // RGBA
        uint8_t src[4];   // BGRA, premultiplied
        uint8_t expected[4];
    } cases[] = {
        {"opaque source", {10, 20, 30, 255}, {200, 100, 50, 255}, {50, 100, 200, 255}},
        {"transparent source", {10, 20, 30, 255}, {0, 0, 0, 0}, {10, 20, 30, 255}},
        {"half red over white", {255, 255, 255, 255}, {0, 0, 128, 128}, {255, 127, 127, 255}},
        {"half red over nothing", {0, 0, 0, 0}, {0, 0, 128, 128}, {255, 0, 0, 128}},
        {"quarter blue over half green", {0, 255, 0, 128}, {64, 0, 0, 64}, {0, 153, 102, 160}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the cases are const and the canvas draws straight into this array.
        uint8_t pixel[4] = {c.dst[0], c.dst[1], c.dst[2], c.dst[3]};
        Canvas canvas{pixel, 1, 1};
        draw_premultiplied(&canvas, c.src, 1, 1, 0, 0);
        for (int i = 0; i < 4; i++) EXPECT_EQ(int{pixel[i]}, int{c.expected[i]}) << "byte " << i;
    }
}

TEST(ScaleArea, EachTargetPixelIsTheMeanOfWhatItCovers)
{
    // Results are rounded means: 2x2 gives 555 / 4 = 138.75, so 139. From 3 to 2, each target
    // covers one and a half sources: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
    struct Case {
        const char *name;
        std::vector<uint8_t> src;
        int32_t sw, sh, channels, dw, dh;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"2x2 to 1", {0, 100, 200, 255}, 2, 2, 1, 1, 1, {139}},
        {"3 to 2: the middle pixel split", {0, 90, 180}, 3, 1, 1, 2, 1, {30, 150}},
        {"same size", {1, 2, 3, 4}, 2, 2, 1, 2, 2, {1, 2, 3, 4}},
        {"1 to 2", {80}, 1, 1, 1, 2, 1, {80, 80}},
        {"premultiplied pixels keep colour under alpha",
         {0, 0, 255, 255, 0, 0, 0, 0}, 2, 1, 4, 1, 1, {0, 0, 128, 128}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with 7, a value no case expects, so a byte that scale_area leaves unwritten shows
        // up as a mismatch.
        std::vector<uint8_t> out(size_t(c.dw) * c.dh * c.channels, 7);
        ASSERT_TRUE(scale_area(c.src.data(), c.sw, c.sh, c.channels, out.data(), c.dw, c.dh));
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
}  // namespace cellshot
