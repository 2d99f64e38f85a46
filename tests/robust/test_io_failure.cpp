// Output files that can't be written: a full device, a directory where the
// file should go, a directory nobody may create files in, a file size limit
// reached halfway. Every case must fail with its message naming the path,
// for the text and the tmux file variants alike; none may report success.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "cellshot.h"
#include "robust_util.h"

namespace {

const char *TEXT = "\x1b[1;34mwritten\x1b[0m nowhere\n";

struct Unwritable {
    std::string name;
    std::string path;
    bool opens;  // fopen succeeds and the writing fails later
};

// The paths every file variant must refuse, even to root: permissions don't
// stop root, so the read-only case also uses /proc, where nobody may create
// a file.
std::vector<Unwritable> unwritable_paths(const robust::TempDir &dir)
{
    std::vector<Unwritable> paths = {
        {"a full device", "/dev/full", true},
        {"a directory", dir.path(), false},
        {"a directory where nobody creates files", "/proc/cellshot-robust.png", false},
        {"a missing directory", dir.file("missing/out.png"), false},
    };
    if (geteuid() != 0) {
        // Root writes into a directory without write permission all the same.
        const std::string locked = dir.file("locked");
        mkdir(locked.c_str(), 0555);
        paths.push_back({"a read-only directory", locked + "/out.png", false});
    }
    return paths;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(IoFailure, RenderFileReportsEveryUnwritablePath)
{
    robust::TempDir dir;
    for (const Unwritable &u : unwritable_paths(dir)) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(cellshot_render_file(TEXT, 20, 2, 0, nullptr, 1, u.path.c_str()), 0);
        EXPECT_EQ(std::string(cellshot_last_error()), "failed to write PNG file: " + u.path);
        if (!u.opens && u.path != dir.path()) {
            EXPECT_FALSE(exists(u.path));
        }
    }
}

TEST(IoFailure, RenderTmuxReportsEveryUnwritablePath)
{
    robust::FakeTmux tmux("20x2", "printf '\\033[32mpane\\033[0m text\\n'");
    ASSERT_TRUE(tmux.ok());
    robust::TempDir dir;
    for (const Unwritable &u : unwritable_paths(dir)) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(cellshot_render_tmux("work", 0, 1, u.path.c_str()), 0);
        EXPECT_EQ(std::string(cellshot_last_error()),
                  (u.opens ? "cannot write output file " : "cannot open output file ") + u.path);
        if (!u.opens && u.path != dir.path()) {
            EXPECT_FALSE(exists(u.path));
        }
    }
}

// A regular file that stops growing part of the way through, as on a full
// disk: the limit holds for root as well. The signal it raises is ignored
// for the test, so the write itself fails.
TEST(IoFailure, AFileCutShortIsAFailure)
{
    robust::FakeTmux tmux("20x2", "printf 'pane text\\n'");
    ASSERT_TRUE(tmux.ok());
    robust::TempDir dir;
    const std::string path = dir.file("short.png");
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 100;  // bytes: less than any of these pictures
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int32_t text_result = cellshot_render_file(TEXT, 20, 2, 0, nullptr, 1, path.c_str());
    std::string text_error = cellshot_last_error();
    int32_t tmux_result = cellshot_render_tmux("work", 0, 1, path.c_str());
    std::string tmux_error = cellshot_last_error();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(text_result, 0);
    EXPECT_EQ(text_error, "failed to write PNG file: " + path);
    EXPECT_EQ(tmux_result, 0);
    EXPECT_EQ(tmux_error, "cannot write output file " + path);
}

}  // namespace
