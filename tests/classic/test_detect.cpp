// Grid size detection: the widest line in columns and the number of lines,
// with escape sequences framed like the interpreter frames them.
#include <gtest/gtest.h>

#include <string>

#include "classic/detect.h"

namespace cellshot {
namespace {

// Repeats a whole string, where std::string(n, ch) repeats only a single char, so multi-byte
// characters and CR LF pairs can be repeated. Zero or negative n gives an empty string.
std::string times(int n, const std::string &s)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

TEST(AutoDetectDims, SizeFromText)
{
    // Joining these with + also keeps their letters out of a preceding hex escape: written in one
    // literal, "\x07a" would be read as a single escape.
    const std::string a19(19, 'a'), a20(20, 'a'), a21(21, 'a'), a22(22, 'a'), a25(25, 'a');
    struct Case {
        const char *name;
        std::string text;
        // Zero or a negative value asks for detection, separately for each dimension: -3 by 7 with
        // 25 letters becomes 25 by 7. A positive value stays, even 600 by 900.
        int32_t cols, rows;  // on entry
        // A detected width under 20 falls back to 80 and one over 240 is cut to 240; fewer than 5
        // lines give 24 rows, and more than 120 give 120. Lines are LFs plus one, so four LFs make
        // 5. In "\x1b[>0c" the sequence ends at '>', so '0' and 'c' count as text: 2 + 19 letters
        // = 21 columns.
        int32_t expected_cols, expected_rows;
    } cases[] = {
        {"empty", "", 0, 0, 80, 24},
        {"five letters", "hello", 0, 0, 80, 24},
        {"19 letters", a19, 0, 0, 80, 24},
        {"20 letters", a20, 0, 0, 20, 24},
        {"240 letters", std::string(240, 'a'), 0, 0, 240, 24},
        {"241 letters", std::string(241, 'a'), 0, 0, 240, 24},
        {"300 letters", std::string(300, 'a'), 0, 0, 240, 24},
        {"four lines", "a\nb\nc\nd", 0, 0, 80, 24},
        {"four lines, final LF opens a fifth", "a\nb\nc\nd\n", 0, 0, 80, 5},
        {"five lines", "a\nb\nc\nd\ne", 0, 0, 80, 5},
        {"119 LFs", std::string(119, '\n'), 0, 0, 80, 120},
        {"200 LFs", std::string(200, '\n'), 0, 0, 80, 120},
        {"three TABs", "\t\t\t", 0, 0, 24, 24},
        {"seven digits and a TAB", "1234567\t", 0, 0, 80, 24},
        {"TAB from 20 goes to 24", a20 + "\t", 0, 0, 24, 24},
        {"CR starts the column again", a25 + "\rb", 0, 0, 25, 24},
        {"CR LF counts one line", times(5, "ab\r\n"), 0, 0, 80, 6},
        {"spaces count, trailing ones too", std::string(20, ' '), 0, 0, 20, 24},
        {"SGR is not text", "\x1b[31m" + a22, 0, 0, 22, 24},
        {"'>' ends a control sequence", "\x1b[>0c" + a19, 0, 0, 21, 24},
        {"control sequence cut at the end", "\x1b[1;2", 0, 0, 80, 24},
        {"text before a cut sequence counts", a21 + "\x1b[1;2", 0, 0, 21, 24},
        {"lone ESC at the end", a21 + "\x1b", 0, 0, 21, 24},
        {"OSC ended by BEL", "\x1b]0;title\x07" + a21, 0, 0, 21, 24},
        {"OSC ended by ESC backslash", "\x1b]0;title\x1b\\" + a21, 0, 0, 21, 24},
        {"ESC x inside OSC does not end it", "\x1b]0;t\x1bx\x07" + a21, 0, 0, 21, 24},
        {"unterminated OSC swallows the rest", "\x1b]0;t" + times(4, std::string(30, 'a') + "\n"), 0, 0, 80, 24},
        {"two-byte escape: the B counts", "\x1b(B" + a19, 0, 0, 20, 24},
        {"ESC ESC is one two-byte escape", "\x1b\x1b" + a20, 0, 0, 20, 24},
        {"ESC LF adds no line", times(5, "\x1b\n"), 0, 0, 80, 24},
        {"only escape sequences", "\x1b[1m\x1b[2J\x1b]2;x\x07\x1b[0m", 0, 0, 80, 24},
        {"two-byte characters", times(21, "\xc3\xa9"), 0, 0, 21, 24},
        {"four-byte characters", times(20, "\xf0\x9f\x98\x80"), 0, 0, 20, 24},
        {"broken pairs count per byte", times(12, "\xe2\x82"), 0, 0, 24, 24},
        {"LF as the final byte of a control sequence", "\x1b[\n\n\n\n\na", 0, 0, 80, 5},
        {"BS counts", std::string(20, '\b'), 0, 0, 20, 24},
        {"BEL, VT, FF count", times(7, "\x07\x0b\x0c"), 0, 0, 21, 24},
        {"given size stays", a25, 30, 7, 30, 7},
        {"negative cols detected", a25, -3, 7, 25, 7},
        {"negative rows detected", a25, 30, -1, 30, 24},
        {"given size beyond the detection limits stays", "x", 600, 900, 600, 900},
        {"long first line and four more", std::string(300, 'a') + "\na\nb\nc\nd", 0, 0, 240, 5},
    };
    for (const Case &c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which case each one belongs to.
        SCOPED_TRACE(c.name);
        // The call writes its results through these pointers, so it gets copies and the const
        // table keeps its entry values.
        int32_t cols = c.cols, rows = c.rows;
        // The length is passed separately, so sequences cut off at the end are bounded by size.
        auto_detect_dims(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size(), &cols, &rows);
        EXPECT_EQ(cols, c.expected_cols);
        EXPECT_EQ(rows, c.expected_rows);
    }
}

}  // namespace
}  // namespace cellshot
