// Output files that can't be written: a full device, a directory where the
// file should go, a directory nobody may create files in, a file size limit
// reached halfway. Every case must fail with its message naming the path,
// for the text and the tmux file variants alike; none may report success.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/animation.h"
#include "base/output_file.h"
#include "cellshot.h"
#include "cellshot_term.h"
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
    // Neither the picture nor its temporary file is left.
    DIR *d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> left;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) left.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(left.empty()) << left.front();
}

// A file system of 64 KB, mounted for the test, holding a file that must
// survive and a filler that leaves a few pages free: less than any of the
// pictures below, so each fails part of the way through writing.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        mount_point_ = dir_.file("disk");
        ASSERT_EQ(mkdir(mount_point_.c_str(), 0755), 0);
        if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        mounted_ = true;
        for (int i = 0; i < 6000; i++) kept_ += char('a' + i % 26);
        std::ofstream(keep()) << kept_;
        const std::string filler = mount_point_ + "/filler";
        {
            std::ofstream out(filler);
            const std::string block(4096, 'x');
            while (out.write(block.data(), block.size())) {}
        }
        ASSERT_EQ(truncate(filler.c_str(), 0), 0);
        std::ofstream(filler) << std::string(64 * 1024 - 4096 * 3 - 8192, 'x');  // leaves about 12 KB
    }
    void TearDown() override
    {
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
    }

    std::string keep() const { return mount_point_ + "/keep.png"; }
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        DIR *d = opendir(mount_point_.c_str());
        if (d == nullptr) return found;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
                found.insert(e->d_name);
        closedir(d);
        return found;
    }
    void expect_intact() const
    {
        std::ifstream in(keep());
        std::stringstream now;
        now << in.rdbuf();
        EXPECT_EQ(now.str(), kept_);
        EXPECT_EQ(names(), (std::set<std::string>{"filler", "keep.png"}));
    }

    robust::TempDir dir_;
    std::string mount_point_;
    std::string kept_;
    bool mounted_ = false;
};

// Text with a colour in every cell, whose picture is much more than 12 KB.
std::string busy_text()
{
    std::string text;
    uint32_t seed = 7;
    for (int row = 0; row < 40; row++) {
        for (int col = 0; col < 100; col++) {
            seed = seed * 1103515245 + 12345;
            text += "\x1b[38;5;" + std::to_string(seed >> 24) + "m" + char('!' + (seed >> 8) % 90);
        }
        text += "\n";
    }
    return text;
}

cellshot_term *busy_term()
{
    cellshot_options *options = cellshot_options_new();
    cellshot_options_set(options, "cols", "100");
    cellshot_term *term = cellshot_term_new(options);
    cellshot_options_free(options);
    const std::string text = busy_text();
    cellshot_term_write(term, text.data(), text.size());
    return term;
}

TEST_F(FullDisk, ClassicFileVariantsKeepTheOldFile)
{
    const std::string text = busy_text();
    EXPECT_EQ(cellshot_render_file(text.c_str(), 100, 40, 0, nullptr, 1, keep().c_str()), 0);
    EXPECT_EQ(std::string(cellshot_last_error()), "failed to write PNG file: " + keep());
    expect_intact();

    robust::FakeTmux tmux("100x40", "cat <<'EOF'\n" + text + "EOF\n");
    ASSERT_TRUE(tmux.ok());
    EXPECT_EQ(cellshot_render_tmux("work", 0, 1, keep().c_str()), 0);
    EXPECT_EQ(std::string(cellshot_last_error()), "cannot write output file " + keep());
    expect_intact();
}

TEST_F(FullDisk, PicturesAndAnimationsKeepTheOldFile)
{
    cellshot_term *term = busy_term();
    EXPECT_EQ(cellshot_term_picture_file(term, keep().c_str()), 0);
    EXPECT_EQ(std::string(cellshot_term_error(term)), "cannot write " + keep() + ": No space left on device");
    expect_intact();
    // In memory, and moved to its temporary file (outside the full disk) after a few bytes.
    for (size_t spill_at : {size_t(1) << 30, size_t(64)}) {
        SCOPED_TRACE(spill_at);
        robust::ScopedEnv tmpdir("TMPDIR", dir_.path().c_str());
        cellshot_anim *anim = cellshot_anim_new(nullptr);
        cellshot::anim_spill_at(anim, spill_at);
        ASSERT_EQ(cellshot_anim_frame(anim, term, 0.5), 1);
        ASSERT_EQ(cellshot_term_write(term, "\x1b[2Jnew", 7), 1);
        ASSERT_EQ(cellshot_anim_frame(anim, term, 0.5), 1);
        EXPECT_EQ(cellshot_anim_finish_file(anim, keep().c_str()), 0);
        EXPECT_EQ(std::string(cellshot_anim_error(anim)), "cannot write " + keep() + ": No space left on device");
        cellshot_anim_free(anim);
        expect_intact();
    }
    cellshot_term_free(term);
}

TEST_F(FullDisk, TheToolKeepsTheOldFile)
{
    const std::string input = dir_.file("busy.txt");
    std::ofstream(input) << busy_text();
    const std::string command = std::string(CELLSHOT_TOOL) + " --cols 100 -o " + keep() + " " + input + " 2>/dev/null";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    expect_intact();
}

// What a signal handler does in the middle of a write: the temporary goes,
// the write then fails, and the target is as it was.
TEST(OutputFile, RemovingTemporariesFailsTheWriteAndKeepsTheTarget)
{
    robust::TempDir dir;
    const std::string path = dir.file("out.png");
    std::ofstream(path) << "old";
    cellshot::OutputFile out;
    ASSERT_TRUE(cellshot::output_open(&out, path.c_str()));
    ASSERT_TRUE(cellshot::output_write(&out, "new bytes", 9));
    cellshot_remove_temporary_files();
    EXPECT_FALSE(cellshot::output_commit(&out));
    std::ifstream in(path);
    std::string now;
    in >> now;
    EXPECT_EQ(now, "old");
    DIR *d = opendir(dir.path().c_str());
    int entries = 0;
    while (readdir(d) != nullptr) entries++;
    closedir(d);
    EXPECT_EQ(entries, 3);  // ".", ".." and out.png
}

// A new file's mode is 0666 less the umask, whether or not one was there.
TEST(OutputFile, ModeOfANewFileAndLinksFollowed)
{
    robust::TempDir dir;
    const std::string path = dir.file("out.txt"), link = dir.file("link.txt");
    const mode_t old_mask = umask(027);
    for (int round = 0; round < 2; round++) {
        cellshot::OutputFile out;
        ASSERT_TRUE(cellshot::output_open(&out, path.c_str()));
        ASSERT_TRUE(cellshot::output_write(&out, "x", 1));
        ASSERT_TRUE(cellshot::output_commit(&out));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    umask(old_mask);
    ASSERT_EQ(symlink("out.txt", link.c_str()), 0);
    cellshot::OutputFile out;
    ASSERT_TRUE(cellshot::output_open(&out, link.c_str()));
    ASSERT_TRUE(cellshot::output_write(&out, "through", 7));
    ASSERT_TRUE(cellshot::output_commit(&out));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream in(path);
    std::string now;
    in >> now;
    EXPECT_EQ(now, "through");
}

}  // namespace
