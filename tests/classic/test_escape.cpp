// The escape-sequence reader: framing, cursor movement and positioning,
// erasing, OSC strings, and the sequences that are consumed without effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid_dump.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

// Feeds short byte strings to a small terminal grid and compares text dumps of the result: rows
// with the cursor, the cursor alone, or one cell with its colours. Tests list named inputs and
// hand them to one of the expect_ helpers, which build a new TestGrid per entry, so no entry
// depends on an earlier one. An entry that needs another starting point writes text or moves the
// cursor first. Dumps count rows and columns from 0, while the sequences count from 1: ESC[2;5H is
// expected as 1,4.
struct Case {
    const char *name;
    std::string input;
    std::string expected;
};

// expected is screen(): the rows without trailing blanks, then the cursor.
void expect_screens(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid t(c.input);
        EXPECT_EQ(screen(t.g), c.expected);
    }
}

// expected is cursor(): "row,col".
void expect_cursors(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid t(c.input);
        EXPECT_EQ(cursor(t.g), c.expected);
    }
}

// row and col count from 0, so 0, 9 looks at the last cell of the first row.
struct CellCase {
    const char *name;
    std::string input;
    int row, col;
    const char *expected;  // cell()
};

void expect_cells(const std::vector<CellCase> &cases)
{
    for (const CellCase &c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid t(c.input);
        EXPECT_EQ(cell(t.g, c.row, c.col), c.expected);
    }
}

// Leaves the cursor at (2, 10), waiting past the last cell. Entries that erase from elsewhere must
// send a cursor position after it.
const std::string FULL = "abcdefghijklmnopqrstuvwxyz0123";  // fills the 10 x 3 grid
const char *FULL_SCREEN = "abcdefghij|klmnopqrst|uvwxyz0123";

// The parentheses matter: in braces, n and d would be taken as a list of characters, not as a
// count and a fill.
std::string digits(size_t n, char d) { return std::string(n, d); }

}  // namespace

TEST(Escape, Framing)
{
    // Digits, ';', ':' and '?' continue a sequence; the other bytes tried here end it, even
    // controls and ESC. In ESC[4 q the space is the final byte, so q is printed; in ESC[ LF b the
    // line feed is used up, so b stays on row 0. Literals such as "[1\x7f" "b" are split because a
    // hex escape would otherwise take in the b.
    expect_screens({
        {"final ESC", "ab" ESC, "ab|| @0,2"},
        {"final ESC[", "ab" ESC "[", "ab|| @0,2"},
        {"final ESC[31", "ab" ESC "[31", "ab|| @0,2"},
        {"final ESC[ with 200 digits", "ab" ESC "[" + digits(200, '1'), "ab|| @0,2"},
        {"ESC(B prints the B", ESC "(B", "B|| @0,1"},
        {"two-byte escapes", "x" ESC "7" ESC "8" ESC "M" ESC "=" ESC ">" ESC "c" "y", "xy|| @0,2"},
        {"ESC ESC: the second ESC goes with the first", ESC ESC "[31m", "[31m|| @0,4"},
        {"ESC[ESC: the ESC is the final byte", ESC "[" ESC "[31m", "[31m|| @0,4"},
        {"'>' is a final byte", ESC "[>4;1m", "4;1m|| @0,4"},
        {"'=' is a final byte", ESC "[=5m", "5m|| @0,2"},
        {"'<' is a final byte", ESC "[<1;2m", "1;2m|| @0,4"},
        {"private modes do nothing", "a" ESC "[?25l" ESC "[?1049h" "b", "ab|| @0,2"},
        {"a space is a final byte", ESC "[4 q", "q|| @0,1"},
        {"LF as final byte is swallowed", "a" ESC "[\nb", "ab|| @0,2"},
        {"CR as final byte is swallowed", "abc" ESC "[\rd", "abcd|| @0,4"},
        {"BS as final byte is swallowed", "abc" ESC "[2\bd", "abcd|| @0,4"},
        {"TAB as final byte is swallowed", "abc" ESC "[\td", "abcd|| @0,4"},
        {"DEL as final byte", "a" ESC "[1\x7f" "b", "ab|| @0,2"},
        {"a byte from 80 up as final byte", "a" ESC "[\x80" "b", "ab|| @0,2"},
        {"other final bytes", "a" ESC "[2`" ESC "[{" ESC "[3~" ESC "[@" "b", "ab|| @0,2"},
        {"an intermediate byte is the final byte", ESC "[!p", "p|| @0,1"},
        {"ESC takes one byte of a UTF-8 sequence", ESC "\xC3\xA9", "?|| @0,1"},
        {"DCS payload is text, its ESC \\ is dropped", ESC "Pq#0" ESC "\\x", "q#0x|| @0,4"},
    });
}

