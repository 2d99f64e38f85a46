// The terminal objects of cellshot_term.h, through the shared library: the
// classic emulation gives the pictures of cellshot_render_mem whatever the
// pieces the bytes come in, zero bytes end the text, options refuse what
// they don't take with a message naming the key, and files are checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"
#include "classic_screens.h"
#include "png_decode.h"

namespace {

using classic_screens::Screen;

// The tests drive terminals through the C interface and compare whole pictures byte for byte, or
// the text formats as strings. Options and Term own the C handles; settings must be in the options
// before a Term is made from them, as the terminal takes its copy then. For the classic emulation
// the yardstick is render_mem(), and term_picture() turns the same Screen into options and
// randomly cut writes. The tests of the terminal emulation go through Emulated, which applies
// settings, creates the Term and writes the bytes in one go, and compare with a second terminal or
// an expected text. Helpers report a failed picture as an empty vector.
struct Options {
    cellshot_options *o = cellshot_options_new();
    ~Options() { cellshot_options_free(o); }
    bool set(const char *key, const std::string &value) { return cellshot_options_set(o, key, value.c_str()); }
};

// Owns the handle from construction to destruction. Null options are allowed and give the
// defaults, which include the terminal emulation.
struct Term {
    cellshot_term *t;
    explicit Term(const cellshot_options *options = nullptr) : t(cellshot_term_new(options)) {}
    ~Term() { cellshot_term_free(t); }
    // Taking a picture doesn't end the terminal: tests call this again after more writes. Failure
    // gives an empty vector, and two empty vectors are equal, so tests where both sides could fail
    // alike first check that one isn't empty.
    std::vector<uint8_t> picture()
    {
        unsigned char *png = nullptr;
        size_t len = 0;
        if (!cellshot_term_picture(t, &png, &len)) return {};
        std::vector<uint8_t> bytes(png, png + len);
        cellshot_free_mem(png);
        return bytes;
    }
};

// Options of the classic emulation, which cellshot_render_mem's pictures
// are compared with.
struct ClassicOptions : Options {
    // The base class has created the options by the time this body runs, so set() has a handle to
    // work on.
    ClassicOptions() { set("emulation", "classic"); }
};

// The reference side of the classic comparisons. The text is passed as a C string, so it ends at
// its first zero byte, the same rule the terminal objects are tested for. An empty vector means
// the call failed.
std::vector<uint8_t> render_mem(const Screen &s)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_mem(s.text.c_str(), s.cols, s.rows, s.font_size, s.title, s.titlebar, &png, &len))
        return {};
    std::vector<uint8_t> bytes(png, png + len);
    cellshot_free_mem(png);
    return bytes;
}

// The screen's arguments as options, and its text in pieces of random sizes.
std::vector<uint8_t> term_picture(const Screen &s, uint32_t seed)
{
    Options options;
    EXPECT_TRUE(options.set("emulation", "classic"));
    // A Screen may hold a negative size, which the option refuses as a bad value, so it is raised
    // to 0, "fit the text". The comparison then also shows that cellshot_render_mem reads a
    // negative size that way.
    EXPECT_TRUE(options.set("cols", std::to_string(std::max(s.cols, 0))));
    EXPECT_TRUE(options.set("rows", std::to_string(std::max(s.rows, 0))));
    // The option accepts 0 or 8 to 96 and refuses the rest, so the value is mapped first: -3
    // becomes 0, 5 becomes 8 and 200 becomes 96. Pictures match only if cellshot_render_mem treats
    // such sizes alike.
    const int32_t font = s.font_size <= 0 ? 0 : std::clamp(s.font_size, 8, 96);
    EXPECT_TRUE(options.set("font_size", std::to_string(font)));
    EXPECT_TRUE(options.set("title", s.title != nullptr ? s.title : ""));
    EXPECT_TRUE(options.set("titlebar", s.titlebar ? "1" : "0"));
    Term term(options.o);
    // mt19937 gives the same numbers for a seed on each platform, so a failing cut can be repeated
    // from its seed.
    std::mt19937 rng(seed);
    for (size_t at = 0; at < s.text.size();) {
        // Pieces are 0 to 63 bytes long. Empty writes are thus tested too, and cuts can fall
        // inside an escape sequence or a UTF-8 character. A length of 0 only repeats the loop with
        // the next random number.
        const size_t n = std::min(s.text.size() - at, size_t(rng() % 64));
        EXPECT_EQ(cellshot_term_write(term.t, s.text.data() + at, n), 1);
        at += n;
    }
    return term.picture();
}

// Gathers the fixtures, the examples and 40 screens generated from seeds 0 to 39. The two
// directories come from macros that the build must define.
std::vector<Screen> sample_screens()
{
    std::vector<Screen> screens = classic_screens::fixture_screens(CELLSHOT_FIXTURE_DIR);
    for (Screen &s : classic_screens::example_screens(CELLSHOT_EXAMPLES_DIR)) screens.push_back(s);
    for (uint32_t seed = 0; seed < 40; seed++) screens.push_back(classic_screens::generated_screen(seed));
    return screens;
}

TEST(Term, ClassicEmulationGivesTheClassicPicturesWhateverThePieces)
{
    uint32_t seed = 1;
    for (const Screen &s : sample_screens()) {
        SCOPED_TRACE(s.name);
        const std::vector<uint8_t> classic = render_mem(s);
        // Checked before the comparison, since a failure on both sides would otherwise pass as two
        // equal empty vectors.
        ASSERT_FALSE(classic.empty()) << cellshot_last_error();
        // The seed grows with each screen, so each one is cut at different places. EXPECT_TRUE
        // with == keeps a failure from printing two whole PNGs.
        EXPECT_TRUE(term_picture(s, seed++) == classic);
    }
}

