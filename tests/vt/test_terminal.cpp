// The terminal emulation: parser, cursor, editing, modes, character sets,
// SGR, OSC, replies, widths and clusters, scrollback, and its limits. Most
// cases are tables of input bytes and a compact dump:
//   screen   "ab|cd @1,2"   rows without trailing blanks (trailing empty rows
//                           dropped), then the cursor; "+" after the column
//                           when a character written next wraps first
//   cell     "'a' w1 bu1 fg=p1 bg=d ul=d"   (see cell_dump.h)
// The expected screens were checked against xterm.js where the two agree;
// the cases marked "xterm" show where this emulation follows xterm instead
// (tests/vt/departures.md lists why).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cell_dump.h"
#include "base/memory.h"
#include "memory_faults.h"
#include "vt/terminal.h"

using namespace cellshot;
using namespace cellshot::test;

// These are string macros, so they join with the literals next to them at compile time. The pieces
// also keep hex escapes apart: a hex escape takes as many hex digits as follow, so "\x1bc" would
// be one oversized escape, while ESC "c" is the escape byte and then the letter c. Keep the quotes
// split wherever the next character is 0-9 or a-f.
#define ESC "\x1b"
#define CSI "\x1b["
#define OSC "\x1b]"
// The two-byte form of the string terminator. Several cases end their strings with BEL or with the
// C1 form \xc2\x9c instead, so that the endings are tested apart.
#define ST "\x1b\\"

namespace {

// Owns one terminal for the length of a scope. The pointer is null when terminal_new refuses the
// size or runs out of memory, so a test that uses an unusual size or makes allocations fail has to
// look at t before writing. The destructor needs no such check, because terminal_free accepts
// null. Copying is deleted since two owners would free the same terminal twice.
struct Term {
    Terminal *t;
    // The defaults are what the tables count on when they give no size: with 10 columns a row of
    // "abcdefghij" is exactly full, and with 3 rows a fourth line scrolls.
    explicit Term(int cols = 10, int rows = 3, int scrollback = 100) : t(terminal_new(cols, rows, scrollback)) {}
    ~Term() { terminal_free(t); }
    Term(const Term &) = delete;
    Term &operator=(const Term &) = delete;
    // Passes the length along with the bytes, so a NUL inside the text reaches the parser. A case
    // that wants one has to build its std::string with an explicit length, as converting a plain
    // literal stops at the first NUL. The result is false when the terminal ran out of memory.
    bool write(const std::string &s) { return terminal_write(t, reinterpret_cast<const uint8_t *>(s.data()), s.size()); }
};

// Rows and columns are counted from 0 here, while the escape sequences count from 1: after CSI
// "2;3H" and one letter the dump ends in "@1,3". At a pending wrap the cursor is still on the last
// column, so ten letters on ten columns give "@0,9+" and not "@0,10".
std::string screen(const Terminal *t)
{
    const TerminalCursor c = terminal_cursor(t);
    return rows_text(terminal_screen(t)) + " @" + std::to_string(c.row) + "," + std::to_string(c.col) +
           (c.wrap_pending ? "+" : "");
}

// Row and column count from 0 and must lie on the screen. It shows what the row dump hides:
// colours, attributes and the width of the cell, which is 0 for the second half of a wide
// character.
std::string cell(const Terminal *t, int r, int c) { return cell_text(terminal_screen(t), r, c); }

// Reading takes the replies out of the terminal, so a second call returns just what was queued in
// between. Tests that ask twice rely on this and compare the second answer alone. The string
// starts at full buffer size and is then cut to the number of bytes copied, so NUL padding does
// not reach the comparison.
std::string replies(Terminal *t)
{
    std::string s(TERMINAL_REPLY_MAX, '\0');
    s.resize(terminal_reply(t, &s[0], s.size()));
    return s;
}

// One row of a screen table. The input is a std::string so that it can hold NUL bytes and be
// joined from computed parts. The size comes last and has defaults, which lets most rows leave it
// out; the values must match those of Term, or the expected text would be laid out for another
// width.
struct ScreenCase {
    const char *name;
    std::string input;
    const char *expected;
    int cols = 10;
    int rows = 3;
};

// Runs each case on a new terminal, so no mode, margin or pen leaks from one row of the table into
// the next. The name goes into the trace because the loop reports the same source line for every
// case.
void expect_screens(const std::vector<ScreenCase> &cases)
{
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(c.cols, c.rows);
        // A null terminal would crash the write below. ASSERT returns from this helper and not
        // from the test that called it, so the rest of the table is skipped while the caller
        // carries on.
        ASSERT_NE(term.t, nullptr);
        EXPECT_TRUE(term.write(c.input));
        EXPECT_EQ(screen(term.t), c.expected);
    }
}

// Like ScreenCase but for one cell. There is no size here, since expect_cells uses the default
// terminal: the row must be 0 to 2 and the column 0 to 9.
struct CellCase {
    const char *name;
    std::string input;
    int row, col;
    const char *expected;
};

// The input is the whole setup: the cell is read once after the last byte, so a case about erasing
// first writes something, moves back, and then erases with the pen it wants to see.
void expect_cells(const std::vector<CellCase> &cases)
{
    for (const CellCase &c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(cell(term.t, c.row, c.col), c.expected);
    }
}

// Writes in pieces cut at the given positions.
void write_split(Terminal *t, const std::string &s, const std::vector<size_t> &cuts)
{
    // The cuts must ascend and stay within the string, because the length of a piece is cut minus
    // from in unsigned arithmetic and would wrap round otherwise. "abcdef" with cuts 2 and 5 is
    // written as "ab", "cde" and "f"; with no cuts the loop is skipped and the last call writes it
    // whole.
    size_t from = 0;
    for (size_t cut : cuts) {
        terminal_write(t, reinterpret_cast<const uint8_t *>(s.data()) + from, cut - from);
        from = cut;
    }
    // The tail after the last cut, which is empty when that cut is the end of the string. The
    // results of the writes are not returned, as the callers compare the terminals afterwards.
    terminal_write(t, reinterpret_cast<const uint8_t *>(s.data()) + from, s.size() - from);
}

// Gathers what two terminals must agree on to count as equal: scrollback and screen with their
// styles, which screen is active, cursor, pending wrap, title and replies. It drains the replies,
// so calling it twice on the same terminal gives two different strings once something was
// answered.
std::string full_dump(Terminal *t)
{
    const TerminalCursor c = terminal_cursor(t);
    // A terminal that was never given a title returns null, one whose title was set to nothing
    // returns "". The placeholder keeps these two states apart in the dump and keeps null out of
    // the std::string constructor, which must not get it.
    std::string title = terminal_title(t) ? terminal_title(t) : "(none)";
    return celldump(terminal_rows(t, true, false), terminal_modes(t).alternate_screen) + "cursor " +
           std::to_string(c.row) + "," + std::to_string(c.col) + (c.wrap_pending ? "+" : "") + " title " + title +
           " replies " + replies(t);
}

}  // namespace

