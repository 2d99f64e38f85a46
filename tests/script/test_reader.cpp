// The session script's reader on its own: what each line becomes, and every
// allocation failing in turn fails cleanly (the tests' allocator).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory_faults.h"
#include "script/script.h"

using namespace cellshot;

namespace {

constexpr const char *SCRIPT =
    "#!/usr/bin/env cellshot\n"
    "# a comment\n"
    "Output demo.webp\n"
    "Set typing_speed 20ms\n"
    "Set cols 60\n"
    "Require sh\n"
    "Type@80ms \"echo \\\"hi\\\" \\\\ '\\033[32m'\"\n"
    "Enter\n"
    "Backspace 3\n"
    "Ctrl+C\n"
    "Alt+x\n"
    "Sleep 1.5\n"
    "Wait@2s line /a\\/b/\n"
    "Wait /^\\$$/\r\n"
    "Hide\n"
    "Show\n"
    "Screenshot \"shot one.png\"\n";

// What the reader should leave for one command. By kind, ms is a typing delay, a sleep or a Wait
// timeout; -1 marks the Wait that was given no @ time.
struct Expected {
    CommandKind kind;
    int32_t line;
    const char *text;  // null: no text
    int64_t ms;
    int32_t repeat;
};

TEST(ScriptReader, EachLineBecomesItsCommand)
{
    Script s;
    strcpy(s.name, "t.tape");
    ASSERT_TRUE(script_read(&s, SCRIPT, strlen(SCRIPT))) << s.error.text;
    const Expected EXPECTED[] = {
        {CMD_OUTPUT, 3, "demo.webp", 0, 1},
        {CMD_REQUIRE, 6, "sh", 0, 1},
        {CMD_TYPE, 7, "echo \"hi\" \\ '\\033[32m'", 80, 1},
        {CMD_KEY, 8, "Enter", 20, 1},
        {CMD_KEY, 9, "BS", 20, 3},
        {CMD_KEY, 10, "C-C", 20, 1},
        {CMD_KEY, 11, "x", 20, 1},
        {CMD_SLEEP, 12, nullptr, 1500, 1},
        {CMD_WAIT, 13, "a/b", 2000, 1},
        {CMD_WAIT, 14, "^\\$$", -1, 1},
        {CMD_HIDE, 15, nullptr, 0, 1},
        {CMD_SHOW, 16, nullptr, 0, 1},
        {CMD_SCREENSHOT, 17, "shot one.png", 0, 1},
    };
    // Seventeen lines less the shebang, the comment and two Set lines leave 13 commands. It is an
    // ASSERT because the loop below indexes EXPECTED up to s.count.
    ASSERT_EQ(s.count, sizeof EXPECTED / sizeof EXPECTED[0]);
    for (size_t i = 0; i < s.count; i++) {
        SCOPED_TRACE(i);
        const Command &c = s.commands.get()[i];
        EXPECT_EQ(c.kind, EXPECTED[i].kind);
        EXPECT_EQ(c.line, EXPECTED[i].line);
        if (EXPECTED[i].text != nullptr) {
            EXPECT_STREQ(command_text(s, c), EXPECTED[i].text);
        }
        EXPECT_EQ(c.ms, EXPECTED[i].ms);
        EXPECT_EQ(c.repeat, EXPECTED[i].repeat);
    }
    // Index 6 is Alt+x, whose text is a plain x, so the modifier shows in this flag alone; Ctrl+C
    // carries its modifier in the text, as C-C. Index 8 is the Wait with the word line.
    EXPECT_TRUE(s.commands.get()[6].alt);
    EXPECT_TRUE(s.commands.get()[8].line_only);
    EXPECT_EQ(s.options.cols, 60);
    EXPECT_EQ(s.typing_ms, 20);
}

// A byte-order mark that an editor put first is skipped; one anywhere else
// is text like any other.
TEST(ScriptReader, ALeadingByteOrderMarkIsSkipped)
{
    Script s;
    strcpy(s.name, "bom.tape");
    const std::string text = "\xEF\xBB\xBF" "Output out.txt\nEnter\n";
    ASSERT_TRUE(script_read(&s, text.data(), text.size())) << s.error.text;
    ASSERT_EQ(s.count, 2u);
    EXPECT_EQ(s.commands.get()[0].kind, CMD_OUTPUT);
    EXPECT_STREQ(command_text(s, s.commands.get()[0]), "out.txt");
    Script later;
    strcpy(later.name, "bom.tape");
    const std::string second = "Enter\n\xEF\xBB\xBF" "Enter\n";
    EXPECT_FALSE(script_read(&later, second.data(), second.size()));
    EXPECT_EQ(std::string(later.error.text).rfind("bom.tape:2: unknown command", 0), 0u) << later.error.text;
}

TEST(ScriptReader, EveryAllocationFailingInTurnFailsCleanly)
{
    // Stops at the first n that the reader gets through, which should lie past its last
    // allocation. If it swallowed a failure, n would not exceed asked and the check below would
    // fail.
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE(n);
        Script s;
        strcpy(s.name, "t.tape");
        mem_fail_at(n);
        const bool ok = script_read(&s, SCRIPT, strlen(SCRIPT));
        const uint64_t asked = mem_alloc_count();
        mem_fail_at(0);
        if (ok) {
            EXPECT_GT(n, asked);  // nothing failed: every allocation was tried
            EXPECT_EQ(s.count, 13u);
            break;
        }
        EXPECT_NE(strstr(s.error.text, "out of memory"), nullptr) << s.error.text;
        EXPECT_EQ(strncmp(s.error.text, "t.tape:", 7), 0) << s.error.text;
    }
}

}  // namespace