TEST(Term, TextEndsAtTheFirstZeroByte)
{
    // The text before the zero byte leaves red switched on, so anything that leaked through after
    // it would also show in that colour.
    const std::string before = "\x1b[31mred\n" + std::string(30, 'x') + "\n";
    // The zero byte needs the constructor with a length, because std::string("\0") would be empty.
    // What follows sets a blue background, adds a longer line than any before and five line feeds,
    // so a leak would change the picture.
    const std::string after = std::string("\0", 1) + "\x1b[44m" + std::string(100, 'y') + "\n\n\n\n\n";
    Screen s;
    s.text = before;
    const std::vector<uint8_t> want = render_mem(s);
    // The pieces of the first three cases hold the zero byte at the end of a write's text, at its
    // start, and followed by further writes. substr(0, 3) is the zero byte, ESC and '[', so that
    // cut also falls inside an escape sequence.
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
    } cases[] = {
        {"one write", {before + after}},
        {"zero byte first in a piece", {before, after}},
        {"more pieces after the zero byte", {before + after.substr(0, 3), after.substr(3), "more\n"}},
        {"empty pieces", {"", before, "", after}},
    };
    ClassicOptions classic;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own terminal, because a zero byte ends the text for later writes
        // too.
        Term term(classic.o);
        for (const std::string &piece : c.pieces) ASSERT_EQ(cellshot_term_write(term.t, piece.data(), piece.size()), 1);
        EXPECT_TRUE(term.picture() == want);
    }
    // Only zero bytes: a blank terminal, like cellshot_render_mem with "".
    Term blank(classic.o);
    // The temporary string lives until the end of the full expression, so its data stays valid
    // during the call.
    ASSERT_EQ(cellshot_term_write(blank.t, std::string(5, '\0').data(), 5), 1);
    EXPECT_TRUE(blank.picture() == render_mem(Screen{}));
}

TEST(Term, PictureAtAnyMomentShowsWhatWasWrittenSoFar)
{
    ClassicOptions classic;
    Term term(classic.o);
    Screen s;
    // The second piece ends without a line feed and the third continues that row, so the picture
    // taken between them must not disturb the cursor or the pen.
    for (const char *piece : {"first line\n", "\x1b[1;32mOK\x1b[0m", " done\n"}) {
        ASSERT_EQ(cellshot_term_write(term.t, piece, strlen(piece)), 1);
        // s.text collects what was written, so each picture is compared with one render of the
        // same bytes from scratch.
        s.text += piece;
        EXPECT_TRUE(term.picture() == render_mem(s));
    }
}

// A macro and not a constant, so that it joins the string literals of the table at compile time. A
// new key has to be added here at the place where the library's message lists it.
#define KEYS                                                                                                  \
    "cols, rows, font_size, font, title, titlebar, bold_bright, theme, emulation, view, format, scrollback, newline, threads, " \
    "scale, padding, margin, radius, shadow, background, cursor, quality, speed, idle_limit, hold, fps_cap, at, from, to, svg_fonts, width, ligatures, title_reports, lines, last"