TEST(Escape, CutOffSequencesKeepThePen)
{
    const char *bold = "bold fg=210,215,225 bg=15,17,23";
    // Had the unfinished ESC[31;4 acted, the pen would show 205,49,49 and an underline. The bold
    // set before the cut must survive as well.
    for (const char *tail : {ESC, ESC "[", ESC "[31", ESC "[31;4", ESC "]0;title"}) {
        // Skips the ESC byte, so the trace is readable; for the lone ESC it is empty.
        SCOPED_TRACE(tail + 1);
        TestGrid t(std::string(ESC "[1ma") + tail);
        EXPECT_EQ(pen(t.g.pen), bold);
        EXPECT_EQ(screen(t.g), "a|| @0,1");
    }
}

TEST(Escape, ConsumedWithoutEffect)
{
    // Line and character editing, scrolling, saved cursor, margins and reports
    // would all move the cursor or shift "efgh" here.
    const std::string before = "abcd\r\nefgh\r";
    std::vector<Case> cases;
    // The cursor waits on the e at (1, 0), so X must replace it: "Xfgh". Had ESC[2G moved one
    // column right, the row would read "eXgh". The ESC is added below, which lets the same string
    // serve as the printable case name.
    for (const char *seq : {"[2G", "[5d", "[s", "[u", "[1;5r", "[2L", "[2M", "[3P", "[2@", "[2X", "[S",
                            "[T", "[6n", "[E", "[F", "[I", "[1b", "[@", "[4h", "[?7l"})
        cases.push_back({seq, before + ESC + seq + "X", "abcd|Xfgh| @1,1"});
    // The save happens at (1, 0), then the cursor goes to (2, 2). X appearing there, and not over
    // the e, shows that nothing was restored.
    cases.push_back({"ESC[u restores nothing", before + ESC "[s" ESC "[3;3H" ESC "[uX", "abcd|efgh|  X @2,3"});
    expect_screens(cases);
}

TEST(Escape, LongAndLargeParameters)
{
    // Only the first 127 parameter bytes count: here they read 0...01, the value 1.
    std::string bold_then_big = digits(126, '0') + "1" + digits(73, '4');
    // The first 127 bytes are all zeros; the ";1" after them is dropped.
    std::string zeros_then_bold = digits(127, '0') + ";1";
    // In the second entry the 127 zeros read as 0, a reset: the missing underline shows that the
    // sequence acted, the missing bold that ";1" was not read.
    expect_cells({
        {"200 digits: the first 127 count and the m acts", ESC "[" + bold_then_big + "mx", 0, 0,
         "'x' bold fg=210,215,225 bg=15,17,23"},
        {"bytes after the 127th are dropped", ESC "[4m" ESC "[" + zeros_then_bold + "mx", 0, 0,
         "'x' fg=210,215,225 bg=15,17,23"},
    });
    // Huge counts must saturate, not wrap at 32 bits. Wrapped, 4294967297 would be 1 and move up
    // from row 2 to row 1, yet row 0 is expected; 4294967296 would be 0, which counts as 1, and
    // stop at column 1 instead of 9.
    expect_cursors({
        {"200 nines in CUP land on the last row", ESC "[" + digits(200, '9') + "H", "2,0"},
        {"2^31 up from row 2", "\n\n" ESC "[2147483648A", "0,0"},
        {"2^32 + 1 up from row 2", "\n\n" ESC "[4294967297A", "0,0"},
        {"2^32 + 1 down", ESC "[4294967297B", "2,0"},
        {"2^32 forward", ESC "[4294967296C", "0,9"},
        {"2^32 + 1 back from the edge", "abcdefghij" ESC "[4294967297D", "0,0"},
        {"2^32 + 2 in both CUP fields", ESC "[4294967298;4294967298H", "2,9"},
        {"2^31 in both CUP fields", ESC "[2147483648;2147483648H", "2,9"},
        {"a huge down from far below", std::string(50, '\n') + ESC "[99999999999999999999B", "2,0"},
    });
    // Wrapped to 0, the ED mode would leave "abcd"; wrapped to 1, the EL mode would leave "fghij".
    // As large unknown modes they blank the whole grid and the whole row.
    expect_screens({
        {"ED mode 2^32 is not mode 0", FULL + ESC "[1;5H" ESC "[4294967296J", "|| @0,4"},
        {"EL mode 2^32 + 1 is not mode 1", FULL + ESC "[1;5H" ESC "[4294967297K",
         "|klmnopqrst|uvwxyz0123 @0,4"},
    });
}

