// The SVG output, through cellshot_term.h: read back by Python's XML parser
// (tests/svg_dump.py) for its structure (well-formed, text stretched to its
// cells, escaping, rows reused, backgrounds merged), and drawn by
// rsvg-convert and by Chromium (inside an <img> of a page, at 1x and 2x) to
// compare with our own PNG cell by cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"
#include "chromium.h"
#include "png_decode.h"
#include "term_picture.h"

namespace {


constexpr int CELL_W = 8, LINE_H = 19;  // of the default 14 px font

std::string picture(const Settings &settings, const std::string &text)
{
    const std::vector<uint8_t> bytes = term_picture(settings, text);
    return std::string(bytes.begin(), bytes.end());
}

Settings svg_of(Settings s)
{
    s.push_back({"format", "svg"});
    return s;
}

// A file in the build tree for this test's documents.
std::string work_path(const std::string &name)
{
    return std::string(CELLSHOT_SVG_WORKDIR) + "/svg-" + std::to_string(getpid()) + "-" + name;
}

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_text(const std::string &path)
{
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a command, its standard output returned; the exit status in *status.
std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// The document as svg_dump.py reads it, one element a line.
std::vector<std::string> dump(const std::string &svg)
{
    const std::string path = work_path("dump.svg");
    write_file(path, svg);
    int status = -1;
    const std::string out = run(std::string(CELLSHOT_PYTHON3) + " " + CELLSHOT_SVG_DUMP + " " + path, &status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> starting(const std::vector<std::string> &lines, const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

// A text line's textLength and content: "text X Y LEN CLASSES|CONTENT".
struct TextLine {
    int x, length;
    std::string content;
};

TextLine text_line(const std::string &line)
{
    std::istringstream in(line);
    std::string kind, x, y, length;
    in >> kind >> x >> y >> length;
    return TextLine{std::atoi(x.c_str()), std::atoi(length.c_str()), line.substr(line.find('|') + 1)};
}

const Settings SMALL = {{"cols", "20"}, {"rows", "3"}, {"view", "screen"}};

TEST(Svg, TheSameSizeAsThePng)
{
    for (const Settings &looks : {Settings{}, Settings{{"scale", "2"}}, Settings{{"shadow", "1"}, {"radius", "9"}},
                                  Settings{{"padding", "3,4"}, {"margin", "7"}}}) {
        Settings s = SMALL;
        for (const auto &kv : looks) s.push_back(kv);
        const std::string png = picture(s, "hi");
        DecodedPng decoded;
        std::string error;
        ASSERT_TRUE(decode_png(reinterpret_cast<const uint8_t *>(png.data()), png.size(), &decoded, &error)) << error;
        const std::vector<std::string> lines = dump(picture(svg_of(s), "hi"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "svg " + std::to_string(decoded.width) + " " + std::to_string(decoded.height));
    }
}

TEST(Svg, TextIsStretchedToItsCellsNotItsCodePoints)
{
    // "e" + U+0301 is one cell of two code points; each CJK character two
    // cells, centred there, at its embedded face's own width (stretched to
    // its cells when the viewer's font draws it).
    const std::string text = "ab\x1b[31mcde\xcc\x81 f\x1b[0m \xe6\x97\xa5\xe6\x9c\xac ok";
    for (const char *fonts : {"embed", "name"}) {
        SCOPED_TRACE(fonts);
        Settings s = svg_of(SMALL);
        s.push_back({"svg_fonts", fonts});
        const std::vector<std::string> texts = starting(dump(picture(s, text)), "text ");
        struct Want {
            std::string content;
            int col, cells;
        } want[] = {{"ab", 0, 2}, {"cde\xcc\x81 f", 2, 5}, {"\xe6\x97\xa5", 8, 2}, {"\xe6\x9c\xac", 10, 2}, {"ok", 13, 2}};
        ASSERT_EQ(texts.size(), 1 + std::size(want));  // the title first
        for (size_t i = 0; i < std::size(want); i++) {
            SCOPED_TRACE(want[i].content);
            const TextLine t = text_line(texts[i + 1]);
            const bool wide = want[i].cells == 2 && want[i].content.size() == 3;
            EXPECT_EQ(t.content, want[i].content);
            EXPECT_EQ(t.length, wide && std::string(fonts) == "embed" ? 0 : want[i].cells * CELL_W);
            const int left = 16 + want[i].col * CELL_W;
            EXPECT_EQ(t.x, wide ? left + CELL_W : left);
        }
    }
}

TEST(Svg, EachFaceDrawnFromIsEmbeddedWithOnlyItsCodePoints)
{
    // Regular, bold and bold italic from the embedded faces, an ideograph
    // from an installed CJK face, an emoji from the colour font.
    const std::string text = "hi \x1b[1mbo\x1b[3mld\x1b[0m \xf0\x9f\x98\x80 \xe6\x97\xa5";
    const std::vector<std::string> lines = dump(picture(svg_of(SMALL), text));
    const std::vector<std::string> fonts = starting(lines, "font ");
    ASSERT_EQ(fonts.size(), 4u);
    auto head = [](const std::string &line) {  // without the byte count
        std::istringstream in(line);
        std::string kind, family, weight, slant, bytes, rest;
        in >> kind >> family >> weight >> slant >> bytes;
        std::getline(in, rest);
        EXPECT_LT(std::atoi(bytes.c_str()), 4000) << line;  // of 340 KB for the whole face
        return family + " " + weight + " " + slant + rest;
    };
    // The title, "Terminal", is drawn from the regular face too; each face
    // keeps its space.
    EXPECT_EQ(head(fonts[0]), "cellshot0 normal normal 20 54 61 65 68-69 6c-6e 72");
    EXPECT_EQ(head(fonts[1]), "cellshot1 bold normal 20 62 6f");
    EXPECT_EQ(head(fonts[2]), "cellshot2 bold italic 20 64 6c");
    EXPECT_EQ(head(fonts[3]), "cellshot3 normal normal 20 65e5");
    // Each style's list in the font set's order; these rules come last, so they hold.
    const std::vector<std::string> families = starting(lines, "family ");
    const std::string want[] = {
        "family text|'cellshot0','cellshot3','DejaVu Sans Mono',monospace",
        "family .b|'cellshot1','cellshot0','cellshot3','DejaVu Sans Mono',monospace",
        "family .i|'cellshot0','cellshot3','DejaVu Sans Mono',monospace",
        "family .b.i|'cellshot2','cellshot0','cellshot3','DejaVu Sans Mono',monospace",
        "family .t|'cellshot0','DejaVu Sans Mono',monospace",
    };
    ASSERT_GE(families.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(families[families.size() - std::size(want) + i], want[i]);
    // The emoji: a PNG in defs, shown in its cells, and no text.
    const std::vector<std::string> images = starting(lines, "image ");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].substr(images[0].rfind(' ')), " image/png");
    EXPECT_EQ(starting(lines, "use #e0").size(), 1u);
    for (const std::string &t : starting(lines, "text ")) EXPECT_EQ(t.find("\xf0\x9f\x98\x80"), std::string::npos) << t;

    Settings named = svg_of(SMALL);
    named.push_back({"svg_fonts", "name"});
    const std::vector<std::string> plain = dump(picture(named, text));
    EXPECT_TRUE(starting(plain, "font ").empty());
    EXPECT_TRUE(starting(plain, "image ").empty());
    ASSERT_FALSE(starting(plain, "family ").empty());
    EXPECT_EQ(starting(plain, "family ")[0], "family text|'DejaVu Sans Mono',monospace");
}

TEST(Svg, LinksToPagesAndMailBecomeAnchorsAroundTheirCells)
{
    const std::string text = "see \x1b]8;;https://example.com/a?b=1&c=<2>\x1b\\the docs\x1b]8;;\x1b\\ or "
                             "\x1b]8;;javascript:alert(1)\x1b\\this\x1b]8;;\x1b\\ \x1b]8;;MAILTO:a@b.c\x07mail\x1b]8;;\x07 "
                             "\x1b]8;;file:///etc/passwd\x07" "f\x1b]8;;\x07";
    const std::vector<std::string> lines = dump(picture(svg_of({{"cols", "40"}, {"rows", "1"}, {"view", "screen"}}), text));
    const std::vector<std::string> anchors = starting(lines, "a ");
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0], "a https://example.com/a?b=1&c=<2>");
    EXPECT_EQ(anchors[1], "a MAILTO:a@b.c");
    // The linked text is a run of its own; the refused links' text is drawn.
    std::string shown;
    for (const std::string &t : starting(lines, "text ")) shown += text_line(t).content + "|";
    EXPECT_EQ(shown, "Terminal|see|the docs|or this|mail|f|");
}

// Text, titles and link URIs made to break a document: every C0 and C1
// control, DEL, CDATA and comment ends, closing tags, entities, surrogates
// (unpaired, as UTF-8 bytes) and non-characters.
std::string hostile_text()
{
    std::string controls;
    for (int b = 0; b < 0x20; b++)
        if (b != 0x1b && b != 0x18 && b != 0x1a) controls += char(b);  // ESC, CAN and SUB would end the strings
    controls += "\x7f";
    for (int cp = 0x80; cp < 0xA0; cp++) controls += {char(0xC2), char(cp)};
    const std::string breakers = "]]></text></svg><![CDATA[<!-- -- &amp;&#0;&#xD800;\"'<>&\xed\xa0\x80\xed\xbf\xbf\xef\xbf\xbe";
    std::string text;
    text += "\x1b]2;" + breakers + "\x07";
    text += "a" + controls + "b\r\n" + breakers + "\r\n";
    for (const char *scheme : {"https://x/", "mailto:", "javascript:"})
        text += std::string("\x1b]8;;") + scheme + breakers + "\x01\x7f\x1b\\link " + breakers + "\x1b]8;;\x1b\\\r\n";
    return text;
}

TEST(Svg, HostileTextGivesAWellFormedDocumentForXmllint)
{
    if (std::string(CELLSHOT_XMLLINT).empty())
        GTEST_SKIP() << "xmllint is not installed (Debian's libxml2-utils; scripts/deps.sh installs it for the tests)";
    const std::string text = hostile_text();
    for (const char *fonts : {"embed", "name"}) {
        SCOPED_TRACE(fonts);
        Settings s = svg_of({{"cols", "60"}, {"rows", "6"}, {"view", "screen"}, {"cursor", "block"}});
        s.push_back({"svg_fonts", fonts});
        const std::string path = work_path(std::string("hostile-") + fonts + ".svg");
        write_file(path, picture(s, text));
        int status = -1;
        const std::string said = run(std::string(CELLSHOT_XMLLINT) + " --noout " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(said, "");
        const std::vector<std::string> lines = dump(read_text(path));
        // https and mailto (a link's text may wrap onto a second row, a second <a>); never javascript.
        std::string schemes;
        for (const std::string &a : starting(lines, "a ")) {
            const std::string scheme = a.substr(2, a.find(':') - 2);
            if (schemes.find(scheme) == std::string::npos) schemes += scheme + " ";
        }
        EXPECT_EQ(schemes, "https mailto ");
        std::remove(path.c_str());
    }
}

TEST(Svg, TextIsEscapedAndInvalidCharactersLeftOut)
{
    Settings s = svg_of(SMALL);
    s.push_back({"title", "t<i>t&l\x01" "e\x7f\xc2\x85\xef\xbf\xbe!"});
    const std::string svg = picture(s, "<&>\"' \xef\xbf\xbf");
    EXPECT_NE(svg.find("&lt;&amp;&gt;&quot;&apos;"), std::string::npos);
    const std::vector<std::string> texts = starting(dump(svg), "text ");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(text_line(texts[0]).content, "t<i>t&le!");
    EXPECT_EQ(text_line(texts[1]).content, "<&>\"'");
    for (char c : svg) EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7f) << int(c);
}

TEST(Svg, RowsAlikeAreWrittenOnceAndBackgroundsMerged)
{
    const std::string text = "same\r\n\x1b[41m    \x1b[42m  \x1b[0m\r\nsame\r\nsame";
    const std::vector<std::string> lines = dump(picture(svg_of({{"cols", "20"}, {"rows", "4"}, {"view", "screen"}}), text));
    EXPECT_EQ(starting(lines, "group ").size(), 1u);
    EXPECT_EQ(starting(lines, "deftext ").size(), 1u);
    EXPECT_EQ(starting(lines, "use ").size(), 3u);
    // One rect for the four red cells, one for the two green ones.
    const std::vector<std::string> rects = starting(lines, "rect 16 0 ");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].substr(0, 16), "rect 16 0 32 19 ");
    EXPECT_EQ(starting(lines, "rect 48 0 16 19 ").size(), 1u);
}

TEST(Svg, TheFrameIsShapes)
{
    const std::vector<std::string> lines =
        dump(picture(svg_of({{"cols", "4"}, {"rows", "1"}, {"shadow", "1"}, {"radius", "6"}, {"background", "#336699"}}), ""));
    EXPECT_EQ(starting(lines, "filter shadow").size(), 1u);
    EXPECT_EQ(starting(lines, "clip window").size(), 1u);
    EXPECT_FALSE(starting(lines, "rect 0 0 ").empty());  // the background
}

TEST(Svg, AnyBytesGiveAWellFormedDocument)
{
    // Random streams heavy in escapes, controls, titles and broken UTF-8.
    const std::string pieces[] = {"\x1b[", "\x1b]2;", "\x07", "\x1b\\", ";", "31m", "1;4:3m", "7m", "<", "&", ">",
                                  "\"", "'", "\xc3", "\xa9", "\xef\xbf\xbe", "\xed\xa0\x80", "\xcc\x81", "\xe6\x97\xa5",
                                  "\r\n", "\t", "\x01", "\x7f", "\xc2\x85", "x", " ", "\x1b[?25l", "\x1b[5;3H"};
    uint32_t seed = 12345;
    for (int stream = 0; stream < 12; stream++) {
        SCOPED_TRACE(stream);
        std::string text;
        for (int i = 0; i < 400; i++) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        const std::vector<std::string> lines =
            dump(picture(svg_of({{"cols", "30"}, {"rows", "6"}, {"cursor", "block"}, {"radius", "4"}}), text));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("svg ", 0), 0u) << lines[0];
    }
}

