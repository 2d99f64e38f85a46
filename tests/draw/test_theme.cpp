// Themes: the built-in palettes against their published values, the xterm
// cube of every theme but classic, the window colours derived for dark and
// light backgrounds, the kitty theme-file parser on good, partial and broken
// files, the file reader's limits, and the theme key through the public
// functions down to the pixels of a picture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cellshot_term.h"
#include "png_decode.h"
#include "draw/render.h"
#include "render_util.h"
#include "robust_util.h"
#include "draw/theme.h"
#include "draw/theme_file.h"

namespace cellshot {
namespace {

// Checks colour themes at three depths: the theme tables directly, the text parser and file loader
// through small wrappers, and whole pictures drawn by a terminal and decoded back to pixels.
// Expected and actual colours are mostly compared as "#rrggbb" text, so that a mismatch prints
// readably. The parse and load wrappers start from a recognisable sentinel theme, which lets the
// tests prove that a failure left the output untouched. The picture tests set options first, then
// create a terminal from them, write text and sample pixels at known spots, so each sampling
// helper relies on the grid size and title bar its caller chose.
constexpr Rgb hex(uint32_t v) { return Rgb{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Gives the lower-case "#rrggbb" form, so expected literals must be written in lower case too.
std::string str(Rgb c)
{
    // Exactly enough room: '#', six hex digits and the terminating zero make 8 bytes.
    char text[8];
    snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// --- the built-in themes -------------------------------------------------

struct Entry {
    int index;  // palette index; -1 the foreground, -2 the background
    uint32_t rgb;
};
// Negative, so that neither can be mistaken for a palette index, which runs from 0 to 255.
constexpr int FG = -1, BG = -2;

// The order of these records matters as well as their contents: the listing test expects theme i
// to have the name of record i - 1, because classic comes first and has no record here.
struct Published {
    const char *name;
    std::vector<Entry> entries;
};

// A few entries of each theme, copied from sources other than our table:
// xterm's XTerm-color resources through X11's rgb.txt; xterm.js's default
// (Tango) colours; Dracula's published palette; xfce4-terminal's and
// Terminator's Solarized and gruvbox palettes; the nord package's palette;
// the iTerm2-Color-Schemes copy of Tokyo Night; @catppuccin/palette's
// ansiColors; Tilix's Monokai.
const std::vector<Published> &published()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every caller.
    static const std::vector<Published> themes = {
        {"xterm", {{1, 0xcd0000}, {4, 0x0000ee}, {7, 0xe5e5e5}, {8, 0x7f7f7f}, {12, 0x5c5cff}, {FG, 0xe5e5e5}, {BG, 0x000000}}},
        {"tango", {{0, 0x2e3436}, {3, 0xc4a000}, {6, 0x06989a}, {12, 0x729fcf}, {15, 0xeeeeec}}},
        {"dracula", {{0, 0x21222c}, {4, 0xbd93f9}, {8, 0x6272a4}, {9, 0xff6e6e}, {14, 0xa4ffff}, {FG, 0xf8f8f2}, {BG, 0x282a36}}},
        {"solarized-dark", {{0, 0x073642}, {8, 0x002b36}, {9, 0xcb4b16}, {13, 0x6c71c4}, {15, 0xfdf6e3}, {FG, 0x839496}, {BG, 0x002b36}}},
        {"solarized-light", {{1, 0xdc322f}, {10, 0x586e75}, {12, 0x839496}, {FG, 0x657b83}, {BG, 0xfdf6e3}}},
        {"gruvbox-dark", {{0, 0x282828}, {7, 0xa89984}, {8, 0x928374}, {12, 0x83a598}, {15, 0xebdbb2}, {FG, 0xebdbb2}, {BG, 0x282828}}},
        {"gruvbox-light", {{0, 0xfbf1c7}, {7, 0x7c6f64}, {9, 0x9d0006}, {12, 0x076678}, {15, 0x3c3836}, {FG, 0x3c3836}, {BG, 0xfbf1c7}}},
        {"nord", {{0, 0x3b4252}, {4, 0x81a1c1}, {8, 0x4c566a}, {14, 0x8fbcbb}, {15, 0xeceff4}, {FG, 0xd8dee9}, {BG, 0x2e3440}}},
        {"tokyo-night", {{0, 0x15161e}, {1, 0xf7768e}, {7, 0xa9b1d6}, {8, 0x414868}, {15, 0xc0caf5}, {FG, 0xc0caf5}, {BG, 0x1a1b26}}},
        {"catppuccin-mocha", {{0, 0x45475a}, {7, 0xa6adc8}, {9, 0xf37799}, {14, 0x6bd7ca}, {15, 0xbac2de}, {FG, 0xcdd6f4}, {BG, 0x1e1e2e}}},
        {"monokai", {{0, 0x272822}, {1, 0xf92672}, {3, 0xf4bf75}, {8, 0x75715e}, {15, 0xf9f8f5}, {FG, 0xf8f8f2}, {BG, 0x272822}}},
    };
    return themes;
}

// The two special indices have to be handled before the array access, since -1 and -2 would read
// outside the palette. Any other index must be within 0 to 255.
Rgb entry_of(const Theme &theme, int index)
{
    if (index == FG) return theme.fg;
    if (index == BG) return theme.bg;
    return theme.palette[index];
}

TEST(Themes, BuiltInPalettesHoldTheirPublishedValues)
{
    for (const Published &p : published()) {
        SCOPED_TRACE(p.name);
        // The lookup gives null for an unknown name, so the assertion below has to stop the test
        // before the pointer is used.
        const Theme *theme = theme_find(p.name);
        ASSERT_NE(theme, nullptr);
        for (const Entry &e : p.entries) {
            SCOPED_TRACE(e.index);
            EXPECT_EQ(str(entry_of(*theme, e.index)), str(hex(e.rgb)));
        }
    }
}

TEST(Themes, EveryNameIsListedOnceClassicFirst)
{
    // The extra one is classic, which has no published record. Adding a built-in theme without
    // adding its record fails here, before published()[i - 1] could run past the end of the
    // vector.
    ASSERT_EQ(theme_count(), published().size() + 1);
    EXPECT_STREQ(theme_at(0).name, "classic");
    // Compares addresses, not contents: the list must hold the THEME_CLASSIC object itself. The
    // lookup by name below is held to the same rule.
    EXPECT_EQ(&theme_at(0), &THEME_CLASSIC);
    for (size_t i = 0; i < theme_count(); i++) {
        SCOPED_TRACE(i);
        const char *name = cellshot_theme_name(i);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, theme_at(i).name);
        EXPECT_EQ(theme_find(name), &theme_at(i));
        // A name that read as a file would be ambiguous as a value of the theme key, which takes
        // both names and paths.
        EXPECT_FALSE(theme_value_is_file(name)) << "a built-in name must not read as a file";
        if (i > 0) EXPECT_STREQ(name, published()[i - 1].name);
    }
    // One past the last index must give null, which lets a caller list the names by counting up
    // until null comes back. SIZE_MAX covers an index where adding to it would wrap around.
    EXPECT_EQ(cellshot_theme_name(theme_count()), nullptr);
    EXPECT_EQ(cellshot_theme_name(SIZE_MAX), nullptr);
    // Names match by exact case, and the empty string is no theme.
    EXPECT_EQ(theme_find("Classic"), nullptr);
    EXPECT_EQ(theme_find(""), nullptr);
}

// xterm's 256colres.pl: level 0 is 0, level n is 55 + 40n.
uint8_t xterm_level(int n) { return uint8_t(n == 0 ? 0 : 55 + 40 * n); }

TEST(Themes, CubeAndGreysAreXtermsExceptForClassic)
{
    for (size_t t = 0; t < theme_count(); t++) {
        const Theme &theme = theme_at(t);
        SCOPED_TRACE(theme.name);
        // Relies on classic being at index 0, which the listing test checks.
        const bool classic = t == 0;
        for (int i = 0; i < 216; i++) {
            // Splits the offset into three base-6 digits, red the most significant. Offset 51
            // gives r = 1, g = 8 % 6 = 2 and b = 3, which is palette entry 67: (95, 135, 175) on
            // xterm's levels, (51, 102, 153) on classic's even steps of 51.
            const int r = i / 36, g = i / 6 % 6, b = i % 6;
            const Rgb want = classic ? Rgb{uint8_t(51 * r), uint8_t(51 * g), uint8_t(51 * b)}
                                     : Rgb{xterm_level(r), xterm_level(g), xterm_level(b)};
            ASSERT_EQ(str(theme.palette[16 + i]), str(want)) << "cube entry " << 16 + i;
        }
        for (int k = 0; k < 24; k++) {
            // Runs from 8 at entry 232 to 238 at entry 255, so the ramp contains neither pure
            // black nor pure white. Classic shares it; only its cube differs.
            const auto grey = uint8_t(8 + 10 * k);
            ASSERT_EQ(str(theme.palette[232 + k]), str(Rgb{grey, grey, grey})) << "grey " << 232 + k;
        }
    }
}

// Whether c lies between a and b in every channel.
bool between(Rgb c, Rgb a, Rgb b)
{
    // Takes the ends in either order, because the text is lighter than the background in a dark
    // theme and darker in a light one. The ends count as inside, so a caller that needs a real
    // difference has to check for it separately.
    auto in = [](int v, int x, int y) { return v >= std::min(x, y) && v <= std::max(x, y); };
    return in(c.r, a.r, b.r) && in(c.g, a.g, b.g) && in(c.b, a.b, b.b);
}

// The sum of the channel differences, from 0 for equal colours to 765 between black and white. The
// channels are promoted to int before subtracting, so a negative difference does not wrap.
int distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

TEST(Themes, WindowColoursFollowTheBackgroundDarkOrLight)
{
    // The classic window keeps its own colours.
    EXPECT_EQ(str(THEME_CLASSIC.bar), "#161820");
    EXPECT_EQ(str(THEME_CLASSIC.separator), "#232632");
    EXPECT_EQ(str(THEME_CLASSIC.title), "#a0a5b4");
    // Starts at 1 because classic's window colours are fixed values, checked above, and need not
    // follow the derivation.
    for (size_t t = 1; t < theme_count(); t++) {
        const Theme &theme = theme_at(t);
        SCOPED_TRACE(theme.name);
        // A step from the background toward the text: lighter on a dark
        // background, darker on a light one.
        EXPECT_TRUE(between(theme.bar, theme.bg, theme.fg)) << str(theme.bar);
        EXPECT_TRUE(between(theme.separator, theme.bar, theme.fg)) << str(theme.separator);
        // Needed beside the range check, which a bar equal to the background would pass. Together
        // with the next line it fixes the order background, bar, separator by growing distance.
        EXPECT_GT(distance(theme.bar, theme.bg), 0);
        EXPECT_LT(distance(theme.bar, theme.bg), distance(theme.separator, theme.bg));
        EXPECT_TRUE(between(theme.title, theme.fg, theme.bg)) << str(theme.title);
        // The title must stay nearer to the text than to the background, so that it is a muted
        // text colour and still readable on the bar.
        EXPECT_LT(distance(theme.title, theme.fg), distance(theme.title, theme.bg));
        for (int i = 0; i < 3; i++) EXPECT_EQ(str(theme.lights[i]), str(THEME_CLASSIC.lights[i]));
    }
    // Derived the same way for a file's colours.
    Theme nord = *theme_find("nord");
    // Overwrites the derived colours in a copy, so that the matches below can only come from
    // theme_derive_window working them out again.
    nord.bar = nord.separator = nord.title = Rgb{1, 2, 3};
    theme_derive_window(&nord);
    EXPECT_EQ(str(nord.bar), str(theme_find("nord")->bar));
    EXPECT_EQ(str(nord.title), str(theme_find("nord")->title));
}

// --- the kitty theme-file parser -------------------------------------------

struct Parsed {
    bool ok;
    Theme theme;
    std::string error;
};

// A theme that no parse produces, to see that a failure leaves *out alone.
Theme sentinel()
{
    // Only the text colour differs from classic, which is enough for same_colours to tell the two
    // apart.
    Theme t = THEME_CLASSIC;
    t.fg = Rgb{1, 2, 3};
    return t;
}

// Passes the length explicitly, so zero bytes inside the text reach the parser instead of ending
// it. The name "t.conf" is no real file: it only appears in the error messages.
Parsed parse(const std::string &text)
{
    Parsed p{false, sentinel(), ""};
    ErrorText error;
    p.ok = theme_parse("t.conf", reinterpret_cast<const uint8_t *>(text.data()), text.size(), &p.theme, &error);
    p.error = error.text;
    return p;
}

// Compares the whole palette, the text and background and the three derived window colours. The
// name is left out on purpose: a parsed theme has none, yet has to compare equal to a built-in one
// such as xterm.
bool same_colours(const Theme &a, const Theme &b)
{
    for (int i = 0; i < 256; i++)
        if (a.palette[i] != b.palette[i]) return false;
    return a.fg == b.fg && a.bg == b.bg && a.bar == b.bar && a.separator == b.separator && a.title == b.title;
}

TEST(ThemeFile, AFullFileSetsEveryColourItNames)
{
    // Besides plain entries this mixes tabs, leading and trailing blanks, upper-case digits and
    // the short form, where #f00 means #ff0000. The last lines hold keys that set nothing here:
    // their values are not checked as colours, so "active_border_color none" passes. "colorful"
    // and a bare "color" begin like a palette key but have no index, and count as such other keys.
    const std::string text =
        "# vim:ft=kitty\n"
        "## name: Sample\n"
        "\n"
        "foreground   #C0C0C0\n"
        "background\t#101820\n"
        "  color0 #000000\n"
        "color1 #f00\n"
        "color2\t\t#00aa00   \n"
        "color8 #808080\n"
        "color15 #FfFfFf\n"
        "color16 #123456\n"
        "color255 #fedcba\n"
        "cursor #ff00ff\n"
        "cursor_text_color background\n"
        "selection_background #44475a\n"
        "url_color #0087bd\n"
        "active_border_color none\n"
        "include other.conf\n"
        "colorful red\n"
        "color red\n";
    const Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.error;
    // A theme from a file has no name, so code that prints or compares theme names has to allow
    // for null.
    EXPECT_EQ(p.theme.name, nullptr);
    EXPECT_EQ(str(p.theme.fg), "#c0c0c0");
    EXPECT_EQ(str(p.theme.bg), "#101820");
    EXPECT_EQ(str(p.theme.palette[0]), "#000000");
    EXPECT_EQ(str(p.theme.palette[1]), "#ff0000");
    EXPECT_EQ(str(p.theme.palette[2]), "#00aa00");
    EXPECT_EQ(str(p.theme.palette[8]), "#808080");
    EXPECT_EQ(str(p.theme.palette[15]), "#ffffff");
    EXPECT_EQ(str(p.theme.palette[16]), "#123456");
    EXPECT_EQ(str(p.theme.palette[255]), "#fedcba");
    // Deriving a second time must change nothing, which shows that the parser derived the window
    // after reading the file's colours and not from the ones it started with.
    Theme window = p.theme;
    theme_derive_window(&window);
    EXPECT_TRUE(same_colours(window, p.theme)) << "the window follows the file's colours";
}

TEST(ThemeFile, WhatAFileLeavesOutIsXterms)
{
    // Also covers the short form with three different digits: #abc doubles each one to #aabbcc.
    const Parsed p = parse("color1 #abc\nbackground #fdf6e3");  // no line end at the end
    ASSERT_TRUE(p.ok) << p.error;
    Theme want = THEME_XTERM;
    want.palette[1] = hex(0xaabbcc);
    want.bg = hex(0xfdf6e3);
    // Has to come after the background is changed, since the window colours are computed from it.
    theme_derive_window(&want);
    EXPECT_TRUE(same_colours(p.theme, want));

    // Files that name no colour are valid and give plain xterm. They include an empty file, a byte
    // order mark on its own and a line of nothing but blanks.
    for (const char *empty : {"", "\n\n", "# only a comment", "\xEF\xBB\xBF", "   \t  \r\n"}) {
        SCOPED_TRACE(testing::PrintToString(empty));
        const Parsed e = parse(empty);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_TRUE(same_colours(e.theme, THEME_XTERM));
    }
}

TEST(ThemeFile, LinesEndAtLfCrOrCrLf)
{
    // The literal is split after the byte order mark because a hex escape takes in every hex digit
    // that follows: "\xBFcolor1" would read the 'c' as part of the escape.
    const Parsed p = parse("\xEF\xBB\xBF" "color1 #111111\r\ncolor2 #222222\rcolor3 #333333\n\r\ncolor4 #444444\r\n");
    ASSERT_TRUE(p.ok) << p.error;
    // Entry i should hold 0x11 * i in each channel, so colour 3 is #333333. A line lost or joined
    // at one of the ends would leave a wrong entry.
    for (int i = 1; i <= 4; i++) EXPECT_EQ(p.theme.palette[i], (Rgb{uint8_t(0x11 * i), uint8_t(0x11 * i), uint8_t(0x11 * i)}));
    // Line numbers count each kind of end once: CR LF, CR, LF, then a blank CR LF.
    const Parsed bad = parse("color1 #111111\r\ncolor2 #222222\rcolor3 #333333\n\r\ncolor4 oops\r\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "theme file t.conf line 5: expected a colour, #rrggbb or #rgb, not 'oops'");
}

TEST(ThemeFile, MalformedLinesNameTheFileAndTheLine)
{
    // The text is a std::string so that the zero-byte case can give its length, 15, and keep what
    // follows the zero. The messages show unprintable bytes as '?' and cut long values short, so a
    // broken file cannot send escape codes to the user's terminal. The expected error leaves out
    // the prefix with the file name, which the loop adds.
    struct Case {
        const char *name;
        std::string text;
        const char *error;
    } cases[] = {
        {"an X11 colour name", "color1 red", "line 1: expected a colour, #rrggbb or #rgb, not 'red'"},
        {"rgb: notation", "foreground rgb:ff/00/00", "line 1: expected a colour, #rrggbb or #rgb, not 'rgb:ff/00/00'"},
        {"five digits", "color1 #12345", "line 1: expected a colour, #rrggbb or #rgb, not '#12345'"},
        {"twelve digits", "color1 #ffff00000000", "line 1: expected a colour, #rrggbb or #rgb, not '#ffff00000000'"},
        {"not hex", "background #12345g", "line 1: expected a colour, #rrggbb or #rgb, not '#12345g'"},
        {"no #", "background 123456", "line 1: expected a colour, #rrggbb or #rgb, not '123456'"},
        {"a comment after the value", "color1 #ff0000 # red",
         "line 1: expected a colour, #rrggbb or #rgb, not '#ff0000 # red'"},
        {"no value", "# colours\nforeground   ", "line 2: no value for 'foreground'"},
        {"index past the palette", "color256 #000000",
         "line 1: the palette runs from color0 to color255, not 'color256'"},
        {"a huge index", "\n\ncolor99999999999999999999999 #000000",
         "line 3: the palette runs from color0 to color255, not 'color99999999999999999999999'"},
        {"a leading zero", "color07 #000000", "line 1: the palette runs from color0 to color255, not 'color07'"},
        {"an equals sign", "color1=#ff0000",
         "line 1: expected a key and a value, as in 'color1 #cc0000', not 'color1=#ff0000'"},
        {"a key that starts with a digit", "1color #ff0000",
         "line 1: expected a key and a value, as in 'color1 #cc0000', not '1color #ff0000'"},
        {"a zero byte in the key", std::string("col\0or1 #ff0000", 15),
         "line 1: expected a key and a value, as in 'color1 #cc0000', not 'col?or1 #ff0000'"},
        {"escape bytes in the value", "color1 \x1b[31m\xff",
         "line 1: expected a colour, #rrggbb or #rgb, not '?[31m?'"},
        {"a long value, cut", "color1 " + std::string(100, 'x'),
         "line 1: expected a colour, #rrggbb or #rgb, not 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        {"after good lines", "color0 #000\ncolor1 #111\n\ncolor2 #2222\n",
         "line 4: expected a colour, #rrggbb or #rgb, not '#2222'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, std::string("theme file t.conf ") + c.error);
        // Matters most for the last case, where good lines come before the bad one: the parser
        // must not hand over a theme that is half filled in.
        EXPECT_TRUE(same_colours(p.theme, sentinel())) << "a failed parse leaves the theme alone";
    }
}

TEST(ThemeFile, ValuesNamingFiles)
{
    // A slash anywhere or the ending ".conf" makes a value a path; whether the file exists plays
    // no part. That is why "a/" and a bare ".conf" count.
    for (const char *file : {"./dracula", "/etc/theme", "themes/x", "dracula.conf", ".conf", "a/"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(theme_value_is_file(file));
    }
    // The ending needs its dot, must come last and is matched by case, so "conf", "x.conf.bak" and
    // "theme.CONF" are all taken as names.
    for (const char *name : {"dracula", "", "conf", "x.conf.bak", "theme.CONF"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(theme_value_is_file(name));
    }
}

// --- reading files -----------------------------------------------------------

using robust::TempDir;

// Writes the bytes to a new file in the directory; its path.
std::string write_file(const TempDir &dir, const std::string &name, const std::string &bytes)
{
    const std::string path = dir.file(name);
    FILE *f = fopen(path.c_str(), "wb");
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so work
    // only in void functions. The test goes on after a failure, hence the null check below.
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        // Checked because buffered bytes may reach the file only at the close, so a full disk can
        // show up here after fwrite has reported success.
        EXPECT_EQ(fclose(f), 0);
    }
    return path;
}

struct Loaded {
    bool ok;
    Theme theme;
    std::string error;
};

// The file counterpart of parse: it too starts from the sentinel, so a failed load can be told
// from one that changed the theme.
Loaded load(const std::string &path)
{
    Loaded l{false, sentinel(), ""};
    ErrorText error;
    l.ok = theme_load(path.c_str(), &l.theme, &error);
    l.error = error.text;
    return l;
}

TEST(ThemeFile, TheReaderRefusesWhatItCannotReadOrWhatIsTooLarge)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Two characters, 78 dashes and the line end.
    const std::string comment = "# " + std::string(78, '-') + "\n";  // 81 bytes
    // The setting goes first and comments fill the rest, so the file is valid at any length and
    // only its size is under test.
    std::string at_limit = "background #102030\n";
    while (at_limit.size() + comment.size() <= THEME_FILE_MAX) at_limit += comment;
    // The loop stops when another 81-byte comment no longer fits, so 0 to 80 bytes remain. Line
    // ends fill them exactly and add only blank lines.
    at_limit += std::string(THEME_FILE_MAX - at_limit.size(), '\n');
    ASSERT_EQ(at_limit.size(), THEME_FILE_MAX);

    const Loaded ok = load(write_file(dir, "limit.conf", at_limit));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(str(ok.theme.bg), "#102030");

    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // guard against this would hang the test instead of failing it.
    const std::string fifo = dir.path() + "/fifo.conf";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The file that is too large is the accepted one plus a single line end, which pins the limit
    // to the byte: THEME_FILE_MAX itself is allowed and one more is not. /dev/zero has no end, so
    // it has to be refused for its kind and not by reading until the limit.
    struct Case {
        const char *name;
        std::string path;
        std::string error;
    } cases[] = {
        {"missing", dir.path() + "/missing.conf",
         "cannot read theme file " + dir.path() + "/missing.conf: No such file or directory"},
        {"a directory", dir.path(), "cannot read theme file " + dir.path() + ": Is a directory"},
        {"one byte too many", write_file(dir, "big.conf", at_limit + "\n"),
         "theme file " + dir.path() + "/big.conf is larger than 1 MiB"},
        {"an endless device", "/dev/zero", "cannot read theme file /dev/zero: not a regular file"},
        {"a FIFO nobody writes to", fifo, "cannot read theme file " + fifo + ": not a regular file"},
        {"a bad line", write_file(dir, "bad.conf", "color1 #000\ncolor2 blue\n"),
         "theme file " + dir.path() + "/bad.conf line 2: expected a colour, #rrggbb or #rgb, not 'blue'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded l = load(c.path);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, c.error);
        EXPECT_TRUE(same_colours(l.theme, sentinel()));
    }
}

// --- through the public functions --------------------------------------------

struct Options {
    cellshot_options *o = cellshot_options_new();
    ~Options() { cellshot_options_free(o); }
    // False means the value was refused; the reason is then available from cellshot_options_error.
    bool set(const char *key, const std::string &value) { return cellshot_options_set(o, key, value.c_str()); }
};

// The picture a terminal with these options makes of the text, decoded.
DecodedPng picture(const cellshot_options *options, const std::string &text)
{
    // Each call makes a new terminal, so pictures taken with the same options do not affect one
    // another.
    cellshot_term *term = cellshot_term_new(options);
    EXPECT_EQ(cellshot_term_write(term, text.data(), text.size()), 1);
    unsigned char *png = nullptr;
    size_t len = 0;
    DecodedPng decoded;
    std::string error;
    // On success the PNG bytes belong to the caller and go back through cellshot_free_mem, once
    // they are decoded. On failure the test is marked as failed and an empty picture is returned,
    // so callers should check the size before relying on pixels.
    if (cellshot_term_picture(term, &png, &len)) {
        EXPECT_TRUE(decode_png(png, len, &decoded, &error)) << error;
        cellshot_free_mem(png);
    } else {
        ADD_FAILURE() << cellshot_term_error(term);
    }
    cellshot_term_free(term);
    return decoded;
}

// Drops anything beyond the first three channels. The coordinates are not checked here.
Rgb pixel(const DecodedPng &png, int x, int y)
{
    const uint8_t *p = png.pixel(x, y);
    return Rgb{p[0], p[1], p[2]};
}

// The padding below the last row shows the window background; the far end
// of the title bar shows the bar.
Rgb window_bg(const DecodedPng &png) { return pixel(png, 1, png.height - 2); }
// Means something only when the title bar is on; without one the same spot belongs to the rest of
// the window.
Rgb bar(const DecodedPng &png) { return pixel(png, png.width - 2, 2); }

TEST(ThemeKey, EachBuiltInThemeColoursThePicture)
{
    for (size_t i = 0; i < theme_count(); i++) {
        const Theme &theme = theme_at(i);
        SCOPED_TRACE(theme.name);
        Options options;
        // The title bar is left at its default here, because bar() needs one to sample.
        ASSERT_TRUE(options.set("cols", "4") && options.set("rows", "1"));
        ASSERT_TRUE(options.set("theme", theme.name)) << cellshot_options_error(options.o);
        EXPECT_STREQ(cellshot_options_error(options.o), "");
        const DecodedPng png = picture(options.o, "hi");
        // Stops before sampling a picture that could not be made, whose coordinates would be
        // meaningless.
        ASSERT_GT(png.width, 0);
        EXPECT_EQ(str(window_bg(png)), str(theme.bg));
        EXPECT_EQ(str(bar(png)), str(theme.bar));
    }
}

// The first cell's middle, on a 1 x 1 grid without a title bar.
Rgb first_cell(const DecodedPng &png)
{
    // The layout has to match the options the picture was made with: one column, one row and no
    // title bar. With a title bar the cell would sit lower and the sample would miss it.
    const Layout layout = test::layout_of(1, 1, 0, false);
    return pixel(png, PAD_X + layout.cell_w / 2, PAD_Y + layout.line_h / 2);
}

TEST(ThemeKey, TheCubeIsTheThemes)
{
    struct Case {
        const char *theme;
        Rgb cube_67;  // 16 + 36 + 2 * 6 + 3: levels 1, 2, 3
    } cases[] = {
        {"classic", {51, 102, 153}},
        {"nord", {95, 135, 175}},
        {"solarized-light", {95, 135, 175}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.theme);
        Options options;
        ASSERT_TRUE(options.set("cols", "1") && options.set("rows", "1") && options.set("titlebar", "0"));
        ASSERT_TRUE(options.set("theme", c.theme));
        // Each text ends in a space, which has no glyph, so the middle of the cell shows purely
        // the background colour selected before it.
        EXPECT_EQ(str(first_cell(picture(options.o, "\x1b[48;5;67m "))), str(c.cube_67));
    }
    // With no theme named: xterm's cube in the terminal emulation (with
    // classic's 16 colours and background), classic's in the classic one.
    struct Default {
        const char *emulation;
        const char *text;
        Rgb cell;
    } defaults[] = {
        {"terminal", "\x1b[48;5;67m ", {95, 135, 175}},
        {"terminal", "\x1b[48;5;59m ", {95, 95, 95}},    // xterm's dim grey, not #333333 on the dark background
        {"terminal", "\x1b[48;5;244m ", {128, 128, 128}},
        {"terminal", "\x1b[41m ", {205, 49, 49}},        // classic's red
        {"terminal", " ", {15, 17, 23}},                   // classic's background
        {"classic", "\x1b[48;5;67m ", {51, 102, 153}},
    };
    for (const Default &d : defaults) {
        SCOPED_TRACE(std::string(d.emulation) + " " + d.text);
        Options options;
        ASSERT_TRUE(options.set("cols", "1") && options.set("rows", "1") && options.set("titlebar", "0"));
        ASSERT_TRUE(options.set("emulation", d.emulation));
        EXPECT_EQ(str(first_cell(picture(options.o, d.text))), str(d.cell));
    }
}

// Pixels of exactly this colour in the first cell of a 1 x 1 grid.
int count_in_first_cell(const DecodedPng &png, Rgb colour)
{
    const Layout layout = test::layout_of(1, 1, 0, false);
    int n = 0;
    for (int y = PAD_Y; y < PAD_Y + layout.line_h; y++)
        for (int x = PAD_X; x < PAD_X + layout.cell_w; x++) n += pixel(png, x, y) == colour;
    return n;
}

// Reverse video (DECSCNM, mode 5) swaps the default text and background,
// the window's included, as xterm draws it; a cell's own colour stays.
TEST(ThemeKey, ReverseVideoSwapsTheDefaultColours)
{
    Options options;
    ASSERT_TRUE(options.set("cols", "1") && options.set("rows", "1") && options.set("titlebar", "0"));
    const DecodedPng normal = picture(options.o, " ");
    const DecodedPng reversed = picture(options.o, "\x1b[?5h ");
    // With no theme key set the options use THEME_DEFAULT, so the expected colours come from
    // there.
    EXPECT_EQ(str(window_bg(normal)), str(THEME_DEFAULT.bg));
    EXPECT_EQ(str(window_bg(reversed)), str(THEME_DEFAULT.fg));
    EXPECT_EQ(str(first_cell(reversed)), str(THEME_DEFAULT.fg));
    // Red is set by the cell itself and must not be swapped. The last check turns the mode on and
    // off again before the picture, which must bring back the normal background.
    EXPECT_EQ(str(first_cell(picture(options.o, "\x1b[?5h\x1b[41m "))), str(THEME_DEFAULT.palette[1]));
    EXPECT_EQ(str(window_bg(picture(options.o, "\x1b[?5h\x1b[?5l "))), str(THEME_DEFAULT.bg));
}

TEST(ThemeKey, TheClassicEmulationStillBrightensBoldByValue)
{
    // Dracula's red is #ff5555, its bright red #ff6e6e: bold turns a colour
    // equal to red into bright red whatever its source, as classic does.
    const Theme &dracula = *theme_find("dracula");
    // The second case gives 255, 85, 85 directly, which is #ff5555 and so equals the theme's red
    // although no palette index is involved.
    struct Case {
        const char *name, *text;
    } cases[] = {
        {"palette red", "\x1b[1;31m\xe2\x96\x88"},  // a full block
        {"RGB red", "\x1b[1;38;2;255;85;85m\xe2\x96\x88"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        ASSERT_TRUE(options.set("cols", "1") && options.set("rows", "1") && options.set("titlebar", "0"));
        ASSERT_TRUE(options.set("theme", "dracula") && options.set("emulation", "classic"));
        const DecodedPng png = picture(options.o, c.text);
        EXPECT_GT(count_in_first_cell(png, dracula.palette[9]), 0);
        // Together with the line above this shows a replacement: bright red is present and no
        // pixel of the plain red remains.
        EXPECT_EQ(count_in_first_cell(png, dracula.palette[1]), 0);
    }
}

TEST(ThemeKey, BoldBrightOffKeepsBoldInItsOwnColour)
{
    // Solarized-light's green (palette 2) is #859900 and its bright green
    // (10) a grey, #586e75: bold green stays green only with bold_bright off.
    const Theme &solarized = *theme_find("solarized-light");
    // Both emulations must obey the key, and its values are taken in word and digit form.
    struct Case {
        const char *emulation, *bold_bright;
        int palette;  // the colour the full block is drawn in
    } cases[] = {
        {"terminal", "1", 10}, {"terminal", "off", 2}, {"terminal", "0", 2},
        {"classic", "on", 10}, {"classic", "0", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.emulation) + " bold_bright=" + c.bold_bright);
        Options options;
        ASSERT_TRUE(options.set("cols", "1") && options.set("rows", "1") && options.set("titlebar", "0"));
        ASSERT_TRUE(options.set("theme", "solarized-light") && options.set("emulation", c.emulation));
        ASSERT_TRUE(options.set("bold_bright", c.bold_bright)) << cellshot_options_error(options.o);
        const DecodedPng png = picture(options.o, "\x1b[1;32m\xe2\x96\x88");  // a full block
        // The other green of the pair, which must not appear at all: a count above zero for the
        // right colour alone would not rule out a mix.
        const int other = c.palette == 2 ? 10 : 2;
        EXPECT_GT(count_in_first_cell(png, solarized.palette[c.palette]), 0);
        EXPECT_EQ(count_in_first_cell(png, solarized.palette[other]), 0);
    }
    // A value that is neither on nor off is refused, and the message has to name the key so the
    // user can find it.
    Options options;
    EXPECT_FALSE(options.set("bold_bright", "dim"));
    EXPECT_NE(std::string(cellshot_options_error(options.o)).find("bold_bright"), std::string::npos)
        << cellshot_options_error(options.o);
}

TEST(ThemeKey, AThemeFileIsReadOnceAndOwnedByTheOptions)
{
    TempDir dir;
    const std::string path = write_file(dir, "mine.conf", "background #204060\ncolor1 #00ff00\n");
    Options options;
    ASSERT_TRUE(options.set("titlebar", "0") && options.set("cols", "1") && options.set("rows", "1"));
    ASSERT_TRUE(options.set("theme", path)) << cellshot_options_error(options.o);
    EXPECT_STREQ(cellshot_options_error(options.o), "");
    // Made while the file's theme is in force. What follows deletes the file and changes the
    // options, so the picture comes out right only if the terminal depends on neither.
    cellshot_term *term = cellshot_term_new(options.o);
    ASSERT_NE(term, nullptr);

    // The file goes; the options and the terminal's copy keep the colours.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Replaces the theme in the options while the terminal is still alive. If the terminal merely
    // pointed at the options' theme, it would now draw classic colours or read freed memory.
    ASSERT_TRUE(options.set("theme", "classic"));
    const std::string text = "\x1b[41m ";
    ASSERT_EQ(cellshot_term_write(term, text.data(), text.size()), 1);
    unsigned char *png = nullptr;
    size_t len = 0;
    ASSERT_EQ(cellshot_term_picture(term, &png, &len), 1);
    DecodedPng decoded;
    std::string error;
    ASSERT_TRUE(decode_png(png, len, &decoded, &error)) << error;
    cellshot_free_mem(png);
    cellshot_term_free(term);
    EXPECT_EQ(str(window_bg(decoded)), "#204060");
    // The cell's background is palette entry 1, which the file sets to green, so the palette was
    // kept as well as the background.
    EXPECT_EQ(str(first_cell(decoded)), "#00ff00");
    // The same options now give classic, so the later change did take effect for new terminals.
    EXPECT_EQ(str(window_bg(picture(options.o, ""))), str(THEME_CLASSIC.bg));
}

TEST(ThemeKey, RefusedValuesLeaveTheOptionsAsTheyWere)
{
    TempDir dir;
    // The first line is valid on purpose: if a refused file were applied in part, the picture
    // would show #204060.
    const std::string bad = write_file(dir, "bad.conf", "background #204060\n\ncolor1 #00ff00 ; green\n");
    // Built from the theme list in its own order, so the expected message keeps up when a theme is
    // added.
    std::string names = "classic";
    for (size_t i = 1; i < theme_count(); i++) names += std::string(", ") + theme_at(i).name;
    // "nord.conf" and "./nord" resemble a built-in name, but the ending or the slash makes them
    // paths, so the error is about a missing file and not an unknown theme.
    struct Case {
        std::string value, error;
    } cases[] = {
        {"draculla", "bad value 'draculla' for theme: it takes " + names +
                         ", or the path of a theme file in kitty's format (a path with a '/' in it or ending in .conf)"},
        {bad, "theme file " + bad + " line 3: expected a colour, #rrggbb or #rgb, not '#00ff00 ; green'"},
        {"nord.conf", "cannot read theme file nord.conf: No such file or directory"},
        {"./nord", "cannot read theme file ./nord: No such file or directory"},
        {dir.path() + "/", "cannot read theme file " + dir.path() + "/: Is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Options options;
        // A theme other than the default, so that falling back to the default after a refusal
        // would show up as a wrong background.
        ASSERT_TRUE(options.set("theme", "gruvbox-light"));
        EXPECT_FALSE(options.set("theme", c.value));
        EXPECT_EQ(cellshot_options_error(options.o), c.error);
        EXPECT_EQ(str(window_bg(picture(options.o, ""))), str(theme_find("gruvbox-light")->bg));
    }
}

}  // namespace
}  // namespace cellshot