TEST(TermOptions, RefusalsNameTheKeyAndWhatItTakes)
{
    // Each row is a set that must fail, with its whole message. The values sit just past the
    // limits (cols 501, font_size 7 and 97) or are numbers spelled in a way the key doesn't take
    // ("80x", "1,5", "1e0").
    struct Case {
        const char *key, *value, *message;
    } cases[] = {
        {"colz", "80", "unknown option 'colz': the keys are " KEYS},
        {"", "1", "unknown option '': the keys are " KEYS},
        {"cols", "501", "bad value '501' for cols: it takes a whole number from 0 to 500 (0: fit the text)"},
        {"cols", "-1", "bad value '-1' for cols: it takes a whole number from 0 to 500 (0: fit the text)"},
        {"cols", "80x", "bad value '80x' for cols: it takes a whole number from 0 to 500 (0: fit the text)"},
        {"rows", "", "bad value '' for rows: it takes a whole number from 0 to 500 (0: fit the text, or 24 for a terminal)"},
        {"font_size", "7", "bad value '7' for font_size: it takes 0 (the default, 14) or a pixel height from 8 to 96"},
        {"font_size", "97", "bad value '97' for font_size: it takes 0 (the default, 14) or a pixel height from 8 to 96"},
        {"titlebar", "maybe", "bad value 'maybe' for titlebar: it takes 1 or 0 (also true/false, yes/no, on/off)"},
        {"theme", "solarized-ish",
         "bad value 'solarized-ish' for theme: it takes classic, xterm, tango, dracula, "
         "solarized-dark, solarized-light, gruvbox-dark, gruvbox-light, nord, tokyo-night, catppuccin-mocha, "
         "monokai, or the path of a theme file in kitty's format (a path with a '/' in it or ending in .conf)"},
        {"emulation", "vt52", "bad value 'vt52' for emulation: it takes terminal or classic"},
        {"view", "everything", "bad value 'everything' for view: it takes all or screen"},
        {"format", "jpeg", "bad value 'jpeg' for format: it takes png, txt, ansi, svg, webp or gif"},
        {"scrollback", "1000001", "bad value '1000001' for scrollback: it takes a whole number of lines from 0 to 1000000"},
        {"newline", "cr", "bad value 'cr' for newline: it takes crlf (a line feed also returns to column 0) or lf (it only moves down)"},
        {"threads", "9", "bad value '9' for threads: it takes a whole number from 0 to 8 (0: one per core)"},
        {"cols", "99999999999999999999", "bad value '99999999999999999999' for cols: it takes a whole number from 0 to 500 (0: fit the text)"},
        {"font", "/no/such/dir/x.ttf", "cannot load font /no/such/dir/x.ttf: No such file or directory"},
        {"font", "/", "cannot load font /: not a regular file"},
        {"font", "monospace,,x.ttf", "bad font list 'monospace,,x.ttf': an item is empty"},
        {"font", " ", "bad font list ' ': an item is empty"},
        {"font", "No Such Family Qzx", "cannot find font 'No Such Family Qzx': no installed font has that family"},
        {"scale", "0.5", "bad value '0.5' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", "4.01", "bad value '4.01' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", "1,5", "bad value '1,5' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", "2x", "bad value '2x' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", ".", "bad value '.' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", "", "bad value '' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"scale", "1e0", "bad value '1e0' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"padding", "257", "bad value '257' for padding: it takes pixels from 0 to 256 on every side, or X,Y for "
                           "the left and right and the top and bottom (default 16,12)"},
        {"padding", "4,", "bad value '4,' for padding: it takes pixels from 0 to 256 on every side, or X,Y for "
                          "the left and right and the top and bottom (default 16,12)"},
        {"padding", "1,2,3", "bad value '1,2,3' for padding: it takes pixels from 0 to 256 on every side, or X,Y "
                             "for the left and right and the top and bottom (default 16,12)"},
        {"margin", "-1", "bad value '-1' for margin: it takes a whole number of pixels from 0 to 256 (0, the "
                         "default: none, or 32 with a shadow)"},
        {"radius", "65", "bad value '65' for radius: it takes a whole number of pixels from 0 to 64 (0, the "
                         "default: square corners)"},
        {"shadow", "soft", "bad value 'soft' for shadow: it takes 1 or 0 (also true/false, yes/no, on/off)"},
        {"background", "#12345", "bad value '#12345' for background: it takes transparent (the default) or a "
                                 "colour #rrggbb"},
        {"background", "#12345g", "bad value '#12345g' for background: it takes transparent (the default) or a "
                                  "colour #rrggbb"},
        {"background", "red", "bad value 'red' for background: it takes transparent (the default) or a colour "
                              "#rrggbb"},
        {"cursor", "beam", "bad value 'beam' for cursor: it takes none (the default), block, bar or underline"},
        {"quality", "101", "bad value '101' for quality: it takes lossless (the default) or a whole number from 0 "
                           "to 100 for lossy WebP"},
        {"speed", "0", "bad value '0' for speed: it takes a number above 0 up to 1000, fractions allowed (1, the "
                       "default: as recorded)"},
        {"speed", "1001", "bad value '1001' for speed: it takes a number above 0 up to 1000, fractions allowed (1, "
                          "the default: as recorded)"},
        {"idle_limit", "-1", "bad value '-1' for idle_limit: it takes \"\" (the default: the recording's own "
                             "limit) or seconds from 0 (every pause kept) to 1000000"},
        {"hold", "3601", "bad value '3601' for hold: it takes seconds from 0 to 3600 (1, the default)"},
        {"fps_cap", "0", "bad value '0' for fps_cap: it takes a whole number of frames a second from 1 to 120 (30, "
                         "the default)"},
        {"fps_cap", "121", "bad value '121' for fps_cap: it takes a whole number of frames a second from 1 to 120 "
                           "(30, the default)"},
        {"at", "1000001", "bad value '1000001' for at: it takes \"\" (the default: the whole animation), seconds "
                          "from 0 to 1000000, or the label of a marker of the recording"},
        {"to", "-2", "bad value '-2' for to: it takes \"\" (the default: the end), seconds from 0 to 1000000, or "
                     "the label of a marker of the recording"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        ClassicOptions options;
        // 33 is no default, so a refused set that changed or reset cols would show in the
        // picture's width.
        ASSERT_TRUE(options.set("cols", "33"));
        EXPECT_EQ(cellshot_options_set(options.o, c.key, c.value), 0);
        EXPECT_STREQ(cellshot_options_error(options.o), c.message);
        // Nothing changed: a later good set succeeds and clears the message.
        Term term(options.o);
        Screen s;
        s.cols = 33;
        EXPECT_TRUE(term.picture() == render_mem(s));
        // A set that succeeds must clear the message, or a caller reading it later would see the
        // old refusal.
        EXPECT_TRUE(options.set("rows", "0"));
        EXPECT_STREQ(cellshot_options_error(options.o), "");
    }
    Options options;
    // A null key or value has a message of its own, because there is no name or value to quote.
    EXPECT_EQ(cellshot_options_set(options.o, nullptr, "1"), 0);
    EXPECT_STREQ(cellshot_options_error(options.o), "cannot set an option: the key or the value is NULL");
    EXPECT_EQ(cellshot_options_set(options.o, "cols", nullptr), 0);
    EXPECT_EQ(cellshot_options_set(nullptr, "cols", "1"), 0);
    // Even without an options object there is a message to read, so a caller can report a failed
    // cellshot_options_new.
    EXPECT_STRNE(cellshot_options_error(nullptr), "");
}

TEST(TermOptions, AcceptedSpellings)
{
    // Both ends of many ranges, and looser spellings such as "3." for scale, mixed-case hex digits
    // and blanks around the items of a font list. Only acceptance is checked here, not what the
    // option does.
    const char *const accepted[][2] = {
        {"cols", "0"},        {"cols", "500"},      {"rows", "1"},        {"font_size", "0"},
        {"font_size", "8"},   {"font_size", "96"},  {"title", ""},        {"title", "日本語 — ✓"},
        {"titlebar", "0"},    {"titlebar", "true"}, {"titlebar", "off"},  {"titlebar", "yes"},
        {"theme", "classic"}, {"emulation", "classic"}, {"emulation", "terminal"}, {"view", "screen"},
        {"format", "ansi"},   {"scrollback", "0"},  {"threads", "0"},    {"threads", "8"},
        {"newline", "lf"},    {"newline", "crlf"},
        {"font", ""},         {"font", "monospace"}, {"font", " monospace , /fallbacks/are/checked/later.ttf "},
        {"format", "svg"},    {"scale", "1"},       {"scale", "4"},       {"scale", "1.5"},
        {"scale", "2.25"},    {"scale", "3."},      {"padding", "0"},     {"padding", "256"},
        {"padding", "4,8"},   {"margin", "0"},      {"margin", "256"},    {"radius", "64"},
        {"shadow", "on"},     {"shadow", "0"},      {"background", "transparent"}, {"background", "#A0b1C2"},
        {"cursor", "none"},   {"cursor", "block"},  {"cursor", "bar"},    {"cursor", "underline"},
        {"format", "webp"},   {"quality", "lossless"}, {"quality", "0"},  {"quality", "100"},
        {"speed", "0.25"},    {"speed", "1000"},    {"idle_limit", ""},   {"idle_limit", "0"},
        {"idle_limit", "2.5"}, {"hold", "0"},       {"hold", "3600"},     {"fps_cap", "1"},
        {"fps_cap", "120"},   {"at", ""},           {"at", "0"},          {"at", "12.345"}, {"at", "soon"}, {"from", "intro"}, {"to", "3.5"},
    };
    for (const auto &kv : accepted) {
        SCOPED_TRACE(std::string(kv[0]) + "=" + kv[1]);
        // New options for each pair, so no setting can depend on an earlier one.
        Options options;
        EXPECT_TRUE(options.set(kv[0], kv[1])) << cellshot_options_error(options.o);
    }
}

TEST(TermOptions, TheTerminalKeepsItsOwnCopy)
{
    ClassicOptions options;
    ASSERT_TRUE(options.set("title", "first"));
    ASSERT_TRUE(options.set("cols", "30"));
    Term term(options.o);
    // The options change after the terminal was made. One string and one number are tried; the
    // picture must still show "first" in 30 columns, so a caller may reuse or free the options.
    ASSERT_TRUE(options.set("title", "second"));
    ASSERT_TRUE(options.set("cols", "40"));
    Screen s;
    s.cols = 30;
    s.title = "first";
    EXPECT_TRUE(term.picture() == render_mem(s));
}

TEST(Term, ThreadCountNeverChangesThePicture)
{
    // The index relies on the order in which fixture_screens returns its list.
    const Screen s = classic_screens::fixture_screens(CELLSHOT_FIXTURE_DIR)[1];  // the build log
    std::vector<uint8_t> first;
    // One thread runs first and its picture becomes the reference for 2, 4 and "0", which means
    // one per core.
    for (const char *threads : {"1", "2", "4", "0"}) {
        SCOPED_TRACE(threads);
        // The emulation isn't set, so this runs the terminal emulation, and its pictures are
        // compared with each other and not with render_mem.
        Options options;
        ASSERT_TRUE(options.set("threads", threads));
        ASSERT_TRUE(options.set("cols", std::to_string(s.cols)));
        ASSERT_TRUE(options.set("rows", std::to_string(s.rows)));
        Term term(options.o);
        ASSERT_EQ(cellshot_term_write(term.t, s.text.data(), s.text.size()), 1);
        const std::vector<uint8_t> png = term.picture();
        // An empty picture must stop the test here, because an empty first means "no reference
        // yet" on the next line.
        ASSERT_FALSE(png.empty());
        if (first.empty()) first = png;
        EXPECT_TRUE(png == first);
    }
}

// Gives each test a new temporary directory and removes it with its contents afterwards, so tests
// that run side by side don't share files.
class TermFiles : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, so the name must be a writable array.
        char name[] = "/tmp/cellshot-term-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(TermFiles, FileHoldsThePictureAndFailuresSayWhy)
{
    Term term;
    ASSERT_EQ(cellshot_term_write(term.t, "hello\n", 6), 1);
    const std::string path = (dir / "out.png").string();
    ASSERT_EQ(cellshot_term_picture_file(term.t, path.c_str()), 1) << cellshot_term_error(term.t);
    // A call that succeeds leaves an empty message, not one from before.
    EXPECT_STREQ(cellshot_term_error(term.t), "");
    EXPECT_TRUE(read_file_bytes(path) == term.picture());

    // Kept as a named string because the table below stores its c_str(), which has to stay valid
    // through the loop.
    const std::string missing = (dir / "no/such/dir.png").string();
    // The messages end in the system's own error text. /dev/full is a Linux device that opens
    // normally and fails on writing, so it reaches the write error, while the missing directory
    // fails on opening.
    struct Case {
        const char *name;
        const char *path;
        std::string message;
    } cases[] = {
        {"null path", nullptr, "cannot write the picture: the path is NULL or empty"},
        {"empty path", "", "cannot write the picture: the path is NULL or empty"},
        {"no such directory", missing.c_str(), "cannot open " + missing + ": No such file or directory"},
        {"a full disk", "/dev/full", "cannot write /dev/full: No space left on device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cellshot_term_picture_file(term.t, c.path), 0);
        // One side is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(cellshot_term_error(term.t), c.message);
    }
}

TEST(Term, NullArgumentsFailWithoutCrashing)
{
    // Starts as null so that the last check can tell whether a refused call stored anything.
    unsigned char *png = nullptr;
    size_t len = 0;
    EXPECT_EQ(cellshot_term_write(nullptr, "a", 1), 0);
    EXPECT_EQ(cellshot_term_picture(nullptr, &png, &len), 0);
    EXPECT_EQ(cellshot_term_picture_file(nullptr, "x.png"), 0);
    EXPECT_STRNE(cellshot_term_error(nullptr), "");
    // Freeing null does nothing, which lets the destructors of Term and Options run even after a
    // failed creation.
    cellshot_term_free(nullptr);
    cellshot_options_free(nullptr);

    Term term;
    // Null bytes fail only with a length above 0; with length 0 the write is an empty piece and
    // succeeds.
    EXPECT_EQ(cellshot_term_write(term.t, nullptr, 3), 0);
    EXPECT_STREQ(cellshot_term_error(term.t), "cannot write: the bytes are NULL");
    EXPECT_EQ(cellshot_term_write(term.t, nullptr, 0), 1);
    EXPECT_EQ(cellshot_term_picture(term.t, nullptr, &len), 0);
    EXPECT_STREQ(cellshot_term_error(term.t),
                 "cannot take a picture: the output pointer or the length pointer is NULL");
    EXPECT_EQ(cellshot_term_picture(term.t, &png, nullptr), 0);
    EXPECT_EQ(png, nullptr);
}

// Eight threads, each with its own terminal and its own screens, give the
// pictures a serial run gives. Run under ThreadSanitizer in CI.
TEST(TermThreads, EightTerminalsAtOnceGiveTheSerialPictures)
{
    constexpr int THREADS = 8;
    // Seeds 100 to 123 give 24 screens, three for each thread, and none that sample_screens()
    // uses.
    std::vector<Screen> screens;
    for (uint32_t seed = 100; seed < 100 + 3 * THREADS; seed++) screens.push_back(classic_screens::generated_screen(seed));
    // parallel gets its full size before a thread starts. Each thread then writes only its own
    // elements and the vector never reallocates, so no lock is needed. Growing it inside the
    // threads would break that.
    std::vector<std::vector<uint8_t>> serial, parallel(screens.size());
    // The index is the seed for the cuts on both sides, so the serial and the parallel run write
    // the same pieces.
    for (size_t i = 0; i < screens.size(); i++) serial.push_back(term_picture(screens[i], uint32_t(i)));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++)
        threads.emplace_back([&, t] {
            // Thread t takes screens t, t + 8 and t + 16. t is captured by value because the loop
            // goes on changing it while the thread runs.
            for (size_t i = size_t(t); i < screens.size(); i += THREADS) parallel[i] = term_picture(screens[i], uint32_t(i));
        });
    // The results may be read only after the join, which makes the threads' writes visible here.
    for (std::thread &thread : threads) thread.join();
    for (size_t i = 0; i < screens.size(); i++) {
        SCOPED_TRACE(screens[i].name);
        ASSERT_FALSE(serial[i].empty());
        EXPECT_TRUE(parallel[i] == serial[i]);
    }
}

}  // namespace

