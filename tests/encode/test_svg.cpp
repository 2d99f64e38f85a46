// The SVG output, through cellshot_term.h: read back by Python's XML parser
// (tests/svg_dump.py) for its structure (well-formed, text stretched to its
// cells, escaping, rows reused, backgrounds merged), and drawn by
// rsvg-convert to compare with our own PNG cell by cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"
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
    // "e" + U+0301 is one cell of two code points; each CJK character two cells.
    const std::string text = "ab\x1b[31mcde\xcc\x81 f\x1b[0m \xe6\x97\xa5\xe6\x9c\xac ok";
    const std::vector<std::string> texts = starting(dump(picture(svg_of(SMALL), text)), "text ");
    struct Want {
        std::string content;
        int col, cells;
    } want[] = {{"ab", 0, 2}, {"cde\xcc\x81 f", 2, 5}, {"\xe6\x97\xa5", 8, 2}, {"\xe6\x9c\xac", 10, 2}, {"ok", 13, 2}};
    ASSERT_EQ(texts.size(), 1 + std::size(want));  // the title first
    for (size_t i = 0; i < std::size(want); i++) {
        SCOPED_TRACE(want[i].content);
        const TextLine t = text_line(texts[i + 1]);
        EXPECT_EQ(t.content, want[i].content);
        EXPECT_EQ(t.length, want[i].cells * CELL_W);
        const int left = 16 + want[i].col * CELL_W;
        EXPECT_EQ(t.x, want[i].cells == 2 && want[i].content.size() == 3 ? left + CELL_W : left);  // wide: centred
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

// Mean colour, and how many pixels stand out from the cell's commonest
// colour, of one cell of a picture.
struct CellLook {
    double mean[3];
    int ink;
};

CellLook look_at(const DecodedPng &png, int x0, int y0)
{
    CellLook look{{0, 0, 0}, 0};
    const uint8_t *corner = png.pixel(x0, y0 + LINE_H - 1);  // below every glyph of the cells compared: background
    for (int y = y0; y < y0 + LINE_H; y++)
        for (int x = x0; x < x0 + CELL_W; x++) {
            const uint8_t *p = png.pixel(x, y);
            int most = 0;
            for (int c = 0; c < 3; c++) {
                look.mean[c] += p[c] / double(CELL_W * LINE_H);
                most = std::max(most, std::abs(int(p[c]) - int(corner[c])));
            }
            look.ink += most > 64;
        }
    return look;
}

TEST(Svg, RsvgDrawsWhatThePngShowsCellByCell)
{
    if (std::string(CELLSHOT_RSVG).empty())
        GTEST_SKIP() << "rsvg-convert is not installed (Debian's librsvg2-bin; scripts/deps.sh installs it for the tests)";
    const int cols = 24, rows = 5;
    const Settings s = {{"cols", std::to_string(cols)}, {"rows", std::to_string(rows)}, {"view", "screen"},
                        {"titlebar", "0"}};
    const std::string text =
        "plain \x1b[1mbold\x1b[0m \x1b[31mred\x1b[0m 123\r\n"
        "\x1b[44m blue \x1b[0m \x1b[42;30m green \x1b[0m \x1b[7mrev\x1b[0m\r\n"
        "x = y + 42; # ok\r\n"
        "\x1b[38;2;255;200;0m\xe6\x97\xa5\xe6\x9c\xac\x1b[0m \x1b[48;5;201m  \x1b[0m   #\r\n"
        "$ ";
    const std::string png_bytes = picture(s, text);
    const std::string svg_path = work_path("cells.svg"), out_path = work_path("cells.png");
    write_file(svg_path, picture(svg_of(s), text));
    int status = -1;
    const std::string said = run(std::string(CELLSHOT_RSVG) + " -o " + out_path + " " + svg_path + " 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    DecodedPng ours, theirs;
    std::string error;
    ASSERT_TRUE(decode_png(reinterpret_cast<const uint8_t *>(png_bytes.data()), png_bytes.size(), &ours, &error)) << error;
    const std::vector<uint8_t> drawn = read_file_bytes(out_path);
    ASSERT_TRUE(decode_any_png(drawn.data(), drawn.size(), &theirs, &error)) << error;
    std::remove(svg_path.c_str());
    std::remove(out_path.c_str());
    ASSERT_EQ(theirs.width, ours.width);
    ASSERT_EQ(theirs.height, ours.height);
    int inked = 0;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++) {
            SCOPED_TRACE("cell " + std::to_string(c) + "," + std::to_string(r));
            const int x0 = 16 + c * CELL_W, y0 = 12 + r * LINE_H;
            const CellLook a = look_at(ours, x0, y0), b = look_at(theirs, x0, y0);
            EXPECT_EQ(a.ink > 2, b.ink > 2) << "ink: ours " << a.ink << ", rsvg's " << b.ink;
            inked += a.ink > 2;
            if (a.ink == 0) {  // a background alone: the same colour
                for (int k = 0; k < 3; k++) EXPECT_NEAR(a.mean[k], b.mean[k], 2.0) << "channel " << k;
            }
        }
    EXPECT_GT(inked, 40);
}

}  // namespace