// A picture, or a part of a screenshot, read by pixel.
struct Region {
    const DecodedPng *png;
    int x = 0, y = 0;  // where it starts in png
    const uint8_t *pixel(int px, int py) const { return png->pixel(x + px, y + py); }
};

// Where the cells are in a picture of the default font at a whole scale.
struct CellGrid {
    int cols, rows, scale;
    int cell_w() const { return CELL_W * scale; }
    int line_h() const { return LINE_H * scale; }
    int left(int c) const { return (16 + c * CELL_W) * scale; }
    int top(int r) const { return (12 + r * LINE_H) * scale; }
};

// Mean colour, and how many pixels stand out from the cell's commonest
// colour, of one cell of a picture.
struct CellLook {
    double mean[3];
    int ink;
};

CellLook look_at(const Region &png, const CellGrid &g, int x0, int y0)
{
    CellLook look{{0, 0, 0}, 0};
    const int w = g.cell_w(), h = g.line_h();
    const uint8_t *corner = png.pixel(x0, y0 + h - 1);  // below every glyph of the cells compared: background
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) {
            const uint8_t *p = png.pixel(x, y);
            int most = 0;
            for (int c = 0; c < 3; c++) {
                look.mean[c] += p[c] / double(w * h);
                most = std::max(most, std::abs(int(p[c]) - int(corner[c])));
            }
            look.ink += most > 64;
        }
    return look;
}