// The accepted range is 1 to 500 for both columns and rows, and each limit is tried from both
// sides: 0 and 501 are refused, 1 and 500 work. A scrollback of 0 is a valid size, while a
// negative one is refused.
TEST(Terminal, NewChecksTheSize)
{
    for (auto size : std::vector<std::pair<int, int>>{{0, 24}, {80, 0}, {501, 24}, {80, 501}, {-1, -1}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        EXPECT_EQ(terminal_new(size.first, size.second, 10), nullptr);
    }
    EXPECT_EQ(terminal_new(80, 24, -1), nullptr);
    for (auto size : std::vector<std::pair<int, int>>{{1, 1}, {500, 500}, {80, 24}}) {
        Terminal *t = terminal_new(size.first, size.second, 0);
        ASSERT_NE(t, nullptr);
        const CellRows rows = terminal_screen(t);
        EXPECT_EQ(rows.cols, size.first);
        EXPECT_EQ(rows.rows, size.second);
        // The cursor starts visible in the first row. The same field is -1 when the cursor is
        // hidden, as the test of the modes shows.
        EXPECT_EQ(rows.cursor_row, 0);
        terminal_free(t);
    }
    // Freeing null is allowed; Term depends on it when its terminal could not be made.
    terminal_free(nullptr);
}

// Most of these cases turn on the delayed wrap. The tenth letter fills column 9 and leaves the
// cursor there with the wrap pending; the eleventh first moves to row 1, column 0, and is then
// written, which gives "@1,1". CR, BS and LF end the pending wrap: after LF at the edge the X
// lands in column 9 of the next row and not in column 0.
TEST(Terminal, TextAndC0Controls)
{
    expect_screens({
        {"text", "hello", "hello @0,5"},
        {"CR LF", "ab\r\ncd", "ab|cd @1,2"},
        {"LF keeps the column", "ab\ncd", "ab|  cd @1,4"},
        {"ten letters wait at the edge", "abcdefghij", "abcdefghij @0,9+"},
        {"the eleventh wraps", "abcdefghijk", "abcdefghij|k @1,1"},
        {"CR at the edge", "abcdefghij\rX", "Xbcdefghij @0,1"},
        {"BS at the edge goes back from the last column", "abcdefghij\bX", "abcdefghXj @0,9"},
        {"LF at the edge cancels the wrap", "abcdefghij\nX", "abcdefghij|         X @1,9+"},
        {"BS at column 0 stays", "\bX", "X @0,1"},
        {"HT to the next stop", "ab\tX", "ab      X @0,9"},
        {"HT stops at the last column", "\t\t\tX", "         X @0,9+"},
        {"HT at the edge stays", "abcdefghij\tX", "abcdefghij|X @1,1"},
        {"VT and FF are LF", "a\x0b" "b\x0c" "c", "a| b|  c @2,3"},
        {"BEL, NUL and DEL do nothing", std::string("a\x07\x00\x7f" "b", 5), "ab @0,2"},
        {"LF at the bottom scrolls", "a\r\nb\r\nc\r\nd", "b|c|d @2,1"},
        {"wrapping at the bottom scrolls", "abcdefghij" "klmnopqrst" "uvwxyz0123" "4", "klmnopqrst|uvwxyz0123|4 @2,1"},
    });
}

// Parameters count from 1, an absent one or a 0 reads as 1, and moves stop at the screen's edges.
// The relative moves trace as follows, counted from 0: CUP 3;5 goes to 2,4, up 2 to 0,4, down 1 to
// 1,4, right 3 to 1,7 and left 6 to 1,1, where the X leaves the cursor at 1,2. A saved cursor is a
// place on the screen, not in the text, so scrolling does not move it.
TEST(Terminal, CursorMovement)
{
    expect_screens({
        {"CUP", CSI "2;3HX", "|  X @1,3"},
        {"CUP defaults to home", "ab" CSI "HX", "Xb @0,1"},
        {"CUP 0 is 1", CSI "0;0HX", "X @0,1"},
        {"CUP clamps", CSI "99;99HX", "||         X @2,9+"},
        {"HVP", CSI "3;2fX", "|| X @2,2"},
        {"CUU CUD CUF CUB", CSI "3;5H" CSI "2A" CSI "B" CSI "3C" CSI "6DX", "| X @1,2"},
        {"CUF clamps at the edge", CSI "99CX", "         X @0,9+"},
        {"huge counts clamp", CSI "2147483647C" CSI "99999999999999999999BX", "||         X @2,9+"},
        {"CNL CPL", CSI "2;5H" CSI "EX" CSI "2FY", "Y||X @0,1"},
        {"CHA HPA", "abcdef" CSI "3GX" CSI "5`Y", "abXdYf @0,5"},
        {"HPR VPR", CSI "2aX" CSI "eY", "  X|   Y @1,4"},
        {"VPA keeps the column", "abc" CSI "3dX", "abc||   X @2,4"},
        {"CUB from the pending wrap", "abcdefghij" CSI "DX", "abcdefghXj @0,9"},
        // xterm: CBT moves from the last column at the pending wrap (DSR
        // then gives column 9; xterm's stale wrap flag still wraps the Y).
        {"CHT and CBT", CSI "2IX" CSI "ZY", "        YX @0,9"},
        {"CBT", CSI "9G" CSI "2ZX", "X @0,1"},
        {"HTS and TBC", CSI "4G" ESC "H" "\rX\tY" CSI "4G" CSI "g\r\tZ", "X  Y    Z @0,9"},
        {"TBC 3 clears all stops", CSI "3g\tX", "         X @0,9+"},
        {"DECSC and DECRC", "ab" ESC "7" CSI "3;5HX" ESC "8Y", "abY||    X @0,3"},
        {"SCOSC and SCORC", "ab" CSI "s" CSI "3;5HX" CSI "uY", "abY||    X @0,3"},
        {"xterm: DECRC returns to the saved row after scrolling", CSI "2;1HA" ESC "7\r\n\r\n\r\nB" ESC "8C",
         "| C|B @1,2"},
        {"IND NEL RI", "a" ESC "Db" ESC "Ec" ESC "M" ESC "Md", "ad| b|c @0,2"},
        {"RI at the top scrolls down", "a" ESC "Mb", " b|a @0,2"},
    });
}

// Editing works on cells and, but for IL, DL and DECALN, leaves the cursor's column alone. REP
// repeats the last character just while no control came after it, and it wraps as typing does:
// eight letters and five repeats of h fill columns 8 and 9 and put three on the next row. For
// DECIC and DECDC, "abcd" becomes "a bcd" by a column inserted at 1, then "a d" by two deleted at
// 2.
TEST(Terminal, Editing)
{
    expect_screens({
        {"EL 0", "abcdef" CSI "3G" CSI "K", "ab @0,2"},
        {"EL 1", "abcdef" CSI "3G" CSI "1K", "   def @0,2"},
        {"EL 2", "abcdef" CSI "2K", " @0,6"},
        // xterm: EL at the pending wrap erases the last column, and the wrap is over.
        {"EL at the pending wrap erases the last column", "abcdefghij" CSI "K", "abcdefghi @0,9"},
        {"ED 0", "abc\r\ndef\r\nghi" CSI "2;2H" CSI "J", "abc|d @1,1"},
        {"ED 1", "abc\r\ndef\r\nghi" CSI "2;2H" CSI "1J", "|  f|ghi @1,1"},
        {"ED 2 keeps the cursor", "abc\r\ndef" CSI "2J", " @1,3"},
        {"ECH", "abcdef" CSI "2G" CSI "3X", "a   ef @0,1"},
        {"ECH past the edge", "abcdef" CSI "4G" CSI "99X", "abc @0,3"},
        {"ICH", "abcdef" CSI "2G" CSI "2@", "a  bcdef @0,1"},
        {"ICH pushes off the edge", "abcdefghij" CSI "G" CSI "3@", "   abcdefg @0,0"},
        {"DCH", "abcdef" CSI "2G" CSI "2P", "adef @0,1"},
        {"IL", "a\r\nb\r\nc" CSI "2H" CSI "L", "a||b @1,0"},
        {"DL", "a\r\nb\r\nc" CSI "H" CSI "M", "b|c @0,0"},
        {"SU", "a\r\nb\r\nc" CSI "S", "b|c @2,1"},
        {"SD", "a\r\nb\r\nc" CSI "2T", "||a @2,1"},
        {"REP", "ab" CSI "3b", "abbbb @0,5"},
        {"REP after a control does nothing", "ab\r" CSI "3b", "ab @0,0"},
        {"REP wraps", "abcdefgh" CSI "5b", "abcdefghhh|hhh @1,3"},
        {"REP of a cluster", "e\xcc\x81" CSI "2b", "e\xcc\x81" "e\xcc\x81" "e\xcc\x81 @0,3"},
        {"insert mode", "abc\r" CSI "4hXY" CSI "4lZ", "XYZbc @0,3"},
        {"DECALN", ESC "#8", "EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE @0,0"},
        {"SL and SR", "abc\r\ndef" CSI "2 @", "c|f @1,3"},
        {"SR", "abc" CSI " A", " abc @0,3"},
        {"DECIC and DECDC", "abcd" CSI "2G" CSI "'}" CSI "3G" CSI "2'~", "a d @0,2"},
    });
}

// A cell blanked by erasing, inserting or scrolling takes the background colour of the current pen
// and nothing else. In the first case the pen is bold and underlined with foreground 9 on
// background 1, and the erased cell reads "fg=d bg=p1" with no attribute letters. The reverse
// attribute does not swap colours here either: the RGB background is kept as given. The last case
// is the contrast, a written cell with the full pen.
TEST(Terminal, ErasedCellsTakeThePenBackgroundOnly)
{
    expect_cells({
        {"EL with a background", CSI "1;4;41;38;5;9mabc" CSI "G" CSI "K", 0, 1, "' ' w1 fg=d bg=p1 ul=d"},
        {"ED with an RGB background", CSI "7;48;2;1;2;3m" CSI "J", 2, 9, "' ' w1 fg=d bg=#010203 ul=d"},
        {"ECH", CSI "44;3mab" CSI "G" CSI "X", 0, 0, "' ' w1 fg=d bg=p4 ul=d"},
        {"a scrolled-in line", CSI "42m\r\n\r\n\r\n", 2, 0, "' ' w1 fg=d bg=p2 ul=d"},
        {"xterm: SD too", CSI "42m" CSI "T", 0, 0, "' ' w1 fg=d bg=p2 ul=d"},
        {"IL", CSI "43m" CSI "L", 0, 5, "' ' w1 fg=d bg=p3 ul=d"},
        {"written cells keep everything", CSI "1;3;4:3;58;5;2;41;33mx", 0, 0, "'x' w1 biu3 fg=p3 bg=p1 ul=p2"},
    });
}

// Margins are inclusive rows: "2;3r" is rows 1 and 2 counted from 0. With "top" in row 0, the line
// feed after b finds the cursor on the bottom margin, so b moves up, a is lost, and "top" stays.
// Valid margins also send the cursor home, whereas the refused pair 3;2 does not move it, which is
// why its X follows "ab". In origin mode row 9 is clamped to the bottom margin.
TEST(Terminal, ScrollMargins)
{
    expect_screens({
        {"DECSTBM homes the cursor", "ab" CSI "2;3rX", "Xb @0,1"},
        {"LF scrolls within the margins", "top" CSI "2;3r" CSI "2H" "a\r\nb\r\nc", "top|b|c @2,1"},
        {"lines above the bottom margin", "1\r\n2\r\n3\r\n4" CSI "1;3r" CSI "3H\r\nx", "2|3|x|4 @2,1", 10, 4},
        {"RI at the top margin", "1\r\n2\r\n3" CSI "2;3r" CSI "2H" ESC "M", "1||2 @1,0"},
        {"CUU stops at the top margin", CSI "2;3r" CSI "3H" CSI "5AX", "|X @1,1"},
        {"CUD stops at the bottom margin", CSI "1;2r" CSI "5BX", "|X @1,1"},
        {"invalid margins are ignored", "ab" CSI "3;2rX", "abX @0,3"},
        {"origin mode", CSI "2;3r" CSI "?6h" CSI "HX" CSI "9;1HY", "|X|Y @2,1"},
        {"xterm: CHA in origin mode keeps the row", CSI "2;3r" CSI "?6h" CSI "5GX", "|    X @1,5"},
        {"IL outside the margins does nothing", "a\r\nb\r\nc" CSI "2;3r" CSI "H" CSI "L", "a|b|c @0,0"},
        {"DL within the margins", "a\r\nb\r\nc" CSI "1;2r" CSI "M", "b||c @0,0"},
    });
}

// With autowrap off the last column is overwritten again and again: of twelve letters, k and then
// l replace j, giving "abcdefghil". The pending flag is still recorded meanwhile, so once autowrap
// is back on the next letter wraps at once. Of the alternate screen modes, 1049 brings back the
// cursor it saved, while 1047 and 47 keep the position the alternate screen left.
TEST(Terminal, Modes)
{
    expect_screens({
        {"autowrap off overwrites the last column", CSI "?7labcdefghijkl", "abcdefghil @0,9+"},
        {"autowrap back on", CSI "?7labcdefghijk" CSI "?7hl", "abcdefghik|l @1,1"},
        {"LNM: LF returns too", CSI "20hab\ncd", "ab|cd @1,2"},
        {"alternate screen", "main" CSI "?1049h" "alt", "    alt @0,7"},
        {"alternate screen and back", "main" CSI "?1049h" "alt" CSI "?1049l", "main @0,4"},
        {"1047 keeps the cursor on return", "main" CSI "?1047h" "\r\nalt" CSI "?1047l", "main @1,3"},
        {"47 enters without clearing the primary", "main" CSI "?47hX" CSI "?47lY", "main Y @0,6"},
        {"the alternate screen starts blank each time", CSI "?1049hx" CSI "?1049l" CSI "?1049h", " @0,0"},
        {"mouse, paste and focus modes do nothing",
         CSI "?1000h" CSI "?1002h" CSI "?1006h" CSI "?2004h" CSI "?1004hX", "X @0,1"},
    });
    // The mode flags have no trace in the row dump, so they are read through the API. The steps
    // below share one terminal and depend on their order.
    Term term;
    term.write(CSI "?25l");
    EXPECT_FALSE(terminal_cursor(term.t).visible);
    // The visibility is passed on in two places: the cursor's own flag and the row set, which
    // gives -1 as cursor row so that a reader of the rows draws none.
    EXPECT_EQ(terminal_screen(term.t).cursor_row, -1);
    term.write(CSI "?25h" CSI "?1h" ESC "=" CSI "?2004h");
    EXPECT_TRUE(terminal_cursor(term.t).visible);
    const TerminalModes m = terminal_modes(term.t);
    EXPECT_TRUE(m.app_cursor_keys);
    EXPECT_TRUE(m.app_keypad);
    EXPECT_TRUE(m.bracketed_paste);
    // The key modes are put back by their own sequences, and the soft reset that follows must
    // leave them off.
    term.write(CSI "?1l" ESC ">" CSI "!p");
    EXPECT_FALSE(terminal_modes(term.t).app_cursor_keys);
    EXPECT_FALSE(terminal_modes(term.t).app_keypad);
}

// A designation names the set held in G0 or G1, and SO and SI choose which of the two is in use.
// So after ESC ")0" the letter a is still plain, and q becomes a line only after SO. A set the
// terminal does not know leaves the earlier designation in place, while a known national one
// replaces it and reads as ASCII. Saving the cursor saves the sets too.
TEST(Terminal, CharacterSets)
{
    expect_screens({
        {"DEC special graphics in G0", ESC "(0lqk" ESC "(Bx", "\u250c\u2500\u2510x @0,4"},
        {"G1 by SO and SI", ESC ")0a\x0eqx\x0fq", "a\u2500\u2502q @0,4"},
        {"UK", ESC "(A#", "\u00a3 @0,1"},
        {"a national set reads as ASCII", ESC "(0" ESC "(K[q", "[q @0,2"},
        {"an unknown set leaves the designation", ESC "(0" ESC "(zq", "\u2500 @0,1"},
        {"DECSC keeps the sets", ESC "(0" ESC "7" ESC "(Bq" ESC "8q", "\u2500 @0,1"},
        {"ESC % G selects ASCII", ESC "(0" ESC "%Gq", "q @0,1"},
        {"only ASCII is mapped", ESC "(0\xc3\xa9", "\u00e9 @0,1"},
    });
}

// Codes are applied from left to right, and an empty field counts as 0: "1;;3" is bold, reset,
// italic, so italic alone is left. Colour values keep their low 8 bits, 300 - 256 = 44, and
// components left out of a cut colour are 0. Bright codes map to palette 8 to 15: 97 is 8 + 7 = 15
// and 100 is 8. Sub-parameters matter to underline styles and colours; with other codes they are
// dropped.
TEST(Terminal, Sgr)
{
    expect_cells({
        {"bold dim italic blink", CSI "1;2;3;5mx", 0, 0, "'x' w1 bdik fg=d bg=d ul=d"},
        {"reverse conceal strike overline", CSI "7;8;9;53mx", 0, 0, "'x' w1 rhso fg=d bg=d ul=d"},
        {"and off again", CSI "1;2;3;5;7;8;9;53;4m" CSI "22;23;25;27;28;29;55;24mx", 0, 0, "'x' w1 fg=d bg=d ul=d"},
        {"underline styles", CSI "4:3mx", 0, 0, "'x' w1 u3 fg=d bg=d ul=d"},
        {"4:0 is none", CSI "4m" CSI "4:0mx", 0, 0, "'x' w1 fg=d bg=d ul=d"},
        {"4: is single", CSI "4:mx", 0, 0, "'x' w1 u1 fg=d bg=d ul=d"},
        {"4:9 is single", CSI "4:9mx", 0, 0, "'x' w1 u1 fg=d bg=d ul=d"},
        {"21 is double", CSI "21mx", 0, 0, "'x' w1 u2 fg=d bg=d ul=d"},
        {"palette 16", CSI "31;42mx", 0, 0, "'x' w1 fg=p1 bg=p2 ul=d"},
        {"bright", CSI "97;100mx", 0, 0, "'x' w1 fg=p15 bg=p8 ul=d"},
        {"256", CSI "38;5;196;48;5;17mx", 0, 0, "'x' w1 fg=p196 bg=p17 ul=d"},
        {"RGB", CSI "38;2;10;20;30mx", 0, 0, "'x' w1 fg=#0a141e bg=d ul=d"},
        {"RGB with colons and a colour space", CSI "48:2::1:2:3mx", 0, 0, "'x' w1 fg=d bg=#010203 ul=d"},
        {"256 with colons", CSI "38:5:99mx", 0, 0, "'x' w1 fg=p99 bg=d ul=d"},
        {"what follows an RGB colour is read", CSI "38;2;1;2;3;1mx", 0, 0, "'x' w1 b fg=#010203 bg=d ul=d"},
        {"a cut RGB colour", CSI "38;2;10mx", 0, 0, "'x' w1 fg=#0a0000 bg=d ul=d"},
        {"values wrap at 8 bits", CSI "38;5;300mx", 0, 0, "'x' w1 fg=p44 bg=d ul=d"},
        {"sub-parameters late in a colour", CSI "38;2;1;2;3:4:5:6:7mx", 0, 0, "'x' w1 fg=#010203 bg=d ul=d"},
        {"underline colour", CSI "4;58;5;3mx", 0, 0, "'x' w1 u1 fg=d bg=d ul=p3"},
        {"underline colour RGB", CSI "4;58:2::9:8:7mx", 0, 0, "'x' w1 u1 fg=d bg=d ul=#090807"},
        {"59 resets it", CSI "4;58;5;3;59mx", 0, 0, "'x' w1 u1 fg=d bg=d ul=d"},
        {"39 and 49", CSI "31;41;39;49mx", 0, 0, "'x' w1 fg=d bg=d ul=d"},
        {"empty is 0", CSI "1m" CSI "mx", 0, 0, "'x' w1 fg=d bg=d ul=d"},
        {"empty fields are 0", CSI "1;;3mx", 0, 0, "'x' w1 i fg=d bg=d ul=d"},
        {"unknown codes are skipped", CSI "6;26;73;1mx", 0, 0, "'x' w1 b fg=d bg=d ul=d"},
        {"sub-parameters of other codes are ignored", CSI "1:5;3mx", 0, 0, "'x' w1 bi fg=d bg=d ul=d"},
        {"SGR with a leader is not SGR", CSI ">4;2mx", 0, 0, "'x' w1 fg=d bg=d ul=d"},
    });
}

// A character's width can change after it was written. The heart takes one cell until its
// variation selector arrives; then it takes two, and at column 9 it moves to the next row with
// column 9 left blank. On one column the heart moves from row 1 to row 2 and stays there without
// the selector; the b then scrolls the screen, so "a" is gone and the first row is empty. Touching
// either half of a wide character blanks the other half.
TEST(Terminal, WidthsAndClusters)
{
    expect_screens({
        {"CJK takes two cells", "a\xe4\xb8\xad" "b", "a\xe4\xb8\xad" "b @0,4"},
        {"a wide character wraps early", "abcdefghi\xe4\xb8\xad", "abcdefghi|\xe4\xb8\xad @1,2"},
        {"a combining mark joins", "e\xcc\x81x", "e\xcc\x81x @0,2"},
        // xterm: after a move a mark joins the cell under the cursor (here a
        // blank), and the cursor stays; after an SGR, the character before.
        {"marks after a control join the cell under the cursor", "e\r\n\xcc\x81", "e| \xcc\x81 @1,0"},
        {"a mark after SGR joins the letter, as in xterm", "e" CSI "1m\xcc\x81", "e\xcc\x81 @0,1"},
        {"a mark after a cursor move joins the cell under it", "e" CSI "C" CSI "D\xcc\x81", "e \xcc\x81 @0,1"},
        {"VS16 widens", "\xe2\x9d\xa4\xef\xb8\x8fx", "\xe2\x9d\xa4\xef\xb8\x8fx @0,3"},
        {"VS16 at the edge moves the cluster", "abcdefghi\xe2\x9d\xa4\xef\xb8\x8f", "abcdefghi|\xe2\x9d\xa4\xef\xb8\x8f @1,2"},
        {"emoji are wide", "\xf0\x9f\x98\x80x", "\xf0\x9f\x98\x80x @0,3"},
        {"skin tone joins", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx @0,3"},
        {"a ZWJ sequence is one cluster", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbx",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbx @0,3"},
        {"a flag is a pair", "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab",
         "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab @0,3"},
        {"Hangul jamo join", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8x", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8x @0,3"},
        {"overwriting half a wide character", "\xe4\xb8\xad\xe6\x96\x87" CSI "2GX", " X\xe6\x96\x87 @0,2"},
        {"overwriting the first half", "\xe4\xb8\xad\xe6\x96\x87" CSI "GX", "X \xe6\x96\x87 @0,1"},
        {"erasing half a wide character", "\xe4\xb8\xad\xe6\x96\x87" CSI "2G" CSI "X", "  \xe6\x96\x87 @0,1"},
        {"deleting into a wide character", "a\xe4\xb8\xad" "b" CSI "2G" CSI "P", "a b @0,1"},
        {"a wide character dropped without autowrap", CSI "?7labcdefghi\xe4\xb8\xad", "abcdefghi @0,9"},
        {"a wide character on one column is dropped", "a\xe4\xb8\xad" "b", "a|b @1,0+", 1, 3},
        {"a cluster widening on one column", "a\xe2\x9d\xa4\xef\xb8\x8f" "b", "|\xe2\x9d\xa4|b @2,0+", 1, 3},
        {"invalid UTF-8 is U+FFFD", "a\xff" "b\xc3(c\xe0\x80\xaf", "a\xef\xbf\xbd" "b\xef\xbf\xbd(c\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd @0,9"},
        {"a byte-order mark is dropped", "\xef\xbb\xbfx", "x @0,1"},
    });
    // The heart first lands on column 1, the second half of the first wide character. Its selector
    // widens it over column 2, the first half of the second one, so column 3 would be half a
    // character. It has to become an ordinary blank of width 1; this is checked as a cell because
    // the row dump drops trailing blanks.
    expect_cells({
        {"a cluster widening over half a wide character blanks the other half",
         "\xe4\xb8\xad\xe6\x96\x87" CSI "2G\xe2\x9d\xa4\xef\xb8\x8f", 0, 3, "' ' w1 fg=d bg=d ul=d"},
    });
    // Two marks on one letter stay in one cell of width 1. A wide character is a pair instead: the
    // first cell holds the text with width 2 and the second is empty with width 0, which is how a
    // reader of the rows knows to skip it.
    Term term;
    term.write("e\xcc\x81\xcc\x82");
    EXPECT_EQ(cell(term.t, 0, 0), "'e\xcc\x81\xcc\x82' w1 fg=d bg=d ul=d");
    term.write("\r\n\xe4\xb8\xad");
    EXPECT_EQ(cell(term.t, 1, 0), "'\xe4\xb8\xad' w2 fg=d bg=d ul=d");
    EXPECT_EQ(cell(term.t, 1, 1), "'' w0 fg=d bg=d ul=d");
}

// Widths as the best terminals measure them (a width probe reads the cursor
// column after each string): each case is the text and the cursor after it.
TEST(Terminal, WidthsOfNewerUnicodeAndFormatCharacters)
{
    // The x after the text makes the measured width visible: a wide cluster puts it in column 2
    // and the cursor at 3, a narrow one gives 2. The SARA AM vowels follow a letter of one cell
    // and take one more, so they too end at 3. VS15 works against the usual width and shrinks the
    // watch from two cells to one. A zero-width character is kept in the cell before it, or
    // dropped if there is none.
    expect_screens({
        {"a trigram, wide since Unicode 16", "\xe2\x98\xb0x", "\xe2\x98\xb0x @0,3"},
        {"a hexagram, wide since Unicode 16", "\xe4\xb7\x80x", "\xe4\xb7\x80x @0,3"},
        {"an emoji of Unicode 16 (U+1FAE9)", "\xf0\x9f\xab\xa9x", "\xf0\x9f\xab\xa9x @0,3"},
        {"VS15 makes an emoji narrow", "\xe2\x8c\x9a\xef\xb8\x8ex", "\xe2\x8c\x9a\xef\xb8\x8ex @0,2"},
        {"VS15 after a text-presentation symbol changes nothing", "\xe2\x9d\xa4\xef\xb8\x8ex",
         "\xe2\x9d\xa4\xef\xb8\x8ex @0,2"},
        {"a ZWJ sequence with an emoji of Unicode 16 is one cluster",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\xab\xa9x", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\xab\xa9x @0,3"},
        {"a ZWJ sequence with an unassigned emoji is one cluster",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\xab\xbfx", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\xab\xbfx @0,3"},
        {"Thai SARA AM takes a cell", "\xe0\xb8\x84\xe0\xb8\xb3x", "\xe0\xb8\x84\xe0\xb8\xb3x @0,3"},
        {"Lao SARA AM takes a cell", "\xe0\xba\x81\xe0\xba\xb3x", "\xe0\xba\x81\xe0\xba\xb3x @0,3"},
        {"U+200B takes no cell", "a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b @0,2"},
        {"U+200E and U+2060 take no cell", "a\xe2\x80\x8e\xe2\x81\xa0" "b", "a\xe2\x80\x8e\xe2\x81\xa0" "b @0,2"},
        {"U+200B with nothing before it is dropped", "\xe2\x80\x8b" "b", "b @0,1"},
        {"a ZWJ after SGR joins", "\xf0\x9f\x91\xa9" CSI "31m\xe2\x80\x8d\xf0\x9f\x92\xbbx",
         "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbbx @0,3"},
    });
}

// wcwidth's way, for pictures of programs that count so: each code point
// its own width, and the grapheme way back with DEC mode 2027.
TEST(Terminal, WidthModes)
{
    // The same input is given with two expected screens, one for each way of measuring.
    struct Case {
        const char *name;
        std::string input;
        // For the family of three, grapheme mode counts one cluster of 2 cells plus the x, which
        // is 3; wcwidth counts 2 + 2 + 2 with nothing for the joiners, plus the x, which is 7. A
        // thumb and its skin tone likewise give 3 or 2 + 2 + 1 = 5. The cases with mode 2027
        // expect the same from both, since the program's choice replaces the host's.
        const char *grapheme, *wcwidth;
    };
    const Case cases[] = {
        {"the heart with VS16 is wide, so X erases it; to wcwidth it is narrow",
         "\xe2\x9d\xa4\xef\xb8\x8f" CSI "1;2HX", " X @0,2", "\xe2\x9d\xa4\xef\xb8\x8fX @0,2"},
        {"a ZWJ family is one cluster, or all its people", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7x",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7x @0,3",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7x @0,7"},
        {"a combining mark joins either way", "e\xcc\x81x", "e\xcc\x81x @0,2", "e\xcc\x81x @0,2"},
        {"U+200B takes no cell either way", "a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b @0,2", "a\xe2\x80\x8b" "b @0,2"},
        {"CJK is wide either way", "\xe4\xb8\xad" "b", "\xe4\xb8\xad" "b @0,3", "\xe4\xb8\xad" "b @0,3"},
        {"a skin tone is a cell of its own to wcwidth", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx",
         "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx @0,3", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx @0,5"},
        {"DEC mode 2027 switches to grapheme", CSI "?2027h\xe2\x9d\xa4\xef\xb8\x8fx", "\xe2\x9d\xa4\xef\xb8\x8fx @0,3",
         "\xe2\x9d\xa4\xef\xb8\x8fx @0,3"},
        {"and off to wcwidth", CSI "?2027l\xe2\x9d\xa4\xef\xb8\x8fx", "\xe2\x9d\xa4\xef\xb8\x8fx @0,2",
         "\xe2\x9d\xa4\xef\xb8\x8fx @0,2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term grapheme(10, 3), wcwidth(10, 3);
        // The mode is set before the input, as widths are decided while the characters are written
        // and the case compares two whole runs.
        terminal_set_width_mode(wcwidth.t, WIDTH_WCWIDTH);
        EXPECT_TRUE(grapheme.write(c.input));
        EXPECT_TRUE(wcwidth.write(c.input));
        EXPECT_EQ(screen(grapheme.t), c.grapheme);
        EXPECT_EQ(screen(wcwidth.t), c.wcwidth);
    }
    Term term, wc;
    terminal_set_width_mode(wc.t, WIDTH_WCWIDTH);
    term.write(CSI "?2027$p");
    // The answers are read in one go after three questions: the host's wcwidth setting reports 2
    // (reset), the program's switch makes it 1 (set), and after the full reset it is 2 again. A
    // reset thus returns to what the host chose and not to the built-in default of the other
    // terminal, which reports 1.
    wc.write(CSI "?2027$p" CSI "?2027h" CSI "?2027$p" "\x1b" "c" CSI "?2027$p");
    EXPECT_EQ(replies(term.t), "\x1b[?2027;1$y") << "grapheme cluster mode is reported set";
    EXPECT_EQ(replies(wc.t), "\x1b[?2027;2$y\x1b[?2027;1$y\x1b[?2027;2$y") << "a reset brings back the option's mode";
}

TEST(Terminal, ParserLimitsAndStrings)
{
    // Forty parameters of 1 come before the final one, so the 31 is the forty-first and lies
    // beyond the 32 that are kept. The sequence must still be read to its end, or its tail would
    // be printed as text.
    std::string many = CSI;
    for (int i = 0; i < 40; i++) many += "1;";
    // These cases check that a sequence, however odd, is consumed and that the X after it prints
    // normally. A control inside a sequence acts at once and the digits go on: "3", CR, "5C" is a
    // move by 35, stopped at column 9. CAN and SUB drop the sequence, ESC starts a new one. A C1
    // control counts when it arrives as UTF-8; the raw byte is invalid text and shows U+FFFD. A
    // string without its end keeps swallowing.
    expect_screens({
        {"parameters past 32 are dropped", many + "31mx", "x @0,1"},
        {"a 20-digit parameter saturates", CSI "99999999999999999999;1HX", "||X @2,1"},
        {"an intermediate makes another sequence", CSI "2 qX", "X @0,1"},
        {"private sequences are consumed", CSI "?1;2$pX" CSI ">4;mY" CSI "=1cZ", "XYZ @0,3"},
        {"a leader after a digit is ignored", CSI "1?2JX", "X @0,1"},
        {"too many intermediates", CSI "!!!!pX", "X @0,1"},
        {"ESC with intermediates", ESC "(B" ESC " F" ESC "#3X", "X @0,1"},
        {"CAN cancels a sequence", CSI "3\x18" "AX", "AX @0,2"},
        {"SUB too", CSI "3\x1a" "AX", "AX @0,2"},
        {"ESC restarts a sequence", CSI "3" ESC "[2CX", "  X @0,3"},
        {"C0 inside a sequence acts", CSI "3\r5CX", "         X @0,9+"},
        {"DEL inside a sequence is ignored", CSI "3\x7f" "CX", "   X @0,4"},
        {"OSC ended by BEL", OSC "0;t\x07X", "X @0,1"},
        {"OSC ended by ST", OSC "2;t" ST "X", "X @0,1"},
        {"OSC ended by C1 ST", OSC "2;t\xc2\x9cX", "X @0,1"},
        {"DCS is consumed", ESC "P1$qm" ST "X", "X @0,1"},
        {"DCS with text and controls", ESC "Pq#0;2;0;0;0\r\n-" ST "X", "X @0,1"},
        {"SOS PM APC", ESC "Xa" ST ESC "^b" ST ESC "_c\xc3\xa9" ST "X", "X @0,1"},
        {"8-bit C1 as UTF-8: CSI", "\xc2\x9b" "3CX", "   X @0,4"},
        {"C1 IND NEL", "a\xc2\x84" "b\xc2\x85" "c", "a| b|c @2,1"},
        {"raw C1 bytes are not controls", "\x9b" "3C", "\xef\xbf\xbd" "3C @0,3"},
        {"a string cut off swallows the rest", OSC "0;abc def", " @0,0"},
        {"an unterminated DCS swallows text", ESC "Pabc", " @0,0"},
        {"a long OSC is dropped whole", OSC "0;" + std::string(10000, 'a') + "\x07X", "X @0,1"},
    });
}

TEST(Terminal, Title)
{
    Term term;
    // Null until a program sets a title, so a host can tell "no title" from an empty one.
    EXPECT_EQ(terminal_title(term.t), nullptr);
    term.write(OSC "0;first\x07");
    EXPECT_STREQ(terminal_title(term.t), "first");
    term.write(OSC "2;second \xc3\xa9" ST);
    EXPECT_STREQ(terminal_title(term.t), "second \xc3\xa9");
    // Four strings in one write that must all leave the title alone: OSC 1 sets just the icon
    // label, the second is cancelled by CAN before its end, the third has no number, and the last
    // is 9000 letters long and is dropped whole rather than cut.
    term.write(OSC "1;icon\x07" OSC "2;cut\x18" OSC "x;y\x07" OSC "2;" + std::string(9000, 'a') + "\x07");
    EXPECT_STREQ(terminal_title(term.t), "second \xc3\xa9");
    // OSC 2 with no text does set a title, the empty one, so the result is "" and not null again.
    term.write(OSC "2\x07");
    EXPECT_STREQ(terminal_title(term.t), "");
}

// Each cell's link as its URI, '-' for none, a row at a time.
std::string links_of(const Terminal *t, int r)
{
    // A cell stores a link number, and the address behind it is looked up in the table that comes
    // with the same row set. Both are taken from one call here, so numbers and table belong
    // together.
    const CellRows rows = terminal_screen(t);
    std::string out;
    for (int c = 0; c < rows.cols; c++) {
        const std::string_view uri = link_uri(rows.links, rows.row[r][c].link);
        // The view is copied into a string of its own before it is joined. A number without an
        // address gives an empty view, which is shown as "-" so that the columns stay countable.
        out += (c > 0 ? " " : "") + (uri.empty() ? std::string("-") : std::string(uri));
    }
    return out;
}

TEST(Terminal, HyperlinksMarkTheCellsWrittenUnderThem)
{
    // Six columns fit the first line exactly: two letters under the first link, one without, a
    // wide character whose two cells both carry the second link, and one without. The full row
    // leaves a pending wrap, which the CR of the next write ends.
    Term term(6, 2);
    // id= parameters are not kept; an empty URI ends the link; controls in
    // the URI are left out; a wide character's both cells belong to it.
    term.write(OSC "8;id=1;http://a\x01" "b" ST "ab" OSC "8;;" ST "c" OSC "8;;mailto:x\x07\xe6\x97\xa5" OSC "8;;\x07!");
    EXPECT_EQ(links_of(term.t, 0), "http://ab http://ab - mailto:x mailto:x -");
    // A URI opened again straight after it ended is the same link (a
    // program redrawing); any other is a new entry.
    term.write("\r\n" OSC "8;;http://ab" ST "x" OSC "8;;https://c" ST "y" OSC "8;;" ST OSC "8;;https://c\x07z");
    EXPECT_EQ(links_of(term.t, 1), "http://ab https://c https://c - - -");
    EXPECT_EQ(terminal_screen(term.t).links.count, 4u);
    // A reset ends the link; erasing leaves none.
    term.write(ESC "c" "q" CSI "2J");
    EXPECT_EQ(links_of(term.t, 0), "- - - - - -");
}

TEST(Terminal, Replies)
{
    // The reply is a std::string, as some expected answers are long and joined from parts; an
    // empty one means that the terminal must stay silent.
    struct ReplyCase {
        const char *name;
        std::string input;
        std::string expected;
    };
    // Reports give positions counted from 1, and in origin mode from the margin, so 2;2 asked for
    // comes back as 2;2. At the pending wrap the column is 10, the last one, not 11. Colour
    // queries double each 8-bit component to 16 bits, 0f to 0f0f, and are closed with the
    // terminator that the question used, BEL or ST.
    const std::vector<ReplyCase> cases = {
        {"DA1: a VT420 with selective erase, horizontal scrolling and colour", CSI "c" CSI "0c" CSI "1c",
         "\x1b[?64;6;21;22c\x1b[?64;6;21;22c"},
        {"DA2: a VT420", CSI ">c", "\x1b[>41;276;0c"},
        {"DSR 5", CSI "5n", "\x1b[0n"},
        {"DSR 6", CSI "2;3H" CSI "6n", "\x1b[2;3R"},
        {"DSR 6 at the pending wrap", "abcdefghij" CSI "6n", "\x1b[1;10R"},
        {"DSR 6 in origin mode", CSI "2;3r" CSI "?6h" CSI "2;2H" CSI "6n", "\x1b[2;2R"},
        {"DECRQM set and reset", CSI "?25$p" CSI "?1$p" CSI "?1049h" CSI "?1049$p" CSI "4$p" CSI "?9999$p",
         "\x1b[?25;1$y\x1b[?1;2$y\x1b[?1049;1$y\x1b[4;2$y\x1b[?9999;0$y"},
        {"XTVERSION", CSI ">q", "\x1bP>|cellshot " CELLSHOT_TEST_VERSION "\x1b\\"},
        {"OSC 10 and 11 queries end as asked", OSC "10;?\x07" OSC "11;?" ST,
         "\x1b]10;rgb:d2d2/d7d7/e1e1\x07\x1b]11;rgb:0f0f/1111/1717\x1b\\"},
        {"OSC 4 query", OSC "4;1;?" ST, "\x1b]4;1;rgb:cdcd/3131/3131\x1b\\"},
        {"a set colour is reported", OSC "4;1;#102030" ST OSC "4;1;?" ST, "\x1b]4;1;rgb:1010/2020/3030\x1b\\"},
        {"nothing else answers", CSI "14t" "text", ""},  // no pixel geometry here
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        term.write(c.input);
        EXPECT_EQ(replies(term.t), c.expected);
    }
    Term term;
    // Two status replies of 4 bytes wait in the queue, and the buffer holds 6. The first read
    // takes one reply and half of the next, the second read the remaining "0n", and then 0 says
    // that the queue is empty. A host may thus read with a small buffer and lose nothing, as long
    // as it joins the pieces.
    term.write(CSI "5n" CSI "5n");
    char buf[6];
    ASSERT_EQ(terminal_reply(term.t, buf, sizeof buf), 6u);
    EXPECT_EQ(std::string(buf, 6), "\x1b[0n\x1b[");
    EXPECT_EQ(replies(term.t), "0n");
    EXPECT_EQ(terminal_reply(term.t, buf, sizeof buf), 0u);
}

TEST(Terminal, Colors)
{
    Term term;
    // Copied before anything is changed, to compare with after OSC 110 has put the foreground
    // back.
    const Rgb theme_fg = terminal_palette(term.t).fg;
    // One OSC 4 may carry several pairs of number and value, and the values after OSC 11 go on to
    // the next colour, so the second one sets the cursor. The two notations scale differently:
    // #abc fills the high digits and gives a0 b0 c0, while rgb:1/2/3 repeats the digit and gives
    // 11 22 33, which is 17, 34, 51.
    term.write(OSC "4;1;rgb:ff/80/00;2;#abc" ST OSC "10;rgb:1/2/3" ST OSC "11;#010203;#040506" ST);
    const Palette &p = terminal_palette(term.t);
    EXPECT_EQ(p.palette[1], (Rgb{255, 128, 0}));
    EXPECT_EQ(p.palette[2], (Rgb{0xa0, 0xb0, 0xc0}));
    EXPECT_EQ(p.fg, (Rgb{17, 34, 51}));
    EXPECT_EQ(p.bg, (Rgb{1, 2, 3}));
    EXPECT_EQ(p.cursor, (Rgb{4, 5, 6}));
    EXPECT_TRUE(terminal_color_changed(term.t, 1));
    EXPECT_FALSE(terminal_color_changed(term.t, 3));
    // A value that cannot be read and a number beyond the palette are skipped without touching
    // what was set: colour 1 keeps its earlier value. OSC 104 with a number resets that colour
    // alone, and its changed flag goes with it.
    term.write(OSC "4;1;nonsense;300;#fff" ST OSC "104;2" ST OSC "110" ST);
    EXPECT_EQ(terminal_palette(term.t).palette[1], (Rgb{255, 128, 0}));
    EXPECT_FALSE(terminal_color_changed(term.t, 2));
    EXPECT_EQ(terminal_palette(term.t).fg, theme_fg);
    // The program's colours lie over the host's theme. The new theme changes 3 and 1, but just 3
    // shows at once, since the program had set 1 itself. When OSC 104 later drops the program's
    // colours, 1 becomes 8,8,8, the value of the new theme and not of the one in use when it was
    // overridden.
    Palette theme = terminal_palette(term.t);
    theme.palette[3] = Rgb{9, 9, 9};
    theme.palette[1] = Rgb{8, 8, 8};
    terminal_set_palette(term.t, theme);
    EXPECT_EQ(terminal_palette(term.t).palette[3], (Rgb{9, 9, 9}));
    EXPECT_EQ(terminal_palette(term.t).palette[1], (Rgb{255, 128, 0}));  // the program's stays
    term.write(OSC "104" ST);
    EXPECT_EQ(terminal_palette(term.t).palette[1], (Rgb{8, 8, 8}));
}

// The colour values of OSC 4 as xterm (379) reads them: each sets colour 1,
// then asks it back; the reply is what xterm answered (its colour 1 is
// rgb:cdcd/0000/0000 when a value is refused), but for rgbi:, whose
// intensities xterm sends through the display's colour correction and
// which are taken here as they are (0.5 is 80; xterm on Xvfb gives c1).
TEST(Terminal, ColorValuesAsXterm)
{
    struct Case {
        const char *value;
        const char *reply;  // colour 1's, or null when the value is refused
    };
    // The digits after # are the high ones, so #fff is f0, while rgb: scales to the full range, so
    // f is ff. Names ignore case and may have a single space between words, but not two, nor one
    // at either end. Intensities are multiplied by 255 and rounded: 0.5 gives 80, .25 gives 40 and
    // 1e-1 gives 1a in hexadecimal.
    const std::vector<Case> cases = {
        {"#fff", "rgb:f0f0/f0f0/f0f0"},
        {"#123456", "rgb:1212/3434/5656"},
        {"rgb:f/ff/fff", "rgb:ffff/ffff/ffff"},
        {"rgb:1/22/333", "rgb:1111/2222/3333"},
        {"AliceBlue", "rgb:f0f0/f8f8/ffff"},
        {"alice blue", "rgb:f0f0/f8f8/ffff"},
        {"ALICEBLUE", "rgb:f0f0/f8f8/ffff"},
        {"grey50", "rgb:7f7f/7f7f/7f7f"},
        {"gray100", "rgb:ffff/ffff/ffff"},
        {"Alice  Blue", nullptr},
        {"nosuch", nullptr},
        {" red", nullptr},
        {"red ", nullptr},
        {"rgbi:1/0/0", "rgb:ffff/0000/0000"},
        {"RGBi:0/1/0", "rgb:0000/ffff/0000"},
        {"rgbi:0.5/.25/1e-1", "rgb:8080/4040/1a1a"},  // xterm: c1c1/8d8d/6363
        {"rgbi:0.5/0.5", nullptr},
        {"rgbi:1.5/0/0", nullptr},  // xterm: 3636/0000/0000
        {"rgbi:a/0/0", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Term term;
        // Read before the write, because a refused value has to leave exactly this colour and the
        // query then reports it.
        const Rgb before = terminal_palette(term.t).palette[1];
        term.write(std::string(OSC "4;1;") + c.value + ST OSC "4;1;?" ST);
        char refused[64];
        // Writes the untouched colour as the terminal would answer it, with each 8-bit component
        // repeated to make four hexadecimal digits. Building it from the palette keeps the table
        // independent of the theme's red.
        snprintf(refused, sizeof refused, "rgb:%02x%02x/%02x%02x/%02x%02x", before.r, before.r, before.g, before.g,
                 before.b, before.b);
        EXPECT_EQ(replies(term.t), std::string(OSC "4;1;") + (c.reply ? c.reply : refused) + ST);
    }
}

TEST(Terminal, ScrollbackAndViews)
{
    Term term(10, 3, 5);
    // Five lines that each end in a newline leave 1 to 3 in the scrollback and "4", "5" and an
    // empty row on the screen. That is six rows in all: the view leaves out the empty last one, or
    // goes down to the cursor in row 5 when its last argument is true.
    term.write("1\r\n2\r\n3\r\n4\r\n5\r\n");
    EXPECT_EQ(rows_text(terminal_rows(term.t, true, false)), "1|2|3|4|5");
    EXPECT_EQ(terminal_rows(term.t, true, false).rows, 5) << "a final newline adds no row";
    EXPECT_EQ(terminal_rows(term.t, true, true).rows, 6) << "down to the cursor when asked";
    EXPECT_EQ(terminal_rows(term.t, true, true).cursor_row, 5);
    EXPECT_EQ(rows_text(terminal_screen(term.t)), "4|5");
    EXPECT_EQ(terminal_screen(term.t).rows, 3);
    EXPECT_FALSE(terminal_stats(term.t).scrollback_dropped);

    term.write("6\r\n7\r\n8\r\n9");
    EXPECT_EQ(rows_text(terminal_rows(term.t, true, false)), "2|3|4|5|6|7|8|9") << "the oldest went first";
    EXPECT_TRUE(terminal_stats(term.t).scrollback_dropped);

    // The alternate screen has no scrollback of its own, so the view is its three rows whole, with
    // the empty ones above. The text starts in column 1 because the cursor stayed behind the 9.
    term.write(CSI "?1049h" "alt");
    const CellRows alt = terminal_rows(term.t, true, false);
    EXPECT_EQ(alt.rows, 3) << "the alternate screen, whole";
    EXPECT_EQ(rows_text(alt), "|| alt") << "the cursor stays where it was";
    // Back on the main screen, ED 3 clears the scrollback alone and the visible rows remain.
    term.write(CSI "?1049l" CSI "3J");
    EXPECT_EQ(rows_text(terminal_rows(term.t, true, false)), "7|8|9");

    Term blank;
    EXPECT_EQ(terminal_rows(blank.t, true, false).rows, 1) << "at least one row";

    // With no scrollback the line that scrolls off is dropped at once, and this counts as dropped
    // too.
    Term none(10, 2, 0);
    none.write("a\r\nb\r\nc");
    EXPECT_EQ(rows_text(terminal_rows(none.t, true, false)), "b|c");
    EXPECT_TRUE(terminal_stats(none.t).scrollback_dropped);

    // Lines are kept just when the scroll region starts at the top of the screen. Here a heading
    // sits above it, so a and b are lost; keeping them would put them above "status" in the view,
    // where they never stood. In the opposite layout, a bar below the region, the line a does go
    // to the scrollback.
    Term margins(10, 3, 10);
    margins.write("status" CSI "2;3r" CSI "2H" "a\r\nb\r\nc\r\nd");
    EXPECT_EQ(rows_text(terminal_rows(margins.t, true, false)), "status|c|d") << "no scrollback below a top margin";
    Term bottom_bar(10, 3, 10);
    bottom_bar.write(CSI "3H" "bar" CSI "1;2r" CSI "H" "a\r\nb\r\nc");
    EXPECT_EQ(rows_text(terminal_rows(bottom_bar.t, true, false)), "a|b|c|bar") << "a region from the top keeps lines";
}

// The widest row is measured in columns in use, here 6 after "abcdef". Six more letters make 12,
// so the row fills up to 10 and two letters wrap; from then on the width is 10 and the wrapped
// flag is set.
TEST(Terminal, Stats)
{
    Term term(10, 3);
    term.write("abc\r\nabcdef");
    EXPECT_EQ(terminal_stats(term.t).widest, 6);
    EXPECT_FALSE(terminal_stats(term.t).wrapped);
    term.write("ghijkl");
    EXPECT_EQ(terminal_stats(term.t).widest, 10);
    EXPECT_TRUE(terminal_stats(term.t).wrapped);
}

// The full reset clears the screen and takes away margins, origin mode and pen. The soft one
// leaves text and cursor, but turns autowrap on again: "ab" plus ten more letters wrap after the
// tenth, where with autowrap still off the last column would have been overwritten.
TEST(Terminal, Resets)
{
    expect_screens({
        {"RIS", CSI "1;31mab" CSI "2;3r" CSI "?6h" ESC "c" "x", "x @0,1"},
        {"DECSTR keeps the screen", "ab" CSI "?7l" CSI "!pcdefghijkl", "abcdefghij|kl @1,2"},
    });
    // The pen does not show in a row dump, so its reset is checked on the cell written afterwards.
    Term term;
    term.write(CSI "1;31m" ESC "c" "x");
    EXPECT_EQ(cell(term.t, 0, 0), "'x' w1 fg=d bg=d ul=d");
}

// Any split of a stream gives what one write gives.
TEST(Terminal, ResumableAtAnyByte)
{
    // The stream holds something for each state in which a write can stop: UTF-8 of two to four
    // bytes, combining marks and a skin tone, parameters and sub-parameters, strings with both
    // endings, a C1 control, invalid bytes, saved cursors, both screens and several queries. A new
    // parser state should get its bytes here.
    const std::string stream =
        "pl\xc3\xa9in " CSI "1;38;2;10;20;30mbold\r\n" OSC "0;ti\xc3\xa9tle\x07" ESC "(0lqk" ESC "(B"
        "\xe4\xb8\xad\xe6\x96\x87 e\xcc\x81\xcc\x82 \xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xe2\x9d\xa4\xef\xb8\x8f"
        CSI "?1049h" CSI "2;3r" CSI "5;5H\xc2\x9b" "2A" CSI "4:3;58:2::1:2:3mX" ESC "P1$qm" ST CSI "?1049l"
        CSI "6n" CSI ">q" OSC "11;?" ST "\xff\xc3" "a" CSI "99999999999b" ESC "7" CSI "10;10H" ESC "8end\r\n"
        "0123456789012345678901234567890123456789\r\n\n\n\n";
    // Twelve columns and four rows are small enough for the forty digits to wrap and for lines to
    // scroll out, so the comparison includes the scrollback.
    Term whole(12, 4);
    whole.write(stream);
    const std::string expected = full_dump(whole.t);
    // One cut at every inner position. ASSERT stops at the first difference, since one mistake
    // would otherwise repeat for many cuts.
    for (size_t cut = 1; cut < stream.size(); cut++) {
        Term split(12, 4);
        write_split(split.t, stream, {cut});
        ASSERT_EQ(full_dump(split.t), expected) << "cut at " << cut;
    }
    // The seed is fixed and the standard defines the output of mt19937, so a failing round can be
    // run again. Each inner position is cut with a chance of one in four, which gives pieces of
    // about four bytes and states left and resumed several times in a row.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; round++) {
        std::vector<size_t> cuts;
        // Walking upwards yields the cuts in ascending order, as write_split requires.
        for (size_t i = 1; i < stream.size(); i++)
            if (rng() % 4 == 0) cuts.push_back(i);
        Term split(12, 4);
        write_split(split.t, stream, cuts);
        ASSERT_EQ(full_dump(split.t), expected) << "round " << round;
    }
    Term bytes(12, 4);
    // The extreme case: each byte is a write of its own, so nothing can depend on seeing a second
    // byte in the same call.
    for (char c : stream) bytes.write(std::string(1, c));
    EXPECT_EQ(full_dump(bytes.t), expected);
}

// Out of memory anywhere: the write says so, the terminal stays usable and
// nothing leaks (the sanitizer build checks the leaks).
TEST(Terminal, OutOfMemory)
{
    std::string stream;
    // Each line has a cluster and a status query, so the work goes on in rows, clusters and
    // replies alike. There are more lines than the 300 of scrollback, which brings in the dropping
    // of old lines as well.
    for (int i = 0; i < 400; i++) stream += "line e\xcc\x81 " + std::to_string(i) + CSI "5n\r\n";
    uint64_t allocations;
    {
        // A first run without failures counts the allocations, which sets the range for the loop
        // below. The block frees this terminal before the failing runs begin. The count has to be
        // read while nothing else allocates through the same functions.
        mem_fail_at(0);
        Term term(10, 3, 300);
        term.write(stream);
        allocations = mem_alloc_count();
    }
    ASSERT_GT(allocations, 10u);
    // Each run lets exactly the n-th allocation fail, starting with those in terminal_new. There a
    // null result is expected, and whatever had been allocated before the failure must have been
    // freed inside, as there is no terminal left to free.
    for (uint64_t n = 1; n <= allocations; n++) {
        mem_fail_at(n);
        Terminal *t = terminal_new(10, 3, 300);
        if (t == nullptr) continue;
        // The result is not checked: what matters is the state left behind by a write that broke
        // off at this point.
        terminal_write(t, reinterpret_cast<const uint8_t *>(stream.data()), stream.size());
        // Failures are switched off before the check, so that the second write tells whether the
        // terminal recovered and not whether it can fail again. The stream ended with a newline on
        // a full screen, so "ok" must appear in the bottom row.
        mem_fail_at(0);
        EXPECT_TRUE(terminal_write(t, reinterpret_cast<const uint8_t *>("ok"), 2));
        EXPECT_EQ(row_text(terminal_screen(t), 2), "ok");
        terminal_free(t);
    }
    // The setting is shared by the whole process, and a run that ended in "continue" leaves it on;
    // the tests that follow need it off.
    mem_fail_at(0);
}

// Grapheme clusters that nothing shows any more are dropped from the
// cluster table, and the ones still shown keep their text.
TEST(Terminal, ClusterTableStaysSmall)
{
    // The same cell gets a new cluster 20000 times, and each overwrites the one before. If no
    // entry were dropped, the table would hold about that many.
    Term term(10, 3, 2);
    for (int i = 0; i < 20000; i++) term.write("e\xcc\x81\r");
    // A second cluster on another row, while the last e is still shown above. Both must read
    // correctly afterwards: dropping entries may renumber the table, and a cell with an outdated
    // number would show the wrong text.
    term.write("\r\na\xcc\x82");
    const CellRows rows = terminal_rows(term.t, true, false);
    EXPECT_LT(rows.clusters.count, 10000u);
    EXPECT_EQ(rows_text(rows), "e\xcc\x81|a\xcc\x82");
}

// DECDSR, the DEC status reports, as xterm (379) answered the same bytes
// at 80 x 24.
TEST(Terminal, DecStatusReportsAsXterm)
{
    // An empty reply means that the terminal must not answer at all.
    struct Case {
        const char *name;
        std::string input;
        const char *reply;
    };
    // The extended cursor report adds the page, always 1 in these answers. In origin mode it
    // counts from both margins, so 5;5 set is 5;5 reported although the left margin is at column
    // 3. At the pending wrap it gives column 80, the last one. Reports on devices that are not
    // there still get an answer, because a program waits for it; just an unknown number gets none.
    const std::vector<Case> cases = {
        {"DECXCPR, with the page", CSI "?6n", "\x1b[?1;1;1R"},
        {"DECXCPR from the margins in origin mode", CSI "?69h" CSI "3;40s" CSI "?6h" CSI "5;5H" CSI "?6n",
         "\x1b[?5;5;1R"},
        {"DECXCPR at the pending wrap", CSI "1;80Hx" CSI "?6n", "\x1b[?1;80;1R"},
        {"ready", CSI "?5n", "\x1b[?0n"},
        {"no printer", CSI "?15n", "\x1b[?13n"},
        {"user-defined keys unlocked", CSI "?25n", "\x1b[?20n"},
        {"the keyboard", CSI "?26n", "\x1b[?27;1;0;0n"},
        {"the locator", CSI "?53n", "\x1b[?53n"},
        {"the locator, the other way of asking", CSI "?55n", "\x1b[?53n"},
        {"the locator's type", CSI "?56n", "\x1b[?57;0n"},
        {"macro space", CSI "?62n", "\x1b[0000*{"},
        {"the macros' checksum", CSI "?63n", "\x1bP0!~0000\x1b\\"},
        {"the macros' checksum, with its id", CSI "?63;7n", "\x1bP7!~0000\x1b\\"},
        {"data integrity", CSI "?75n", "\x1b[?70n"},
        {"multiple sessions", CSI "?85n", "\x1b[?83n"},
        {"an unknown report", CSI "?99n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(80, 24);
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(replies(term.t), c.reply);
    }
}

// Where xterm.js and xterm disagree, as xterm (379) does it: each expected
// value was checked on a real xterm of the same size, and the comment says
// what xterm shows. The differential test accepts xterm.js's side of each
// (tests/vt/departures.md).
TEST(Terminal, AsXtermDoes)
{
    // The cell fields have defaults so that most rows can end after the screen; a row of -1 means
    // that no cell is looked at.
    struct Case {
        const char *name;
        std::string input;
        int cols, rows;
        const char *screen;   // as screen(): rows, then the cursor
        int row = -1, col = -1;  // a cell to look at, and what it holds
        const char *cell = "";
    };
    // With reverse wrap on, BS at row 1, column 0 goes to row 0, column 9, and CUB 2 from there to
    // column 8. At a pending wrap it merely ends the wrap, so X replaces j, whereas without the
    // mode BS goes to column 8. In the DECALN case the cursor starts in row 3 and CUU takes it to
    // row 2: this shows that the margin set at row 3 is gone, as it would have stopped the move.
    const std::vector<Case> cases = {
        // DECSC keeps the wrap flag: xterm's Z goes to the next row.
        {"1049 keeps the pending wrap", "abcdefghij" CSI "?1049hx" CSI "?1049lZ", 10, 3, "abcdefghij|Z @1,1"},
        {"DECSC and DECRC keep the pending wrap", "abcdefghij" ESC "7" CSI "H" ESC "8Z", 10, 3, "abcdefghij|Z @1,1"},
        // xterm: DECRC turns origin mode back on, so CUP 1;1 is the top margin's row.
        {"DECRC restores origin mode", CSI "2;4r" CSI "?6h" ESC "7" CSI "?6l" ESC "8" CSI "HX", 10, 5, "|X @1,1"},
        // xterm: DECRC restores the protection, which DECSEL then honours.
        {"DECRC restores the protection", CSI "1\"q" ESC "7" CSI "0\"q" ESC "8ab" CSI "1;1H" CSI "?2K", 10, 3,
         "ab @0,0"},
        // xterm draws magenta: three values after 2 are R, G and B.
        {"38:2:R:G:B is RGB", CSI "38:2:255:0:255mX", 10, 3, "X @0,1", 0, 0, "'X' w1 fg=#ff00ff bg=d ul=d"},
        {"38:2::R:G:B too", CSI "38:2::255:0:255mX", 10, 3, "X @0,1", 0, 0, "'X' w1 fg=#ff00ff bg=d ul=d"},
        {"38:2:CS:R:G:B skips the space", CSI "38:2:0:1:2:3mX", 10, 3, "X @0,1", 0, 0, "'X' w1 fg=#010203 bg=d ul=d"},
        // xterm prints a blank for _ in the special graphics set.
        {"DEC graphics _ is a blank", ESC "(0_`" ESC "(B", 10, 3, " \xe2\x97\x86 @0,2"},
        // xterm: the mark joins b, the cell under the cursor, which stays.
        {"a mark after a move joins the cell under the cursor", "abc" CSI "1;2H\xcc\x81", 10, 3, "ab\xcc\x81" "c @0,1"},
        {"a mark after CR joins the first cell", "abc\r\xcc\x81", 10, 3, "a\xcc\x81" "bc @0,0"},
        // xterm: after an SGR the mark still joins the e before the cursor.
        {"a mark after an SGR joins the last character", "e" CSI "1m\xcc\x81Z", 10, 3, "e\xcc\x81Z @0,2"},
        // xterm: EL, ED and ECH at the pending wrap erase the last column; the ! goes there.
        {"EL at the pending wrap", "abcdefghij" CSI "K!", 10, 3, "abcdefghi! @0,9+"},
        {"ED at the pending wrap", "abcdefghij" CSI "J!", 10, 3, "abcdefghi! @0,9+"},
        {"ECH at the pending wrap", "abcdefghij" CSI "X!", 10, 3, "abcdefghi! @0,9+"},
        {"EL 1 at the pending wrap", "abcdefghij" CSI "1K!", 10, 3, "         ! @0,9+"},
        {"ED 2 at the pending wrap", "abcdefghij" CSI "2J!", 10, 3, "         ! @0,9+"},
        {"ED 3 keeps the pending wrap", "abcdefghij" CSI "3J!", 10, 3, "abcdefghij|! @1,1"},
        // xterm's DSR after CBT at the pending wrap reports column 9.
        {"CBT at the pending wrap", "abcdefghij" CSI "Z", 10, 3, "abcdefghij @0,8"},
        // xterm: with 45 (and autowrap) BS at column 0 goes to the row above's end.
        {"reverse wrap: BS", "abc\r\n" CSI "?45h\bX", 10, 3, "abc      X @0,9+"},
        {"reverse wrap needs autowrap", "abc\r\n" CSI "?45h" CSI "?7l\bX", 10, 3, "abc|X @1,1"},
        {"reverse wrap from the top-left corner", CSI "?45h\bX", 10, 3, "||         X @2,9+"},
        {"reverse wrap at the pending wrap ends it", "abcdefghij" CSI "?45h\bX", 10, 3, "abcdefghiX @0,9+"},
        {"no reverse wrap: BS at the pending wrap", "abcdefghij\bX", 10, 3, "abcdefghXj @0,9"},
        {"reverse wrap: CUB", "abc\r\n" CSI "?45h" CSI "2DX", 10, 3, "abc     X @0,9"},
        {"reverse wrap ignores the margins", CSI "2;3r" CSI "3;1H" CSI "?45h\bX", 10, 4, "|         X @1,9+"},
        // xterm: DECSEL and DECSED leave protected cells; EL and ECH erase them.
        {"DECSEL leaves protected cells", "ab" CSI "1\"qcd" CSI "0\"qef" CSI "1;1H" CSI "?2K", 10, 3, "  cd @0,0"},
        {"DECSED leaves protected cells", "ab" CSI "1\"qcd" CSI "0\"qef\r\nxyz" CSI "?1J", 10, 3, "  cd @1,3"},
        {"EL erases protected cells", "ab" CSI "1\"qcd" CSI "0\"qef" CSI "1;1H" CSI "2K", 10, 3, " @0,0"},
        {"ECH erases protected cells", CSI "1\"qab" CSI "1;1H" CSI "2X", 10, 3, " @0,0"},
        {"SGR 0 keeps the protection", CSI "1\"q" CSI "0mab" CSI "1;1H" CSI "?2K", 10, 3, "ab @0,0"},
        {"DECSTR ends the protection", CSI "1\"q" CSI "!pab" CSI "1;1H" CSI "?2K", 10, 3, " @0,0"},
        // xterm: DECBI at the first column moves the region's columns right,
        // DECFI at the last one left; elsewhere they move the cursor.
        {"DECBI at the first column", "abcde\r\nfghij" CSI "1;1H" ESC "6X", 5, 3, "Xabcd| fghi @0,1"},
        {"DECFI at the last column", "abcde\r\nfghij" CSI "1;5H" ESC "9X", 5, 3, "bcdeX|ghij @0,4+"},
        {"DECBI and DECFI inside", "abcde\r\nfghij" CSI "1;3H" ESC "6X" ESC "9" ESC "9Y", 5, 3, "aXcdY|fghij @0,4+"},
        {"DECBI within the scroll region", "abcde\r\nfghij\r\nklmno" CSI "2;3r" CSI "2;1H" ESC "6X", 5, 4,
         "abcde|Xfghi| klmn @1,1"},
        // The wide character's pushed second half becomes a blank cell, so
        // the text keeps one column per cell (xterm's row: the first 一,
        // then four blanks before xyz).
        {"ICH at the second half of a wide character", "\xe4\xb8\x80\xe4\xb8\x80xyz" CSI "1;4H" CSI "@", 10, 3,
         "\xe4\xb8\x80   xyz @0,3"},
        // xterm: DECALN writes default E's, resets the margins (CUU goes past
        // row 4) and origin mode, and homes.
        {"DECALN in the default style", CSI "1;4;31;42m" ESC "#8", 4, 3, "EEEE|EEEE|EEEE @0,0", 0, 0,
         "'E' w1 fg=d bg=d ul=d"},
        {"DECALN resets the margins", CSI "4;5r" ESC "#8" CSI "4;2H" CSI "A!", 4, 6,
         "EEEE|EEEE|E!EE|EEEE|EEEE|EEEE @2,2"},
        {"DECALN resets origin mode", CSI "?6h" CSI "4;5r" ESC "#8" CSI "H!", 4, 6,
         "!EEE|EEEE|EEEE|EEEE|EEEE|EEEE @0,1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(c.cols, c.rows);
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(screen(term.t), c.screen);
        // A second check beside the screen, for the cases where the style is what differs.
        if (c.row >= 0) EXPECT_EQ(cell(term.t, c.row, c.col), c.cell);
    }
}

// Left and right margins (DECLRMM, mode 69, and DECSLRM) as xterm (379)
// honours them on a 10 x 5 screen filled with rows of A to E, the margins
// at columns 3 to 6: each expected screen and cursor was read from a real
// xterm after the same bytes (its print-screen for the text, its cursor
// report, the absolute one, for the cursor). Whether a wrap is pending
// xterm does not say, so the comparison leaves it out.
TEST(Terminal, MarginsAsXterm)
{
// Fills the five rows with letters that tell where a piece of text came from after it moved, then
// homes. The CR after each full row ends the pending wrap, so no blank rows come in between.
#define FILL "AAAAAAAAAA\r\nBBBBBBBBBB\r\nCCCCCCCCCC\r\nDDDDDDDDDD\r\nEEEEEEEEEE" CSI "H"
// Mode 69 must come first: without it CSI s saves the cursor instead of setting margins. Columns 3
// to 6 are 2 to 5 counted from 0, so in a scrolled row the four middle letters change and the
// outer ones stay. Setting the margins also homes the cursor, which is why the cases place it
// afterwards.
#define MARGINS CSI "?69h" CSI "3;6s"
    struct Case {
        const char *name;
        std::string input;
        const char *screen;
    };
    // Two traces, counted from 0. Wrapping: from 1,4 the letters x and y fill columns 4 and 5, the
    // right margin, and z and w go on at the left margin of the next row, columns 2 and 3, leaving
    // the cursor at 2,4. Reverse wrap: four BS from column 4 go to 3, to 2, to column 5 of the row
    // above, and to 4, where the X is written. Erasing, unlike inserting and deleting, goes beyond
    // the margins.
    const std::vector<Case> cases = {
        {"wrap at the right margin to the left one", FILL MARGINS CSI "2;5Hxyzw",
         "AAAAAAAAAA|BBBBxyBBBB|CCzwCCCCCC|DDDDDDDDDD|EEEEEEEEEE @2,4"},
        {"wrap at the bottom scrolls between the margins", FILL MARGINS CSI "5;5Hxyzw",
         "AABBBBAAAA|BBCCCCBBBB|CCDDDDCCCC|DDEExyDDDD|EEzw  EEEE @4,4"},
        {"no autowrap stops at the right margin", FILL MARGINS CSI "?7l" CSI "2;4Hxyzwv",
         "AAAAAAAAAA|BBBxyvBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,5"},
        {"LF at the bottom scrolls between the margins", FILL MARGINS CSI "2;5r" CSI "5;4H\n",
         "AAAAAAAAAA|BBCCCCBBBB|CCDDDDCCCC|DDEEEEDDDD|EE    EEEE @4,3"},
        {"IND at the bottom margin", FILL MARGINS CSI "2;4r" CSI "4;4H" ESC "D",
         "AAAAAAAAAA|BBCCCCBBBB|CCDDDDCCCC|DD    DDDD|EEEEEEEEEE @3,3"},
        {"RI at the top margin", FILL MARGINS CSI "2;5r" CSI "2;4H" ESC "M",
         "AAAAAAAAAA|BB    BBBB|CCBBBBCCCC|DDCCCCDDDD|EEDDDDEEEE @1,3"},
        {"NEL to the left margin", FILL MARGINS CSI "2;5H" ESC "E",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @2,2"},
        {"CR inside to the left margin", FILL MARGINS CSI "2;5H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,2"},
        {"CR left of the left margin to the first column", FILL MARGINS CSI "2;2H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,0"},
        {"CR right of the right margin to the left margin", FILL MARGINS CSI "2;8H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,2"},
        {"SU between the margins", FILL MARGINS CSI "2;4H" CSI "2S",
         "AACCCCAAAA|BBDDDDBBBB|CCEEEECCCC|DD    DDDD|EE    EEEE @1,3"},
        {"SD between the margins", FILL MARGINS CSI "2;4H" CSI "T",
         "AA    AAAA|BBAAAABBBB|CCBBBBCCCC|DDCCCCDDDD|EEDDDDEEEE @1,3"},
        {"ICH up to the right margin", FILL MARGINS CSI "2;4H" CSI "2@",
         "AAAAAAAAAA|BBB  BBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,3"},
        {"ICH outside the margins does nothing", FILL MARGINS CSI "2;8H" CSI "2@",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,7"},
        {"DCH pulls up to the right margin", FILL MARGINS CSI "2;4H" CSI "P",
         "AAAAAAAAAA|BBBBB BBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,3"},
        {"IL between the margins, to the left margin", FILL MARGINS CSI "2;4H" CSI "L",
         "AAAAAAAAAA|BB    BBBB|CCBBBBCCCC|DDCCCCDDDD|EEDDDDEEEE @1,2"},
        {"DL between the margins, to the left margin", FILL MARGINS CSI "2;4H" CSI "M",
         "AAAAAAAAAA|BBCCCCBBBB|CCDDDDCCCC|DDEEEEDDDD|EE    EEEE @1,2"},
        {"IL outside the margins does nothing", FILL MARGINS CSI "2;8H" CSI "L",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,7"},
        {"ECH ignores the margins", FILL MARGINS CSI "2;4H" CSI "9X",
         "AAAAAAAAAA|BBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,3"},
        {"EL ignores the margins", FILL MARGINS CSI "2;4H" CSI "K",
         "AAAAAAAAAA|BBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,3"},
        {"DECBI at the left margin", FILL MARGINS CSI "2;3H" ESC "6",
         "AA AAAAAAA|BB BBBBBBB|CC CCCCCCC|DD DDDDDDD|EE EEEEEEE @1,2"},
        {"DECFI at the right margin", FILL MARGINS CSI "2;6H" ESC "9",
         "AAAAA AAAA|BBBBB BBBB|CCCCC CCCC|DDDDD DDDD|EEEEE EEEE @1,5"},
        {"BS stops at the left margin", FILL MARGINS CSI "2;3H\b",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,2"},
        {"CUB stops at the left margin", FILL MARGINS CSI "2;8H" CSI "9D",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,2"},
        {"CUF stops at the right margin", FILL MARGINS CSI "2;4H" CSI "9C",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,5"},
        {"TAB stops at the right margin", FILL MARGINS CSI "2;4H\t\t",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,5"},
        {"CBT goes past the left margin", FILL MARGINS CSI "2;5H" CSI "Z",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,0"},
        {"reverse wrap between the margins", FILL MARGINS CSI "2;5H" CSI "?45h\b\b\b\bX",
         "AAAAXAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @0,5"},
        {"SL between the margins", FILL MARGINS CSI "2;4H" CSI "2 @",
         "AAAA  AAAA|BBBB  BBBB|CCCC  CCCC|DDDD  DDDD|EEEE  EEEE @1,3"},
        {"SR between the margins", FILL MARGINS CSI "2;4H" CSI "2 A",
         "AA  AAAAAA|BB  BBBBBB|CC  CCCCCC|DD  DDDDDD|EE  EEEEEE @1,3"},
        {"DECIC to the right margin", FILL MARGINS CSI "2;4H" CSI "2'}",
         "AAA  AAAAA|BBB  BBBBB|CCC  CCCCC|DDD  DDDDD|EEE  EEEEE @1,3"},
        {"DECDC to the right margin", FILL MARGINS CSI "2;4H" CSI "2'~",
         "AAAA  AAAA|BBBB  BBBB|CCCC  CCCC|DDDD  DDDD|EEEE  EEEE @1,3"},
        {"origin mode: CUP from the left margin", FILL MARGINS CSI "?6h" CSI "2;2H!",
         "AAAAAAAAAA|BBB!BBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,4"},
        {"origin mode: CUP clamps to the right margin", FILL MARGINS CSI "?6h" CSI "1;9H!",
         "AAAAA!AAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @0,5"},
        {"origin mode: CHA from the left margin", FILL MARGINS CSI "?6h" CSI "3G!",
         "AAAA!AAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @0,5"},
        {"origin mode: DECSLRM homes to the margins", FILL CSI "?6h" MARGINS "!",
         "AA!AAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @0,3"},
        {"DECSLRM homes the cursor", FILL CSI "3;4H" MARGINS,
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @0,0"},
        {"DECSLRM with left not below right is ignored", FILL MARGINS CSI "4;4s" CSI "2;8H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,2"},
        {"CSI s without mode 69 saves the cursor", FILL CSI "2;3H" CSI "3;6s" CSI "5;5H" CSI "uX",
         "AAAAAAAAAA|BBXBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,3"},
        {"resetting mode 69 takes the margins away", FILL MARGINS CSI "?69l" CSI "2;8H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,0"},
        {"setting mode 69 again starts without margins", FILL MARGINS CSI "?69l" CSI "?69h" CSI "2;8H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,0"},
        {"DECSTR takes the margins away", FILL MARGINS CSI "!p" CSI "2;8H\r",
         "AAAAAAAAAA|BBBBBBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,0"},
        {"DECALN takes the margins away", MARGINS ESC "#8" CSI "2;8H\r",
         "EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE|EEEEEEEEEE @1,0"},
        // Wide characters cut at a margin's edge become blank (xterm on a 10 x 3 screen).
        {"SU cuts a wide character at the right margin", "abcde\xe4\xb8\x80" "fg\r\nABCDEFGHIJ" MARGINS CSI "S",
         "abCDEF fg|AB    GHIJ @0,0"},
        {"ICH at the left margin keeps a wide character left of it",
         "ab\xe4\xb8\x80" "cdefgh" CSI "?69h" CSI "4;8s" CSI "1;5H" CSI "@", "ab\xe4\xb8\x80 cdegh @0,4"},
        // xterm on a 10 x 3 screen: DECRC in origin mode keeps the pending wrap.
        {"origin mode: DECRC keeps the pending wrap", CSI "?6h" CSI "1;10HX" ESC "7" CSI "H" ESC "8Z",
         "         X|Z @1,1"},
        {"origin mode: a wrap at the right margin", MARGINS CSI "?6h" CSI "1;4HXY" ESC "7" CSI "H" ESC "8Z",
         "     X|  YZ @1,4"},
        {"insert mode right of the margins overwrites", "abcdefghij" MARGINS CSI "4h" CSI "1;8HX",
         "abcdefgXij @0,8"},
        {"HPR passes the right margin", MARGINS CSI "1;4H" CSI "9a", " @0,9"},
        {"CNL from right of the margins to the left one", MARGINS CSI "1;8H" CSI "E", " @1,2"},
        {"DECBI left of the left margin moves left", MARGINS CSI "1;2H" ESC "6X", "X @0,1"},
        {"DECFI right of the right margin moves right", MARGINS CSI "1;9H" ESC "9X", "         X @0,9"},
        {"insert mode pushes up to the right margin", FILL MARGINS CSI "4h" CSI "2;4Hxy",
         "AAAAAAAAAA|BBBxyBBBBB|CCCCCCCCCC|DDDDDDDDDD|EEEEEEEEEE @1,5"},
    };
#undef FILL
#undef MARGINS
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(10, 5);
        ASSERT_TRUE(term.write(c.input));
        std::string shown = screen(term.t);
        // Takes the pending-wrap mark off the end of the dump. The string is never empty, since
        // the cursor part is always in it.
        if (shown.back() == '+') shown.pop_back();
        EXPECT_EQ(shown, c.screen);
    }
}

// The host's line-feed rule (LNM) is how its input moves, not a program's
// setting: RIS goes back to it, whatever the program set since.
TEST(Terminal, ResetKeepsTheHostsNewlineRule)
{
    // Two terminals get nearly the same bytes and differ in who asked for the rule. In the first
    // the host did, so after the reset LF still returns to column 0 and b stands below a.
    Term crlf;
    terminal_set_newline_mode(crlf.t, true);
    crlf.write(ESC "ca\nb");
    EXPECT_EQ(screen(crlf.t), "a|b @1,1");
    Term lf;
    // Here the program switched the rule on. The reset returns to the host's setting, which is
    // off, so LF keeps column 1 and b is written there.
    lf.write(CSI "20h" ESC "ca\nb");  // the program's LNM goes with the reset
    EXPECT_EQ(screen(lf.t), "a| b @1,2");
}

// DECRQCRA answered as xterm (379) answers it: each reply was read from a
// real xterm of the same size after the same bytes.
TEST(Terminal, RectangleChecksumAsXterm)
{
    struct Case {
        const char *name;
        std::string input;
        const char *reply;
    };
    // The reply is the sum over the cells, negated in 16 bits: A is 0x41 and gives 0x10000 - 0x41
    // = FFBF; A and B sum to 0x83 and give FF7D; bold adds 0x80 and gives FF3F. The parameters are
    // the id, the page, then top, left, bottom and right. For "hello" the sum is 0x214, hence
    // FDEC. An area with no cells sums to 0, which stays 0000.
    const std::vector<Case> cases = {
        {"a blank, never written", CSI "1;1;1;1;1;1*y", "\x1bP1!~FFE0\x1b\\"},
        {"A is 0x41, negated", "A" CSI "1;1;1;1;1;1*y", "\x1bP1!~FFBF\x1b\\"},
        {"two letters", "AB" CSI "1;1;1;1;1;2*y", "\x1bP1!~FF7D\x1b\\"},
        {"bold adds 0x80", CSI "1mA" CSI "1;1;1;1;1;1*y", "\x1bP1!~FF3F\x1b\\"},
        {"reverse, underline, blink; colours count nothing",
         CSI "7mA" CSI "4mB" CSI "5mC" CSI "0m" CSI "31mD" CSI "1;1;1;1;1;4*y", "\x1bP1!~FE36\x1b\\"},
        {"the whole screen: cells never written count nothing", "hello" CSI "1;1*y", "\x1bP1!~FDEC\x1b\\"},
        {"written spaces count", "  " CSI "1;1;1;1;1;2*y", "\x1bP1!~FFC0\x1b\\"},
        {"erased cells count nothing", "ab" CSI "1;1H" CSI "X" CSI "1;1;1;1;1;1*y", "\x1bP1!~FFE0\x1b\\"},
        {"an erase with a bold pen", CSI "1m" CSI "2J" CSI "1;1;1;1;1;2*y", "\x1bP1!~FFE0\x1b\\"},
        {"concealed counts as a space", CSI "8;1mA" CSI "1;1;1;1;1;1*y", "\x1bP1!~FF60\x1b\\"},
        {"the low byte of a letter", "\xc3\xa9" CSI "1;1;1;1;1;1*y", "\x1bP1!~FF17\x1b\\"},
        {"the low byte of U+0141", "\xc5\x81" CSI "1;1;1;1;1;1*y", "\x1bP1!~FFBF\x1b\\"},
        {"a letter and its mark compose", "e\xcc\x81" CSI "1;1;1;1;1;1*y", "\x1bP1!~FF17\x1b\\"},
        {"a mark with no composition: the letter", "q\xcc\x81" CSI "1;1;1;1;1;1*y", "\x1bP1!~FF8F\x1b\\"},
        {"a wide character: 0 and 0xFF", "\xe4\xb8\x80" CSI "1;1;1;1;1;2*y", "\x1bP1!~FF01\x1b\\"},
        {"DEC graphics: U+2500's low byte", ESC "(0q" ESC "(B" CSI "1;1;1;1;1;1*y", "\x1bP1!~0000\x1b\\"},
        {"the id comes back", "A" CSI "5;1;1;1;1;1*y", "\x1bP5!~FFBF\x1b\\"},
        {"cut to the screen", "A" CSI "1;1;1;1;99;99*y", "\x1bP1!~FFBF\x1b\\"},
        {"top below bottom: empty", "A" CSI "1;1;2;1;1;1*y", "\x1bP1!~0000\x1b\\"},
        {"origin mode counts from the margin", "A\r\nB" CSI "2;3r" CSI "?6h" CSI "1;1;1;1;1;1*y", "\x1bP1!~FFBE\x1b\\"},
        {"origin mode counts from the left margin too", "abcdefgh" CSI "?69h" CSI "3;6s" CSI "?6h" CSI "1;1;1;1;1;1*y",
         "\x1bP1!~FF9D\x1b\\"},
        {"no parameters: no answer", "A" CSI "*y", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(10, 4);
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(replies(term.t), c.reply);
    }
}

// The program resizes the terminal only where its host lets it (XTWINOPS 8,
// and DECCOLM under mode 40, which also clears, resets the margins and
// homes, as in xterm); DECCOLM without mode 40 does nothing.
TEST(Terminal, ResizeRequests)
{
    // Shows columns before rows, while the sequence CSI 8 has the rows first: "8;6;40t" is
    // expected as 40x6.
    auto size = [](const Terminal *t) {
        int32_t cols, rows;
        terminal_size(t, &cols, &rows);
        return std::to_string(cols) + "x" + std::to_string(rows);
    };
    // A terminal that was not made resizable consumes the request and keeps its size, which is the
    // default for a host that cannot follow.
    Term fixed(80, 5);
    fixed.write(CSI "8;6;40t");
    EXPECT_EQ(size(fixed.t), "80x5");
    Term t(80, 5);
    terminal_set_resizable(t.t, true);
    // The text written before the resize must survive it, with the cursor behind it. This is the
    // difference from DECCOLM below, which clears the screen.
    t.write("abc" CSI "8;6;40t");
    EXPECT_EQ(size(t.t), "40x6");
    EXPECT_EQ(screen(t.t), "abc @0,3");
    t.write(CSI "8;0;50t");  // 0 keeps the rows
    EXPECT_EQ(size(t.t), "50x6");
    t.write(CSI "?3h");  // without mode 40: nothing
    EXPECT_EQ(size(t.t), "50x6");
    EXPECT_EQ(screen(t.t), "abc @0,3");
    // The margins are set first so that their reset can be seen afterwards. With mode 40 on, mode
    // 3 makes 132 columns, keeps the six rows and reports itself as set; the screen is blank and
    // the cursor at home.
    t.write(CSI "2;3r" CSI "?40h" CSI "?3h" CSI "?3$p");
    EXPECT_EQ(size(t.t), "132x6");
    EXPECT_EQ(screen(t.t), " @0,0");
    EXPECT_EQ(replies(t.t), "\x1b[?3;1$y");
    // The X in row 6 moves the cursor to column 2, and five rows up is row 1, reported as 1;2. A
    // top margin left at row 2 would have stopped it there.
    t.write(CSI "6;1HX" CSI "5A" CSI "6n");  // the margins were reset: CUU goes past row 2
    EXPECT_EQ(replies(t.t), "\x1b[1;2R");
    // Mode 40 is still on, so resetting mode 3 takes effect and means 80 columns, not a return to
    // the 50 of before.
    t.write(CSI "?3l");
    EXPECT_EQ(size(t.t), "80x6");
}

// DECRQM as xterm (379) answers it on a new terminal: each value was read
// from a real xterm (0 not recognised, 1 set, 2 reset, 4 permanently
// reset); a mode it reports 1 or 2 can be changed, and is reported changed.
TEST(Terminal, ModeReportsAsXterm)
{
    struct Case {
        int mode;
        bool dec;
        int initial;
    };
    // The second field tells the private modes from the ANSI ones, as the same number means
    // different things: 4 without the question mark is insert mode, and 7 with it is autowrap,
    // which starts set.
    const std::vector<Case> cases = {
        // ANSI: GATM, KAM, CRM, IRM, SRTM, ERM, VEM, DCSM, HEM, PUM, SRM (set), FEAM..EBM, LNM.
        {1, false, 4}, {2, false, 2}, {3, false, 2}, {4, false, 2}, {5, false, 4}, {6, false, 0}, {7, false, 4},
        {8, false, 0}, {9, false, 0}, {10, false, 4}, {11, false, 4}, {12, false, 1}, {13, false, 4},
        {14, false, 4}, {15, false, 4}, {16, false, 4}, {17, false, 4}, {18, false, 4}, {19, false, 4},
        {20, false, 2},
        // DEC private modes.
        {1, true, 2}, {2, true, 1}, {3, true, 2}, {4, true, 2}, {5, true, 2}, {6, true, 2}, {7, true, 1},
        {8, true, 4}, {9, true, 2}, {10, true, 0}, {12, true, 2}, {18, true, 2}, {19, true, 1}, {25, true, 1},
        {30, true, 2}, {35, true, 1}, {38, true, 2}, {40, true, 2}, {41, true, 2}, {42, true, 2}, {44, true, 2},
        {45, true, 2}, {46, true, 4}, {47, true, 2}, {66, true, 2}, {67, true, 2}, {69, true, 2}, {80, true, 2}, {95, true, 0},
        {1000, true, 2}, {1001, true, 2}, {1002, true, 2}, {1003, true, 2}, {1004, true, 2}, {1005, true, 2},
        {1006, true, 2}, {1007, true, 2}, {1010, true, 1}, {1011, true, 2}, {1015, true, 2}, {1016, true, 2},
        {1034, true, 1}, {1035, true, 1}, {1036, true, 2}, {1037, true, 2}, {1039, true, 2}, {1040, true, 1},
        {1041, true, 2}, {1042, true, 2}, {1043, true, 2}, {1044, true, 2}, {1046, true, 2}, {1047, true, 2},
        {1048, true, 1}, {1049, true, 2}, {1050, true, 2}, {1051, true, 2}, {1052, true, 0}, {1053, true, 0},
        {1060, true, 2}, {1061, true, 2}, {2001, true, 2}, {2002, true, 2}, {2003, true, 2}, {2004, true, 2},
        {2005, true, 2}, {2006, true, 2}, {2031, true, 0}, {8452, true, 2}, {99, true, 0},
    };
    for (const Case &c : cases) {
        // The shared start of the question, the change and the reply, such as CSI "?7". Cutting
        // off its first character for the trace leaves the escape byte out of the test log.
        const std::string prefix = std::string(CSI) + (c.dec ? "?" : "") + std::to_string(c.mode);
        SCOPED_TRACE(prefix.substr(1));
        // A new terminal for each mode, because a change may have wide effects, such as the switch
        // to the alternate screen, and the first question is about the initial state.
        Term term(80, 24);
        term.write(prefix + "$p");
        EXPECT_EQ(replies(term.t), prefix + ";" + std::to_string(c.initial) + "$y");
        // Modes reported as 0 or 4 are unknown or fixed, so there is no change to try.
        if (c.initial != 1 && c.initial != 2) continue;
        // Changed, and reported so (1048 saves the cursor and stays "set";
        // DECCOLM changes nothing without mode 40, as in xterm).
        if (c.dec && (c.mode == 1048 || c.mode == 3)) continue;
        // The change goes to the opposite of the initial state: mode 7 starts as 1, so "l" is sent
        // and 2 is expected. The first reply was already taken out of the queue, so the comparison
        // sees the second alone.
        const bool to = c.initial == 2;
        term.write(prefix + (to ? "h" : "l") + prefix + "$p");
        EXPECT_EQ(replies(term.t), prefix + ";" + (to ? "1" : "2") + "$y");
    }
}

// XTWINOPS in the emulation alone: the reports in cells need no host; the
// pixel ones wait for the host's geometry; title reports wait for the host
// to allow them; the title stack keeps xterm's ten.
TEST(Terminal, WindowOperations)
{
    // The permission is a field of its own, since the same query is answered or ignored depending
    // on what the host allows.
    struct Case {
        const char *name;
        std::string input;
        bool title_reports;
        const char *reply;
    };
    // Title and icon label are two values. OSC 0 sets both, OSC 1 the label and OSC 2 the title,
    // and pushes and pops can name one of them: after both were pushed as a and set to b, a pop of
    // the label alone gives label a and title b. A pop with nothing pushed changes nothing.
    const std::vector<Case> cases = {
        {"the text area in cells", CSI "18t", false, "\x1b[8;3;10t"},
        {"the screen in cells, as the text area", CSI "19t", false, "\x1b[9;3;10t"},
        {"not iconified", CSI "11t", false, "\x1b[1t"},
        {"pixels without geometry: no answer", CSI "14t" CSI "16t" CSI "13;2t", false, ""},
        {"no title reports unless allowed", OSC "2;secret" ST CSI "21t" CSI "20t", false, ""},
        {"the title", OSC "2;shown" ST CSI "21t", true, "\x1b]lshown\x1b\\"},
        {"OSC 0 sets the label too", OSC "0;both" ST CSI "20t", true, "\x1b]Lboth\x1b\\"},
        {"OSC 1 the label alone", OSC "2;t" ST OSC "1;i" ST CSI "20t" CSI "21t", true, "\x1b]Li\x1b\\\x1b]lt\x1b\\"},
        {"no title yet", CSI "21t", true, "\x1b]l\x1b\\"},
        {"push and pop the title", OSC "2;a" ST CSI "22;2t" OSC "2;b" ST CSI "23;2t" CSI "21t", true,
         "\x1b]la\x1b\\"},
        {"popping the label leaves the title", OSC "0;a" ST CSI "22;0t" OSC "0;b" ST CSI "23;1t" CSI "20t" CSI "21t",
         true, "\x1b]La\x1b\\\x1b]lb\x1b\\"},
        {"a pop with nothing pushed", OSC "2;a" ST CSI "23t" CSI "21t", true, "\x1b]la\x1b\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        // Set before the input, as the queries in it are answered, or ignored, while they are
        // read.
        terminal_set_title_reports(term.t, c.title_reports);
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(replies(term.t), c.reply);
    }
    // Eleven pushes keep the last ten.
    Term deep;
    terminal_set_title_reports(deep.t, true);
    // Titles 0 to 10 are pushed, eleven in all, so the oldest, 0, falls out and 1 to 10 remain.
    // Ten pops go back from 10 to 1; the eleventh finds the stack empty and leaves the title at 1.
    // A deeper stack would end at 0.
    for (int i = 0; i <= 10; i++) deep.write(OSC "2;" + std::to_string(i) + ST CSI "22;2t");
    for (int i = 0; i < 11; i++) deep.write(CSI "23;2t");
    deep.write(CSI "21t");
    EXPECT_EQ(replies(deep.t), "\x1b]l1\x1b\\");
}

// DECRQSS as xterm (379) answers it at 80 x 24: each reply was read from a
// real xterm after the same bytes.
TEST(Terminal, SettingReportsAsXterm)
{
    // These build a question and its two kinds of answer, so the table shows just the setting and
    // its value. A valid answer starts with 1 and repeats the setting's final characters, and a
    // refused one starts with 0 and has no value.
    auto rq = [](const char *what) { return std::string(ESC "P$q") + what + ST; };
    auto ok = [](const char *value) { return std::string("\x1bP1$r") + value + "\x1b\\"; };
    const std::string refused = "\x1bP0$r\x1b\\";
    struct Case {
        const char *name;
        std::string input;
        std::string reply;
    };
    // The answer is made from the state and not from the bytes that set it, so its form can
    // differ: palette 3 set through 38;5 comes back as 33 and background 12 as 104, which is 100 +
    // 12 - 8. The codes have a fixed order, whatever order they came in. Margins that are off are
    // reported as the whole width, 1;80. A cancelled question gets no answer, not even a refusal.
    const std::vector<Case> cases = {
        {"SGR at first", rq("m"), ok("0m")},
        {"SGR: bold red comes back bright, as xterm stores it", CSI "1;4;31;42m" + rq("m"), ok("0;1;4;91;42m")},
        {"SGR: the colon forms", CSI "0;38;5;100;48;2;1;2;3m" + rq("m"), ok("0;38:5:100;48:2::1:2:3m")},
        {"SGR: xterm's order", CSI "0;2;3;5;7;8;9;21m" + rq("m"), ok("0;5;7;8;2;3;9;21m")},
        {"SGR: the 16 in their short codes", CSI "38;5;3;48;5;12m" + rq("m"), ok("0;33;104m")},
        {"SGR: bright colours", CSI "0;90;107m" + rq("m"), ok("0;90;107m")},
        {"DECSTBM at first", rq("r"), ok("1;24r")},
        {"DECSTBM", CSI "3;10r" + rq("r"), ok("3;10r")},
        {"DECSLRM without margins", rq("s"), ok("1;80s")},
        {"DECSLRM", CSI "?69h" CSI "3;40s" + rq("s"), ok("3;40s")},
        {"DECSLRM after mode 69's reset", CSI "?69h" CSI "3;40s" CSI "?69l" + rq("s"), ok("1;80s")},
        {"DECSCUSR at first: a steady block", rq(" q"), ok("2 q")},
        {"DECSCUSR", CSI "4 q" + rq(" q"), ok("4 q")},
        {"DECSCA at first", rq("\"q"), ok("0\"q")},
        {"DECSCA", CSI "1\"q" + rq("\"q"), ok("1\"q")},
        {"DECSCL", rq("\"p"), ok("64;1\"p")},
        {"DECSLPP", rq("t"), ok("24t")},
        {"DECSCPP", rq("$|"), ok("80$|")},
        {"DECSNLS", rq("*|"), ok("24*|")},
        {"DECSACE is not reported", rq("*x"), refused},
        {"an unknown setting", rq("zz"), refused},
        {"an empty request", rq(""), refused},
        {"cancelled by CAN", ESC "P$qm\x18", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term(80, 24);
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(replies(term.t), c.reply);
    }
}

// XTSAVE and XTRESTORE of DEC private modes, as xterm (379) answered the
// same bytes: the saved value comes back, a later save replaces it, and a
// restore leaves it saved.
TEST(Terminal, SavedModesAsXterm)
{
    // The reply to the final DECRQM is the whole result: 1 for set and 2 for reset.
    struct Case {
        const char *name;
        std::string input;
        const char *reply;
    };
    // In each case the mode is changed between saving and restoring, so that a restore that did
    // nothing would show. For the third case: 7 is saved as off, turned on, restored to off,
    // turned on again and restored once more, which must give 2 again. In the case without a save,
    // the restore leaves the cursor hidden rather than returning it to its default.
    const std::vector<Case> cases = {
        {"autowrap saved off comes back off", CSI "?7l" CSI "?7s" CSI "?7h" CSI "?7r" CSI "?7$p", "\x1b[?7;2$y"},
        {"several at once", CSI "?25l" CSI "?1;25s" CSI "?25h" CSI "?1h" CSI "?1;25r" CSI "?25$p" CSI "?1$p",
         "\x1b[?25;2$y\x1b[?1;2$y"},
        {"a restore leaves it saved", CSI "?7l" CSI "?7s" CSI "?7h" CSI "?7r" CSI "?7h" CSI "?12;7r" CSI "?7$p",
         "\x1b[?7;2$y"},
        {"a mode never saved stays", CSI "?25l" CSI "?25r" CSI "?25$p", "\x1b[?25;2$y"},
        {"a later save wins", CSI "?6h" CSI "?6s" CSI "?6l" CSI "?6s" CSI "?6h" CSI "?6r" CSI "?6$p",
         "\x1b[?6;2$y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Term term;
        ASSERT_TRUE(term.write(c.input));
        EXPECT_EQ(replies(term.t), c.reply);
    }
}
