// Programs on a pseudo-terminal through cellshot_pty_*, fed to terminal
// objects with cellshot_term_pump, and the screen's rows matched with
// cellshot_term_screen_matches: what a host that scripts a program uses.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "cellshot_term.h"

namespace {

struct PtyRun {
    cellshot_term *term = nullptr;
    cellshot_pty *pty = nullptr;
    PtyRun(int cols = 40, int rows = 5)
    {
        cellshot_options *o = cellshot_options_new();
        cellshot_options_set(o, "cols", std::to_string(cols).c_str());
        cellshot_options_set(o, "rows", std::to_string(rows).c_str());
        cellshot_options_set(o, "newline", "lf");
        cellshot_options_set(o, "view", "screen");
        cellshot_options_set(o, "format", "txt");
        term = cellshot_term_new(o);
        cellshot_options_free(o);
        pty = cellshot_pty_new();
    }
    ~PtyRun()
    {
        cellshot_pty_free(pty);
        cellshot_term_free(term);
    }
    std::string text()
    {
        unsigned char *bytes = nullptr;
        size_t len = 0;
        EXPECT_TRUE(cellshot_term_picture(term, &bytes, &len)) << cellshot_term_error(term);
        std::string s(reinterpret_cast<char *>(bytes), len);
        cellshot_free_mem(bytes);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        while (s.size() >= 2 && s.compare(s.size() - 1, 1, "\n") == 0) s.pop_back();
        return s;
    }
    void pump_to_end()
    {
        while (cellshot_term_pump(term, pty, 5000) >= 0) {
        }
    }
};

TEST(Pty, RunsACommandToItsEnd)
{
    PtyRun run(40, 3);
    const char *argv[] = {"sh", "-c", "echo \"$TERM ${COLUMNS-none} ${LINES-none} $(stty size) $EXTRA\"; exit 3",
                          nullptr};
    const char *env[] = {"EXTRA=given", nullptr};
    ASSERT_TRUE(cellshot_pty_spawn(run.pty, argv, 40, 3, "vt220", env)) << cellshot_pty_error(run.pty);
    EXPECT_EQ(cellshot_pty_exit_code(run.pty), -1);
    run.pump_to_end();
    EXPECT_EQ(cellshot_pty_state(run.pty), CELLSHOT_PTY_EXITED);
    EXPECT_EQ(cellshot_pty_end(run.pty, 0), 0);
    EXPECT_EQ(cellshot_pty_exit_code(run.pty), 3);
    EXPECT_EQ(run.text().substr(0, 26), "vt220 none none 3 40 given");
}

TEST(Pty, SaysWhyACommandCannotRun)
{
    PtyRun run;
    const char *argv[] = {"no-such-command-here", nullptr};
    EXPECT_FALSE(cellshot_pty_spawn(run.pty, argv, 80, 24, nullptr, nullptr));
    EXPECT_EQ(cellshot_pty_exec_errno(run.pty), ENOENT);
    EXPECT_STREQ(cellshot_pty_error(run.pty), "cannot run 'no-such-command-here': No such file or directory");
    const char *none[] = {nullptr};
    EXPECT_FALSE(cellshot_pty_spawn(run.pty, none, 80, 24, nullptr, nullptr));
    EXPECT_FALSE(cellshot_pty_spawn(run.pty, argv, 0, 24, nullptr, nullptr));
}

// Typing, the program's answer, and the waits a script is made of.
TEST(Pty, TypesAndWaitsForTheScreen)
{
    PtyRun run;
    const char *argv[] = {"sh", "-c", "read line; echo \"got $line\"; read more", nullptr};
    ASSERT_TRUE(cellshot_pty_spawn(run.pty, argv, 40, 5, nullptr, nullptr));
    ASSERT_TRUE(cellshot_pty_type(run.pty, "hello\r", 6));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The answer's line and the newline after it may come in separate
    // reads: wait for the cursor to have moved past it too.
    auto answered = [&] {
        return cellshot_term_screen_matches(run.term, "^got hello$", -1) == 1 &&
               cellshot_term_screen_matches(run.term, "^$", CELLSHOT_CURSOR_ROW) == 1;
    };
    while (!answered() && std::chrono::steady_clock::now() < until)
        ASSERT_GE(cellshot_term_pump(run.term, run.pty, 100), 0);
    EXPECT_EQ(run.text(), "hello\ngot hello");
    EXPECT_EQ(cellshot_term_screen_matches(run.term, "hello", 0), 1);
    EXPECT_EQ(cellshot_term_screen_matches(run.term, "got", 0), 0);
    EXPECT_EQ(cellshot_term_screen_matches(run.term, "got", 1), 1);
    EXPECT_EQ(cellshot_term_screen_matches(run.term, "^$", CELLSHOT_CURSOR_ROW), 1);
    EXPECT_EQ(cellshot_term_screen_matches(run.term, "got", CELLSHOT_CURSOR_ROW), 0);
    // Still reading: the end hangs it up.
    EXPECT_EQ(cellshot_pty_state(run.pty), CELLSHOT_PTY_RUNNING);
    EXPECT_EQ(cellshot_pty_end(run.pty, 0), SIGHUP);
    // Ended by the hang-up, or, now and then, by the end of its input that
    // the closed terminal gives at the same moment.
    const int code = cellshot_pty_exit_code(run.pty);
    EXPECT_TRUE(code == 128 + SIGHUP || code == 1) << code;
}

// Patterns that would take a backtracking engine for ever, or blow up the
// automaton, are refused or stay fast.
TEST(Pty, ScreenPatternsAreBounded)
{
    PtyRun run(500, 3);
    const std::string as(500, 'a');
    cellshot_term_write(run.term, as.data(), as.size());
    struct Case {
        const char *regex;
        int result;
        const char *error;
    };
    const Case CASES[] = {
        {"(a|aa)*c", 0, ""},
        {"(a*)*b", 0, ""},
        {"^(a+)+$", 1, ""},
        {"(a)\\1", -1, "cannot match /(a)\\1/: back-references (\\1 to \\9) are not supported"},
        {"((a{30}){30}){10}", -1, "cannot match /((a{30}){30}){10}/: its repeats would make it more than 4096 states"},
        {"e++++++++++++++++++++++++++++++++++++++++", -1,
         "cannot match /e++++++++++++++++++++++++++++++++++++++++/: a repeat cannot follow a repeat (such as a+? or "
         "a**): group the first one"},
        {"(((((((((((g+)+)+)+)+)+)+)+)+)+)+)+", -1,
         "cannot match /(((((((((((g+)+)+)+)+)+)+)+)+)+)+)+/: its repeats would make it more than 4096 states"},
        {"a+b+c+d+e+f+g+h+i+j+k+l+m+n+o+p+", 0, ""},
        {"[0-9]{1,3}(\\.[0-9]{1,3}){3}", 0, ""},
        {"[{]{2}", 0, ""},
        // Counts past what a long holds saturate rather than overflow.
        {"a{99999999999999999999}", -1, "cannot match /a{99999999999999999999}/: its repeats would make it more than 4096 states"},
        {"a{9223372036854775807,}", -1, "cannot match /a{9223372036854775807,}/: its repeats would make it more than 4096 states"},
        {"(a{,5000})", -1, "cannot match /(a{,5000})/: its repeats would make it more than 4096 states"},
        {"(a{,5})", 1, ""},
        {"(a{2,99999999999999999999})", -1,
         "cannot match /(a{2,99999999999999999999})/: its repeats would make it more than 4096 states"},
        {"(", -1, "cannot match /(/: Unmatched ( or \\("},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.regex);
        EXPECT_EQ(cellshot_term_screen_matches(run.term, c.regex, -1), c.result);
        EXPECT_STREQ(cellshot_term_error(run.term), c.error);
    }
    const std::string long_regex(2000, 'a');
    EXPECT_EQ(cellshot_term_screen_matches(run.term, long_regex.c_str(), -1), -1);
}

}  // namespace
