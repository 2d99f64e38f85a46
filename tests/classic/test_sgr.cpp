// SGR through the interpreter: the pen after a text, and the 256-colour lookup.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "grid_dump.h"
#include "classic/sgr.h"

using namespace cellshot;
using namespace cellshot::test;

namespace {

// Feeds escape sequences to a fresh TestGrid and compares the pen they leave with its text form
// from pen(). A case is a label for failure messages, the bytes to interpret and that text:
// attribute words first, then the fg and bg colours, then bg_set if a sequence has painted the
// background. Most tests hand a table of these to expect_pens; the last one resolves the
// background colour itself.
struct Case {
    const char *name;
    std::string input;
    const char *expected;  // pen()
};

// Builds a new grid inside the loop, so one case's pen can't leak into the next. EXPECT_EQ rather
// than ASSERT_EQ lets the remaining cases run after a failure.
void expect_pens(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid t(c.input);
        EXPECT_EQ(pen(t.g.pen), c.expected);
    }
}

// Every attribute on, a red text and a blue background.
#define EVERYTHING ESC "[1;2;4;7;31;44m"

// The field brings its own separator, so repeat("1;", 3) gives "1;1;1;" and the caller can append
// the last code directly. A count of zero or less gives an empty string.
std::string repeat(const char *field, int times)
{
    std::string s;
    for (int i = 0; i < times; i++) s += field;
    return s;
}

}  // namespace

// Starting from EVERYTHING makes a partial reset visible. A list with nothing but separators acts
// as a single 0. A field that starts with '?' is also 0, and its digits are dropped: "?4" resets
// instead of underlining.
TEST(Sgr, Resets)
{
    // The default pen. It has no bg_set, so a reset must clear that flag as well as the colour.
    const char *reset = "fg=210,215,225 bg=15,17,23";
    expect_pens({
        {"ESC[m", EVERYTHING ESC "[m", reset},
        {"ESC[0m", EVERYTHING ESC "[0m", reset},
        {"ESC[00m", EVERYTHING ESC "[00m", reset},
        {"ESC[;m", EVERYTHING ESC "[;m", reset},
        {"ESC[;;m", EVERYTHING ESC "[;;m", reset},
        {"ESC[:m", EVERYTHING ESC "[:m", reset},
        {"ESC[?m", EVERYTHING ESC "[?m", reset},
        {"ESC[?4m: the field is 0", EVERYTHING ESC "[?4m", reset},
        {"0 in the middle", ESC "[31;0;1m", "bold fg=210,215,225 bg=15,17,23"},
        {"a '?' field in the middle is 0", ESC "[1;?;4m", "underline fg=210,215,225 bg=15,17,23"},
        {"the pen persists between sequences", ESC "[1m" ESC "[31m" "x" ESC "[4m",
         "bold underline fg=205,49,49 bg=15,17,23"},
    });
}

// In "1;;31" bold survives only because the empty field is skipped; read as 0 it would reset the
// pen after the 1. EVERYTHING in the clearing cases shows that a code such as 24 removes its own
// attribute and nothing else.
TEST(Sgr, AttributesAndSeparators)
{
    expect_pens({
        {"ESC[1;31m", ESC "[1;31m", "bold fg=205,49,49 bg=15,17,23"},
        {"an empty field is skipped, not 0", ESC "[1;;31m", "bold fg=205,49,49 bg=15,17,23"},
        {"':' separates like ';'", ESC "[31:1m", "bold fg=205,49,49 bg=15,17,23"},
        {"leading and trailing separators", ESC "[;1;31;m", "bold fg=205,49,49 bg=15,17,23"},
        {"junk after the digits of a field", ESC "[1?5m", "bold fg=210,215,225 bg=15,17,23"},
        {"later colour wins", ESC "[31;32m", "fg=13,188,121 bg=15,17,23"},
        {"dim", ESC "[2m", "dim fg=210,215,225 bg=15,17,23"},
        {"underline", ESC "[4m", "underline fg=210,215,225 bg=15,17,23"},
        {"reverse", ESC "[7m", "reverse fg=210,215,225 bg=15,17,23"},
        {"22 clears bold and dim", EVERYTHING ESC "[22m", "underline reverse fg=205,49,49 bg=36,114,200 bg_set"},
        {"21 changes nothing", ESC "[1m" ESC "[21m", "bold fg=210,215,225 bg=15,17,23"},
        {"24", EVERYTHING ESC "[24m", "bold dim reverse fg=205,49,49 bg=36,114,200 bg_set"},
        {"27", EVERYTHING ESC "[27m", "bold dim underline fg=205,49,49 bg=36,114,200 bg_set"},
        {"39 restores the text colour only", EVERYTHING ESC "[39m",
         "bold dim underline reverse fg=210,215,225 bg=36,114,200 bg_set"},
        {"49 restores the background only", EVERYTHING ESC "[49m",
         "bold dim underline reverse fg=205,49,49 bg=15,17,23"},
        {"colours leave the attributes alone", ESC "[1;2;4;7m" ESC "[32;45m",
         "bold dim underline reverse fg=13,188,121 bg=188,63,188 bg_set"},
        {"a text colour leaves bg_set alone", ESC "[44m" ESC "[33;38;5;1;38;2;1;2;3m",
         "fg=1,2,3 bg=36,114,200 bg_set"},
    });
}

