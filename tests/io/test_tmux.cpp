// Pictures of a tmux pane: the pure text work, the reading of a child's
// output, the library against fake tmux and companion programs, and one
// capture of a real tmux server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellshot.h"
#include "base/memory.h"
#include "memory_faults.h"
#include "png_decode.h"
#include "io/tmux.h"

using namespace cellshot;

namespace {

// The em dash as its three UTF-8 bytes. Titles are cut by byte and not by character, so this
// length counts in the 255-byte cases below.
const std::string DASH = "\xE2\x80\x94";

// Builds the expected title by hand, without calling tmux_title, so the checks do not compare that
// function with itself.
std::string live_title(const std::string &session) { return session + " " + DASH + " live tmux PTY"; }

// The form with a count, which keeps the plural for one row too: live_title("s", 1) ends in "(1
// rows)".
std::string live_title(const std::string &session, int rows)
{
    return live_title(session) + " (" + std::to_string(rows) + " rows)";
}

// "L1\n" ... "L<count>\n"
std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; i++) text += "L" + std::to_string(i) + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// The last rows and the titles

TEST(TmuxView, LastRowsAndTitles)
{
    const std::string pane24 = numbered_lines(24);
    const std::string pane600 = numbered_lines(600);
    // One capture with the k asked for and the pane's height, then the expected tail, grid height
    // and title.
    struct Case {
        const char *name;
        std::string capture;
        int32_t k;
        int32_t pane_rows;
        std::string text;
        int32_t rows;
        std::string title;
    };
    // For k=550 of 600 lines the 550th newline from the end closes L51, so the tail starts four
    // bytes after the place where "L51\n" is found, at L52. A k of zero or less means the whole
    // pane and a title without a count, while a k above the pane's rows is lowered to them and
    // still counted.
    const Case cases[] = {
        {"k=3 keeps L23 and L24, the bottom row blank", pane24, 3, 24, "L23\nL24\n", 3, live_title("s", 3)},
        {"k=1 keeps nothing", pane24, 1, 24, "", 1, live_title("s", 1)},
        {"k=2", pane24, 2, 24, "L24\n", 2, live_title("s", 2)},
        {"k=23 keeps L3 to L24", pane24, 23, 24, pane24.substr(pane24.find("L3\n")), 23, live_title("s", 23)},
        {"k equal to the pane rows", pane24, 24, 24, pane24, 24, live_title("s", 24)},
        {"k above the pane rows carries R", pane24, 100, 24, pane24, 24, live_title("s", 24)},
        {"k=0 has no count", pane24, 0, 24, pane24, 24, live_title("s")},
        {"k negative", pane24, -5, 24, pane24, 24, live_title("s")},
        {"k at INT_MIN", pane24, INT32_MIN, 24, pane24, 24, live_title("s")},
        {"no final newline keeps k lines", "A\nB\nC", 2, 24, "B\nC", 2, live_title("s", 2)},
        {"too few newlines keeps all", "A\nB\n", 5, 24, "A\nB\n", 5, live_title("s", 5)},
        {"empty lines count", "A\n\n\n", 2, 24, "\n", 2, live_title("s", 2)},
        {"600-row pane, k=550", pane600, 550, 600, pane600.substr(pane600.find("L51\n") + 4), 550,
         live_title("s", 550)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmuxView view = tmux_view(c.capture.c_str(), c.capture.size(), c.k, c.pane_rows);
        EXPECT_EQ(view.text, c.text);
        // The tail is a position inside the capture, not a copy.
        EXPECT_GE(view.text, c.capture.c_str());
        // Equality with the end is allowed, because with k=1 the text is the empty string at the
        // capture's terminating zero.
        EXPECT_LE(view.text, c.capture.c_str() + c.capture.size());
        EXPECT_EQ(view.rows, c.rows);
        char title[TMUX_TITLE_SIZE];
        // The title takes view.rows_shown and not view.rows: it is 0 when no count was asked for,
        // and it can exceed the grid height, as LastRowsOfAPane shows.
        tmux_title("s", view.rows_shown, title);
        EXPECT_EQ(std::string(title), c.title);
    }
}

TEST(TmuxView, TitleKeepsItsFirst255Bytes)
{
    struct Case {
        const char *name;
        size_t name_len;
        int32_t rows_shown;
    };
    // The suffix without a count is 18 bytes long: a space, three for the dash and 14 for the
    // rest. A 237-byte name thus fills the 255 bytes exactly, and a 253-byte name leaves room for
    // the space and the first byte of the dash, so a title may end in the middle of a character.
    const Case cases[] = {
        {"300-byte name: the name's first 255 bytes, no suffix", 300, 0},
        {"300-byte name with a count", 300, 7},
        {"255-byte name", 255, 0},
        {"cut inside the dash", 253, 0},
        {"cut inside the count", 240, 12345},
        {"fits exactly", 255 - std::strlen(" \xE2\x80\x94 live tmux PTY"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string session(c.name_len, 'n');
        // A different last byte marks the end of the name: it must be the final byte kept for 255
        // bytes and must be gone for 300.
        session.back() = 'Z';
        std::string full = c.rows_shown == 0 ? live_title(session) : live_title(session, c.rows_shown);
        char title[TMUX_TITLE_SIZE];
        tmux_title(session.c_str(), c.rows_shown, title);
        EXPECT_EQ(std::string(title), full.substr(0, 255));
    }
}

TEST(TmuxParseSize, Replies)
{
    struct Case {
        const char *reply;
        bool taken;
        int32_t cols;
        int32_t rows;
    };
    // Blanks and a sign may precede a number, but the small x must follow the first number at
    // once, and whatever comes after the second number is ignored. Numbers too large for the type
    // are held at INT32_MAX, and both must be at least 1. The first digit of "0x5" is a decimal
    // zero and not the start of a hex number.
    const Case cases[] = {
        {"120x40\n", true, 120, 40},
        {"800x600", true, 800, 600},
        {"1x1", true, 1, 1},
        {" 12x 7 and more", true, 12, 7},
        {"+12x+7", true, 12, 7},
        {"12x5x9", true, 12, 5},
        {"99999999999x5", true, INT32_MAX, 5},
        {"0x5", false, 0, 0},
        {"5x0", false, 0, 0},
        {"-3x40", false, 0, 0},
        {"80x-1", false, 0, 0},
        {"80", false, 0, 0},
        {"80x", false, 0, 0},
        {"x24", false, 0, 0},
        {"80 x24", false, 0, 0},
        {"80X24", false, 0, 0},
        {"", false, 0, 0},
        {"\n", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        // The start value -1 is never a valid size, so it shows that a refused reply leaves both
        // outputs unwritten.
        int32_t cols = -1;
        int32_t rows = -1;
        EXPECT_EQ(tmux_parse_size(c.reply, &cols, &rows), c.taken);
        EXPECT_EQ(cols, c.taken ? c.cols : -1);
        EXPECT_EQ(rows, c.taken ? c.rows : -1);
    }
}

// ---------------------------------------------------------------------------
// Reading a child's output, here from a pipe the test fills

// Runs tmux_read_capture on a pipe holding bytes (which must fit the pipe).
bool read_through_pipe(const std::string &bytes, TmuxCapture *capture)
{
    // All bytes are written before anything reads, so a text larger than the pipe's capacity would
    // block in write for ever.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // The write end must be closed before the reading starts, or the reader would never see the
    // end of the output and would wait for more.
    close(fds[1]);
    bool got = tmux_read_capture(fds[0], capture);
    close(fds[0]);
    return got;
}

TEST(TmuxReadCapture, ChunksZeroBytesAndGrowth)
{
    // The first 1023 bytes are 10 a's, the zero byte and 1012 b's. They make up one chunk, so the
    // zero byte drops the b's, while the c's come with the next chunk and survive although they
    // belong to the same line.
    const std::string long_line =
        std::string(10, 'a') + '\0' + std::string(1012, 'b') + std::string(500, 'c') + "\n";
    struct Case {
        const char *name;
        std::string output;
        std::string text;
        size_t cap;
    };
    // The buffer starts at 4096 bytes and doubles. It grows at 4095 bytes of text already, though
    // these and the terminating zero would just fill it. For 9000 bytes it goes from 4096 through
    // 8192 to 16384. The string with a zero byte inside needs its explicit length 9, since the
    // constructor would otherwise stop at that byte.
    const Case cases[] = {
        {"one line", "abc\n", "abc\n", 4096},
        {"no final newline", "abc\ndef", "abc\ndef", 4096},
        {"a zero byte drops the rest of its line", std::string("ab\0cd\nef\n", 9), "abef\n", 4096},
        {"a zero byte drops only up to 1023 bytes", long_line,
         std::string(10, 'a') + std::string(500, 'c') + "\n", 4096},
        {"4094 bytes fit", std::string(4094, 'x'), std::string(4094, 'x'), 4096},
        {"4095 bytes grow the buffer", std::string(4095, 'x'), std::string(4095, 'x'), 8192},
        {"5000 bytes grow it once", std::string(5000, 'x'), std::string(5000, 'x'), 8192},
        {"9000 bytes grow it twice", std::string(9000, 'x'), std::string(9000, 'x'), 16384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TmuxCapture capture;
        ASSERT_TRUE(read_through_pipe(c.output, &capture));
        EXPECT_EQ(std::string(capture.text.get(), capture.len), c.text);
        EXPECT_EQ(capture.text.get()[capture.len], '\0');
        // strlen stops at the first zero byte, so an equal length proves that none was left inside
        // the text.
        EXPECT_EQ(strlen(capture.text.get()), capture.len);
        EXPECT_EQ(capture.cap, c.cap);
    }
}

TEST(TmuxReadCapture, NothingToKeep)
{
    // Output made only of zero bytes, or of lines that begin with one, leaves no text and counts
    // the same as no output. The result is then false and there is no buffer to free.
    const std::string outputs[] = {"", std::string("\0\n\0", 3), std::string(2000, '\0')};
    for (const std::string &output : outputs) {
        SCOPED_TRACE(output.size());
        TmuxCapture capture;
        EXPECT_FALSE(read_through_pipe(output, &capture));
        EXPECT_EQ(capture.text, nullptr);
    }
}

TEST(TmuxReadCapture, OutOfMemory)
{
    // Fifty lines of 100 bytes, 5000 in all, which is more than the first 4096-byte buffer can
    // take.
    std::string lines;
    for (int i = 0; i < 50; i++) lines += std::string(99, char('A' + i % 26)) + "\n";

    // Without a first buffer there is nothing.
    TmuxCapture none;
    // mem_fail_at(n) makes the n-th allocation fail and 0 switches this off again. It is switched
    // off right after the call so that later code is not hit.
    mem_fail_at(1);
    EXPECT_FALSE(read_through_pipe(lines, &none));
    mem_fail_at(0);
    EXPECT_EQ(none.text, nullptr);

    // When the buffer cannot grow, the 40 lines read so far are the text.
    TmuxCapture kept;
    // The first allocation, the 4096-byte buffer, succeeds and the second, its growth, fails.
    // Forty lines take 4000 bytes and the 41st would need 4100, so the text ends at a whole line.
    mem_fail_at(2);
    EXPECT_TRUE(read_through_pipe(lines, &kept));
    mem_fail_at(0);
    EXPECT_EQ(std::string(kept.text.get(), kept.len), lines.substr(0, 4000));
    EXPECT_EQ(kept.cap, 4096u);
}

// ---------------------------------------------------------------------------
// The library against fake programs

std::string make_temp_dir()
{
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    pattern += "/cellshot-tmux-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, zero-terminated copy of the
    // pattern.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    EXPECT_NE(mkdtemp(path.data()), nullptr);
    return path.data();
}

void write_file(const std::string &path, const std::string &content, mode_t mode = 0644)
{
    // The stream is a temporary that is closed at the end of this statement, so the content is on
    // file before the mode is set and before a script is run.
    std::ofstream(path, std::ios::binary) << content;
    // An explicit chmod gives the exact mode whatever the umask is; the fake programs need their
    // execute bits.
    chmod(path.c_str(), mode);
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::string read_text(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, which calls() relies on when no
    // program has run.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A program that logs its label and arguments, one per line, then prints
// the file that answers its first argument, if any, and fails.
std::string fake_program(const std::string &dir, const std::string &label, const std::string &answers)
{
    return "#!/bin/sh\n"
           "printf '%s\\n' '" + label + "' \"$@\" --- >> '" + dir + "/calls'\n"
           "case \"$1\" in\n" + answers + "esac\nexit 3\n";
}

DecodedPng decode(const unsigned char *png, int32_t len)
{
    DecodedPng decoded;
    std::string error;
    EXPECT_TRUE(decode_png(png, size_t(len), &decoded, &error)) << error;
    return decoded;
}

// The picture cellshot_render_mem draws of text on a cols x rows grid.
DecodedPng text_picture(const std::string &text, int32_t cols, int32_t rows, int32_t font_size,
                        const std::string &title, int32_t titlebar = 1)
{
    // The expected picture comes from the library's own plain text renderer, so the tests need no
    // stored images: a tmux shot has to equal the same text drawn directly with the size, font
    // size and title it should have got.
    unsigned char *png = nullptr;
    int32_t len = 0;
    EXPECT_EQ(cellshot_render_mem(text.c_str(), cols, rows, font_size, title.c_str(), titlebar, &png,
                                  &len),
              1)
        << cellshot_last_error();
    DecodedPng decoded = decode(png, len);
    cellshot_free_mem(png);
    return decoded;
}

// One call of cellshot_render_tmux_mem and what it gave.
struct Shot {
    int32_t result = 0;
    std::string error;
    DecodedPng picture;
    int32_t cols = -1;
    int32_t rows = -1;
    int32_t width = -1;
    int32_t height = -1;
};

Shot shoot(const char *session, int32_t last_n_rows = 0, int32_t font_size = 0, int32_t titlebar = 1)
{
    Shot shot;
    unsigned char *png = nullptr;
    int32_t len = 0;
    shot.result = cellshot_render_tmux_mem(session, last_n_rows, font_size, titlebar, &png, &len,
                                           &shot.cols, &shot.rows, &shot.width, &shot.height);
    // The message is copied at once, since the library calls that draw the expected picture may
    // replace it.
    shot.error = cellshot_last_error();
    // Only a successful call hands over a buffer, which has to be given back with
    // cellshot_free_mem after decoding.
    if (shot.result == 1) {
        shot.picture = decode(png, len);
        cellshot_free_mem(png);
    }
    return shot;
}

bool same_pixels(const DecodedPng &a, const DecodedPng &b)
{
    // Compares decoded pixels and not PNG bytes, so it does not depend on how the data was
    // compressed.
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// Saves an environment variable and puts it back.
struct SavedEnv {
    std::string name;
    bool was_set;
    std::string value;

    explicit SavedEnv(const char *variable) : name(variable), was_set(std::getenv(variable) != nullptr)
    {
        if (was_set) value = std::getenv(variable);
    }
    ~SavedEnv()
    {
        if (was_set)
            setenv(name.c_str(), value.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// A private bin directory first on PATH, with a fake tmux that answers the
// size query from `size` and the capture from `capture`, and a fake
// quillon-tmux that answers --peek from `peek`; every call is logged to
// `calls`.
class FakeTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = make_temp_dir();
        bin_ = dir_ + "/bin";
        mkdir(bin_.c_str(), 0755);
        // An answer file that does not exist makes cat print nothing, which is how a test plays a
        // silent program: it simply leaves out answer() for it.
        write_file(bin_ + "/tmux",
                   fake_program(dir_, "tmux",
                                "display-message) cat '" + dir_ + "/size' 2>/dev/null ;;\n"
                                "capture-pane) cat '" + dir_ + "/capture' 2>/dev/null ;;\n"),
                   0755);
        write_file(bin_ + "/quillon-tmux",
                   fake_program(dir_, "quillon-tmux", "--peek) cat '" + dir_ + "/peek' 2>/dev/null ;;\n"),
                   0755);
        // The old PATH stays behind the private directory because the fake scripts need cat, and
        // TearDown needs rm.
        setenv("PATH", (bin_ + ":" + path_.value).c_str(), 1);
        unsetenv("QUILLON_TMUX_BIN");
        unsetenv("TMUX");
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    void answer(const char *what, const std::string &text) { write_file(dir_ + "/" + what, text); }

    // Each call: the program's label, then its arguments.
    std::vector<std::vector<std::string>> calls() const
    {
        // The list starts with one empty call and each "---" opens another, so after the last
        // separator one empty entry is left over and is dropped at the end. Three logged calls
        // give four entries and then three; a missing log gives one and then none. Arguments must
        // not contain a newline or be "---" themselves.
        std::vector<std::vector<std::string>> all(1);
        std::istringstream log(read_text(dir_ + "/calls"));
        for (std::string line; std::getline(log, line);) {
            if (line == "---")
                all.emplace_back();
            else
                all.back().push_back(line);
        }
        all.pop_back();
        return all;
    }

    // Holds the caller's PATH; its value is also used to build the test's own PATH and to put that
    // back within a test.
    SavedEnv path_{"PATH"};
    SavedEnv tool_{"QUILLON_TMUX_BIN"};
    SavedEnv tmux_{"TMUX"};
    std::string dir_;
    std::string bin_;
};

TEST_F(FakeTmux, PaneSizeReplies)
{
    answer("capture", "hello\n");
    struct Case {
        const char *name;
        const char *reply;  // null: no output at all
        int32_t cols;
        int32_t rows;
    };
    // Each side is limited to 500 separately. A reply that does not parse, or that has a side
    // below 1, gives 80 by 24 for both; the good half is not kept. Only the first 63 bytes of a
    // reply are looked at, so in the last case the cut falls before the second number and the size
    // is lost.
    const Case cases[] = {
        {"120 by 40", "120x40\n", 120, 40},
        {"800 by 600 is limited to 500", "800x600\n", 500, 500},
        {"zero width", "0x5\n", 80, 24},
        {"zero height", "5x0\n", 80, 24},
        {"negative width", "-120x40\n", 80, 24},
        {"one number", "120\n", 80, 24},
        {"nothing", nullptr, 80, 24},
        {"an empty line", "\n", 80, 24},
        {"within the first 63 bytes", "                                                         120x40\n",
         120, 40},
        {"past the first 63 bytes", "                                                            120x40\n",
         80, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the reply of the previous case would still be there for the case that
        // expects no output.
        unlink((dir_ + "/size").c_str());
        if (c.reply != nullptr) answer("size", c.reply);
        Shot shot = shoot("work", 0, 8);
        ASSERT_EQ(shot.result, 1) << shot.error;
        EXPECT_EQ(shot.error, "");
        EXPECT_EQ(shot.cols, c.cols);
        EXPECT_EQ(shot.rows, c.rows);
        EXPECT_EQ(shot.width, shot.picture.width);
        EXPECT_EQ(shot.height, shot.picture.height);
        // For the limited size only the reported measures are checked against the decoded picture;
        // the other cases are compared pixel by pixel.
        if (c.cols != 500) {
            EXPECT_TRUE(same_pixels(shot.picture, text_picture("hello\n", c.cols, c.rows, 8,
                                                               live_title("work"))));
        }
    }
}

TEST_F(FakeTmux, ArgumentVectorsReachTheChildrenUnaltered)
{
    // The name starts with a dash and holds spaces, quotes, a command substitution and other shell
    // characters. If a shell ever parsed it, touch would create the file pwned and the logged
    // arguments would be split.
    const std::string session = "-x $(touch " + dir_ + "/pwned) 'q' \"d\" ;`id`|&";
    // No capture is answered, so tmux yields nothing and the companion tool is asked as well. That
    // puts all three argument lists into one log, in the order of the calls.
    answer("peek", "from the tool\n");
    Shot shot = shoot(session.c_str());
    ASSERT_EQ(shot.result, 1) << shot.error;
    const std::vector<std::vector<std::string>> expected = {
        {"tmux", "display-message", "-p", "-t", session, "#{pane_width}x#{pane_height}"},
        {"tmux", "capture-pane", "-e", "-p", "-t", session},
        {"quillon-tmux", "--peek", session},
    };
    EXPECT_EQ(calls(), expected);
    EXPECT_FALSE(file_exists(dir_ + "/pwned"));
    EXPECT_TRUE(same_pixels(shot.picture, text_picture("from the tool\n", 80, 24, 0, live_title(session))));
}

TEST_F(FakeTmux, CaptureFromTmuxSkipsTheTool)
{
    answer("size", "100x30\n");
    answer("capture", "\x1b[1;32mOK\x1b[0m done\n");
    answer("peek", "not this\n");
    Shot shot = shoot("work", 0, 0, 0);
    ASSERT_EQ(shot.result, 1) << shot.error;
    // Two calls are the size query and the capture; a third would mean the tool was asked although
    // tmux had delivered text.
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_TRUE(same_pixels(shot.picture,
                            text_picture("\x1b[1;32mOK\x1b[0m done\n", 100, 30, 0, live_title("work"), 0)));
}

TEST_F(FakeTmux, FallbackToTheCompanionTool)
{
    // Both the directory and the program have a space in their names, so the test fails if the
    // variable's value is split into words instead of being taken as one path.
    const std::string other_dir = dir_ + "/other tools";
    mkdir(other_dir.c_str(), 0755);
    const std::string other = other_dir + "/my peek";
    write_file(other, fake_program(dir_, "other", "--peek) echo 'other tool' ;;\n"), 0755);
    answer("capture", "");
    answer("peek", "tool text\nsecond\nthird\n");
    struct Case {
        const char *name;
        const char *env;  // null: unset
        int32_t k;
        std::string program;
        std::string text;
        int32_t rows;
        std::string title;
    };
    // The last case shows that the row count also applies to the tool's text: the third newline
    // from the end closes "tool text", so "second" and "third" remain with a blank row below. No
    // size is answered, so the pane counts as 80 by 24.
    const Case cases[] = {
        {"unset", nullptr, 0, "quillon-tmux", "tool text\nsecond\nthird\n", 24, live_title("work")},
        {"empty counts as unset", "", 0, "quillon-tmux", "tool text\nsecond\nthird\n", 24, live_title("work")},
        {"a path", other.c_str(), 0, "other", "other tool\n", 24, live_title("work")},
        {"last rows of the tool's text", nullptr, 3, "quillon-tmux", "second\nthird\n", 3,
         live_title("work", 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so that entry 2 is the third call of this shot, after the size query and
        // the capture.
        unlink((dir_ + "/calls").c_str());
        if (c.env != nullptr)
            setenv("QUILLON_TMUX_BIN", c.env, 1);
        else
            unsetenv("QUILLON_TMUX_BIN");
        Shot shot = shoot("work", c.k);
        ASSERT_EQ(shot.result, 1) << shot.error;
        std::vector<std::vector<std::string>> log = calls();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[2], (std::vector<std::string>{c.program, "--peek", "work"}));
        EXPECT_EQ(shot.cols, 80);
        EXPECT_EQ(shot.rows, c.rows);
        EXPECT_TRUE(same_pixels(shot.picture, text_picture(c.text, 80, c.rows, 0, c.title)));
    }
}

TEST_F(FakeTmux, NothingAnywhere)
{
    const std::string missing_path = bin_ + "/missing";
    struct Case {
        const char *name;
        const char *path;  // null: the fixture's
        const char *tool;  // QUILLON_TMUX_BIN; null: unset
    };
    const Case cases[] = {
        {"both empty", nullptr, nullptr},
        {"no program on PATH at all", missing_path.c_str(), nullptr},
        {"a tool that does not exist", nullptr, "/nonexistent/peek"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path != nullptr) setenv("PATH", c.path, 1);
        if (c.tool != nullptr) setenv("QUILLON_TMUX_BIN", c.tool, 1);
        // The outputs point to or hold known values beforehand; a failed call must leave every one
        // of them as it was.
        unsigned char sentinel = 0;
        unsigned char *png = &sentinel;
        int32_t len = 77, cols = 77, rows = 77, width = 77, height = 77;
        EXPECT_EQ(cellshot_render_tmux_mem("ghost 'one'", 0, 0, 1, &png, &len, &cols, &rows, &width,
                                           &height),
                  0);
        EXPECT_STREQ(cellshot_last_error(), "tmux session 'ghost 'one'' not found or detached");
        EXPECT_EQ(png, &sentinel);
        EXPECT_EQ(len + cols + rows + width + height, 5 * 77);
        // The next case needs the fixture's PATH again, and so does TearDown, whose rm could not
        // be found on the missing directory.
        setenv("PATH", (bin_ + ":" + path_.value).c_str(), 1);
        unsetenv("QUILLON_TMUX_BIN");
    }
}

TEST_F(FakeTmux, ArgumentsCheckedBeforeAnyChild)
{
    // With a capture ready, a call that missed its check would go on to start children and leave a
    // log behind.
    answer("capture", "hello\n");
    unsigned char *png = nullptr;
    int32_t len = 0;
    struct Case {
        const char *name;
        const char *session;
        unsigned char **out_png;
        int32_t *out_len;
        const char *error;
    };
    // The third case has both faults at once and pins the order: the session is judged before the
    // output pointers.
    const Case cases[] = {
        {"null session", nullptr, &png, &len, "tmux_session is required"},
        {"empty session", "", &png, &len, "tmux_session is required"},
        {"the session is checked first", "", nullptr, nullptr, "tmux_session is required"},
        {"null out_png", "work", nullptr, &len, "output buffer pointer or size pointer is NULL"},
        {"null out_len", "work", &png, nullptr, "output buffer pointer or size pointer is NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t cols = 9;
        EXPECT_EQ(cellshot_render_tmux_mem(c.session, 0, 0, 1, c.out_png, c.out_len, &cols, nullptr,
                                           nullptr, nullptr),
                  0);
        EXPECT_STREQ(cellshot_last_error(), c.error);
        EXPECT_EQ(cols, 9);
    }
    const std::string out = dir_ + "/out.png";
    EXPECT_EQ(cellshot_render_tmux("", 0, 1, out.c_str()), 0);
    EXPECT_STREQ(cellshot_last_error(), "tmux_session is required");
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(len, 0);
    // The fake programs create this log on their first run, so its absence proves that no child
    // was started in any of the calls above.
    EXPECT_FALSE(file_exists(dir_ + "/calls"));
    EXPECT_FALSE(file_exists(out));
}

// Escape sequences pad the text to exactly total bytes, so a picture of a few
// visible lines shows whether the end of a long capture arrived.
std::string padded_capture(size_t total, const std::string &visible)
{
    // total must be well above the visible size, since pad is unsigned and would wrap if it fell
    // below zero here or in the loop.
    size_t pad = total - visible.size();
    std::string text;
    // Four-byte sequences are used until the rest divides by three; each lowers the remainder by
    // one, so two at most are needed. For 5000 bytes and the 34 visible ones of
    // LongCapturesArriveWhole, pad is 4966: one long sequence leaves 4962, which is 1654 short
    // ones.
    while (pad % 3 != 0) {
        text += "\x1b[0m";
        pad -= 4;
    }
    for (size_t i = 0; i < pad / 3; i++) text += "\x1b[m";
    return text + visible;
}

TEST_F(FakeTmux, LongCapturesArriveWhole)
{
    answer("size", "80x24\n");
    const std::string visible = "first line\n\x1b[31msecond\x1b[0m\nTHE END";
    // 4095 is the first length that makes the buffer grow. 70000 is more than a Linux pipe holds
    // by default (65536 bytes), so the output must be read while the child is still writing.
    for (size_t total : {size_t(4095), size_t(5000), size_t(70000)}) {
        SCOPED_TRACE(total);
        const std::string capture = padded_capture(total, visible);
        ASSERT_EQ(capture.size(), total);
        answer("capture", capture);
        Shot shot = shoot("work");
        ASSERT_EQ(shot.result, 1) << shot.error;
        EXPECT_TRUE(same_pixels(shot.picture, text_picture(capture, 80, 24, 0, live_title("work"))));
        // and the end shows in it
        EXPECT_FALSE(same_pixels(shot.picture, text_picture(capture.substr(0, total - 3), 80, 24, 0,
                                                            live_title("work"))));
    }
}

TEST_F(FakeTmux, LastRowsOfAPane)
{
    struct Case {
        const char *name;
        const char *size;
        int32_t pane_rows;
        int32_t k;
        int32_t font_size;
        int32_t rows;
        // The count in the title is taken before the grid is limited: with k=550 the title says
        // 550 rows while the picture has 500.
        int32_t rows_shown;  // 0: no count
    };
    const Case cases[] = {
        {"k=3 on 24 rows", "80x24\n", 24, 3, 0, 3, 3},
        {"k=1 on 24 rows: one blank row", "80x24\n", 24, 1, 0, 1, 1},
        {"k=24 keeps all", "80x24\n", 24, 24, 0, 24, 24},
        {"k=0 keeps all, no count", "80x24\n", 24, 0, 0, 24, 0},
        {"600 rows, k=550: limited to 500 rows", "40x600\n", 600, 550, 8, 500, 550},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string capture = numbered_lines(c.pane_rows);
        answer("size", c.size);
        answer("capture", capture);
        Shot shot = shoot("work", c.k, c.font_size);
        ASSERT_EQ(shot.result, 1) << shot.error;
        EXPECT_EQ(shot.rows, c.rows);
        // tmux_view has its own tests above, so it may supply the expected text here; what is
        // checked is that the shot passes the right pane height and row count on.
        const char *tail = tmux_view(capture.c_str(), capture.size(), c.k, c.pane_rows).text;
        std::string title = c.rows_shown == 0 ? live_title("work") : live_title("work", c.rows_shown);
        EXPECT_TRUE(same_pixels(shot.picture, text_picture(tail, shot.cols, c.rows, c.font_size, title)));
    }
}

TEST_F(FakeTmux, EveryFailingAllocationIsHandled)
{
    // A small pane keeps the encoder's allocations few; the capture still
    // makes its buffer grow.
    answer("size", "6x2\n");
    answer("capture", padded_capture(5000, "hi\n"));
    mem_fail_at(0);
    // A run without failures first gives the number of allocations; the loop then repeats the same
    // shot and fails each of them in turn.
    Shot whole = shoot("work", 0, 0, 0);
    ASSERT_EQ(whole.result, 1);
    const uint64_t allocations = mem_alloc_count();
    const std::set<std::string> allowed = {
        "tmux session 'work' not found or detached",  // the first capture buffer; the tool has none
        "out of memory allocating cell grid (6x2)",
        "stbi_write_png_to_mem failed",
    };
    std::set<std::string> seen;
    for (uint64_t n = 1; n <= allocations; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        mem_fail_at(n);
        unsigned char sentinel = 0;
        unsigned char *png = &sentinel;
        int32_t len = 77, cols = 77;
        // A failed allocation need not fail the shot. When the capture buffer cannot grow, the
        // text read so far is still drawn, and then the error must be empty and the picture must
        // still be freed.
        if (cellshot_render_tmux_mem("work", 0, 0, 0, &png, &len, &cols, nullptr, nullptr, nullptr)) {
            EXPECT_STREQ(cellshot_last_error(), "");
            cellshot_free_mem(png);
            continue;
        }
        seen.insert(cellshot_last_error());
        EXPECT_EQ(allowed.count(cellshot_last_error()), 1u) << cellshot_last_error();
        EXPECT_EQ(png, &sentinel);
        EXPECT_EQ(len + cols, 2 * 77);
    }
    mem_fail_at(0);
    // Equality also requires that each allowed message really occurred, so an error path that is
    // no longer reached makes the test fail.
    EXPECT_EQ(seen, allowed);
}

TEST_F(FakeTmux, LongSessionNameCutsTheTitle)
{
    const std::string session(300, 's');
    answer("capture", "x\n");
    Shot shot = shoot(session.c_str(), 2);
    ASSERT_EQ(shot.result, 1) << shot.error;
    // The name alone is longer than the title, so both the suffix and the count are lost. The
    // capture has a single newline, fewer than k=2, so all of it is kept on two rows.
    EXPECT_TRUE(same_pixels(shot.picture, text_picture("x\n", 80, 2, 0, session.substr(0, 255))));
}

TEST_F(FakeTmux, FileVariant)
{
    answer("size", "90x20\n");
    answer("capture", "\x1b[33mto a file\x1b[0m\n");
    unsigned char *png = nullptr;
    int32_t len = 0;
    ASSERT_EQ(cellshot_render_tmux_mem("work", 0, 0, 1, &png, &len, nullptr, nullptr, nullptr, nullptr), 1);
    const std::vector<uint8_t> expected(png, png + len);
    cellshot_free_mem(png);

    // The whole pane, written whole.
    const std::string out = dir_ + "/out.png";
    ASSERT_EQ(cellshot_render_tmux("work", 0, 1, out.c_str()), 1) << cellshot_last_error();
    EXPECT_STREQ(cellshot_last_error(), "");
    // The file must hold the very bytes the memory variant returned for the same arguments, not
    // merely an equal picture.
    EXPECT_EQ(read_file_bytes(out), expected);

    // A failed capture leaves an existing file as it was.
    const std::string kept = dir_ + "/kept.png";
    write_file(kept, "keep");
    // Without its answer file the fake tmux captures nothing, and the tool has no answer either.
    // The output file must therefore not be opened, and so truncated, before the capture has
    // succeeded.
    unlink((dir_ + "/capture").c_str());
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, kept.c_str()), 0);
    EXPECT_STREQ(cellshot_last_error(), "tmux session 'work' not found or detached");
    EXPECT_EQ(read_text(kept), "keep");
    // The capture is put back so that the failures below come from the output path alone.
    answer("capture", "\x1b[33mto a file\x1b[0m\n");

    const std::string missing = dir_ + "/no such dir/out.png";
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, missing.c_str()), 0);
    EXPECT_EQ(cellshot_last_error(), "cannot open output file " + missing);
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, ""), 0);
    EXPECT_STREQ(cellshot_last_error(), "cannot open output file ");
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, nullptr), 0);
    EXPECT_STREQ(cellshot_last_error(), "cannot open output file (null)");

    // /dev/full opens normally but refuses every write, which reaches the write error and not the
    // open error. This check comes last because GTEST_SKIP leaves the test at once.
    if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, "/dev/full"), 0);
    EXPECT_STREQ(cellshot_last_error(), "cannot write output file /dev/full");
}

// ---------------------------------------------------------------------------
// A real tmux server on a private socket directory

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Returns the command's standard output and ignores its exit status; a command that cannot be
// started gives an empty string.
std::string run_output(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
    return out;
}

// Starts a server of its own under TMUX_TMPDIR and stops it again.
class LiveTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        dir_ = make_temp_dir();
        // tmux places its socket below this directory, so the server started here is separate from
        // any that the user runs.
        setenv("TMUX_TMPDIR", dir_.c_str(), 1);
        // Inside a tmux session this variable names that session's server and would win over
        // TMUX_TMPDIR, so the commands here, kill-server among them, would reach the user's
        // server.
        unsetenv("TMUX");
        unsetenv("QUILLON_TMUX_BIN");
    }

    void TearDown() override
    {
        // TearDown runs even when SetUp skipped the test. TMUX_TMPDIR is not set then, and
        // kill-server would stop the user's own server.
        if (dir_.empty()) return;
        std::system("tmux kill-server >/dev/null 2>&1");
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // Waits up to ten seconds for the pane to show marker.
    bool wait_for(const std::string &session, const std::string &marker)
    {
        for (int i = 0; i < 200; i++) {
            if (run_output("tmux capture-pane -p -t " + session + " 2>/dev/null").find(marker) !=
                std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    SavedEnv tmpdir_{"TMUX_TMPDIR"};
    SavedEnv tmux_{"TMUX"};
    SavedEnv tool_{"QUILLON_TMUX_BIN"};
    std::string dir_;
};

TEST_F(LiveTmux, CapturesWhatThePaneShows)
{
    // "the end" comes last in the text, so once the pane shows it, everything before it has been
    // drawn as well.
    const std::string text =
        "\x1b[1;31mbold red\x1b[0m plain \x1b[32mgreen\x1b[0m\n"
        "\x1b[44;97m white on blue \x1b[0m \x1b[4munderlined\x1b[0m\n"
        "\x1b[38;5;208morange\x1b[0m \x1b[38;2;10;200;250mtrue colour\x1b[0m \x1b[2mdim\x1b[0m\n"
        "\x1b[7mreversed\x1b[0m the end\n";
    write_file(dir_ + "/text", text);
    const std::string session = "cellshot-live";
    // An empty configuration keeps the user's settings out, and the fixed size makes the expected
    // grid 80 by 24. The sleep keeps the pane open, since tmux closes it when its command ends.
    const std::string start = "tmux -f /dev/null new-session -d -s " + session +
                              " -x 80 -y 24 \"cat '" + dir_ + "/text'; exec sleep 600\"";
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_TRUE(wait_for(session, "the end"));

    Shot shot = shoot(session.c_str());
    ASSERT_EQ(shot.result, 1) << shot.error;
    EXPECT_EQ(shot.cols, 80);
    EXPECT_EQ(shot.rows, 24);
    // tmux rebuilds the escape sequences from its own screen, so the captured bytes may differ
    // from the text; the pixels must not.
    EXPECT_TRUE(same_pixels(shot.picture, text_picture(text, 80, 24, 0, live_title(session))));

    // Its last rows: tmux ends every line with a newline, so k=3 shows the
    // last two of its 24 lines, which are blank here.
    Shot tail = shoot(session.c_str(), 3);
    ASSERT_EQ(tail.result, 1) << tail.error;
    EXPECT_TRUE(same_pixels(tail.picture, text_picture("", 80, 3, 0, live_title(session, 3))));

    const std::string out = dir_ + "/live.png";
    ASSERT_EQ(cellshot_render_tmux(session.c_str(), 0, 1, out.c_str()), 1) << cellshot_last_error();
    std::vector<uint8_t> bytes = read_file_bytes(out);
    EXPECT_TRUE(same_pixels(decode(bytes.data(), int32_t(bytes.size())), shot.picture));
}

}  // namespace