// The comparison of another renderer's drawing with our PNG, cell by cell:
// a cell is inked (more than 2 pixels of a 1x cell, per scale squared,
// stand out from its background by more than 64 levels) in both or in
// neither, but for a dot or a comma that comes out on either side of that
// line (both counts within twice of it); a cell without ink has the same mean colour within 2 levels per
// channel; an inked cell's mean colour is within INKED_MEAN levels (the
// same glyphs, anti-aliased and hinted by another rasteriser: 12 at most
// in Chromium and 11 in rsvg-convert). Returns how many cells are inked.
constexpr double INKED_MEAN = 16.0;

// Of the pixels inked in either drawing (standing out from their cell's
// background by more than 64 levels), the share inked in both: how well
// two drawings' glyphs overlap, 1 when they are the same.
double ink_overlap(const Region &ours, const Region &theirs, const CellGrid &g)
{
    long both = 0, either = 0;
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.cols; c++) {
            const int x0 = g.left(c), y0 = g.top(r), w = g.cell_w(), h = g.line_h();
            const uint8_t *corner_a = ours.pixel(x0, y0 + h - 1), *corner_b = theirs.pixel(x0, y0 + h - 1);
            for (int y = y0; y < y0 + h; y++)
                for (int x = x0; x < x0 + w; x++) {
                    const uint8_t *a = ours.pixel(x, y), *b = theirs.pixel(x, y);
                    int most_a = 0, most_b = 0;
                    for (int k = 0; k < 3; k++) {
                        most_a = std::max(most_a, std::abs(int(a[k]) - int(corner_a[k])));
                        most_b = std::max(most_b, std::abs(int(b[k]) - int(corner_b[k])));
                    }
                    both += most_a > 64 && most_b > 64;
                    either += most_a > 64 || most_b > 64;
                }
        }
    return either == 0 ? 1.0 : double(both) / double(either);
}