TEST(Escape, CursorPosition)
{
    // Starting away from home tells a jump to 0,0 apart from a sequence that did nothing.
    const std::string from = "\n\nxyz";  // the cursor starts at (2, 3)
    // Missing or zero fields count as 1 and large ones stop at the grid's edge. Reading ends at
    // the first field without a number, so ESC[;5H gives 0,0 and not 0,4, and in ESC[2:5H the
    // colon hides the 5.
    expect_cursors({
        {"ESC[H", from + ESC "[H", "0,0"},
        {"ESC[0;0H", from + ESC "[0;0H", "0,0"},
        {"ESC[2;5H", from + ESC "[2;5H", "1,4"},
        {"ESC[2;5f", from + ESC "[2;5f", "1,4"},
        {"ESC[3;10H is the last cell", ESC "[3;10H", "2,9"},
        {"ESC[99;99H", ESC "[99;99H", "2,9"},
        {"ESC[2H", from + ESC "[2H", "1,0"},
        {"ESC[;5H", from + ESC "[;5H", "0,0"},
        {"ESC[2;H", from + ESC "[2;H", "1,0"},
        {"ESC[2:5H", from + ESC "[2:5H", "1,0"},
        {"ESC[?2;5H", from + ESC "[?2;5H", "0,0"},
        {"ESC[:2;5H", from + ESC "[:2;5H", "0,0"},
        {"ESC[02;05H", from + ESC "[02;05H", "1,4"},
        {"ESC[2;5;7H", from + ESC "[2;5;7H", "1,4"},
        {"ESC[1;0H", from + ESC "[1;0H", "0,0"},
        {"ESC[2;5?H", from + ESC "[2;5?H", "1,4"},
        {"from below the grid", std::string(9, '\n') + ESC "[2;3f", "1,2"},
    });
    // In the second entry X fills (2, 9) and leaves the cursor at column 10. Y then wraps to row
    // 3, which has no cells, so it is dropped and the cursor stays at 3,0.
    expect_screens({
        {"from below, letters land at the top left", "ab\n\n\n\n" ESC "[1;1HXY", "XY|| @0,2"},
        {"to the last cell, then wrap below", ESC "[3;10HXY", "||         X @3,0"},
    });
}

TEST(Escape, CursorMovement)
{
    // Column 10 is the pending wrap and takes part in the arithmetic: CUB from it gives 10 - 1 =
    // 9, and CUF is held to 9. Rows below the grid are real positions for CUU, so 4 - 1 = 3 stays
    // below, but CUD is held to the last row and so brings row 4 up to 2.
    expect_cursors({
        {"CUU on row 0 stays", ESC "[A", "0,0"},
        {"CUU 0 moves one", "\n\n" ESC "[0A", "1,0"},
        {"CUU reads only the first number", "\n\n" ESC "[2;9A", "0,0"},
        {"CUU '?' counts as 1", "\n\n" ESC "[?2A", "1,0"},
        {"CUU keeps the column", "\n\nabc" ESC "[A", "1,3"},
        {"CUU keeps the pending wrap", "\nabcdefghij" ESC "[A", "0,10"},
        {"CUU from below stays below", "\n\n\n\n" ESC "[A", "3,0"},
        {"CUU from below onto the grid", "\n\n\n\n" ESC "[2A", "2,0"},
        {"CUD from below comes to the last row", "\n\n\n\n" ESC "[B", "2,0"},
        {"CUD from far below", std::string(1000, '\n') + ESC "[5B", "2,0"},
        {"CUD stops at the last row", ESC "[5B", "2,0"},
        {"CUD ;3 counts as 1", ESC "[;3B", "1,0"},
        {"CUF stops at the last column", "1234567" ESC "[5C", "0,9"},
        {"CUF from the edge", "abcdefghij" ESC "[C", "0,9"},
        {"CUF 0 moves one", ESC "[0C", "0,1"},
        {"CUB stops at column 0", "1" ESC "[3D", "0,0"},
        {"CUB from the edge", "abcdefghij" ESC "[D", "0,9"},
        {"CUB 2", "12345" ESC "[2D", "0,3"},
    });
    expect_screens({
        {"after CUB from the edge, text overwrites column 9", "abcdefghij" ESC "[DX", "abcdefghiX|| @0,10"},
        {"CUU keeps the pending wrap, the next letter wraps", "\nabcdefghij" ESC "[AX", "|Xbcdefghij| @1,1"},
    });
}

