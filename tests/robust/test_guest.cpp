// The tmux capture as a guest in its caller's process: whatever its children
// do (answer, write 50 MB, write nothing, fail, die from a signal), every
// call must leave the process with the descriptors it had, no child
// unreaped, and the signal dispositions it found.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "cellshot.h"
#include "robust_util.h"

namespace {

int open_descriptors()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count;  // the directory's own descriptor is counted every time alike
}

bool no_children()
{
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool same_disposition(int sig, const struct sigaction &before)
{
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler == before.sa_handler && now.sa_flags == before.sa_flags;
}

// What the process looks like before a call, compared after it.
class GuestCheck {
public:
    GuestCheck() : fds_(open_descriptors())
    {
        sigaction(SIGCHLD, nullptr, &chld_);
        sigaction(SIGPIPE, nullptr, &pipe_);
        EXPECT_TRUE(no_children()) << "a child was left before the call";
    }
    void verify() const
    {
        EXPECT_EQ(open_descriptors(), fds_) << "descriptors left open";
        EXPECT_TRUE(no_children()) << "a child left unreaped";
        EXPECT_TRUE(same_disposition(SIGCHLD, chld_));
        EXPECT_TRUE(same_disposition(SIGPIPE, pipe_));
    }

private:
    int fds_;
    struct sigaction chld_ {};
    struct sigaction pipe_ {};
};

const std::string FIFTY_MB = "yes 'a line of pane text' | head -c 52428800";

struct Scene {
    const char *name;
    std::string size_reply;  // what the size query prints
    std::string capture;     // the fake tmux's capture-pane
    std::string peek;        // the companion tool
    bool renders;
};

TEST(GoodGuest, NoDescriptorOrChildIsLeftWhateverTheChildrenDo)
{
    const Scene scenes[] = {
        {"tmux answers", "20x3", "printf 'pane\\n'", "exit 1", true},
        {"tmux writes 50 MB", "20x3", FIFTY_MB, "exit 1", true},
        // The reply is quoted inside the fake: close the quote, go on writing.
        {"the size query writes 50 MB", "20x3'; " + FIFTY_MB + "; : '", "printf 'pane\\n'", "exit 1", true},
        {"the companion tool writes 50 MB", "20x3", "exit 1", FIFTY_MB, true},
        {"the companion tool writes and is killed by a signal", "20x3", "exit 1",
         "printf 'some text\\n'; kill -KILL $$", true},
        {"the companion tool is killed by a signal before writing", "20x3", "exit 1", "kill -KILL $$", false},
        {"the companion tool writes nothing and exits non-zero", "20x3", "exit 1", "exit 3", false},
        {"tmux is killed by a signal, the tool closes its output and lingers", "20x3", "kill -KILL $$",
         "exec >&-; sleep 0.2", false},
    };
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.name);
        robust::FakeTmux tmux(s.size_reply, s.capture, s.peek);
        ASSERT_TRUE(tmux.ok());
        {
            GuestCheck guest;
            unsigned char *png = nullptr;
            int32_t len = 0;
            int32_t ok = cellshot_render_tmux_mem("work", 0, 8, 1, &png, &len, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(ok, s.renders ? 1 : 0) << cellshot_last_error();
            if (!s.renders) {
                EXPECT_STREQ(cellshot_last_error(), "tmux session 'work' not found or detached");
            }
            cellshot_free_mem(png);
            guest.verify();
        }
        {
            GuestCheck guest;
            robust::TempDir dir;
            EXPECT_EQ(cellshot_render_tmux("work", 8, 0, dir.file("pane.png").c_str()), s.renders ? 1 : 0);
            guest.verify();
        }
    }
}

TEST(GoodGuest, NoTmuxAndNoToolOnThePath)
{
    robust::TempDir empty;
    robust::ScopedEnv path("PATH", empty.path().c_str());
    robust::ScopedEnv tool("QUILLON_TMUX_BIN", nullptr);
    GuestCheck guest;
    unsigned char *png = nullptr;
    int32_t len = 0;
    EXPECT_EQ(cellshot_render_tmux_mem("work", 0, 8, 1, &png, &len, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(cellshot_last_error(), "tmux session 'work' not found or detached");
    guest.verify();
}

// A caller that ignores SIGCHLD has its children reaped by the kernel; the
// capture must neither hang nor fail on the missing exit statuses.
TEST(GoodGuest, ACallerIgnoringSigchld)
{
    robust::FakeTmux tmux("20x3", "printf 'pane\\n'");
    ASSERT_TRUE(tmux.ok());
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    {
        GuestCheck guest;
        unsigned char *png = nullptr;
        int32_t len = 0;
        EXPECT_EQ(cellshot_render_tmux_mem("work", 0, 8, 1, &png, &len, nullptr, nullptr, nullptr, nullptr), 1)
            << cellshot_last_error();
        cellshot_free_mem(png);
        guest.verify();
    }
    sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