int expect_same_cells(const Region &ours, const Region &theirs, const CellGrid &g, const std::string &who)
{
    int inked = 0, failures = 0;
    const int ink_floor = 2 * g.scale * g.scale;
    for (int r = 0; r < g.rows; r++)
        for (int c = 0; c < g.cols; c++) {
            const std::string where = who + ", cell " + std::to_string(c) + "," + std::to_string(r);
            const CellLook a = look_at(ours, g, g.left(c), g.top(r)), b = look_at(theirs, g, g.left(c), g.top(r));
            const bool near_floor = std::max(a.ink, b.ink) <= 2 * ink_floor && std::min(a.ink, b.ink) * 2 >= ink_floor;
            const bool same_ink = (a.ink > ink_floor) == (b.ink > ink_floor) || near_floor;
            EXPECT_TRUE(same_ink) << where << ": ink: ours " << a.ink << ", theirs " << b.ink;
            failures += !same_ink;
            inked += a.ink > ink_floor;
            const double tolerance = a.ink == 0 ? 2.0 : INKED_MEAN;
            for (int k = 0; k < 3; k++) {
                EXPECT_NEAR(a.mean[k], b.mean[k], tolerance) << where << ": channel " << k;
                failures += std::abs(a.mean[k] - b.mean[k]) > tolerance;
            }
            if (failures > 20) {
                ADD_FAILURE() << who << ": too many cells differ, stopped at cell " << c << "," << r;
                return inked;
            }
        }
    return inked;
}