// Bold is set first so that a code mistaken for a reset shows up as lost bold.
TEST(Sgr, IgnoredCodes)
{
    const char *bold = "bold fg=210,215,225 bg=15,17,23";
    // 89, 98, 99 and 108 lie just outside the bright ranges 90-97 and 100-107. The last number is
    // too large even for 64 bits.
    for (const char *code : {"3", "5", "6", "8", "9", "23", "25", "28", "29", "50", "53", "58", "89", "98",
                             "99", "108", "255", "4294967296", "99999999999999999999"}) {
        SCOPED_TRACE(code);
        // 2^32 must not wrap round to 0, a reset.
        TestGrid t(std::string(ESC "[1m" ESC "[") + code + "m");
        EXPECT_EQ(pen(t.g.pen), bold);
    }
    // This one starts without bold, because a wrap to 1 would turn bold on and an already bold pen
    // would hide it.
    TestGrid t(ESC "[4294967297m");  // nor 2^32 + 1 to 1
    EXPECT_EQ(pen(t.g.pen), "fg=210,215,225 bg=15,17,23");
}

// The ends of the four ranges. The bright codes continue the palette at entry 8, so 90 gives entry
// 8 and 97 entry 15.
TEST(Sgr, PaletteCodes)
{
    expect_pens({
        {"30", ESC "[30m", "fg=0,0,0 bg=15,17,23"},
        {"37", ESC "[37m", "fg=229,229,229 bg=15,17,23"},
        {"40 paints black, not the window colour", ESC "[40m", "fg=210,215,225 bg=0,0,0 bg_set"},
        {"47", ESC "[47m", "fg=210,215,225 bg=229,229,229 bg_set"},
        {"90", ESC "[90m", "fg=102,102,102 bg=15,17,23"},
        {"97", ESC "[97m", "fg=255,255,255 bg=15,17,23"},
        {"100", ESC "[100m", "fg=210,215,225 bg=102,102,102 bg_set"},
        {"107", ESC "[107m", "fg=210,215,225 bg=255,255,255 bg_set"},
        {"34 and 46", ESC "[34;46m", "fg=36,114,200 bg=17,168,205 bg_set"},
    });
}

// Empty fields are skipped here too, so "38:2::10:20:30" gives 10,20,30. With a 0 in that place
// the colour takes 0, 10, 20, and the leftover 30 is then read as a code of its own, black text.
TEST(Sgr, ExtendedColours)
{
    expect_pens({
        {"38;5;196", ESC "[38;5;196m", "fg=255,0,0 bg=15,17,23"},
        {"38;5;21", ESC "[38;5;21m", "fg=0,0,255 bg=15,17,23"},
        {"38;5;100", ESC "[38;5;100m", "fg=102,102,0 bg=15,17,23"},
        {"38;5;231", ESC "[38;5;231m", "fg=255,255,255 bg=15,17,23"},
        {"38;5;232", ESC "[38;5;232m", "fg=8,8,8 bg=15,17,23"},
        {"38;5;244", ESC "[38;5;244m", "fg=128,128,128 bg=15,17,23"},
        {"38;5;255", ESC "[38;5;255m", "fg=238,238,238 bg=15,17,23"},
        {"38;5;9", ESC "[38;5;9m", "fg=241,76,76 bg=15,17,23"},
        {"38:5:16", ESC "[38:5:16m", "fg=0,0,0 bg=15,17,23"},
        {"38;5 with a huge index", ESC "[38;5;99999999999m", "fg=210,215,225 bg=15,17,23"},
        {"48;5;300 is the default text colour", ESC "[48;5;300m", "fg=210,215,225 bg=210,215,225 bg_set"},
        {"48;5;0", ESC "[48;5;0m", "fg=210,215,225 bg=0,0,0 bg_set"},
        {"38;2 clamps", ESC "[38;2;300;128;0m", "fg=255,128,0 bg=15,17,23"},
        {"38;2 clamps a huge value", ESC "[38;2;1;99999999999;2m", "fg=1,255,2 bg=15,17,23"},
        {"48;2;1;2;3", ESC "[48;2;1;2;3m", "fg=210,215,225 bg=1,2,3 bg_set"},
        {"38:2::10:20:30", ESC "[38:2::10:20:30m", "fg=10,20,30 bg=15,17,23"},
        {"38:2:0:10:20:30 ends on 30", ESC "[38:2:0:10:20:30m", "fg=0,0,0 bg=15,17,23"},
        {"codes after an extended colour", ESC "[38;5;196;48;2;1;2;3;1m", "bold fg=255,0,0 bg=1,2,3 bg_set"},
    });
}