namespace {

// A terminal-emulation object with these settings, fed the bytes in one write.
struct Emulated {
    Options options;
    // A pointer, because a Term member would be constructed before the constructor's body has
    // applied the settings, and the terminal would copy the defaults.
    Term *term = nullptr;
    Emulated(std::initializer_list<std::pair<const char *, std::string>> settings, const std::string &bytes)
    {
        for (const auto &kv : settings) EXPECT_TRUE(options.set(kv.first, kv.second)) << kv.first;
        term = new Term(options.o);
        // The length is passed along, so zero bytes inside the text reach the terminal.
        EXPECT_EQ(cellshot_term_write(term->t, bytes.data(), bytes.size()), 1);
    }
    ~Emulated() { delete term; }
    // Gives the picture's bytes as a string. That is readable only when the format setting is a
    // text kind; the tests of PNG use term->picture() directly.
    std::string text()
    {
        const std::vector<uint8_t> out = term->picture();
        return std::string(out.begin(), out.end());
    }
};

// Both ends are included: numbered_lines(1, 3) is "1\r\n2\r\n3\r\n". The last line feed leaves the
// cursor on one more, blank row, which the expected texts below must allow for.
std::string numbered_lines(int from, int to)
{
    std::string s;
    for (int i = from; i <= to; i++) s += std::to_string(i) + "\r\n";
    return s;
}

TEST(TermEmulation, TxtShowsTheCellsOfEachView)
{
    // With 5 rows and 30 lines the cursor ends on a blank row 31, so the screen view shows 27 to
    // 30 and an empty line. With 2 rows and a scrollback of 3, the screen holds "10" and the blank
    // row and the scrollback 7 to 9; the view of all lines drops the trailing blank row, giving 7
    // to 10.
    struct Case {
        const char *name;
        std::initializer_list<std::pair<const char *, std::string>> settings;
        std::string bytes, expected;
    } cases[] = {
        {"two lines", {{"format", "txt"}}, "hello\r\nworld", "hello\nworld\n"},
        {"a final newline adds no row", {{"format", "txt"}}, "1\r\n2\r\n", "1\n2\n"},
        {"nothing written: one blank row", {{"format", "txt"}}, "", "\n"},
        {"zero bytes are ignored", {{"format", "txt"}}, std::string("a\0b", 3), "ab\n"},
        {"a line feed returns to column 0, as in a file", {{"format", "txt"}}, "ab\ncd\n", "ab\ncd\n"},
        {"newline=lf: a line feed only moves down", {{"format", "txt"}, {"newline", "lf"}}, "ab\ncd", "ab\n  cd\n"},
        {"all: the lines that scrolled off, then the screen", {{"format", "txt"}, {"rows", "5"}},
         numbered_lines(1, 30), numbered_lines(1, 30).erase(0, 0)},
        {"screen: the rows a terminal shows", {{"format", "txt"}, {"rows", "5"}, {"view", "screen"}},
         numbered_lines(1, 30), "27\n28\n29\n30\n\n"},
        {"the oldest lines leave the scrollback first", {{"format", "txt"}, {"rows", "2"}, {"scrollback", "3"}},
         numbered_lines(1, 10), "7\n8\n9\n10\n"},
        {"the alternate screen is shown whole", {{"format", "txt"}, {"rows", "3"}},
         "before\r\n\x1b[?1049h\x1b[Halt", "alt\n\n\n"},
        {"wrapping keeps the end of a long line", {{"format", "txt"}, {"cols", "4"}, {"rows", "2"}},
         "abcdefghij", "abcd\nefgh\nij\n"},
        {"a wide character takes two cells", {{"format", "txt"}, {"cols", "3"}}, "\xE6\x97\xA5\xE6\x97\xA5",
         "\xE6\x97\xA5\n\xE6\x97\xA5\n"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // CR LF lines read back as LF lines.
        std::string expected = c.expected;
        // Erases the CR of each CR LF until none is left. Only expectations built with
        // numbered_lines contain any.
        for (size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
        Emulated e(c.settings, c.bytes);
        EXPECT_EQ(e.text(), expected);
    }
}

TEST(TermEmulation, ColsZeroFitsTheWidestLineInCells)
{
    // The constant 32 is the padding of 16 pixels on the left and on the right, so 100 columns
    // make 100 x 8 + 32 = 832 pixels. 700 characters stop at the limit of 500 columns, 4032
    // pixels.
    struct Case {
        const char *name;
        std::string bytes;
        int32_t width;  // picture width: cols x 8 + 32 pixels at 14 px
    } cases[] = {
        {"short text: 80 columns", "hi\r\n", 80 * 8 + 32},
        {"a 100-character line", std::string(100, 'x') + "\r\n", 100 * 8 + 32},
        {"30 wide characters count 60", [] {
             // 30 characters of 3 bytes are 90 bytes but 60 cells, so this row fails if the fit
             // counts bytes or characters. It expects 512 pixels.
             std::string s;
             for (int i = 0; i < 30; i++) s += "\xE6\x97\xA5";
             return s;
         }(), 60 * 8 + 32},
        {"at most 500", std::string(700, 'x'), 500 * 8 + 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Emulated e({}, c.bytes);
        const std::vector<uint8_t> png = e.term->picture();
        DecodedPng picture;
        std::string error;
        ASSERT_TRUE(decode_png(png.data(), png.size(), &picture, &error)) << error;
        EXPECT_EQ(picture.width, c.width);
    }
    // Fitted, the long line does not wrap.
    Emulated fitted({{"format", "txt"}}, std::string(100, 'x'));
    // The width alone wouldn't show a wrapped line, so the text is checked to be still a single
    // row.
    EXPECT_EQ(fitted.text(), std::string(100, 'x') + "\n");
}

TEST(TermEmulation, AnyPiecesGiveThePictureOfOneWrite)
{
    const std::string bytes = classic_screens::read_text(std::filesystem::path(CELLSHOT_FIXTURE_DIR) / "dense.ans");
    Emulated whole({{"cols", "80"}}, bytes);
    const std::vector<uint8_t> want = whole.term->picture();
    // An empty reference would equal the empty result of a failed picture below.
    ASSERT_FALSE(want.empty());
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Options options;
        ASSERT_TRUE(options.set("cols", "80"));
        Term term(options.o);
        std::mt19937 rng(seed);
        for (size_t at = 0; at < bytes.size();) {
            // Pieces of 0 to 16 bytes, shorter than in term_picture, put many cuts inside escape
            // sequences, so the parser has to keep its state between writes.
            const size_t n = std::min(bytes.size() - at, size_t(rng() % 17));
            ASSERT_EQ(cellshot_term_write(term.t, bytes.data() + at, n), 1);
            at += n;
        }
        EXPECT_TRUE(term.picture() == want);
    }
}

TEST(TermEmulation, AnsiOutputDrawsTheSameCellsAgain)
{
    for (const char *fixture : {"dense.ans", "gcc_log.ans", "chart256.ans", "gradient.ans"}) {
        SCOPED_TRACE(fixture);
        const std::string bytes = classic_screens::read_text(std::filesystem::path(CELLSHOT_FIXTURE_DIR) / fixture);
        // Lines that scrolled off are part of the picture, so the terminal
        // that draws it again is as tall as the picture may be.
        Emulated original({{"cols", "200"}, {"rows", "60"}, {"format", "ansi"}}, bytes);
        // This text is both the expected result and the input of the second terminal: writing it
        // and asking for ansi again has to give the same bytes.
        const std::string ansi = original.text();
        Emulated again({{"cols", "200"}, {"rows", "500"}, {"format", "ansi"}}, ansi);
        EXPECT_TRUE(again.text() == ansi);
        // The check above would also pass if the ansi format left out an attribute both times.
        // Drawing the original bytes and the ansi text as PNGs shows such a loss, since the first
        // picture never went through the ansi format.
        Emulated png_original({{"cols", "200"}, {"rows", "60"}}, bytes), png_again({{"cols", "200"}, {"rows", "500"}}, ansi);
        EXPECT_TRUE(png_again.term->picture() == png_original.term->picture());
    }
}

TEST(TermEmulation, TheProgramsTitleShowsWhenTheCallerGaveNone)
{
    // OSC 2 sets the window title and BEL ends it. The 't' after \x07 isn't a hex digit, so the
    // escape stops there; a text starting with a to f would become part of it.
    Emulated set_by_program({}, "\x1b]2;from the program\x07text\r\n");
    Emulated set_by_caller({{"title", "from the program"}}, "text\r\n");
    EXPECT_TRUE(set_by_program.term->picture() == set_by_caller.term->picture());
    // The program still sends its title here, but the picture must equal one where only the
    // caller's title exists.
    Emulated caller_wins({{"title", "caller"}}, "\x1b]2;from the program\x07text\r\n");
    Emulated caller_only({{"title", "caller"}}, "text\r\n");
    EXPECT_TRUE(caller_wins.term->picture() == caller_only.term->picture());
}

// Takes the waiting replies out of the terminal. cellshot_term_reply returns how many bytes it
// stored, and the string is cut to that, so no reply gives "".
std::string drain(cellshot_term *t)
{
    std::string s(4096, '\0');
    s.resize(cellshot_term_reply(t, &s[0], s.size()));
    return s;
}

// The window reports (XTWINOPS) in the forms xterm answers them (CSI 8 ;
// rows ; cols t and so on), from the picture's real geometry: the text
// area is the cells, the window adds the padding and title bar, the screen
// is the whole picture, whose PNG has that size.
TEST(TermEmulation, WindowReportsComeFromThePicturesGeometry)
{
    for (const char *scale : {"1", "2"}) {
        SCOPED_TRACE(scale);
        // The screen view keeps the picture at 5 rows although nothing is written. The margin
        // makes the whole picture larger than the window, so the reports for the two can't be
        // mixed up unnoticed.
        Emulated e({{"cols", "20"}, {"rows", "5"}, {"scale", scale}, {"margin", "10"}, {"view", "screen"}}, "");
        cellshot_term *t = e.term->t;
        // Writes one query and drains its answer at once, so each check sees only its own reply.
        auto ask = [&](const char *op) {
            const std::string q = std::string("\x1b[") + op + "t";
            EXPECT_EQ(cellshot_term_write(t, q.data(), q.size()), 1);
            return drain(t);
        };
        EXPECT_EQ(ask("18"), "\x1b[8;5;20t");
        EXPECT_EQ(ask("11"), "\x1b[1t");
        EXPECT_EQ(ask("13"), "\x1b[3;0;0t");
        // Reports give the height before the width, as in rows before columns. The cell size is
        // read from the terminal and not fixed here, because it depends on the scale.
        int cell_h = 0, cell_w = 0;
        ASSERT_EQ(sscanf(ask("16").c_str(), "\x1b[6;%d;%dt", &cell_h, &cell_w), 2);
        EXPECT_GT(cell_w, 0);
        // The text area is a whole number of cells: 5 cell heights by 20 cell widths.
        EXPECT_EQ(ask("14"), "\x1b[4;" + std::to_string(5 * cell_h) + ";" + std::to_string(20 * cell_w) + "t");
        const std::vector<uint8_t> png = e.term->picture();
        DecodedPng picture;
        std::string error;
        ASSERT_TRUE(decode_png(png.data(), png.size(), &picture, &error)) << error;
        // The margin is set in unscaled pixels and grows with the scale: 10 at scale 1, 20 at
        // scale 2. It lies on both sides, so the window is the picture less twice this.
        const int scaled_margin = 10 * atoi(scale);
        EXPECT_EQ(ask("15"), "\x1b[5;" + std::to_string(picture.height) + ";" + std::to_string(picture.width) + "t");
        EXPECT_EQ(ask("14;2"), "\x1b[4;" + std::to_string(picture.height - 2 * scaled_margin) + ";" +
                                   std::to_string(picture.width - 2 * scaled_margin) + "t");
        // The screen's size in cells is rounded down by the integer division, as padding, margin
        // and title bar needn't be whole cells.
        EXPECT_EQ(ask("19"), "\x1b[9;" + std::to_string(picture.height / cell_h) + ";" +
                                 std::to_string(picture.width / cell_w) + "t");
        int text_x = -1, text_y = -1;
        // Positions come as x before y, the reverse of the size reports.
        ASSERT_EQ(sscanf(ask("13;2").c_str(), "\x1b[3;%d;%dt", &text_x, &text_y), 2);
        EXPECT_GT(text_x, 0);
        EXPECT_GT(text_y, text_x) << "the title bar is above the text";
        // Title reports stay off unless the key turns them on; the title
        // stack pushes and pops.
        EXPECT_EQ(ask("21"), "");
    }
    // Sets the title "one" and the icon name "icon", pushes both on the title stack with 22;0,
    // then changes the title to "two".
    Emulated titled({{"cols", "20"}, {"title_reports", "1"}}, "\x1b]2;one\x07\x1b]1;icon\x07\x1b[22;0t\x1b]2;two\x07");
    cellshot_term *t = titled.term->t;
    // The two queries are 5 bytes each. The title is answered as OSC l and the icon name as OSC L,
    // both ended by ESC and a backslash.
    EXPECT_EQ(cellshot_term_write(t, "\x1b[21t\x1b[20t", 10), 1);
    EXPECT_EQ(drain(t), "\x1b]ltwo\x1b\\\x1b]Licon\x1b\\");
    // 23;0 pops the stack, so the title asked for next is "one" again.
    EXPECT_EQ(cellshot_term_write(t, "\x1b[23;0t\x1b[21t", 12), 1);
    EXPECT_EQ(drain(t), "\x1b]lone\x1b\\");
}

TEST(TermEmulation, RepliesAreDrainedForTheHost)
{
    Emulated e({{"cols", "80"}}, "ab\x1b[6n\x1b[c");
    char reply[64];
    const size_t n = cellshot_term_reply(e.term->t, reply, sizeof reply);
    const std::string got(reply, n);
    // After "ab" the cursor is in row 1, column 3, as these reports count from 1. The position was
    // asked for first, so its 6 bytes come first.
    EXPECT_EQ(got.substr(0, 6), "\x1b[1;3R");
    // Only the start of the device attributes is checked, so the features listed in them can
    // change without breaking this test.
    EXPECT_NE(got.find("\x1b[?"), std::string::npos) << "the device attributes";
    EXPECT_EQ(cellshot_term_reply(e.term->t, reply, sizeof reply), 0u) << "drained";
    ClassicOptions classic;
    Term t(classic.o);
    ASSERT_EQ(cellshot_term_write(t.t, "\x1b[6n", 4), 1);
    // The classic emulation doesn't answer queries, so nothing waits here although the same
    // sequence was written.
    EXPECT_EQ(cellshot_term_reply(t.t, reply, sizeof reply), 0u);
    EXPECT_EQ(cellshot_term_reply(nullptr, reply, sizeof reply), 0u);
}

}  // namespace

namespace {

// cellshot_term_key returns the length the key takes even when the buffer is smaller, so the
// length is capped before the string is built. An unknown key gives 0 and thus "".
std::string key(const cellshot_term *t, const char *name)
{
    char buf[16];
    const size_t n = cellshot_term_key(t, name, buf, sizeof buf);
    return std::string(buf, std::min(n, sizeof buf));
}

TEST(TermKeys, TheBytesOfAKeyFollowTheTerminalsModes)
{
    // An empty string of bytes means the name is refused: an unknown word, a control key that has
    // no code, a byte that isn't valid UTF-8, or no name. C-[ gives the same byte as Esc.
    const struct {
        const char *name, *bytes;
    } normal[] = {
        {"Enter", "\r"}, {"Tab", "\t"},     {"Esc", "\x1b"},      {"BS", "\x7f"},      {"Space", " "},
        {"Up", "\x1b[A"}, {"Left", "\x1b[D"}, {"Home", "\x1b[H"}, {"PgDn", "\x1b[6~"}, {"F1", "\x1bOP"},
        {"F12", "\x1b[24~"}, {"C-c", "\x03"}, {"C-[", "\x1b"},     {"a", "a"},          {"\xc3\xa9", "\xc3\xa9"},
        {"Nope", ""},     {"C-1", ""},        {"\xff", ""},        {"", ""},
    };
    Emulated e({}, "");
    for (const auto &k : normal) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(key(e.term->t, k.name), k.bytes);
        // Without a terminal a key has the bytes of the normal modes, those of a terminal that has
        // been written nothing.
        EXPECT_EQ(key(nullptr, k.name), k.bytes);
    }
    ASSERT_EQ(cellshot_term_write(e.term->t, "\x1b[?1h", 5), 1);  // application cursor keys
    // In this mode the arrows, Home and End start with ESC O and not ESC [, so Up changes from
    // \x1b[A to \x1bOA. PgUp isn't a cursor key in this sense and keeps its form.
    EXPECT_EQ(key(e.term->t, "Up"), "\x1bOA");
    EXPECT_EQ(key(e.term->t, "End"), "\x1bOF");
    EXPECT_EQ(key(e.term->t, "PgUp"), "\x1b[5~");
    char small[2];
    // The buffer holds 2 bytes but the call returns 5, so a caller can tell that the key didn't
    // fit and how much room it needs.
    EXPECT_EQ(cellshot_term_key(e.term->t, "F5", small, sizeof small), 5u) << "the length it takes";
    EXPECT_EQ(cellshot_term_key(e.term->t, nullptr, small, sizeof small), 0u);
}

TEST(TermWarnings, SayWhatThePictureMayNotShow)
{
    Emulated quiet({{"cols", "10"}}, "short\r\n");
    EXPECT_STREQ(cellshot_term_warning(quiet.term->t), "");
    // 15 characters in 10 columns wrap onto a second row. The width was set by the caller, so the
    // text couldn't widen it.
    Emulated wide({{"cols", "10"}}, std::string(15, 'x'));
    EXPECT_STREQ(cellshot_term_warning(wide.term->t), "some lines were wider than the terminal's 10 columns and wrapped");
    Emulated fitted({}, std::string(150, 'x'));
    EXPECT_STREQ(cellshot_term_warning(fitted.term->t), "") << "cols 0 fits the text";
    // Ten lines and the cursor's row make 11 rows, but 2 rows of screen and 1 of scrollback keep
    // only 3, so the first 8 are gone.
    Emulated dropped({{"rows", "2"}, {"scrollback", "1"}}, numbered_lines(1, 10));
    EXPECT_STREQ(cellshot_term_warning(dropped.term->t), "lines that scrolled off beyond the scrollback's limit were dropped");
    EXPECT_STREQ(cellshot_term_warning(nullptr), "");

    // A picture taller than 16384 pixels says how tall, once it is taken.
    Emulated tall({{"format", "svg"}}, numbered_lines(1, 1000));
    // Still empty although the text is written: the height is known to the warning only after a
    // picture was taken, so callers must ask again afterwards.
    EXPECT_STREQ(cellshot_term_warning(tall.term->t), "");
    unsigned char *svg = nullptr;
    size_t len = 0;
    ASSERT_EQ(cellshot_term_picture(tall.term->t, &svg, &len), 1);
    cellshot_free_mem(svg);
    EXPECT_STREQ(cellshot_term_warning(tall.term->t),
                 "the picture is 19052 pixels tall (1000 rows); the view screen or a smaller scrollback keeps it "
                 "shorter");
}

}  // namespace