bool decode(const std::string &bytes, DecodedPng *out)
{
    std::string error;
    const bool ok = decode_any_png(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

const std::string CELLS_TEXT =
    "plain \x1b[1mbold\x1b[0m \x1b[31mred\x1b[0m 123\r\n"
    "\x1b[44m blue \x1b[0m \x1b[42;30m green \x1b[0m \x1b[7mrev\x1b[0m\r\n"
    "x = y + 42; # ok\r\n"
    "\x1b[38;2;255;200;0m\xe6\x97\xa5\xe6\x9c\xac\x1b[0m \x1b[48;5;201m  \x1b[0m   #\r\n"
    "$ ";

TEST(Svg, RsvgDrawsWhatThePngShowsCellByCell)
{
    if (std::string(CELLSHOT_RSVG).empty())
        GTEST_SKIP() << "rsvg-convert is not installed (Debian's librsvg2-bin; scripts/deps.sh installs it for the tests)";
    const CellGrid grid{24, 5, 1};
    const Settings s = {{"cols", std::to_string(grid.cols)}, {"rows", std::to_string(grid.rows)}, {"view", "screen"},
                        {"titlebar", "0"}};
    const std::string png_bytes = picture(s, CELLS_TEXT);
    const std::string svg_path = work_path("cells.svg"), out_path = work_path("cells.png");
    write_file(svg_path, picture(svg_of(s), CELLS_TEXT));
    int status = -1;
    const std::string said = run(std::string(CELLSHOT_RSVG) + " -o " + out_path + " " + svg_path + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    DecodedPng ours, theirs;
    ASSERT_TRUE(decode(png_bytes, &ours));
    const std::vector<uint8_t> drawn = read_file_bytes(out_path);
    ASSERT_TRUE(decode(std::string(drawn.begin(), drawn.end()), &theirs));
    std::remove(svg_path.c_str());
    std::remove(out_path.c_str());
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);
    EXPECT_GT(expect_same_cells(Region{&ours}, Region{&theirs}, grid, "rsvg-convert"), 40);
}

// A recording played into an animation (or, with `at`, the still of a moment).
std::string animation(const Settings &settings, const std::string &cast)
{
    cellshot_options *o = cellshot_options_new();
    for (const auto &kv : settings) EXPECT_TRUE(cellshot_options_set(o, kv.first.c_str(), kv.second.c_str())) << kv.first;
    cellshot_anim *a = cellshot_anim_new(o);
    cellshot_options_free(o);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    std::string out;
    if (cellshot_anim_write_cast(a, cast.data(), cast.size()) && cellshot_anim_finish(a, &bytes, &len))
        out.assign(reinterpret_cast<char *>(bytes), len);
    else ADD_FAILURE() << cellshot_anim_error(a);
    cellshot_free_mem(bytes);
    cellshot_anim_free(a);
    return out;
}

TEST(Svg, AnAnimationWritesEachScreenOnceAndEachRowOnce)
{
    // Two screens shown in turn three times, each a second: each written
    // once, and a keyframe for each time one is shown.
    const std::string cast = "{\"version\": 2, \"width\": 20, \"height\": 3}\n"
                             "[0.0, \"o\", \"same row\\r\\nfirst\"]\n"
                             "[1.0, \"o\", \"\\rsecond\"]\n"
                             "[2.0, \"o\", \"\\rfirst \"]\n"
                             "[3.0, \"o\", \"\\rsecond\"]\n"
                             "[4.0, \"o\", \"\\rfirst \"]\n"
                             "[5.0, \"o\", \"\\rsecond\"]\n";
    const std::string svg = animation({{"format", "svg"}, {"hold", "1"}}, cast);
    const std::vector<std::string> lines = dump(svg);
    const std::vector<std::string> frames = starting(lines, "frame ");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], "frame 0 0 2");
    EXPECT_EQ(frames[1], "frame 192 0 2");
    // "same row", "first" and "second" ("first " draws as "first"): each row's text once.
    EXPECT_EQ(starting(lines, "group r").size(), 3u);
    EXPECT_EQ(starting(lines, "deftext ").size(), 3u);
    const std::vector<std::string> keyframes = starting(lines, "keyframes ");
    ASSERT_EQ(keyframes.size(), 1u);
    EXPECT_EQ(keyframes[0], "keyframes 7 6000");  // six frames, then 100%
    // The fonts once, for every frame's text.
    EXPECT_EQ(starting(lines, "font cellshot0 ").size(), 1u);
    EXPECT_NE(svg.find("@keyframes play{0%{transform:translate(0px,0px)}16.66667%{transform:translate(-192px,0px)}"
                       "33.33333%{transform:translate(0px,0px)}"),
              std::string::npos);
}

TEST(Svg, EachFrameOfAnAnimationHasTheTitleOfItsMoment)
{
    const std::string cast = "{\"version\": 2, \"width\": 20, \"height\": 2}\n"
                             "[0.0, \"o\", \"\\u001b]2;first\\u0007x\"]\n"
                             "[1.0, \"o\", \"\\u001b]2;second\\u0007\"]\n";
    const std::vector<std::string> lines = dump(animation({{"format", "svg"}}, cast));
    EXPECT_EQ(starting(lines, "frame ").size(), 2u);
    std::string titles;
    for (const std::string &t : starting(lines, "text "))
        if (t.find(" t|") != std::string::npos) titles += text_line(t).content + " ";
    EXPECT_EQ(titles, "first second ");
}