// Without enough values after it, 38 or 48 is dropped alone and the values behind it are read as
// ordinary codes. In "38;2;10;20" the 2 turns dim on, and 10 and 20 do nothing.
TEST(Sgr, IncompleteExtendedColours)
{
    expect_pens({
        {"38;2;10;20 turns dim on", ESC "[38;2;10;20m", "dim fg=210,215,225 bg=15,17,23"},
        {"48;2;1;2 reads 2, 1, 2", ESC "[48;2;1;2m", "bold dim fg=210,215,225 bg=15,17,23"},
        {"38;5 changes nothing", ESC "[38;5m", "fg=210,215,225 bg=15,17,23"},
        {"48;5 changes nothing", ESC "[48;5m", "fg=210,215,225 bg=15,17,23"},
        {"38 alone", ESC "[38m", "fg=210,215,225 bg=15,17,23"},
        {"38;7;1 reads 7 and 1", ESC "[38;7;1m", "bold reverse fg=210,215,225 bg=15,17,23"},
        {"58;5;1 reads 1", ESC "[58;5;1m", "bold fg=210,215,225 bg=15,17,23"},
        {"an incomplete 38;5 keeps the background", ESC "[44;38;5m", "fg=210,215,225 bg=36,114,200 bg_set"},
    });
}

// The limit counts values, not fields. In the last case 38 and 5 are the 31st and 32nd values, so
// 196 is cut off and the colour is incomplete: the text stays at its default instead of turning
// red.
TEST(Sgr, AtMost32Values)
{
    expect_pens({
        {"the 33rd value is ignored", ESC "[" + repeat("1;", 32) + "4m", "bold fg=210,215,225 bg=15,17,23"},
        {"the 32nd value counts", ESC "[" + repeat("0;", 31) + "1;4m", "bold fg=210,215,225 bg=15,17,23"},
        {"empty fields do not count", ESC "[" + repeat("0;;", 31) + "1;4m", "bold fg=210,215,225 bg=15,17,23"},
        {"an extended colour cut at the 32nd value", ESC "[" + repeat("0;", 30) + "38;5;196m",
         "fg=210,215,225 bg=15,17,23"},
    });
}

TEST(Sgr, PaletteIndexThroughTheClassicTheme)
{
    struct C {
        int32_t n;
        const char *expected;
    };
    // Both sides of the borders at 16, 232 and 256. From 16 to 231, n - 16 is 36r + 6g + b with
    // steps of 51: 100 leaves 84 = 2*36 + 2*6 + 0, so 102,102,0. From 232 the greys are 8 + 10 *
    // (n - 232), so 244 gives 128. Past 255 the result is the default text colour.
    const C cases[] = {
        {0, "0,0,0"},           {1, "205,49,49"},      {7, "229,229,229"},
        {8, "102,102,102"},     {15, "255,255,255"},   {16, "0,0,0"},
        {17, "0,0,51"},         {21, "0,0,255"},       {22, "0,51,0"},
        {51, "0,255,255"},      {52, "51,0,0"},        {100, "102,102,0"},
        {196, "255,0,0"},       {231, "255,255,255"},  {232, "8,8,8"},
        {244, "128,128,128"},   {255, "238,238,238"},  {256, "210,215,225"},
        {INT32_MAX, "210,215,225"},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.n);
        TestGrid t(ESC "[48;5;" + std::to_string(c.n) + "m");
        // The index goes in as a background, so even here 256 and above must come out as the text
        // colour, not the window's 15,17,23.
        EXPECT_EQ(rgb_text(resolve_color(t.g.pen.bg, THEME_CLASSIC, false)), c.expected);
    }
}