TEST(Escape, EraseInDisplay)
{
    // The cursor is on the o. Both directions include that cell: ESC[J leaves "klmn" and ESC[1J
    // leaves "pqrst".
    const std::string at_1_4 = FULL + ESC "[2;5H";
    // Only writing text gets here, since CUP stops at column 9.
    const std::string pending = FULL + ESC "[HABCDEFGHIJ";  // (0, 10)
    const std::string below = FULL + "\n";                   // (3, 0)
    // The results follow the position row * 10 + col. The pending wrap at (0, 10) is position 10,
    // the same as (1, 0), so ESC[J starts at the k and ESC[1J ends with it. Both (2, 10) and (3,
    // 0) are 30, past the last cell, so ESC[J has nothing to erase. From row 5002 the position is
    // 50020, and ESC[1J must stop at the 30 cells that exist.
    expect_screens({
        {"ESC[J at (0, 0) blanks everything", FULL + ESC "[H" ESC "[J", "|| @0,0"},
        {"ESC[J at (1, 4)", at_1_4 + ESC "[J", "abcdefghij|klmn| @1,4"},
        {"ESC[0J at (1, 4)", at_1_4 + ESC "[0J", "abcdefghij|klmn| @1,4"},
        {"ESC[?2J is mode 0", at_1_4 + ESC "[?2J", "abcdefghij|klmn| @1,4"},
        {"ESC[1J at (1, 4)", at_1_4 + ESC "[1J", "|     pqrst|uvwxyz0123 @1,4"},
        {"ESC[2J", at_1_4 + ESC "[2J", "|| @1,4"},
        {"ESC[3J", at_1_4 + ESC "[3J", "|| @1,4"},
        {"ESC[7J", at_1_4 + ESC "[7J", "|| @1,4"},
        {"ESC[1J on the last cell", FULL + ESC "[3;10H" ESC "[1J", "|| @2,9"},
        {"ESC[J on the last cell", FULL + ESC "[3;10H" ESC "[J", "abcdefghij|klmnopqrst|uvwxyz012 @2,9"},
        {"ESC[J at the pending wrap starts on the next row", pending + ESC "[J", "ABCDEFGHIJ|| @0,10"},
        {"ESC[1J at the pending wrap takes the next row's first cell", pending + ESC "[1J",
         "| lmnopqrst|uvwxyz0123 @0,10"},
        {"ESC[J at the very end erases nothing", FULL + ESC "[J", std::string(FULL_SCREEN) + " @2,10"},
        {"ESC[J below the grid erases nothing", below + ESC "[J", std::string(FULL_SCREEN) + " @3,0"},
        {"ESC[1J below the grid erases everything", below + ESC "[1J", "|| @3,0"},
        {"ESC[1J far below the grid", FULL + std::string(5000, '\n') + ESC "[1J", "|| @5002,0"},
    });
}

TEST(Escape, EraseInLine)
{
    const std::string at_0_3 = FULL + ESC "[1;4H";
    const std::string pending = FULL + ESC "[2;1HABCDEFGHIJ";  // (1, 10)
    // Unlike ED, EL stays within its row: at the pending wrap ESC[K finds no cell left, and ESC[1K
    // clears ten cells without touching the u below.
    expect_screens({
        {"ESC[K at (0, 3)", at_0_3 + ESC "[K", "abc|klmnopqrst|uvwxyz0123 @0,3"},
        {"ESC[1K at (0, 3)", at_0_3 + ESC "[1K", "    efghij|klmnopqrst|uvwxyz0123 @0,3"},
        {"ESC[2K", at_0_3 + ESC "[2K", "|klmnopqrst|uvwxyz0123 @0,3"},
        {"ESC[5K is the whole row", at_0_3 + ESC "[5K", "|klmnopqrst|uvwxyz0123 @0,3"},
        {"ESC[1K on the last column", FULL + ESC "[1;10H" ESC "[1K", "|klmnopqrst|uvwxyz0123 @0,9"},
        {"ESC[K at the pending wrap erases nothing", pending + ESC "[K", "abcdefghij|ABCDEFGHIJ|uvwxyz0123 @1,10"},
        {"ESC[1K at the pending wrap erases the row", pending + ESC "[1K", "abcdefghij||uvwxyz0123 @1,10"},
        {"EL below the grid does nothing", FULL + "\n" ESC "[2K" ESC "[1K" ESC "[K", std::string(FULL_SCREEN) + " @3,0"},
    });
}