TEST(Svg, AnAnimationOfFramesTakesThemFromOneTerminalThatMayGoFirst)
{
    cellshot_options *o = cellshot_options_new();
    ASSERT_TRUE(cellshot_options_set(o, "format", "svg"));
    ASSERT_TRUE(cellshot_options_set(o, "cols", "10"));
    ASSERT_TRUE(cellshot_options_set(o, "rows", "2"));
    cellshot_anim *a = cellshot_anim_new(o);
    cellshot_term *t = cellshot_term_new(o), *other = cellshot_term_new(o);
    cellshot_options_free(o);
    for (const char *text : {"one", "\r\ntwo \xe6\x97\xa5", "\x1b[1m!"}) {
        ASSERT_TRUE(cellshot_term_write(t, text, strlen(text)));
        ASSERT_TRUE(cellshot_anim_frame(a, t, 0.5)) << cellshot_anim_error(a);
    }
    EXPECT_FALSE(cellshot_anim_frame(a, other, 0.5));
    EXPECT_STREQ(cellshot_anim_error(a), "cannot add a frame: an animated SVG takes every frame from one terminal");
    // The terminal, its font set and its fonts' files gone before the end:
    // the document keeps what it needs of them.
    cellshot_term_free(t);
    cellshot_term_free(other);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    ASSERT_TRUE(cellshot_anim_finish(a, &bytes, &len)) << cellshot_anim_error(a);
    const std::vector<std::string> lines = dump(std::string(reinterpret_cast<char *>(bytes), len));
    cellshot_free_mem(bytes);
    cellshot_anim_free(a);
    EXPECT_EQ(starting(lines, "frame ").size(), 3u);
    EXPECT_EQ(starting(lines, "keyframes ")[0], "keyframes 4 1500");
    const std::vector<std::string> fonts = starting(lines, "font ");
    ASSERT_EQ(fonts.size(), 3u);  // regular (with the title), the CJK face, bold
    EXPECT_EQ(fonts[2].substr(0, 24), "font cellshot2 bold norm");  // in the order first drawn
}

// ---------------------------------------------------------------------------
// Chromium: every case on one page, each SVG in an <img>, drawn by one
// browser start and cut out of its one screenshot.

std::string fixture(const std::string &name)
{
    const std::vector<uint8_t> bytes = read_file_bytes(std::string(CELLSHOT_PTY_FIXTURES) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return std::string(bytes.begin(), bytes.end());
}

// The 256 colours as backgrounds, each with its number in a contrasting
// colour: runs of repeated spaces, and a background change every few cells.
std::string colour_chart()
{
    std::string text;
    for (int i = 0; i < 256; i++) {
        char cell[48];
        snprintf(cell, sizeof cell, "\x1b[48;5;%d;38;5;%dm %3d  \x1b[0m", i, (i % 36 < 18 && i > 15) || i == 0 ? 15 : 0, i);
        text += cell;
        if (i % 12 == 11 || i == 15 || i == 255) text += "\r\n";
    }
    return text;
}

// Every underline style, strike and overline, in colour, beside each cursor shape.
const std::string DECORATIONS_TEXT =
    "\x1b[4mline\x1b[0m \x1b[4:2mdouble\x1b[0m \x1b[4:3;58;5;196mcurly\x1b[0m\r\n"
    "\x1b[4:4mdotted\x1b[0m \x1b[4:5;58;2;0;200;255mdashed\x1b[0m \x1b[9mstrike\x1b[0m\r\n"
    "\x1b[53moverline\x1b[0m \x1b[1;3;32mbold italic\x1b[0m\r\n"
    "$ ";

// Code points the primary font lacks, from the installed fonts (a CJK
// face; Noto Color Emoji, drawn as images), in several styles.
const std::string FALLBACK_TEXT =
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \x1b[1m\xe6\x97\xa5\x1b[0m \xf0\x9f\x98\x80 \xf0\x9f\x9a\x80!\r\n"
    "\x1b[44m\xf0\x9f\x98\x80\x1b[0m \xe2\x9c\x93 \xce\xbb\xce\xb1 \x1b[3m\xce\xbb\x1b[0m\r\n";

// A 24-bit gradient of backgrounds: every cell a colour of its own.
std::string gradient()
{
    std::string text;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 60; c++) {
            char cell[40];
            const int v = c * 255 / 59;
            snprintf(cell, sizeof cell, "\x1b[48;2;%d;%d;%dm ", v, (v * 3 + r * 40) % 256, 255 - v);
            text += cell;
        }
        text += "\x1b[0m\r\n";
    }
    return text;
}

struct BrowserCase {
    std::string name;
    Settings settings;
    std::string text;
    int svg_scale;   // the picture's scale option
    int shown;       // the <img>'s size: the SVG's own times this
};

const int GRADIENT_COLS = 60, GRADIENT_ROWS = 4;

TEST(Svg, ChromiumDrawsInAnImgWhatThePngShowsCellByCell)
{
    if (chromium_program().empty())
        GTEST_SKIP() << "chromium is not installed (Debian's chromium; scripts/deps.sh installs it for the tests)";
    const Settings plain = {{"view", "screen"}, {"titlebar", "0"}};
    auto with = [&](Settings extra) {
        Settings s = plain;
        s.insert(s.end(), extra.begin(), extra.end());
        return s;
    };
    const std::string mc = fixture("mc.bin"), chart = colour_chart();
    const Settings cells = with({{"cols", "24"}, {"rows", "5"}});
    const Settings mc_size = with({{"cols", "80"}, {"rows", "24"}});
    const Settings chart_size = with({{"cols", "72"}, {"rows", "23"}});
    const Settings decorations = with({{"cols", "30"}, {"rows", "4"}, {"cursor", "bar"}});
    const Settings fallback = with({{"cols", "24"}, {"rows", "3"}});
    const BrowserCase cases[] = {
        {"cells", cells, CELLS_TEXT, 1, 1},
        {"cells at 2x", cells, CELLS_TEXT, 2, 1},
        {"cells shown at 2x", cells, CELLS_TEXT, 1, 2},
        {"mc", mc_size, mc, 1, 1},
        {"mc at 2x", mc_size, mc, 2, 1},
        {"colour chart", chart_size, chart, 1, 1},
        {"colour chart at 2x", chart_size, chart, 2, 1},
        {"decorations, bar cursor", decorations, DECORATIONS_TEXT, 1, 1},
        {"decorations at 2x, underline cursor", with({{"cols", "30"}, {"rows", "4"}, {"cursor", "underline"}}),
         DECORATIONS_TEXT, 2, 1},
        {"block cursor", with({{"cols", "30"}, {"rows", "4"}, {"cursor", "block"}}), DECORATIONS_TEXT, 1, 1},
        {"fallback and emoji", fallback, FALLBACK_TEXT, 1, 1},
        {"fallback and emoji at 2x", fallback, FALLBACK_TEXT, 2, 1},
    };
    // The page: the cases on shelves, left to right, at most 2000 pixels wide.
    struct Placed {
        int x, y, w, h;
        DecodedPng png;
    };
    std::vector<Placed> placed;
    std::string html = "<!doctype html><html><head><style>html,body{margin:0;background:#fff}"
                       "img{position:absolute}</style></head><body>\n";
    int x = 0, y = 0, shelf = 0, page_w = 0;
    // An SVG file in an <img>, or (inline not empty) a document in the page.
    auto place = [&](const std::string &svg_name, int w, int h, const std::string &inline_svg = "") {
        if (x > 0 && x + w > 2000) {
            x = 0;
            y += shelf + 8;
            shelf = 0;
        }
        const std::string where = "left:" + std::to_string(x) + "px;top:" + std::to_string(y) + "px;width:" +
                                  std::to_string(w) + "px;height:" + std::to_string(h) + "px";
        if (inline_svg.empty()) html += "<img src=\"" + svg_name + "\" style=\"" + where + "\">\n";
        else html += "<div class=\"paused\" style=\"position:absolute;" + where + "\">" + inline_svg + "</div>\n";
        placed.push_back(Placed{x, y, w, h, {}});
        x += w + 8;
        shelf = std::max(shelf, h);
        page_w = std::max(page_w, x);
    };
    std::vector<std::string> files;
    for (size_t i = 0; i < std::size(cases); i++) {
        const BrowserCase &k = cases[i];
        Settings s = k.settings;
        s.push_back({"scale", std::to_string(k.svg_scale)});
        const std::string svg_name = work_path("case" + std::to_string(i) + ".svg");
        write_file(svg_name, picture(svg_of(s), k.text));
        files.push_back(svg_name);
        Settings truth = k.settings;
        truth.push_back({"scale", std::to_string(k.svg_scale * k.shown)});
        DecodedPng png;
        ASSERT_TRUE(decode(picture(truth, k.text), &png)) << k.name;
        place(svg_name.substr(svg_name.rfind('/') + 1), png.width, png.height);
        placed.back().png = std::move(png);
    }
    // The gradient shown at 1.5x, where each pixel on a cell's edge must
    // lie between the colours of the two cells it covers: a seam would be
    // the window's dark colour showing through.
    const Settings gradient_size =
        with({{"cols", std::to_string(GRADIENT_COLS)}, {"rows", std::to_string(GRADIENT_ROWS)}});
    const std::string gradient_svg = work_path("gradient.svg");
    write_file(gradient_svg, picture(svg_of(gradient_size), gradient()));
    files.push_back(gradient_svg);
    DecodedPng gradient_png;
    ASSERT_TRUE(decode(picture(gradient_size, gradient()), &gradient_png));
    place(gradient_svg.substr(gradient_svg.rfind('/') + 1), gradient_png.width * 3 / 2, gradient_png.height * 3 / 2);
    const size_t gradient_at = placed.size() - 1;
    // The animated SVG of a recording, paused at three moments: inside the
    // page, since a script cannot reach the animations of an <img>'s
    // document (the same document three times; its ids and rules agree).
    const Settings recording = {{"titlebar", "0"}, {"format", "svg"}};
    const std::string cast = read_text(std::string(CELLSHOT_CAST_FIXTURE));
    std::string animated = animation(recording, cast);
    ASSERT_FALSE(animated.empty());
    animated = animated.substr(animated.find("<svg"));
    const double moments[] = {0.15, 0.6, 1.3};
    std::vector<DecodedPng> stills;
    for (double at : moments) {
        char text[32];
        snprintf(text, sizeof text, "%g", at);
        DecodedPng still;
        ASSERT_TRUE(decode(animation({{"titlebar", "0"}, {"at", text}}, cast), &still)) << at;
        place("", still.width, still.height, animated);
        stills.push_back(std::move(still));
    }
    html += "<script>\nconst moments = [";
    for (double at : moments) html += std::to_string(at * 1000) + ",";
    html += "];\nconst shown = [...document.querySelectorAll('.paused')];\n"
            "for (const a of document.getAnimations()) {\n"
            "  a.pause();\n"
            "  a.currentTime = moments[shown.indexOf(a.effect.target.closest('.paused'))];\n"
            "}\n</script>\n";
    html += "</body></html>\n";
    const std::string page = work_path("page.html"), shot = work_path("shot.png");
    write_file(page, html);
    files.push_back(page);
    files.push_back(shot);
    // The browser finds one font of its own, a serif one: nothing of the
    // name the SVG gives, so every glyph drawn in a monospace shape is one
    // the document brought. (With no font at all, Chromium draws no text.)
    int status = -1;
    const std::string serif = run("fc-match -f '%{file}' 'DejaVu Serif' 2>/dev/null", &status);
    ASSERT_EQ(status, 0) << "fc-match finds no serif font for the browser";
    const std::string fonts_dir = work_path("fonts");
    std::filesystem::create_directories(fonts_dir);
    std::filesystem::copy_file(serif, fonts_dir + "/serif" + serif.substr(serif.rfind('.')),
                               std::filesystem::copy_options::overwrite_existing);
    std::string error;
    ASSERT_TRUE(chromium_screenshot(page, page_w, y + shelf, 1, fonts_dir, shot, &error)) << error;
    std::filesystem::remove_all(fonts_dir);
    const std::vector<uint8_t> shot_bytes = read_file_bytes(shot);
    DecodedPng screen;
    ASSERT_TRUE(decode(std::string(shot_bytes.begin(), shot_bytes.end()), &screen));
    ASSERT_EQ(screen.width, page_w);
    for (size_t i = 0; i < std::size(cases); i++) {
        const BrowserCase &k = cases[i];
        const Placed &p = placed[i];
        int cols = 0, rows = 0;
        for (const auto &kv : k.settings) {
            if (kv.first == "cols") cols = std::atoi(kv.second.c_str());
            if (kv.first == "rows") rows = std::atoi(kv.second.c_str());
        }
        const CellGrid grid{cols, rows, k.svg_scale * k.shown};
        EXPECT_GT(expect_same_cells(Region{&p.png}, Region{&screen, p.x, p.y}, grid, "chromium, " + k.name), 8)
            << k.name;
        // The embedded glyphs overlap ours 0.58 (mc at 2x, its box drawing
        // ours and not the font's) to 0.87; the serif font in their place,
        // with the family only named, 0.21 to 0.42.
        EXPECT_GT(ink_overlap(Region{&p.png}, Region{&screen, p.x, p.y}, grid), 0.5) << k.name;
    }
    for (size_t i = 0; i < std::size(moments); i++) {
        const Placed &p = placed[gradient_at + 1 + i];
        const std::string who = "chromium, the animation paused at " + std::to_string(moments[i]) + " s";
        const CellGrid grid{80, 24, 1};
        EXPECT_GT(expect_same_cells(Region{&stills[i]}, Region{&screen, p.x, p.y}, grid, who), 2) << who;
        EXPECT_GT(ink_overlap(Region{&stills[i]}, Region{&screen, p.x, p.y}, grid), 0.5) << who;
    }
    const Placed &g = placed[gradient_at];
    int seams = 0;
    for (int py = 0; py < g.h; py++)
        for (int px = 0; px < g.w; px++) {
            // The 1x pixels this one covers.
            const int x0 = px * 2 / 3, x1 = std::min((px * 2 + 1) / 3, gradient_png.width - 1);
            const int y0 = py * 2 / 3, y1 = std::min((py * 2 + 1) / 3, gradient_png.height - 1);
            const uint8_t *a = gradient_png.pixel(x0, y0), *b = gradient_png.pixel(x1, y1);
            const uint8_t *c = gradient_png.pixel(x0, y1), *d = gradient_png.pixel(x1, y0);
            const uint8_t *seen = screen.pixel(g.x + px, g.y + py);
            bool between = true;
            for (int k = 0; k < 3; k++) {
                const int lo = std::min({a[k], b[k], c[k], d[k]}), hi = std::max({a[k], b[k], c[k], d[k]});
                between = between && seen[k] + 2 >= lo && seen[k] <= hi + 2;
            }
            seams += !between;
        }
    EXPECT_EQ(seams, 0) << "pixels of the gradient at 1.5x outside the colours of the cells they cover";
    if (!HasFailure())
        for (const std::string &f : files) std::remove(f.c_str());
}

}  // namespace