TEST(Escape, EraseColours)
{
    const char *blank = "' ' fg=210,215,225 bg=15,17,23";
    const char *blue = "' ' fg=210,215,225 bg=36,114,200 bg_set";
    // EL gives blanks the pen's colours, while ED gives them the defaults whatever the pen holds.
    // Both keep the attributes a cell already had, so a blank can still be bold, dim, underlined
    // or reversed. bg_set tells a painted background from the default one.
    expect_cells({
        {"EL with a blue pen paints from the cursor", "abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[K", 0, 3, blue},
        {"... to the end of the row", "abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[K", 0, 9, blue},
        {"... and not before the cursor", "abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[K", 0, 2,
         "'c' fg=210,215,225 bg=15,17,23"},
        {"... nor on the next row", "abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[K", 1, 0, blank},
        {"EL takes the pen's text colour", ESC "[31;42m" ESC "[2K", 0, 5, "' ' fg=205,49,49 bg=13,188,121 bg_set"},
        {"EL with the default pen unpaints", ESC "[44mabc" ESC "[0m" ESC "[1;1H" ESC "[K", 0, 1, blank},
        {"ED with a blue pen blanks to the defaults", "abcdefghij" ESC "[1;4H" ESC "[44m" ESC "[J", 0, 3, blank},
        {"ED unpaints painted cells", ESC "[31;44mabc" ESC "[1;1H" ESC "[2J", 0, 1, blank},
        {"ED keeps reverse", ESC "[7mabc" ESC "[1;1H" ESC "[2J", 0, 2, "' ' reverse fg=210,215,225 bg=15,17,23"},
        {"ED keeps underline and bold", ESC "[1;4mab" ESC "[0m" ESC "[J" ESC "[2J", 0, 0,
         "' ' bold underline fg=210,215,225 bg=15,17,23"},
        {"EL keeps dim", ESC "[2mab" ESC "[0m" ESC "[1;1H" ESC "[K", 0, 1, "' ' dim fg=210,215,225 bg=15,17,23"},
    });
    // The rows read as empty although their blanks are reversed, because this dump shows
    // characters and no attributes.
    TestGrid t(ESC "[7mabc" ESC "[1;1H" ESC "[2J");
    EXPECT_EQ(screen(t.g), "|| @0,0");
    EXPECT_EQ(pen(t.g.pen), "reverse fg=210,215,225 bg=15,17,23");  // erasing leaves the pen
}

TEST(Escape, OscStrings)
{
    expect_screens({
        {"BEL ends it", ESC "]0;title" BEL "text", "text|| @0,4"},
        {"ESC \\ ends it", ESC "]0;title" ESC "\\text", "text|| @0,4"},
        {"ESC ESC \\ ends at the second ESC", ESC "]0;t" ESC ESC "\\x", "x|| @0,1"},
        {"ESC before another byte belongs to it", ESC "]0;a" ESC "b" BEL "x", "x|| @0,1"},
        {"ESC before BEL: the BEL still ends it", ESC "]0;a" ESC BEL "x", "x|| @0,1"},
        {"no terminator hides the rest", "ab" ESC "]0;title\r\ncd", "ab|| @0,2"},
        {"ESC at the very end", "ab" ESC "]0;t" ESC, "ab|| @0,2"},
        {"ESC] at the very end", "ab" ESC "]", "ab|| @0,2"},
        {"an empty string", ESC "]" BEL "x", "x|| @0,1"},
        {"controls inside are swallowed", ESC "]0;a\nb\rc\bd" BEL "x", "x|| @0,1"},
        {"a hyperlink shows its text only", ESC "]8;;http://example.test/" ESC "\\link" ESC "]8;;" ESC "\\!",
         "link!|| @0,5"},
    });
    // The ESC before [31m is not followed by a backslash, so it is content; otherwise x would be
    // 205,49,49.
    expect_cells({
        {"an SGR inside has no effect", ESC "]0;" ESC "[31mred" BEL "x", 0, 0, "'x' fg=210,215,225 bg=15,17,23"},
    });
}
