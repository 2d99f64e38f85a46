// The cellshot command, run as a user would run it: options, errors and exit
// codes, where the PNG goes, --exec on a pseudo-terminal, --tmux (with a
// stand-in tmux on PATH). Pictures are decoded and measured.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/inotify.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "png_decode.h"

namespace {

// 14 px cells are 8 x 19; the canvas pads 16 left and right, 12 above and
// below, and the title bar is 28 high.
constexpr int CELL_W = 8, LINE_H = 19, PAD_X = 16, PAD_Y = 12, BAR_H = 28;
constexpr uint8_t BG[3] = {15, 17, 23};
constexpr uint8_t RED[3] = {205, 49, 49};
constexpr uint8_t GREEN[3] = {13, 188, 121};

int picture_width(int cols) { return cols * CELL_W + 2 * PAD_X; }
int picture_height(int rows) { return rows * LINE_H + 2 * PAD_Y + BAR_H; }

struct ToolRun {
    int status = -1;  // exit status, or -1 when the tool did not exit
    std::string out;
    std::string err;
    double seconds = 0;
};

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Whether the descriptor has bytes to read (or has hung up) right now.
bool poll_readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

bool same_rgb(const uint8_t *p, const uint8_t (&rgb)[3])
{
    return p[0] == rgb[0] && p[1] == rgb[1] && p[2] == rgb[2];
}

// The middle pixel of cell (col, row) of a picture with a title bar.
const uint8_t *cell_middle(const DecodedPng &png, int col, int row)
{
    return png.pixel(PAD_X + col * CELL_W + CELL_W / 2, BAR_H + PAD_Y + row * LINE_H + LINE_H / 2);
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/cellshot-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Runs `cellshot ARGS` in the test's directory through the shell, with
    // `input` on standard input. `prefix` goes before the command (variable
    // assignments), `redirect` after the capturing redirections, so that it
    // wins over them.
    ToolRun cellshot(const std::string &args, const std::string &input = "",
                 const std::string &prefix = "", const std::string &redirect = "")
    {
        write_text(path("stdin"), input);
        std::string command = "cd '" + dir_ + "' && " + prefix + " '" CELLSHOT_TOOL "' " + args +
                              " <stdin >stdout 2>stderr " + redirect;
        return run_shell(command);
    }

    ToolRun run_shell(const std::string &command)
    {
        auto start = std::chrono::steady_clock::now();
        int raw = system(command.c_str());
        ToolRun run;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (raw != -1 && WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
        run.out = read_text(path("stdout"));
        run.err = read_text(path("stderr"));
        return run;
    }

    DecodedPng decode_file(const std::string &name)
    {
        std::vector<uint8_t> bytes = read_file_bytes(path(name));
        return decode_bytes(std::string(bytes.begin(), bytes.end()));
    }

    static DecodedPng decode_bytes(const std::string &bytes)
    {
        DecodedPng png;
        std::string error;
        EXPECT_TRUE(decode_png(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &png,
                               &error))
            << error;
        return png;
    }

    bool exists(const std::string &name) const
    {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0;
    }

    std::string dir_;
};

// --- options and usage errors ----------------------------------------------

TEST_F(Cli, HelpAndVersion)
{
    ToolRun help = cellshot("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: cellshot [OPTIONS] [FILE]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--exec"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    for (const char *recording_option : {"--speed", "--idle-limit", "--hold", "--fps-cap", "--at", "--quality"})
        EXPECT_NE(help.out.find(recording_option), std::string::npos) << recording_option;
    EXPECT_EQ(help.err, "");

    ToolRun version = cellshot("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cellshot " CELLSHOT_VERSION "\n");
}

// A theme that is not a regular file is refused at once: a FIFO nobody
// writes to would otherwise hold the tool for ever. A session script that
// is not a regular file is refused too.
TEST_F(Cli, AThemeFifoIsRefusedAtOnceAndAScriptFifoToo)
{
    ASSERT_EQ(mkfifo(path("theme.conf").c_str(), 0600), 0);
    ToolRun run = cellshot("--theme ./theme.conf", "text\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "cellshot: cannot read theme file ./theme.conf: not a regular file\n");
    EXPECT_LT(run.seconds, 5.0);

    // A session script only from a regular file or standard input.
    ASSERT_EQ(mkfifo(path("script.fifo").c_str(), 0600), 0);
    ToolRun script = cellshot("script.fifo", "", "(printf '#!/usr/bin/env cellshot\\nType hi\\n' >script.fifo &);");
    EXPECT_EQ(script.status, 2);
    EXPECT_EQ(script.err, "cellshot: script.fifo is a session script but not a regular file; give it as a file or on "
                          "standard input\n");
    ToolRun named = cellshot("--script script.fifo");  // nobody writes: refused before it is opened
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.err, script.err);
    EXPECT_LT(named.seconds, 5.0);
}

// Terminated while it writes its picture, the tool removes the temporary
// file it was writing: the moment one appears (inotify), SIGTERM. Whenever
// the signal lands, no temporary file is left, and the old picture is
// there whole or the new one is.
TEST_F(Cli, TerminatedWhileWritingLeavesNoTemporaryFile)
{
    std::string text;
    for (int r = 0; r < 400; r++) {
        for (int c = 0; c < 300; c++) text += "\x1b[38;5;" + std::to_string((r * 7 + c * 13) % 256) + "m" + char('!' + (r + c) % 90);
        text += "\n";
    }
    write_text(path("busy.txt"), text);
    const std::string out = path("out.png");
    write_text(out, "the old picture");
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(CELLSHOT_TOOL, CELLSHOT_TOOL, "--cols", "300", "-o", out.c_str(), path("busy.txt").c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    bool signalled = false;
    alignas(struct inotify_event) char events[4096];
    for (int waited = 0; !signalled && waited < 200; waited++) {
        struct pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const struct inotify_event *>(events + at);
            if (e->len > 0 && strncmp(e->name, ".cellshot-", 10) == 0) {
                kill(pid, SIGTERM);
                signalled = true;
            }
            at += ssize_t(sizeof(struct inotify_event) + e->len);
        }
    }
    close(watch);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(signalled) << "no temporary file was seen";
    if (signalled && WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    DIR *d = opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> temporaries;
    while (dirent *e = readdir(d))
        if (strncmp(e->d_name, ".cellshot-", 10) == 0) temporaries.push_back(e->d_name);
    closedir(d);
    EXPECT_TRUE(temporaries.empty()) << temporaries.front();
    const std::string now = read_text(out);
    EXPECT_TRUE(now == "the old picture" || now.rfind("\x89PNG", 0) == 0);
}

TEST_F(Cli, UsageErrorsAreOneLineAndExitTwo)
{
    struct Case {
        const char *name;
        const char *args;
        const char *message;
    };
    const Case CASES[] = {
        {"unknown long option", "--bogus", "unknown option '--bogus'"},
        {"unknown short option", "-x", "unknown option '-x'"},
        {"missing value", "--cols", "option '--cols' needs a value"},
        {"missing short value", "-o", "option '-o' needs a value"},
        // Values are the library's to judge: its message, as a program gets it.
        {"not a number", "--cols abc", "bad value 'abc' for cols: it takes a whole number from 0 to 500"},
        {"too many rows", "--rows 501", "bad value '501' for rows: it takes a whole number from 0 to 500"},
        {"trailing junk", "--rows 12x", "bad value '12x' for rows"},
        {"font too small", "--font-size 7", "bad value '7' for font_size: it takes 0 (the default, 14) or a pixel height from 8 to 96"},
        {"font too large", "--font-size 97", "bad value '97' for font_size"},
        {"timeout without exec", "--timeout 1", "--timeout needs --exec"},
        {"exec without command", "--exec", "--exec needs a command to run"},
        {"exec and tmux", "--exec --tmux s -- true", "--exec and --tmux cannot be used together"},
        {"tmux with cols", "--tmux s --cols 80", "--cols cannot be used with --tmux"},
        {"tmux with rows", "--tmux s --rows 8", "--rows cannot be used with --tmux"},
        {"tmux with title, classic", "--tmux s --classic --title x", "--title cannot be used with --tmux --classic"},
        {"unknown format", "--format bmp", "bad value 'bmp' for format: it takes png, "},
        {"margin too wide", "--margin 300", "bad value '300' for margin: it takes a whole number of pixels from 0 to 256"},
        {"radius too round", "--radius 65", "bad value '65' for radius: it takes a whole number of pixels from 0 to 64"},
        {"unknown cursor", "--cursor beam", "bad value 'beam' for cursor: it takes none (the default), block, bar or underline"},
        {"bold bright neither on nor off", "--bold-bright maybe", "bad value 'maybe' for bold_bright: it takes "},
        {"scale the library refuses", "--scale 5",
         "bad value '5' for scale: it takes a number from 1 to 4, fractions allowed (1.5)"},
        {"padding the library refuses", "--padding 1,2,3", "bad value '1,2,3' for padding"},
        {"background the library refuses", "--background blue", "bad value 'blue' for background"},
        {"term without exec", "--term vt100", "--term needs --exec"},
        {"idle without exec", "--idle 300", "--idle needs --exec"},
        {"zero idle", "--exec --idle 0 -- true", "--idle takes a whole number from 1 to"},
        {"keys without exec", "--keys x", "--keys needs --exec"},
        {"unknown key", "--exec --keys 'a<Ctrl-c>' -- true", "--keys: unknown key <Ctrl-c>"},
        {"unclosed key", "--exec --keys 'a<Enter' -- true", "--keys: '<' without '>'"},
        {"bad pause", "--exec --keys '<Wait soon>' -- true", "--keys: <Wait soon> is no pause"},
        {"status without tmux", "--tmux-status", "--tmux-status needs --tmux"},
        {"status and last", "--tmux s --tmux-status --last 2", "--last cannot be used with --tmux-status"},
        {"several files without a directory", "a b", "several files need --out-dir"},
        {"out-dir and -o", "--out-dir d -o x.png a", "-o cannot be used with --out-dir"},
        {"jobs with exec", "-j 2 --exec -- true", "--out-dir and -j picture files"},
        {"zero jobs", "-j 0 --out-dir d a", "-j takes a whole number from 1 to 64"},
        {"tmux with a file", "--tmux s file", "unexpected argument 'file' with --tmux"},
        {"empty session", "--tmux ''", "--tmux needs a session name"},
        {"the start of several options", "--ti x", "ambiguous option '--ti': it could be --title, "},
        {"the start of several options, with a value", "--out=x.png", "ambiguous option '--out=x.png': it could be"},
        {"last rows not a number", "--tmux s --last few", "bad value 'few' for last: it takes a whole number of rows"},
        {"too many last rows", "--last 1000001", "bad value '1000001' for last: it takes a whole number of rows"},
        {"a recording in a still format", "--exec --record -o run.txt -- sleep 5",
         "cannot record the run as txt: animations are png, svg, webp or gif"},
        {"a recording as escape sequences", "--exec --record --format ansi -- sleep 5",
         "cannot record the run as ansi: animations are"},
        {"a recording for -o", "-o run.cast", "cannot write run.cast: an asciicast recording is a session script's"},
        {"a recording for --exec -o", "--exec -o run.cast -- true", "cannot write run.cast: an asciicast recording"},
        {"zero timeout", "--exec --timeout 0 -- true", "--timeout takes a positive number of seconds"},
        {"endless timeout", "--exec --timeout inf -- true", "not 'inf'"},
        {"timeout not a number", "--exec --timeout soon -- true", "not 'soon'"},
        {"zero speed", "--speed 0", "bad value '0' for speed: it takes a number above 0 up to 1000"},
        {"speed not a number", "--speed fast", "bad value 'fast' for speed: it takes a number above 0 up to 1000"},
        {"endless speed", "--speed inf", "bad value 'inf' for speed"},
        {"hold too long", "--hold 3601", "bad value '3601' for hold: it takes seconds from 0 to 3600"},
        {"negative idle limit", "--idle-limit -1", "bad value '-1' for idle_limit: it takes \"\""},
        {"zero fps cap", "--fps-cap 0", "bad value '0' for fps_cap: it takes a whole number of frames a second from 1 to 120"},
        {"fractional fps cap", "--fps-cap 2.5", "bad value '2.5' for fps_cap"},
        {"quality too high", "--quality 101", "bad value '101' for quality: it takes lossless (the default) or a whole number from 0 to 100"},
        {"moment out of range", "--at 2000000", "bad value '2000000' for at: it takes \"\""},
        {"negative moment", "--at -1", "bad value '-1' for at"},
        {"too many threads", "--threads 9", "bad value '9' for threads: it takes a whole number from 0 to 8"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("cellshot: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
}

// --- text input and where the PNG goes ----------------------------------------

// Text is fed as it is read. With the width fitted to the text, a file is
// read twice and fits its widest line wherever it is; a pipe is measured on
// its first 16 MiB, and the warning says so.
TEST_F(Cli, AFittedWidthReadsAFileTwiceAndAPipeOnItsStart)
{
    std::string text;
    while (text.size() < (size_t(16) << 20)) text += "short line\r";  // one line, quick to emulate
    text += std::string(300, 'x') + "\nend\n";
    write_text(path("big.txt"), text);
    ToolRun file = cellshot("--screen -o file.png big.txt");
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.err, "");
    EXPECT_EQ(decode_file("file.png").width, picture_width(300));
    ToolRun pipe = run_shell("cd '" + path("") + "' && cat big.txt | '" CELLSHOT_TOOL "' --screen -o pipe.png 2>stderr");
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(pipe.err, "cellshot: warning: the width was fitted to the first 16 MiB of standard input, which goes "
                        "on (a pipe is read once)\n"
                        "cellshot: warning: some lines were wider than the terminal's 80 columns and wrapped\n");
    EXPECT_EQ(decode_file("pipe.png").width, picture_width(80));
}

TEST_F(Cli, FileStdinAndStdoutGiveTheSamePicture)
{
    const std::string TEXT = "\x1b[1;32mOK\x1b[0m done\n";
    write_text(path("in.ans"), TEXT);
    ASSERT_EQ(cellshot("-o out.png in.ans").status, 0);
    std::vector<uint8_t> file_bytes = read_file_bytes(path("out.png"));
    const std::string from_file(file_bytes.begin(), file_bytes.end());
    DecodedPng png = decode_bytes(from_file);
    EXPECT_EQ(png.width, 672);
    EXPECT_EQ(png.height, picture_height(1));  // the one row the text fills

    struct Case {
        const char *name;
        const char *args;
        std::string input;
    };
    const Case CASES[] = {
        {"stdin to stdout", "", TEXT},
        {"dash file to dash output", "-o - -", TEXT},
        {"file to stdout", "in.ans", ""},
        {"options after the file", "in.ans -o -", ""},
        {"NUL bytes ignored", "", "\x1b[1;32mO" + std::string(1, '\0') + "K\x1b[0m done\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(c.args, c.input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out == from_file);
    }
}

TEST_F(Cli, PictureOptions)
{
    struct Case {
        const char *name;
        const char *args;
        int width;
        int height;
    };
    const Case CASES[] = {
        {"defaults: the rows the text fills", "", 672, picture_height(1)},
        {"no title bar", "--no-titlebar", 672, picture_height(1) - BAR_H},
        {"the screen", "--screen", 672, picture_height(24)},
        {"grid size", "--cols 100 --rows 10 --screen", picture_width(100), picture_height(10)},
        {"0 is the library's default: fit the text, 24 rows", "--cols 0 --rows 0 --screen", 672, picture_height(24)},
        {"short options", "-c 30 -r 6 -t build --screen", picture_width(30), picture_height(6)},
        {"larger font", "--font-size 28 --cols 10 --rows 5 --no-titlebar", 0, 0},
        {"classic: sized from the text", "--classic", 672, 508},
        {"classic grid size", "--classic --cols 100 --rows 10", picture_width(100), picture_height(10)},
        {"classic without a title bar", "--classic --no-titlebar", 672, 480},
        {"twice the scale", "--scale 2", 2 * 672, 2 * picture_height(1)},
        {"padding", "--padding 4,6", 80 * CELL_W + 8, picture_height(1) - 2 * PAD_Y + 12},
        {"margin", "--margin 10", 672 + 20, picture_height(1) + 20},
        {"a shadow brings a margin", "--shadow --radius 8", 672 + 64, picture_height(1) + 64},
        {"a cursor on the next row", "--margin 2 --background '#ffffff' --cursor bar", 672 + 4, picture_height(2) + 4},
        {"classic ignores the looks", "--classic --scale 2 --margin 9 --shadow", 672, 508},
    };
    int width_at_28 = 0;
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string(c.args) + " -o out.png", "hello\n");
        ASSERT_EQ(run.status, 0) << run.err;
        DecodedPng png = decode_file("out.png");
        if (c.width == 0) {
            width_at_28 = png.width;
            continue;
        }
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
    }
    EXPECT_GT(width_at_28, picture_width(10));
}

TEST_F(Cli, FailuresToReadOrWriteExitOne)
{
    struct Case {
        const char *name;
        const char *args;
        const char *redirect;
        const char *message;
    };
    const Case CASES[] = {
        {"missing input", "-o out.png nosuch.ans", "", "cellshot: cannot read nosuch.ans: No such file"},
        {"missing directory", "-o nodir/out.png", "", "cellshot: cannot write nodir/out.png: its folder does not exist"},
        {"full device", "-o /dev/full", "", "cellshot: cannot write /dev/full: No space left on device"},
        {"full stdout", "", ">/dev/full", "cellshot: cannot write standard output: No space left"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(c.args, "text\n", "", c.redirect);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_FALSE(exists("nodir"));
}

// An output in a folder that is not there is refused before anything runs:
// no command started, no recording played to its end.
TEST_F(Cli, AnOutputInAMissingFolderIsRefusedBeforeTheWork)
{
    write_text(path("in.cast"), "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0.5, \"o\", \"x\"]\n");
    write_text(path("in.txt"), "x\n");
    const std::string ran = path("ran");
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--exec -o gone/x.png -- sh -c 'touch " + ran + "'", "cannot write gone/x.png: its folder does not exist"},
        {"-o gone/x.gif in.cast", "cannot write gone/x.gif: its folder does not exist"},
        {"--compare gone/g.txt --update in.cast --at 1", "cannot write gone/g.txt: its folder does not exist"},
        {"--compare in.txt --diff-out gone/d.png in.txt", "cannot write gone/d.png: its folder does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ToolRun run = cellshot(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "cellshot: " + c.message + "\n");
        EXPECT_FALSE(exists("ran"));
    }
}

// A terminal on standard output gets no PNG bytes, with or without "-o -".
TEST_F(Cli, RefusesToWriteToATerminal)
{
    write_text(path("in.ans"), "hello\n");
    for (const char *args : {"in.ans", "-o - in.ans", "--exec -- true"}) {
        SCOPED_TRACE(args);
        ToolRun run = run_shell("cd '" + dir_ + "' && script -qec \"'" CELLSHOT_TOOL "' " + args +
                            "\" /dev/null </dev/null >stdout 2>stderr");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("cellshot: cannot write PNG data to a terminal: use -o FILE or redirect standard output"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("PNG\r"), std::string::npos);
    }
    ToolRun to_file = run_shell("cd '" + dir_ + "' && script -qec \"'" CELLSHOT_TOOL
                            "' -o out.png in.ans\" /dev/null </dev/null >stdout 2>stderr");
    EXPECT_EQ(to_file.status, 0) << to_file.out;
    EXPECT_EQ(decode_file("out.png").width, 672);
    // Text may go to a terminal.
    ToolRun text = run_shell("cd '" + dir_ + "' && script -qec \"'" CELLSHOT_TOOL
                             "' --format txt in.ans\" /dev/null </dev/null >stdout 2>stderr");
    EXPECT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("hello"), std::string::npos) << text.out;
}

TEST_F(Cli, Themes)
{
    ToolRun list = cellshot("--list-themes");
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.rfind("classic\nxterm\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("\ndracula\n"), std::string::npos);

    // Dracula's background, #282a36, fills the window.
    ASSERT_EQ(cellshot("--theme dracula -o out.png", "hi\n").status, 0);
    const uint8_t DRACULA_BG[3] = {0x28, 0x2a, 0x36};
    EXPECT_TRUE(same_rgb(decode_file("out.png").pixel(2, BAR_H + 2), DRACULA_BG));

    write_text(path("mine.conf"), "background #102030\n");
    ASSERT_EQ(cellshot("--theme ./mine.conf -o out.png", "hi\n").status, 0);
    const uint8_t MINE[3] = {0x10, 0x20, 0x30};
    EXPECT_TRUE(same_rgb(decode_file("out.png").pixel(2, BAR_H + 2), MINE));

    // --bold-bright sets the library's key: on is the default, off keeps
    // bold green (palette 2) green instead of solarized-light's grey.
    const std::string bold_green = "\x1b[1;32m\xe2\x96\x88\x1b[0m\n";
    ASSERT_EQ(cellshot("--theme solarized-light -o default.png", bold_green).status, 0);
    ASSERT_EQ(cellshot("--theme solarized-light --bold-bright on -o on.png", bold_green).status, 0);
    ASSERT_EQ(cellshot("--theme solarized-light --bold-bright off -o off.png", bold_green).status, 0);
    EXPECT_TRUE(read_file_bytes(path("default.png")) == read_file_bytes(path("on.png")));
    const uint8_t SOLARIZED_GREEN[3] = {0x85, 0x99, 0x00}, SOLARIZED_BRIGHT_GREEN[3] = {0x58, 0x6e, 0x75};
    EXPECT_TRUE(same_rgb(cell_middle(decode_file("off.png"), 0, 0), SOLARIZED_GREEN));
    EXPECT_TRUE(same_rgb(cell_middle(decode_file("on.png"), 0, 0), SOLARIZED_BRIGHT_GREEN));

    struct Case {
        const char *args;
        const char *message;
    } refused[] = {
        {"--theme nosuch", "cellshot: bad value 'nosuch' for theme: it takes classic, xterm"},
        {"--theme ./missing.conf", "cellshot: cannot read theme file ./missing.conf: No such file or directory"},
    };
    write_text(path("bad.conf"), "color1 red\n");
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args);
        ToolRun run = cellshot(std::string(c.args) + " -o out.png", "hi\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
    ToolRun bad = cellshot("--theme bad.conf -o out.png", "hi\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("theme file bad.conf line 1:"), std::string::npos) << bad.err;
}

TEST_F(Cli, Fonts)
{
    write_text(path("broken.ttf"), "not a font at all");
    ToolRun primary = cellshot("--font ./broken.ttf -o out.png", "hi\n");
    EXPECT_EQ(primary.status, 2);
    EXPECT_EQ(primary.err.rfind("cellshot: cannot load font ./broken.ttf: ", 0), 0u) << primary.err;
    EXPECT_FALSE(exists("out.png"));

    ToolRun fallback = cellshot("--font 'DejaVu Sans Mono,./broken.ttf' -o out.png", "hi \xe6\x97\xa5\n");
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_NE(fallback.err.find("cellshot: warning: skipped font ./broken.ttf"), std::string::npos) << fallback.err;
    EXPECT_TRUE(exists("out.png"));
}

TEST_F(Cli, TextFormats)
{
    struct Case {
        const char *name;
        const char *args;
        std::string input;
        const char *expected;  // standard output, or out.txt with -o
    };
    const Case CASES[] = {
        {"txt", "--format txt", "\x1b[31mred\x1b[0m\r\nplain\r\n", "red\nplain\n"},
        {"-o ending in .txt", "-o out.txt", "a\r\nb", "a\nb\n"},
        {"--format wins over the name", "--format ansi -o out.txt", "\x1b[1mx", "\x1b[1;1H\x1b[0;1mx\x1b[0m"},
        {"classic cells as text", "--classic --format txt --cols 20 --rows 2", "ab\ncd", "ab\ncd\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        unlink(path("out.txt").c_str());
        ToolRun run = cellshot(c.args, c.input);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(exists("out.txt") ? read_text(path("out.txt")) : run.out, c.expected);
    }
    // SVG: by the output's name, by --format (also to standard output, a
    // terminal or not), and for several files.
    const char *svg_start = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ";
    ToolRun named = cellshot("--shadow -o out.svg", "hi");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(read_text(path("out.svg")).rfind(svg_start, 0), 0u);
    ToolRun piped = cellshot("--format svg", "hi");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind(svg_start, 0), 0u);
    ASSERT_EQ(mkdir(path("svgs").c_str(), 0755), 0);
    write_text(path("one.ans"), "one");
    ToolRun many = cellshot("--format svg --out-dir svgs one.ans");
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(read_text(path("svgs/one.svg")).rfind(svg_start, 0), 0u);
    // An extension names its format in either case, as a script's does.
    struct Named {
        const char *path, *start;
    } const NAMED[] = {{"up.GIF", "GIF89a"}, {"up.Svg", svg_start}, {"up.TXT", "hi\n"}, {"up.WEBP", "RIFF"}};
    for (const Named &n : NAMED) {
        SCOPED_TRACE(n.path);
        ToolRun run = cellshot(std::string("-o ") + n.path, "hi");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_text(path(n.path)).rfind(n.start, 0), 0u);
    }
    write_text(path("case.tape"), "Output shot.GIF\nType \"echo hi\"\nEnter\nWait /^hi$/\nScreenshot shot.TXT\n");
    ToolRun script = cellshot("--script case.tape");
    ASSERT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(read_text(path("shot.GIF")).rfind("GIF89a", 0), 0u);
    EXPECT_EQ(read_text(path("shot.TXT")).rfind("$ echo hi\n", 0), 0u);
    EXPECT_EQ(cellshot("-o run.CAST", "hi").status, 2);
}

// Raw pseudo-terminal bytes move down with a bare line feed: --newline lf
// draws a tmux client's three panes with their borders, where the default
// (a line feed also returns) sends the right panes' erases over the left.
// RIS resets the terminal but keeps the input's line-feed rule.
TEST_F(Cli, NewlineLfDrawsRawPtyBytes)
{
    ToolRun lf = cellshot("--newline lf --cols 40 --rows 12 --screen --format txt " CELLSHOT_TMUX_FIXTURES
                          "/three_panes.raw");
    ASSERT_EQ(lf.status, 0) << lf.err;
    std::vector<std::string> rows;
    for (size_t at = 0, end; (end = lf.out.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(lf.out.substr(at, end - at));
    ASSERT_EQ(rows.size(), 12u) << lf.out;
    EXPECT_EQ(rows[0], "left pane           \xe2\x94\x82right top");
    EXPECT_EQ(rows[6].substr(20, 6), "\xe2\x94\x9c\xe2\x94\x80");  // the border between the right panes
    EXPECT_EQ(rows[7], "                    \xe2\x94\x82right bottom");
    for (size_t r = 1; r < rows.size(); r++)  // the vertical border on every row
        EXPECT_EQ(rows[r].substr(20, 3), r == 6 ? "\xe2\x94\x9c" : "\xe2\x94\x82") << "row " << r;
    ToolRun crlf = cellshot("--cols 40 --rows 12 --screen --format txt " CELLSHOT_TMUX_FIXTURES "/three_panes.raw");
    ASSERT_EQ(crlf.status, 0) << crlf.err;
    EXPECT_NE(crlf.out, lf.out);

    ToolRun reset = cellshot("--format txt", "\x1b" "cline1\nline2\n");
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.out, "line1\nline2\n");
    ToolRun reset_lf = cellshot("--newline lf --format txt", "\x1b" "cline1\nline2\n");
    ASSERT_EQ(reset_lf.status, 0) << reset_lf.err;
    EXPECT_EQ(reset_lf.out, "line1\n     line2\n");
}

// Several files at once give each the picture a run of its own gives, and
// a file that fails costs only its own picture.
TEST_F(Cli, ManyFilesAtOnceEqualSeparateRuns)
{
    ASSERT_EQ(mkdir(path("in").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    std::string files;
    for (int i = 0; i < 20; i++) {
        std::string text;
        for (int line = 0; line <= i; line++)
            text += "\x1b[3" + std::to_string(line % 8) + "mline " + std::to_string(line) + " of file " + std::to_string(i) + "\r\n";
        write_text(path("in/f" + std::to_string(i) + ".ans"), text);
        files += " in/f" + std::to_string(i) + ".ans";
    }
    ToolRun batch = cellshot("-j 4 --out-dir out" + files + " in/missing.ans");
    EXPECT_EQ(batch.status, 1);
    EXPECT_EQ(batch.err, "cellshot: in/missing.ans: cannot read it: No such file or directory\n");
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(cellshot("-o single.png in/" + name + ".ans").status, 0);
        EXPECT_TRUE(read_file_bytes(path("out/" + name + ".png")) == read_file_bytes(path("single.png")));
    }
    ToolRun text = cellshot("--out-dir out --format txt in/f0.ans");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(read_text(path("out/f0.txt")), "line 0 of file 0\n");
}

TEST_F(Cli, OutDirIsMadeAndNamesThatCollideAreRefused)
{
    ASSERT_EQ(mkdir(path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("b").c_str(), 0755), 0);
    write_text(path("a/x.ans"), "from a\n");
    write_text(path("b/x.txt"), "from b\n");
    write_text(path("a/y.ans"), "y\n");
    write_text(path("plain"), "");
    ToolRun run = cellshot("--format txt --out-dir new/deeper a/x.ans b/x.txt a/y.ans");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cellshot: a/x.ans and b/x.txt would both be pictured to new/deeper/x.txt; neither is "
                       "written\n");
    EXPECT_FALSE(exists("new/deeper/x.txt"));
    EXPECT_EQ(read_text(path("new/deeper/y.txt")), "y\n");  // the others are still pictured

    ToolRun again = cellshot("--format txt --out-dir new/deeper a/y.ans a/y.ans");  // one file twice
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "cellshot: a/y.ans and a/y.ans would both be pictured to new/deeper/y.txt; neither is "
                         "written\n");

    ToolRun under_a_file = cellshot("--out-dir plain/sub a/y.ans");
    EXPECT_EQ(under_a_file.status, 1);
    EXPECT_EQ(under_a_file.err, "cellshot: cannot make plain/sub: Not a directory\n");
    ToolRun a_file = cellshot("--out-dir plain a/y.ans");
    EXPECT_EQ(a_file.status, 1);
    EXPECT_EQ(a_file.err, "cellshot: cannot write into plain: Not a directory\n");
}

TEST_F(Cli, OneEndOfFileEndsInputTypedOnATerminal)
{
    // A line typed on a terminal, then one ^D: the tool must not wait for a
    // second end of file.
    int master = -1;
    const std::string out = path("typed.txt");
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(CELLSHOT_TOOL, CELLSHOT_TOOL, "--format", "txt", "-o", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    struct termios modes;
    ASSERT_EQ(tcgetattr(master, &modes), 0);
    const char typed[] = {'t', 'y', 'p', 'e', 'd', '\n', char(modes.c_cc[VEOF])};
    ASSERT_EQ(write(master, typed, sizeof typed), ssize_t(sizeof typed));
    int status = -1;
    pid_t done = 0;
    for (int waited = 0; waited < 500 && done == 0; waited++) {  // up to 5 s
        char echo[256];
        while (poll_readable(master) && read(master, echo, sizeof echo) > 0) {
        }
        done = waitpid(pid, &status, WNOHANG);
        if (done == 0) usleep(10000);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    ASSERT_NE(done, 0) << "the tool still waited for input after one end of file";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_text(out), "typed\n");
}

// --- --exec ---------------------------------------------------------------------

TEST_F(Cli, ExecPicturesColouredOutput)
{
    ToolRun run = cellshot("--exec -o out.png -- printf '\\033[41m    \\033[0m\\n\\033[32mOK\\033[0m\\n'");
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedPng png = decode_file("out.png");
    EXPECT_EQ(png.width, 672);
    EXPECT_EQ(png.height, picture_height(2));
    for (int col = 0; col < 4; ++col) EXPECT_TRUE(same_rgb(cell_middle(png, col, 0), RED)) << col;
    EXPECT_TRUE(same_rgb(cell_middle(png, 4, 0), BG));
    // Some pixel of the green "OK" on the second row carries the colour.
    bool green = false;
    for (int y = BAR_H + PAD_Y + LINE_H; y < BAR_H + PAD_Y + 2 * LINE_H; ++y)
        for (int x = PAD_X; x < PAD_X + 2 * CELL_W; ++x) green |= same_rgb(png.pixel(x, y), GREEN);
    EXPECT_TRUE(green);
}

// The last bytes of a long output are not lost on the way out of the
// terminal: they paint the top-left cell red after 4 MB of numbers.
TEST_F(Cli, ExecKeepsTheEndOfLongOutput)
{
    ToolRun run = cellshot("--exec --rows 5 --screen -o out.png -- sh -c "
                           "'seq 1 500000; printf \"\\033[H\\033[41m \\033[0m\"'");
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedPng png = decode_file("out.png");
    EXPECT_TRUE(same_rgb(cell_middle(png, 0, 0), RED));
}

TEST_F(Cli, ExecTerminalSizeAndEnvironment)
{
    struct Case {
        const char *name;
        const char *size_args;
        const char *expected_env;
    };
    const Case CASES[] = {
        // The size is the terminal's alone: COLUMNS and LINES are not set
        // (nor passed on), as a terminal emulator does not set them.
        {"default size", "", "xterm-256color truecolor   24 80 tty\n"},
        {"given size", "--cols 100 --rows 30", "xterm-256color truecolor   30 100 tty\n"},
        {"another TERM", "--term vt220", "vt220 truecolor   24 80 tty\n"},
        {"classic: nothing scrolls", "--classic", "xterm-256color truecolor   500 80 tty\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string("--exec ") + c.size_args +
                               " -o out.png -- sh -c 'echo \"$TERM $COLORTERM $COLUMNS $LINES $(stty size) "
                               "$(tty -s && echo tty)\" > env.txt'",
                           "", "TERM=dumb COLORTERM=no COLUMNS=7 LINES=3");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_text(path("env.txt")), c.expected_env);
    }
}

// The picture keeps what scrolled off; --screen shows the terminal's rows.
// In the classic rendering nothing scrolls and the height fits the output.
TEST_F(Cli, ExecGridFollowsTheOutput)
{
    struct Case {
        const char *name;
        const char *args;
        int width;
        int height;
    };
    const Case CASES[] = {
        {"short output", "-- echo hi", 672, picture_height(1)},
        {"sixty lines", "-- seq 1 60", 672, picture_height(60)},
        {"sixty lines on ten rows", "--rows 10 -- seq 1 60", 672, picture_height(60)},
        {"the screen of ten rows", "--rows 10 --screen -- seq 1 60", 672, picture_height(10)},
        {"wide terminal", "--cols 120 -- echo hi", picture_width(120), picture_height(1)},
        {"command options are its own", "ls -d /", 672, picture_height(1)},
        {"classic: short output", "--classic -- echo hi", 672, 508},
        {"classic: sixty lines", "--classic -- seq 1 60", 672, picture_height(61)},
        {"classic: sixty lines in ten rows", "--classic --rows 10 -- seq 1 60", 672, picture_height(10)},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string("--exec -o out.png ") + c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        DecodedPng png = decode_file("out.png");
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
    }
}

// cellshot passes the command's status on once the picture is written.
TEST_F(Cli, ExecExitStatus)
{
    write_text(path("not-executable"), "#!/bin/sh\n");
    struct Case {
        const char *name;
        const char *command;
        int status;
        bool picture;
        const char *message;
    };
    const Case CASES[] = {
        {"success", "true", 0, true, ""},
        {"failure", "sh -c 'echo failing; exit 3'", 3, true, ""},
        {"killed by a signal", "sh -c 'kill -TERM $$'", 128 + 15, true, ""},
        // The terminal is let go of before the exit, as cat does; no hang-up kills it.
        {"closes the terminal, then exits", "sh -c 'echo bye; exec <&- >&- 2>&-; sleep 0.1; exit 5'", 5, true, ""},
        {"not found", "no-such-command-here", 127, false,
         "cellshot: cannot run 'no-such-command-here': No such file or directory\n"},
        {"not executable", "./not-executable", 126, false,
         "cellshot: cannot run './not-executable': Permission denied\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        unlink(path("out.png").c_str());
        ToolRun run = cellshot(std::string("--exec -o out.png -- ") + c.command);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(exists("out.png"), c.picture);
    }
}

TEST_F(Cli, ExecTimeoutStopsTheCommandAndKeepsItsOutput)
{
    ToolRun run = cellshot("--exec --timeout 0.5 -o out.png -- sh -c "
                       "'printf \"\\033[41m  \\033[0m\\n\"; exec sleep 30'");
    EXPECT_EQ(run.status, 124);
    EXPECT_LT(run.seconds, 10);
    EXPECT_EQ(run.err, "cellshot: 'sh' timed out after 0.5 seconds and was stopped\n");
    DecodedPng png = decode_file("out.png");
    EXPECT_TRUE(same_rgb(cell_middle(png, 0, 0), RED));

    // A command that ignores SIGHUP and SIGTERM gets SIGKILL after the grace periods.
    ToolRun stubborn = cellshot("--exec --timeout 0.2 -o out.png -- sh -c 'trap \"\" HUP TERM; sleep 30'");
    EXPECT_EQ(stubborn.status, 124);
    EXPECT_GT(stubborn.seconds, 2.0);
    EXPECT_LT(stubborn.seconds, 12);
}

// The picture is taken at the timeout, before the command is signalled, so
// what it prints as it dies is not in it.
TEST_F(Cli, ExecTimeoutPicturesBeforeTheSignal)
{
    ToolRun run = cellshot("--exec --timeout 1 --format txt -- sh -c "
                           "'trap \"echo DYING; exit 0\" TERM; echo alive; while :; do sleep 0.05; done'");
    EXPECT_EQ(run.status, 124);
    EXPECT_NE(run.out.find("alive"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("DYING"), std::string::npos) << run.out;
}

TEST_F(Cli, ExecIdlePicturesOnceTheOutputIsQuiet)
{
    ToolRun run = cellshot("--exec --idle 300 --format txt -- sh -c 'echo once; exec sleep 30'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.seconds, 5);  // well before the command would end; not a speed check
    EXPECT_EQ(run.out, "once\n");
}

TEST_F(Cli, ExecTypesKeys)
{
    // cat echoes the line as it is typed, then writes it back.
    ToolRun cat = cellshot("--exec --keys 'hello<Enter>' --idle 300 --format txt -- cat");
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, "hello\nhello\n");

    // A pause, then a control key: C-d ends cat's input.
    ToolRun eof = cellshot("--exec --keys 'ab<Wait 100ms><Enter><C-d>' --timeout 10 --format txt -- cat");
    EXPECT_EQ(eof.status, 0) << eof.err;
    EXPECT_EQ(eof.out, "ab\nab\n");
}

// Arrows follow the program's modes: dialog asks for application cursor keys.
TEST_F(Cli, ExecKeysMoveADialogMenu)
{
    if (system("command -v dialog >/dev/null") != 0) GTEST_SKIP() << "dialog is not installed";
    ToolRun run = cellshot("--exec --keys '<Idle><Down><Down><Enter>' --timeout 20 --format txt -- sh -c "
                           "'dialog --menu pick 12 30 3 a first b second c third 2>choice; clear; cat choice'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("c"), std::string::npos) << run.out;
    EXPECT_EQ(read_text(path("choice")), "c");
}

// A program that asks the terminal where the cursor is gets its answer.
TEST_F(Cli, ExecAnswersQueries)
{
    ToolRun run = cellshot("--exec --timeout 20 --format txt -- sh -c "
                           "'stty -icanon -echo; printf \"ab\\033[6n\"; r=$(dd bs=1 count=6 2>/dev/null | tr -d \"\\033\"); "
                           "echo; echo \"got $r\"'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("got [1;3R"), std::string::npos) << run.out;
    EXPECT_LT(run.seconds, 10);
}

// A conformance suite reads the screen back through DECRQCRA and resizes
// its terminal: the checksum of "hello" is xterm's (FDEC), and the pty
// takes the size the program asked for (stty sees it).
TEST_F(Cli, ExecChecksumAndResizeRequests)
{
    ToolRun sum = cellshot("--exec --timeout 20 --format txt -- sh -c "
                           "'stty -icanon -echo; printf \"hello\033[1;1;1;1;1;5*y\"; "
                           "r=$(dd bs=1 count=11 2>/dev/null | tr -d \"\033\"); echo; echo \"got $r\"'");
    EXPECT_EQ(sum.status, 0) << sum.err;
    EXPECT_NE(sum.out.find("got P1!~FDEC"), std::string::npos) << sum.out;
    ToolRun resized = cellshot("--exec --timeout 20 --format txt -- sh -c "
                               "'printf \"\033[8;10;40t\"; sleep 0.2; stty size'");
    EXPECT_EQ(resized.status, 0) << resized.err;
    EXPECT_NE(resized.out.find("10 40"), std::string::npos) << resized.out;
    ToolRun wide = cellshot("--exec --timeout 20 --format txt -- sh -c "
                            "'printf \"\033[?40h\033[?3h\"; sleep 0.2; stty size'");
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.out.find("24 132"), std::string::npos) << wide.out;
}

// Typing restarts the quiet clock, so that the picture and the next <Idle>
// wait for the program's answer to what was typed.
TEST_F(Cli, ExecKeysWaitForTheAnswer)
{
    struct Case {
        const char *name;
        const char *args;
        const char *text;
    };
    const Case CASES[] = {
        {"keys after <Idle> are in the picture", "--idle 300 --keys '<Idle>hello<Enter>' -- sh -c 'echo ready; cat'",
         "ready\nhello\nhello\n"},
        // The answer comes 0.2 s after the line; the second line is typed
        // only after it, so its echo follows the answer.
        {"<Idle> after keys waits for the answer",
         "--idle 300 --keys 'x<Enter><Idle>y<Enter>' -- sh -c 'read a; sleep 0.2; echo asked; read b; echo \"got $b\"; "
         "sleep 30'",
         "x\nasked\ny\ngot y\n"},
        {"--wait after keys", "--wait 'got hello' --keys 'hello<Enter>' -- sh -c 'read a; echo \"got $a\"; sleep 30'",
         "hello\ngot hello\n"},
        {"--wait for later output", "--wait '^ready$' -- sh -c 'echo waiting; sleep 0.3; echo ready; sleep 30'",
         "waiting\nready\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string("--exec --timeout 20 --format txt ") + c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.text);
        EXPECT_LT(run.seconds, 10);
    }
    ToolRun refused = cellshot("--exec --wait '(a)\\1' -- true");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--wait: cannot match /(a)\\1/: back-references"), std::string::npos) << refused.err;
}

// After the picture the command is asked to leave by --quit-keys before
// any signal.
TEST_F(Cli, ExecQuitKeysLetTheCommandLeave)
{
    ToolRun run = cellshot("--exec --idle 300 --quit-keys q --format txt -- sh -c "
                           "'echo running; stty -icanon; dd bs=1 count=1 >/dev/null 2>&1; echo left > left.txt'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "running\n");
    EXPECT_EQ(read_text(path("left.txt")), "left\n");
    EXPECT_LT(run.seconds, 2);
}

// The endings of a terminal window: the command's exit is the picture's
// moment even when what it left behind holds the terminal; a command that
// closes the terminal is pictured then, and hung up after a grace.
TEST_F(Cli, ExecEndsAsATerminalWindow)
{
    struct Case {
        const char *name;
        const char *args;
        int status;
        const char *text;
        const char *message;
        double at_most_seconds;
    };
    const Case CASES[] = {
        {"a leftover that ignores the hang-up", "-- sh -c 'echo hi; (trap \"\" HUP; sleep 30) &'", 0, "hi\n", "", 2},
        {"the same with --timeout", "--timeout 5 -- sh -c 'echo hi; (trap \"\" HUP; sleep 30) &'", 0, "hi\n", "", 2},
        {"closes its terminal and runs on", "-- sh -c 'echo bye; exec <&- >&- 2>&-; sleep 30'", 128 + 1, "bye\n",
         "cellshot: 'sh' closed its terminal and went on running: pictured when it closed, then ended with Hangup\n",
         3},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string("--exec --format txt ") + c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.text);
        EXPECT_EQ(run.err, c.message);
        EXPECT_LT(run.seconds, c.at_most_seconds);
    }
}

// Whether a process that is not a zombie is in the group (an init that
// does not reap leaves zombies, which kill(-group, 0) still finds).
bool live_in_group(pid_t group)
{
    const std::string command = "ps -eo pgid=,stat= | awk '$1 == " + std::to_string(group) +
                                " && $2 !~ /^Z/ { found = 1 } END { exit !found }'";
    return system(command.c_str()) == 0;
}

// Stopped by a signal, cellshot ends the command's whole process group
// (SIGHUP, SIGTERM, SIGKILL) and reaps it before it dies of the signal.
TEST_F(Cli, ExecStoppedLeavesNoProcessBehind)
{
    const std::string tool = CELLSHOT_TOOL;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string out = path("out.txt");
        const std::string script = "echo $$ > '" + path("group") + "'; trap \"\" HUP TERM; sleep 30";
        execl(tool.c_str(), tool.c_str(), "--exec", "--format", "txt", "-o", out.c_str(), "--", "sh", "-c",
              script.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The command's group is its process id, which it writes down.
    std::string group;
    for (int i = 0; i < 500 && group.empty(); i++) {
        usleep(10000);
        group = read_text(path("group"));
    }
    if (group.empty()) kill(pid, SIGKILL);
    ASSERT_FALSE(group.empty());
    const pid_t pgid = pid_t(atoi(group.c_str()));
    ASSERT_TRUE(live_in_group(pgid));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(live_in_group(pgid));
    EXPECT_FALSE(exists("out.txt"));
}

// An animated output records the run: a frame each time the screen
// changed (on the frame clock), every frame the terminal's size, the last
// one held for --hold. Pillow decodes it.
TEST_F(Cli, ExecRecordsTheRun)
{
    struct Case {
        const char *name;
        const char *args;
        const char *format;
    };
    const Case CASES[] = {
        {"webp records by itself", "-o rec.webp", "WEBP"},
        {"gif records by itself", "-o rec.gif", "GIF"},
        {"--record makes an animated png", "--record -o rec.png", "PNG"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string("--exec --rows 6 --hold 0.5 ") + c.args +
                               " -- sh -c 'for i in 1 2 3 4 5; do echo line $i; sleep 0.2; done'");
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = std::string(c.args).substr(std::string(c.args).rfind(' ') + 1);
        ASSERT_EQ(system((std::string(CELLSHOT_PYTHON3 " " CELLSHOT_ANIM_FRAMES " '") + path(out) + "' '" + dir_ + "'").c_str()), 0);
        std::istringstream listing(read_text(path("frames.txt")));
        std::string format;
        int width = 0, height = 0, frames = 0;
        listing >> format >> width >> height >> frames;
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(width, 672);
        EXPECT_EQ(height, picture_height(6));
        EXPECT_EQ(frames, 5);  // one line more each
        int index = 0, ms = 0, total = 0;
        while (listing >> index >> ms) total += ms;
        EXPECT_NEAR(total, 1000 + 500, 150);  // the run, then the hold
    }
}

// The terminal's hang-up ends what the command left running in its group.
TEST_F(Cli, ExecDoesNotWaitForLeftoverBackgroundJobs)
{
    ToolRun run = cellshot("--exec -o out.png -- sh -c 'sleep 30 & echo started'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.seconds, 10);
}

// --- --tmux, with a stand-in tmux on PATH ------------------------------------------

TEST_F(Cli, TmuxPane)
{
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    write_text(path("bin/tmux"),
               "#!/bin/sh\n"
               "case \"$1\" in\n"
               "display-message) echo 100x6 ;;\n"
               "capture-pane) [ \"$5\" = demo ] && printf 'one\\ntwo\\n\\033[41mthree\\033[0m\\n' ;;\n"
               "esac\n"
               "exit 0\n");
    ASSERT_EQ(chmod(path("bin/tmux").c_str(), 0755), 0);
    const std::string env = "PATH=\"$PWD/bin:$PATH\" QUILLON_TMUX_BIN=false";

    struct Case {
        const char *name;
        const char *args;
        int height;
        int red_row;  // row of "three", -1: not shown
    };
    const Case CASES[] = {
        {"whole pane", "--tmux demo", picture_height(6), 2},
        {"last rows", "--tmux demo --last 3", picture_height(3), 1},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun to_file = cellshot(std::string(c.args) + " -o out.png", "", env);
        ASSERT_EQ(to_file.status, 0) << to_file.err;
        DecodedPng png = decode_file("out.png");
        EXPECT_EQ(png.width, picture_width(100));
        EXPECT_EQ(png.height, c.height);
        EXPECT_TRUE(same_rgb(cell_middle(png, 0, c.red_row), RED));

        ToolRun to_stdout = cellshot(c.args, "", env);
        EXPECT_EQ(to_stdout.status, 0);
        std::vector<uint8_t> file_bytes = read_file_bytes(path("out.png"));
        EXPECT_TRUE(to_stdout.out == std::string(file_bytes.begin(), file_bytes.end()));
    }

    ToolRun missing = cellshot("--tmux elsewhere -o out.png", "", env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cellshot: cannot picture tmux session 'elsewhere': not found or detached\n");
    ToolRun classic = cellshot("--tmux elsewhere --classic -o out.png", "", env);
    EXPECT_EQ(classic.err, "cellshot: tmux session 'elsewhere' not found or detached\n");
}

// A real tmux server of the test's own: the window as a client shows it,
// status line and all, without resizing it.
TEST_F(Cli, TmuxStatusLine)
{
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    const std::string env = "TMUX_TMPDIR='" + dir_ + "'";
    ASSERT_EQ(system((env + " tmux new-session -d -s demo -x 40 -y 6 'printf \"hello\\n\"; exec sleep 30'").c_str()), 0);
    for (int i = 0; i < 100 && run_shell(env + " tmux capture-pane -p -t demo | grep -q hello").status != 0; i++)
        usleep(50000);
    ToolRun run = cellshot("--tmux demo --tmux-status --format txt", "", env);
    ToolRun size = run_shell("cd '" + dir_ + "' && " + env +
                             " tmux display-message -p -t demo '#{window_width}x#{window_height}' >stdout 2>stderr");
    system((env + " tmux kill-server").c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("hello\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("[demo]"), std::string::npos) << "the status line: " << run.out;
    EXPECT_EQ(size.out, "40x6\n") << "the client resized the window";
    ToolRun missing = cellshot("--tmux nosuch --tmux-status -o out.png", "", env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cellshot: cannot picture tmux session 'nosuch': not found or detached\n");
}

// vim counts cells with its own wcwidth: pictured with --width wcwidth, a
// session of it on a file of emoji and CJK shows what tmux (which counts
// the same way) shows of the same session, row for row. With the default
// grapheme widths the heart with VS16 and the ZWJ family would take other
// cells than vim gave them. (Skin-tone modifiers are left out: tmux joins
// them to the emoji before, where wcwidth gives them cells of their own.)
TEST_F(Cli, WcwidthPicturesVimAsTmuxShowsIt)
{
    if (system("command -v tmux >/dev/null && command -v vim >/dev/null") != 0)
        GTEST_SKIP() << "tmux or vim is not installed";
    write_text(path("wide.txt"), "emoji: \xe2\x9d\xa4\xef\xb8\x8f heart\n"
                                 "family \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 end\n"
                                 "CJK \xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 end\n"
                                 "flag \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 end\n");
    const std::string vim = "vim -u NONE -N -i NONE -n wide.txt";
    const std::string env = "TMUX_TMPDIR='" + dir_ + "'";
    ASSERT_EQ(system((env + " tmux new-session -d -s wide -x 40 -y 8 \"cd '" + dir_ + "' && exec " + vim + "\"").c_str()), 0);
    ToolRun capture;
    for (int i = 0; i < 50 && capture.out.find("4L") == std::string::npos; i++) {
        usleep(100000);
        capture = run_shell(env + " tmux capture-pane -p -t wide >'" + dir_ + "/stdout' 2>'" + dir_ + "/stderr'");
    }
    system((env + " tmux kill-server").c_str());
    ToolRun run = cellshot("--exec --width wcwidth --cols 40 --rows 8 --idle 800 --format txt -- " + vim);
    EXPECT_EQ(run.status, 0) << run.err;
    auto rows = [](const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line.erase(line.find_last_not_of(' ') + 1));
        while (!out.empty() && out.back().empty()) out.pop_back();
        return out;
    };
    ASSERT_NE(capture.out.find("4L"), std::string::npos) << "vim never showed the file in tmux: " << capture.out;
    EXPECT_EQ(rows(run.out), rows(capture.out));
}

// --- recordings -------------------------------------------------------------------

// Three screens a second apart: "one", then "two" in red below it (with an
// empty event and one that changes nothing in between, which make no frame
// of their own), then "three".
const char SMALL_CAST[] =
    "{\"version\": 2, \"width\": 20, \"height\": 4}\n"
    "[0.0, \"o\", \"one\\r\\n\"]\n"
    "[1.0, \"o\", \"\\u001b[31mtwo\\u001b[0m\\r\\n\"]\n"
    "[1.2, \"o\", \"\"]\n"
    "[1.5, \"o\", \"\\u001b[0m\"]\n"
    "[2.0, \"o\", \"three\"]\n";

// The same screens as asciicast version 3: relative times, the size under
// "term", an input event that shows nothing.
const char SMALL_CAST_V3[] =
    "{\"version\": 3, \"term\": {\"cols\": 20, \"rows\": 4}}\n"
    "[0.0, \"o\", \"one\\r\\n\"]\n"
    "[1.0, \"o\", \"\\u001b[31mtwo\\u001b[0m\\r\\n\"]\n"
    "[0.5, \"i\", \"x\"]\n"
    "[0.5, \"o\", \"three\"]\n";

// The same, with pauses the header limits to half a second.
const char LIMITED_CAST[] =
    "{\"version\": 2, \"width\": 20, \"height\": 4, \"idle_time_limit\": 0.5}\n"
    "[0.0, \"o\", \"one\\r\\n\"]\n"
    "[1.0, \"o\", \"\\u001b[31mtwo\\u001b[0m\\r\\n\"]\n"
    "[2.0, \"o\", \"three\"]\n";

// Four lines a tenth of a second apart, then a last one.
const char BURST_CAST[] =
    "{\"version\": 2, \"width\": 20, \"height\": 6}\n"
    "[0.0, \"o\", \"a\\r\\n\"]\n"
    "[0.1, \"o\", \"b\\r\\n\"]\n"
    "[0.2, \"o\", \"c\\r\\n\"]\n"
    "[0.3, \"o\", \"d\\r\\n\"]\n"
    "[1.0, \"o\", \"end\"]\n";

// A terminal that grows (past its first size, with text in the corner
// only the larger one holds), then shrinks to between the two.
const char GROWING_CAST[] =
    "{\"version\": 2, \"width\": 10, \"height\": 3}\n"
    "[0.0, \"o\", \"small\\r\\n\"]\n"
    "[1.0, \"r\", \"20x5\"]\n"
    "[1.0, \"o\", \"\\u001b[5;12Hcorner\"]\n"
    "[2.0, \"r\", \"12x4\"]\n"
    "[2.0, \"o\", \"x\"]\n";

// A picture's frames as Pillow decodes them (tests/cast_frames.py).
struct Frame {
    int ms = 0;
    std::string digest;  // of the frame's RGBA pixels
    std::string corner;  // with a corner asked for: its pixels' digest,
    std::string around;  // and the one colour around it ("none", "mixed")
};
struct Frames {
    std::string format;  // PNG or WEBP
    int width = 0, height = 0;
    std::vector<Frame> frames;

    std::vector<int> durations() const
    {
        std::vector<int> ms;
        for (const Frame &f : frames) ms.push_back(f.ms);
        return ms;
    }
    std::vector<std::string> digests() const
    {
        std::vector<std::string> d;
        for (const Frame &f : frames) d.push_back(f.digest);
        return d;
    }
};

class CliRecording : public Cli {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        write_text(path("small.cast"), SMALL_CAST);
        write_text(path("small.log"), SMALL_CAST);
        write_text(path("small3.cast"), SMALL_CAST_V3);
        write_text(path("limited.cast"), LIMITED_CAST);
        write_text(path("burst.cast"), BURST_CAST);
        // Longer than the pieces the tool reads, so that events are split
        // between two.
        std::string long_cast = "{\"version\": 2, \"width\": 20, \"height\": 4}\n";
        for (int n = 0; n < 4000; n++)
            long_cast += "[" + std::to_string(n) + ".5, \"o\", \"line " + std::to_string(n) + "\\r\\n\"]\n";
        write_text(path("long.cast"), long_cast);
    }

    // The frames of a picture in the test's directory, decoded by Pillow;
    // with a corner's size, each frame's corner too.
    Frames frames_of(const std::string &name, int corner_w = 0, int corner_h = 0)
    {
        const std::string corner = corner_w > 0 ? " " + std::to_string(corner_w) + " " + std::to_string(corner_h) : "";
        const std::string command = "cd '" + dir_ + "' && '" CELLSHOT_PYTHON3 "' '" CELLSHOT_CAST_FRAMES "' '" +
                                    name + "'" + corner + " >frames.txt 2>stderr";
        Frames result;
        EXPECT_EQ(system(command.c_str()), 0) << read_text(path("stderr"));
        std::istringstream lines(read_text(path("frames.txt")));
        size_t count = 0;
        lines >> result.format >> result.width >> result.height >> count;
        Frame f;
        while (lines >> f.ms >> f.digest && (corner.empty() || lines >> f.corner >> f.around))
            result.frames.push_back(f);
        EXPECT_EQ(result.frames.size(), count);
        return result;
    }

    // The digest of the still picture `args` writes to still.png, given
    // `input` on standard input.
    std::string still_digest(const std::string &args, const std::string &input = "")
    {
        ToolRun run = cellshot(args + " -o still.png", input);
        EXPECT_EQ(run.status, 0) << run.err;
        Frames still = frames_of("still.png");
        EXPECT_EQ(still.frames.size(), 1u);
        return still.frames.empty() ? "" : still.frames[0].digest;
    }
};

TEST_F(CliRecording, RecordingsBecomeAnimations)
{
    struct Case {
        const char *name;
        const char *args;
        std::string input;
        const char *output;  // the file the animation lands in
        const char *format;  // as Pillow names it
    };
    const Case CASES[] = {
        {"an APNG", "small.cast -o out.png", "", "out.png", "PNG"},
        {"told by its content, not its name", "small.log -o out.png", "", "out.png", "PNG"},
        {"from standard input", "-o out.png", SMALL_CAST, "out.png", "PNG"},
        {"to standard output", "small.cast", "", "stdout", "PNG"},
        {"version 3", "small3.cast -o out.png", "", "out.png", "PNG"},
        {"a WebP by its extension", "small.cast -o out.webp", "", "out.webp", "WEBP"},
        {"a WebP by --format", "--format webp small.cast -o anim", "", "anim", "WEBP"},
        {"a WebP to standard output", "--format webp", SMALL_CAST, "stdout", "WEBP"},
        {"on four threads", "--threads 4 small.cast -o out.webp", "", "out.webp", "WEBP"},
    };
    std::vector<std::string> screens;  // the frames of the first case
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(c.args, c.input);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        Frames anim = frames_of(c.output);
        EXPECT_EQ(anim.format, c.format);
        EXPECT_EQ(anim.durations(), (std::vector<int>{1000, 1000, 1000}));
        if (screens.empty()) screens = anim.digests();
        EXPECT_EQ(anim.digests(), screens);  // lossless WebP: the same pixels
        EXPECT_EQ(anim.width, picture_width(20));
        EXPECT_EQ(anim.height, picture_height(4));
    }
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_NE(screens[0], screens[1]);
    EXPECT_NE(screens[1], screens[2]);
}

TEST_F(CliRecording, TimingOptions)
{
    struct Case {
        const char *name;
        const char *args;
        std::vector<int> durations;
    };
    const Case CASES[] = {
        {"as recorded, the last frame held a second", "small.cast", {1000, 1000, 1000}},
        {"twice as fast", "--speed 2 small.cast", {500, 500, 1000}},
        // Every event ends a pause, the empty ones too: "two" stays 0.2 +
        // 0.3 + 0.5 s.
        {"pauses cut", "--idle-limit 0.5 small.cast", {500, 1000, 1000}},
        {"a longer hold", "--hold 2.5 small.cast", {1000, 1000, 2500}},
        {"the header's idle limit", "limited.cast", {500, 500, 1000}},
        {"every pause kept", "--idle-limit 0 limited.cast", {1000, 1000, 1000}},
        {"a limit of one's own", "--idle-limit 0.2 limited.cast", {200, 200, 1000}},
        {"a frame for each line", "burst.cast", {100, 100, 100, 700, 1000}},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string(c.args) + " -o out.png");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(frames_of("out.png").durations(), c.durations);
    }
    // Two frames a second at most: the lines a tenth of a second apart share
    // frames, and the animation ends on the same screen.
    ASSERT_EQ(cellshot("burst.cast -o all.png").status, 0);
    ToolRun capped = cellshot("--fps-cap 2 burst.cast -o capped.png");
    ASSERT_EQ(capped.status, 0) << capped.err;
    const Frames all = frames_of("all.png"), few = frames_of("capped.png");
    EXPECT_LT(few.frames.size(), all.frames.size());
    ASSERT_FALSE(few.frames.empty());
    EXPECT_EQ(few.frames.back().digest, all.frames.back().digest);
}

TEST_F(CliRecording, StillsAtAMoment)
{
    ASSERT_EQ(cellshot("small.cast -o anim.png").status, 0);
    const std::vector<std::string> screens = frames_of("anim.png").digests();
    ASSERT_EQ(screens.size(), 3u);
    struct Case {
        const char *name;
        const char *args;
        size_t frame;
        std::string input;
    };
    const Case CASES[] = {
        {"the first screen", "--at 0.5 small.cast", 0, ""},
        {"the second", "--at 1.5 small.cast", 1, ""},
        {"the last", "--at 2.5 small.cast", 2, ""},
        {"past the end: the last", "--at 100 small.cast", 2, ""},
        {"on the clock after --speed", "--speed 2 --at 0.75 small.cast", 1, ""},
        {"on the clock after --idle-limit", "--idle-limit 0.25 --at 0.3 small.cast", 1, ""},
        {"version 3", "--at 1.5 small3.cast", 1, ""},
        {"from standard input", "--at 1.5 -", 1, SMALL_CAST},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(still_digest(c.args, c.input), screens[c.frame]);
    }
    // A still WebP, lossless: the same pixels.
    ASSERT_EQ(cellshot("--at 1.5 small.cast -o still.webp").status, 0);
    const Frames webp = frames_of("still.webp");
    EXPECT_EQ(webp.format, "WEBP");
    ASSERT_EQ(webp.frames.size(), 1u);
    EXPECT_EQ(webp.frames[0].digest, screens[1]);

    struct Text {
        const char *name;
        const char *args;
        const char *output;
        const char *has;
        const char *lacks;
    };
    const Text TEXTS[] = {
        {"text by --format", "--at 1.5 --format txt small.cast", "stdout", "one\ntwo\n", "three"},
        {"text by extension", "--at 2.5 small.cast -o still.txt", "still.txt", "one\ntwo\nthree", ""},
        {"escape sequences", "--at 1.5 small.cast -o still.ans", "still.ans", "\x1b[", "three"},
        {"SVG", "--at 1.5 small.cast -o still.svg", "still.svg", "<svg", "three"},
        {"a recording read in pieces", "--at 3000 long.cast -o still.txt", "still.txt", "line 2999\n", "line 3000"},
    };
    for (const Text &t : TEXTS) {
        SCOPED_TRACE(t.name);
        ToolRun run = cellshot(t.args);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string out = read_text(path(t.output));
        EXPECT_NE(out.find(t.has), std::string::npos) << out;
        if (t.lacks[0] != '\0') {
            EXPECT_EQ(out.find(t.lacks), std::string::npos) << out;
        }
    }
}

TEST_F(CliRecording, BrokenRecordingsWriteNothing)
{
    write_text(path("broken.cast"),
               "{\"version\": 2, \"width\": 20, \"height\": 4}\n"
               "[0.5, \"o\", \"one\\r\\n\"]\n"
               "[1.0, \"o\", \"two\n");
    write_text(path("late.cast"), std::string(SMALL_CAST) + "[2.5, \"o\"]\n");
    mkdir(path("adir").c_str(), 0755);
    struct Case {
        const char *name;
        const char *args;
        int status;
        const char *message;
    };
    const Case CASES[] = {
        {"a malformed line", "broken.cast -o out.png", 1, "line 3"},
        {"a malformed line to WebP", "broken.cast -o out.webp", 1, "line 3"},
        {"an event short of its text", "late.cast -o out.png", 1, "line 7"},
        {"a missing file", "nosuch.cast -o out.png", 1, "cellshot: cannot read nosuch.cast: No such file or directory"},
        {"a directory", "adir -o out.png", 1, "cellshot: cannot read adir: Is a directory"},
        {"text of an animation", "small.cast -o out.txt", 2,
         "cellshot: cannot picture small.cast as txt: a recording becomes an animated png, svg, webp or gif, and txt "
         "only with --at"},
        {"a full disk", "small.cast -o /dev/full", 1, "cellshot: "},
        {"the classic rendering", "--classic small.cast -o out.png", 2,
         "cellshot: small.cast is a recording, which --classic cannot play"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind("cellshot: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        EXPECT_FALSE(exists("out.png"));
        EXPECT_FALSE(exists("out.webp"));
        EXPECT_FALSE(exists("out.txt"));
    }
}

TEST_F(CliRecording, ARecordingCutOffMidLineShowsItsCompleteEventsAndWarns)
{
    const std::string whole = SMALL_CAST;
    const std::string before_last = whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
    write_text(path("before.cast"), before_last);
    write_text(path("cut.cast"), whole.substr(0, whole.size() - 6));  // `[2.0, "o", "thr`
    ToolRun expected = cellshot("before.cast -o before.png");
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const char *output : {"cut.png", "cut.gif"}) {
        SCOPED_TRACE(output);
        ToolRun run = cellshot(std::string("cut.cast -o ") + output);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "cellshot: warning: recording line 6: cut off; the 4 complete events are shown\n");
        EXPECT_TRUE(exists(output));
    }
    EXPECT_TRUE(read_file_bytes(path("cut.png")) == read_file_bytes(path("before.png")));
}

TEST_F(CliRecording, ARecordingThatGrowsIsDrawnWholeOnItsLargestSize)
{
    write_text(path("grow.cast"), GROWING_CAST);
    const char BACKGROUND[] = "0f1117";  // the default theme's
    struct Moment {
        const char *at;
        int cols, rows;  // the terminal's then
    };
    const Moment MOMENTS[] = {{"0.5", 10, 3}, {"1.5", 20, 5}, {"2.5", 12, 4}};
    // A file is read twice: the canvas is the largest size, and each frame
    // is the still of its moment at the top left, on the background.
    for (const char *output : {"grow.png", "grow.webp"}) {
        SCOPED_TRACE(output);
        ToolRun run = cellshot(std::string("grow.cast -o ") + output);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        for (size_t i = 0; i < 3; i++) {
            const Moment &m = MOMENTS[i];
            SCOPED_TRACE(m.at);
            const std::string still = still_digest(std::string("--at ") + m.at + " grow.cast");
            const Frames anim = frames_of(output, picture_width(m.cols), picture_height(m.rows));
            EXPECT_EQ(anim.width, picture_width(20));
            EXPECT_EQ(anim.height, picture_height(5));
            ASSERT_EQ(anim.frames.size(), 3u);
            EXPECT_EQ(anim.frames[i].corner, still);
            EXPECT_EQ(anim.frames[i].around, m.cols == 20 ? "none" : BACKGROUND);
        }
    }
    // A pipe is read once: the first size stays, and the cut is told once.
    // So is an SVG's, whose window is its first frame's.
    struct Cut {
        const char *command;
        const char *output;
    };
    const Cut CUTS[] = {{"cat grow.cast | '" CELLSHOT_TOOL "' - -o pipe.png", "pipe.png"},
                        {"'" CELLSHOT_TOOL "' grow.cast -o grow.svg", nullptr}};
    for (const Cut &c : CUTS) {
        SCOPED_TRACE(c.command);
        ToolRun run = run_shell("cd '" + dir_ + "' && " + c.command + " 2>stderr >stdout");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err,
                  "cellshot: warning: recording line 3: the terminal grew to 20x5; frames are cut to the first "
                  "size, 10x3\n");
        if (c.output == nullptr) continue;
        const Frames anim = frames_of(c.output);
        EXPECT_EQ(anim.width, picture_width(10));
        EXPECT_EQ(anim.height, picture_height(3));
    }
}

TEST_F(CliRecording, FromAndToTakeSecondsOrAMarkersLabel)
{
    write_text(path("marked.cast"), "{\"version\": 2, \"width\": 12, \"height\": 4}\n"
                                    "[0.0, \"o\", \"a\\r\\n\"]\n[0.5, \"m\", \"one\"]\n[1.0, \"o\", \"b\\r\\n\"]\n"
                                    "[2.0, \"m\", \"two\"]\n[2.5, \"o\", \"c\"]\n");
    ASSERT_EQ(cellshot("--from one --to two marked.cast -o labels.gif").status, 0);
    ASSERT_EQ(cellshot("--from 0.5 --to 2 marked.cast -o seconds.gif").status, 0);
    EXPECT_TRUE(read_file_bytes(path("labels.gif")) == read_file_bytes(path("seconds.gif")));
    ASSERT_EQ(cellshot("--at two marked.cast -o two.txt").status, 0);
    EXPECT_EQ(read_text(path("two.txt")), "a\nb\n\n\n");  // the screen, 4 rows
    ToolRun missing = cellshot("--to four marked.cast -o x.png");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "cellshot: cannot finish the animation: the recording has no marker 'four'\n");
}

TEST_F(Cli, LinesAndLastKeepRowsOfContentForAnyInput)
{
    const std::string text = "one\ntwo\nthree\nfour\nfive\n";
    struct Case {
        const char *args;
        const char *shown;
    };
    const Case CASES[] = {
        {"--lines 2:3", "two\nthree\n"},
        {"--lines 4:40", "four\nfive\n"},
        {"--last 2", "four\nfive\n"},
        {"--last 2 --screen --rows 8", "four\nfive\n"},  // blank rows below the content do not count
        {"--last 9", "one\ntwo\nthree\nfour\nfive\n"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.args);
        ToolRun run = cellshot(std::string(c.args) + " --format txt", text);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.shown);
    }
    ToolRun cut = cellshot("--lines 2:3 -o cut.png", text);
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(decode_file("cut.png").height, picture_height(2));
    ToolRun bad = cellshot("--lines 3:2", text);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("cellshot: bad value '3:2' for lines: it takes ", 0), 0u) << bad.err;
}

TEST_F(CliRecording, ManyFilesMixRecordingsAndText)
{
    write_text(path("text.ans"), "hello\n");
    write_text(path("broken.cast"), "{\"version\": 2, \"width\": 20, \"height\": 4}\n[0.5, \"o\"\n");
    mkdir(path("out").c_str(), 0755);
    struct Case {
        const char *name;
        const char *args;
        const char *extension;
        const char *format;
    };
    const Case CASES[] = {
        {"PNG", "", ".png", "PNG"},
        {"WebP", "--format webp", ".webp", "WEBP"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        ToolRun run = cellshot(std::string(c.args) + " -j 2 --out-dir out small.cast text.ans broken.cast");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("cellshot: broken.cast: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("line 2"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        const Frames anim = frames_of(std::string("out/small") + c.extension);
        EXPECT_EQ(anim.format, c.format);
        EXPECT_EQ(anim.durations(), (std::vector<int>{1000, 1000, 1000}));
        const Frames still = frames_of(std::string("out/text") + c.extension);
        EXPECT_EQ(still.format, c.format);
        EXPECT_EQ(still.frames.size(), 1u);
        EXPECT_FALSE(exists(std::string("out/broken") + c.extension));
    }
}

// A session recorded by asciinema: the committed one, and one recorded now
// when asciinema is installed. Its animations, as Pillow decodes them, hold
// one frame per screen, each equal to the still --at gives in its middle,
// and the WebP's frames are the APNG's.
TEST_F(CliRecording, AsciinemaRecordingsRoundTrip)
{
    std::vector<std::string> casts = {CELLSHOT_CAST_FIXTURES "/session.cast"};
    if (system("command -v asciinema >/dev/null 2>&1") == 0) {
        const std::string record = "cd '" + dir_ + "' && HOME='" + dir_ +
                                   "' asciinema rec --overwrite -q -c 'sh " CELLSHOT_CAST_FIXTURES
                                   "/session.sh' fresh.cast </dev/null >stdout 2>stderr";
        ASSERT_EQ(system(record.c_str()), 0) << read_text(path("stderr"));
        casts.push_back(path("fresh.cast"));
    }
    for (const std::string &cast : casts) {
        SCOPED_TRACE(cast);
        // Every event of the session changes the screen, and they are at
        // least 0.2 s apart: a frame each, and perhaps the empty screen
        // before the first.
        std::istringstream lines(read_text(cast));
        size_t events = 0;
        for (std::string line; std::getline(lines, line);) events += line.rfind("[", 0) == 0;
        ASSERT_EQ(cellshot("'" + cast + "' -o anim.png").status, 0);
        ASSERT_EQ(cellshot("'" + cast + "' -o anim.webp").status, 0);
        const Frames apng = frames_of("anim.png"), webp = frames_of("anim.webp");
        EXPECT_EQ(apng.format, "PNG");
        EXPECT_EQ(webp.format, "WEBP");
        EXPECT_GE(apng.frames.size(), events);
        EXPECT_LE(apng.frames.size(), events + 1);
        EXPECT_EQ(webp.digests(), apng.digests());
        EXPECT_EQ(webp.durations(), apng.durations());
        int start_ms = 0;
        for (size_t i = 0; i < apng.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            if (i > 0) {
                EXPECT_NE(apng.frames[i].digest, apng.frames[i - 1].digest);
            }
            const double middle = (start_ms + apng.frames[i].ms / 2.0) / 1000;
            char at[32];
            snprintf(at, sizeof at, "%.4f", middle);
            EXPECT_EQ(still_digest(std::string("--at ") + at + " '" + cast + "'"), apng.frames[i].digest);
            start_ms += apng.frames[i].ms;
        }
        if (system("command -v webpinfo >/dev/null 2>&1") == 0) {
            const std::string check = "cd '" + dir_ + "' && webpinfo -quiet anim.webp >stdout 2>stderr";
            EXPECT_EQ(system(check.c_str()), 0) << read_text(path("stdout"));
        }
    }
}

}  // namespace

// --- session scripts ----------------------------------------------------------

// The script of the demo: the default shell, typed into, waited on, then
// a screenshot, and the animation in two formats and the recording.
constexpr const char *DEMO_SCRIPT =
    "#!/usr/bin/env cellshot\n"
    "Output demo.webp\n"
    "Output demo.png\n"
    "Output demo.cast\n"
    "Output demo.svg\n"
    "Set cols 60\n"
    "Set rows 10\n"
    "Set cursor block\n"
    "Type \"echo hello; printf '\\033[32mgreen\\033[0m\\n'\"\n"
    "Enter\n"
    "Wait /green/\n"
    "Screenshot shot.png\n"
    "Screenshot shot.txt\n";

TEST_F(Cli, ScriptRecordsTheAnimationsTheStillsAndTheCast)
{
    write_text(path("demo.tape"), DEMO_SCRIPT);
    ToolRun run = cellshot("demo.tape");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The screen's ten rows.
    EXPECT_EQ(read_text(path("shot.txt")), "$ echo hello; printf '\\033[32mgreen\\033[0m\\n'\nhello\ngreen\n$\n\n\n\n\n\n\n");
    const DecodedPng shot = decode_file("shot.png");
    for (const char *animation : {"demo.webp", "demo.png"}) {
        SCOPED_TRACE(animation);
        // Pillow, a decoder no one of cellshot wrote, composes the frames.
        ASSERT_EQ(system((std::string(CELLSHOT_PYTHON3 " " CELLSHOT_ANIM_FRAMES " '") + path(animation) + "' '" +
                          dir_ + "'")
                             .c_str()),
                  0);
        std::istringstream listing(read_text(path("frames.txt")));
        std::string format;
        int width = 0, height = 0, frames = 0;
        listing >> format >> width >> height >> frames;
        EXPECT_EQ(width, shot.width);
        EXPECT_EQ(height, shot.height);
        EXPECT_GT(frames, 10);  // the typing, a character a frame
        const std::string last = read_text(path("frame-" + std::to_string(frames - 1) + ".rgba"));
        EXPECT_TRUE(last == std::string(shot.rgba.begin(), shot.rgba.end())) << "the last frame is not the screenshot";
    }
    // An SVG output animates as the recording's SVG does: a keyframe a change.
    const std::string svg = read_text(path("demo.svg"));
    EXPECT_NE(svg.find("@keyframes"), std::string::npos) << "demo.svg is a still";
    // asciinema plays the recording back (on a terminal of its own, as it
    // insists); the bytes it writes, pictured, are the screenshot's text.
    ToolRun played = run_shell("cd '" + dir_ + "' && script -qec 'asciinema cat demo.cast' /dev/null > played 2>stderr");
    ASSERT_EQ(played.status, 0) << played.err;
    ToolRun text = cellshot("--cols 60 --rows 10 --screen --format txt played");
    EXPECT_EQ(text.out, read_text(path("shot.txt")));
    // The recording's last moment, as a still, is the screenshot.
    ToolRun at = cellshot("--at 3600 --cursor block -o at.png demo.cast");
    ASSERT_EQ(at.status, 0) << at.err;
    const DecodedPng still = decode_file("at.png");
    EXPECT_TRUE(still.rgba == shot.rgba) << "the cast's last moment is not the screenshot";
}

TEST_F(Cli, ScriptWaitThatFindsNothingFailsAndWritesNothing)
{
    write_text(path("wait.tape"),
               "#!/usr/bin/env cellshot\n"
               "Output out.webp\n"
               "Set rows 3\n"
               "Screenshot early.png\n"
               "Type \"echo nearly\"\n"
               "Enter\n"
               "Wait@0.5s /never/\n");
    ToolRun run = cellshot("wait.tape");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "cellshot: wait.tape:7: Wait /never/ found nothing in 0.5 s; the screen shows:\n"
                       "$ echo nearly\nnearly\n$\n");
    EXPECT_FALSE(exists("out.webp"));
    EXPECT_FALSE(exists("early.png"));

    // A program that has ended cannot show it any more: the wait ends at
    // once and says so.
    write_text(path("ended.tape"),
               "#!/usr/bin/env cellshot\n"
               "Output out.txt\n"
               "Set rows 2\n"
               "Run echo gone\n"
               "Wait /never/\n");
    ToolRun ended = cellshot("ended.tape");
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "cellshot: ended.tape:5: Wait /never/ found nothing: the program has ended; the screen shows:\n"
                         "gone\n");
    EXPECT_LT(ended.seconds, 5.0) << "the wait ran to its 15 s timeout";
    EXPECT_FALSE(exists("out.txt"));
}

// Hostile and mistaken scripts are refused with their line before any
// program runs, and nothing is written.
TEST_F(Cli, ScriptMistakesAreRefusedWithTheirLine)
{
    const std::string long_line = "Type \"" + std::string(10 << 20, 'x') + "\"\n";
    struct Case {
        const char *name;
        std::string body;  // after the first line and "Output out.png"
        const char *message;
    };
    const Case CASES[] = {
        {"unknown command", "Typo \"x\"\n", "s.tape:3: unknown command 'Typo'"},
        {"unterminated string", "Type \"abc\n", "s.tape:3: the string has no closing \""},
        {"unterminated pattern", "Wait /abc\n", "s.tape:3: the pattern has no closing '/'"},
        {"a pattern that would backtrack for ever", "Wait /(a*)*\\1b/\n",
         "s.tape:3: cannot use /(a*)*\\1b/: back-references (\\1 to \\9) are not supported"},
        {"a pattern too large", "Wait /((a{100}){100})/\n",
         "s.tape:3: cannot use /((a{100}){100})/: its repeats would make it more than 4096 states"},
        {"a 10 MB line", long_line, "s.tape:3: the line is longer than 64 KiB"},
        {"an output in a missing folder", "Output no/such/dir/out.webp\n",
         "s.tape:3: cannot write no/such/dir/out.webp: its folder does not exist"},
        {"an output of no format", "Output out.doc\n",
         "s.tape:3: cannot tell the format of out.doc: its name ends in none of .png, .txt, .ans, .svg, .webp, .gif "
         "or .cast\n"},
        {"a screenshot of no format", "Screenshot out.cast\n",
         "s.tape:3: cannot tell the format of out.cast: its name ends in none of .png, .txt, .ans, .svg, .webp or "
         ".gif\n"},
        {"a screenshot in a missing folder", "Screenshot gone/x.png\n",
         "s.tape:3: cannot write gone/x.png: its folder does not exist"},
        {"Set after the start", "Type \"a\"\nSet cols 10\n", "s.tape:4: Set comes before the session starts"},
        {"a key the library refuses", "Set theme no-such-theme\n", "s.tape:3: bad value 'no-such-theme' for theme"},
        {"a bad count", "Backspace many\n", "s.tape:3: Backspace takes a count from 1 to 10000, not 'many'"},
        {"a bad time", "Sleep soon\n", "s.tape:3: Sleep takes a time"},
        {"a missing program", "Require no-such-program-here\n",
         "s.tape:3: Require: 'no-such-program-here' is not installed (not found on PATH)"},
        {"a zero byte", std::string("Type \"a\0b\"\n", 11), "s.tape:3: the line holds a zero byte"},
        {"a shell not installed", "Set shell no-such-shell-here\nType \"x\"\n",
         "s.tape:3: cannot run 'no-such-shell-here': No such file or directory"},
        {"too many screenshots", [] {
             std::string many;
             for (int i = 0; i < 65; i++) many += "Screenshot s" + std::to_string(i) + ".txt\n";
             return many;
         }(), "s.tape:67: a script has at most 64 Screenshot lines"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        write_text(path("s.tape"), "#!/usr/bin/env cellshot\nOutput out.png\n" + c.body);
        ToolRun run = cellshot("s.tape");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind(std::string("cellshot: ") + c.message, 0), 0u) << run.err;
        EXPECT_LT(run.seconds, 5);
        EXPECT_FALSE(exists("out.png"));
    }
}

// The quit keys ask the program to leave at the end, before any signal:
// vim leaves, and its file is written by the keys.
TEST_F(Cli, ScriptQuitKeysLetTheProgramLeave)
{
    if (system("command -v vim >/dev/null") != 0) GTEST_SKIP() << "vim is not installed";
    write_text(path("quit.tape"),
               "#!/usr/bin/env cellshot\nOutput last.txt\nSet rows 5\nSet quit_keys <Esc>:wq<Enter>\n"
               "Run vim -u NONE -N -i NONE -n kept.txt\nType \"ikept\"\nWait /^kept/\n");
    ToolRun run = cellshot("quit.tape", "", "HOME='" + dir_ + "'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(path("kept.txt")), "kept\n");
    EXPECT_LT(run.seconds, 5);
    write_text(path("bad.tape"), "#!/usr/bin/env cellshot\nSet quit_keys <Hyper>\n");
    ToolRun bad = cellshot("bad.tape");
    EXPECT_EQ(bad.err, "cellshot: bad.tape:2: quit_keys: unknown key <Hyper>\n");
}

// Stopped by a signal, a script ends its program's whole group at once,
// writes nothing, and cellshot dies of the signal.
TEST_F(Cli, ScriptStoppedLeavesNothingBehind)
{
    write_text(path("long.tape"), "#!/usr/bin/env cellshot\nOutput out.png\nRun echo $$ > '" + path("group") +
                                      "'; trap '' HUP TERM; sleep 30\nSleep 30s\n");
    const std::string tool = CELLSHOT_TOOL;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(tool.c_str(), tool.c_str(), path("long.tape").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string group;
    for (int i = 0; i < 500 && group.empty(); i++) {
        usleep(10000);
        group = read_text(path("group"));
    }
    if (group.empty()) kill(pid, SIGKILL);
    ASSERT_FALSE(group.empty());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
    EXPECT_FALSE(live_in_group(pid_t(atoi(group.c_str()))));
    EXPECT_FALSE(exists("out.png"));
}

// What Hide hides takes no time in the animation.
TEST_F(Cli, ScriptHideShowsNoJumpInTime)
{
    write_text(path("hide.tape"),
               "#!/usr/bin/env cellshot\nOutput hide.png\nSet hold 0\nType \"ab\"\nHide\nSleep 1.5s\nShow\nType \"cd\"\n");
    ToolRun run = cellshot("hide.tape");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GT(run.seconds, 1.5);
    ASSERT_EQ(system((std::string(CELLSHOT_PYTHON3 " " CELLSHOT_ANIM_FRAMES " '") + path("hide.png") + "' '" + dir_ + "'").c_str()), 0);
    std::istringstream listing(read_text(path("frames.txt")));
    std::string format;
    int width = 0, height = 0, frames = 0, index = 0, ms = 0, total = 0;
    listing >> format >> width >> height >> frames;
    while (listing >> index >> ms) total += ms;
    EXPECT_LT(total, 1000);  // the typing's 0.2 s and the wait for the shell, not the hidden 1.5 s
}

// A script from standard input with --script, Run in place of the shell,
// keys with counts, Hide and Show, and a still Output of the last screen.
TEST_F(Cli, ScriptFromStandardInputRunsAProgram)
{
    const std::string script =
        "Output last.txt\n"
        "Set rows 6\n"
        "Run sh -c 'printf \"ready\\n\"; while read line; do echo \"got $line\"; done'\n"
        "Wait /ready/\n"
        "Type@10ms \"abcd\"\n"
        "Backspace 2\n"
        "Enter\n"
        "Wait line /^$/\n"
        "Hide\n"
        "Type \"secret\"\n"
        "Enter\n"
        "Wait /got secret/\n"
        "Show\n";
    ToolRun run = cellshot("--script -", script);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(path("last.txt")), "ready\nab\ngot ab\nsecret\ngot secret\n\n");
    ToolRun with_o = cellshot("--script - -o x.png", script);
    EXPECT_EQ(with_o.status, 2);
}

// --- golden checks ----------------------------------------------------------------

TEST_F(Cli, CompareWithEachKindOfGolden)
{
    const std::string before = "\x1b[32mOK\x1b[0m build\nsecond line\n";
    const std::string changed = "\x1b[32mOK\x1b[0m build\nsecond lime\n";  // row 2, column 10
    const std::string recoloured = "\x1b[32mOK\x1b[0m build\nsecond \x1b[31mline\x1b[0m\n";
    write_text(path("before.ans"), before);
    write_text(path("changed.ans"), changed);
    write_text(path("recoloured.ans"), recoloured);
    for (const char *golden : {"golden.txt", "golden.ans", "golden.png"}) {
        SCOPED_TRACE(golden);
        const std::string g = golden;
        ToolRun missing = cellshot("--compare " + g + " before.ans");
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.err, "cellshot: cannot read golden file " + g + ": No such file or directory (--update writes it)\n");
        ToolRun update = cellshot("--compare " + g + " --update before.ans");
        EXPECT_EQ(update.status, 0) << update.err;
        EXPECT_EQ(update.out, "");
        ToolRun same = cellshot("--compare " + g + " before.ans");
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(same.err, "");
        EXPECT_EQ(cellshot("--compare " + g + " -", before).status, 0);  // standard input too

        ToolRun differ = cellshot("--compare " + g + " --diff-out diff.png changed.ans");
        EXPECT_EQ(differ.status, 1);
        EXPECT_EQ(differ.err, "cellshot: 1 cell differs from " + g + ", the first at row 2, column 10; framed in diff.png\n");
        // The diff is the changed picture with magenta around that cell alone.
        ASSERT_EQ(cellshot("-o changed.png changed.ans").status, 0);
        const DecodedPng diff = decode_file("diff.png"), plain = decode_file("changed.png");
        ASSERT_EQ(diff.width, plain.width);
        int framed = 0, elsewhere = 0;
        for (int y = 0; y < diff.height; y++)
            for (int x = 0; x < diff.width; x++) {
                if (memcmp(diff.pixel(x, y), plain.pixel(x, y), 4) == 0) continue;
                const bool in_cell = x >= PAD_X + 9 * CELL_W && x < PAD_X + 10 * CELL_W &&
                                     y >= BAR_H + PAD_Y + LINE_H && y < BAR_H + PAD_Y + 2 * LINE_H;
                (in_cell ? framed : elsewhere)++;
            }
        EXPECT_GT(framed, 0);
        EXPECT_EQ(elsewhere, 0);
        ASSERT_EQ(remove(path("diff.png").c_str()), 0);

        ToolRun colours = cellshot("--compare " + g + " recoloured.ans");
        EXPECT_EQ(colours.status, g == "golden.txt" ? 0 : 1) << colours.err;  // text alone: the same
        if (g != "golden.txt") {
            EXPECT_EQ(colours.err, "cellshot: 4 cells differ from " + g + ", the first at row 2, column 8\n");
        }
    }
    // Any mode: a command's screen.
    ASSERT_EQ(cellshot("--compare cmd.txt --update --exec -- printf 'one\\ntwo\\n'").status, 0);
    EXPECT_EQ(read_text(path("cmd.txt")), "one\ntwo\n");
    EXPECT_EQ(cellshot("--compare cmd.txt --exec -- printf 'one\\ntwo\\n'").status, 0);
    ToolRun exec_differ = cellshot("--compare cmd.txt --exec -- printf 'one\\nthree\\n'");
    EXPECT_EQ(exec_differ.status, 1);
    EXPECT_EQ(exec_differ.err, "cellshot: 4 cells differ from cmd.txt, the first at row 2, column 2\n");

    const char *refused[][2] = {
        {"--compare golden.svg before.ans", "--compare takes a golden file ending in .txt, .ans or .png"},
        {"--compare golden.txt -o x.png before.ans", "-o cannot be used with --compare"},
        {"--compare golden.txt --format ansi before.ans", "--format cannot be used with --compare"},
        {"--diff-out d.png before.ans", "--diff-out needs --compare"},
        {"--update before.ans", "--update needs --compare"},
        {"--compare g.png --exec --record -- true", "--record cannot be used with --compare"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r[0]);
        ToolRun run = cellshot(r[0]);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(std::string("cellshot: ") + r[1], 0), 0u) << run.err;
    }
}

TEST_F(Cli, CompareARecordingsMoment)
{
    write_text(path("r.cast"), "{\"version\": 2, \"width\": 20, \"height\": 3}\n"
                               "[0.5, \"o\", \"hello\\r\\n\"]\n[1.0, \"o\", \"\\u001b[31mworld\\u001b[0m\\r\\n\"]\n");
    ASSERT_EQ(cellshot("--compare r.ans --update --at 0.7 r.cast").status, 0);
    EXPECT_EQ(cellshot("--compare r.ans --at 0.7 r.cast").status, 0);
    ToolRun later = cellshot("--compare r.ans --at 1.5 r.cast");
    EXPECT_EQ(later.status, 1);
    EXPECT_EQ(later.err, "cellshot: 5 cells differ from r.ans, the first at row 2, column 1\n");
    // A PNG golden is the still --at writes.
    ASSERT_EQ(cellshot("--at 1.5 r.cast -o r.png").status, 0);
    EXPECT_EQ(cellshot("--compare r.png --at 1.6 r.cast").status, 0);
    ToolRun png = cellshot("--compare r.png --diff-out d.png --at 0.7 r.cast");
    EXPECT_EQ(png.status, 1);
    EXPECT_EQ(png.err, "cellshot: 5 cells differ from r.png, the first at row 2, column 1; framed in d.png\n");
    EXPECT_EQ(decode_file("d.png").width, decode_file("r.png").width);
    // A session script's screens are its Screenshot files, compared as text.
    write_text(path("s.tape"), "#!/usr/bin/env cellshot\nType \"echo scripted\"\nEnter\nWait /^scripted/\n"
                               "Screenshot s.ans\n");
    ToolRun script = cellshot("--compare s.txt s.tape");
    EXPECT_EQ(script.status, 2);
    EXPECT_NE(script.err.find("compare that file (cellshot --compare GOLDEN SHOT.ans)"), std::string::npos) << script.err;
    ToolRun shot = cellshot("s.tape");
    ASSERT_EQ(shot.status, 0) << shot.err;
    ASSERT_EQ(cellshot("--compare s-golden.ans --update s.ans").status, 0);
    EXPECT_EQ(cellshot("--compare s-golden.ans s.ans").status, 0);

    ToolRun no_moment = cellshot("--compare r.png r.cast");
    EXPECT_EQ(no_moment.status, 2);
    EXPECT_NE(no_moment.err.find("--compare needs the moment --at names"), std::string::npos) << no_moment.err;
}

// --- real programs, against tmux ------------------------------------------------

// One step of a session, as a script says it and as tmux send-keys does it.
struct SessionStep {
    enum Kind { TYPE, KEY, WAIT } kind;
    std::string arg;  // TYPE: the text; KEY: the script's name; WAIT: the pattern
};

// tmux's name for a key of a script.
std::string tmux_key(const std::string &key)
{
    if (key == "Escape") return "Escape";
    if (key.rfind("Ctrl+", 0) == 0) return "C-" + key.substr(5);
    return key;
}

std::string quoted_for_shell(const std::string &s)
{
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The screen's text without the blanks at the ends of its lines and the
// empty lines below it.
std::string trimmed_screen(const std::string &text)
{
    std::istringstream in(text);
    std::string line, out, pending;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        pending += line + "\n";
        if (!line.empty()) {
            out += pending;
            pending.clear();
        }
    }
    return out;
}

class Programs : public Cli {
protected:
    // The same steps typed by a session script into cellshot's default
    // shell, and by tmux send-keys into the same shell in a tmux pane of
    // the same size; the final screens' text of both.
    // `reset` (a shell command, run in the test's folder) puts things back
    // before each.
    void run_both(const std::vector<SessionStep> &steps, const std::string &reset, std::string *ours,
                  std::string *theirs)
    {
        const std::string put_back = "cd '" + dir_ + "' && HOME='" + dir_ + "' " + reset;
        ASSERT_EQ(system(put_back.c_str()), 0);
        std::string script = "#!/usr/bin/env cellshot\nOutput last.txt\nSet cols 80\nSet rows 24\nSet typing_speed 5ms\n";
        for (const SessionStep &s : steps) {
            if (s.kind == SessionStep::TYPE) script += "Type `" + s.arg + "`\n";
            if (s.kind == SessionStep::KEY) script += s.arg + "\n";
            if (s.kind == SessionStep::WAIT) {
                std::string pattern;  // a slash is written \/ between the script's slashes
                for (char c : s.arg) pattern += c == '/' ? std::string("\\/") : std::string(1, c);
                script += "Wait /" + pattern + "/\n";
            }
        }
        script += "Sleep 300ms\n";
        write_text(path("steps.tape"), script);
        ToolRun run = cellshot("steps.tape", "", "HOME='" + dir_ + "'");
        ASSERT_EQ(run.status, 0) << run.err;
        *ours = trimmed_screen(read_text(path("last.txt")));

        ASSERT_EQ(system(put_back.c_str()), 0);
        const std::string tmux = "tmux -S '" + path("tmux.sock") + "' -f /dev/null ";
        const std::string shell = "cd '" + dir_ + "' && exec env -i PATH=\"$PATH\" HOME='" + dir_ +
                                  "' TERM=xterm-256color COLORTERM=truecolor 'PS1=$ ' HISTFILE=/dev/null bash --noprofile --norc";
        ASSERT_EQ(system((tmux + "new-session -d -x 80 -y 24 " + quoted_for_shell(shell)).c_str()), 0);
        const std::string capture = tmux + "capture-pane -p > '" + path("tmux.txt") + "'";
        auto wait_for = [&](const std::string &pattern) {
            for (int i = 0; i < 500; i++) {
                if (system((capture + " && grep -Eq " + quoted_for_shell(pattern) + " '" + path("tmux.txt") + "'").c_str()) == 0)
                    return true;
                usleep(20000);
            }
            return false;
        };
        ASSERT_TRUE(wait_for("^\\$$"));
        for (const SessionStep &s : steps) {
            if (s.kind == SessionStep::TYPE) system((tmux + "send-keys -l -- " + quoted_for_shell(s.arg)).c_str());
            if (s.kind == SessionStep::KEY) system((tmux + "send-keys " + tmux_key(s.arg)).c_str());
            if (s.kind == SessionStep::WAIT) {
                EXPECT_TRUE(wait_for(s.arg)) << s.arg;
            }
        }
        usleep(300000);
        system(capture.c_str());
        system((tmux + "kill-server").c_str());
        *theirs = trimmed_screen(read_text(path("tmux.txt")));
    }
};

// git add -p: a hunk split in two, the first staged, the second not.
TEST_F(Programs, GitAddPatchAsInTmux)
{
    if (system("command -v git >/dev/null && command -v tmux >/dev/null") != 0) GTEST_SKIP() << "git or tmux is not installed";
    std::string lines;
    for (int i = 1; i <= 12; i++) lines += "line " + std::to_string(i) + "\n";
    ASSERT_EQ(mkdir(path("repo").c_str(), 0755), 0);
    write_text(path("repo/notes.txt"), lines);
    write_text(path(".gitconfig"), "[user]\n\tname = Test\n\temail = test@example.com\n[init]\n\tdefaultBranch = main\n");
    ASSERT_EQ(system(("cd '" + path("repo") + "' && HOME='" + dir_ + "' git init -q && HOME='" + dir_ +
                      "' git add notes.txt && HOME='" + dir_ + "' git commit -qm first")
                         .c_str()),
              0);
    std::string changed = lines;
    changed.replace(changed.find("line 5\n"), 7, "line five\n");
    changed.replace(changed.find("line 8\n"), 7, "line eight\n");
    const std::vector<SessionStep> steps = {
        {SessionStep::TYPE, "cd repo && git add -p"}, {SessionStep::KEY, "Enter"},
        {SessionStep::WAIT, "Stage this hunk"},       {SessionStep::TYPE, "s"},
        {SessionStep::KEY, "Enter"},                  {SessionStep::WAIT, "\\(1/2\\) Stage this hunk"},
        {SessionStep::TYPE, "y"},                     {SessionStep::KEY, "Enter"},
        {SessionStep::WAIT, "\\(2/2\\) Stage this hunk"}, {SessionStep::TYPE, "n"},
        {SessionStep::KEY, "Enter"},                  {SessionStep::WAIT, "^\\$$"},
        {SessionStep::TYPE, "git --no-pager diff --cached --stat"}, {SessionStep::KEY, "Enter"},
        {SessionStep::WAIT, "1 file changed"},
    };
    std::string ours, theirs;
    write_text(path("repo/notes.txt"), changed);
    run_both(steps, "git -C repo reset -q", &ours, &theirs);
    if (HasFatalFailure()) return;
    EXPECT_NE(ours.find("Split into 2 hunks."), std::string::npos) << ours;
    EXPECT_NE(ours.find("1 file changed, 1 insertion(+), 1 deletion(-)"), std::string::npos) << ours;
    EXPECT_EQ(ours, theirs);

    // The same through --exec --keys, the picture once the staged change is listed.
    ASSERT_EQ(system(("cd '" + dir_ + "' && HOME='" + dir_ + "' git -C repo reset -q").c_str()), 0);
    ToolRun keys = cellshot("--exec --timeout 20 --wait '1 file changed' --format txt --keys "
                            "'<Idle>s<Enter><Idle>y<Enter><Idle>n<Enter><Idle>git --no-pager diff --cached --stat<Enter>' "
                            "-- sh -c 'cd repo && git add -p; exec bash --noprofile --norc'",
                            "", "HOME='" + dir_ + "' PS1='$ '");
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_NE(keys.out.find("(2/2) Stage this hunk"), std::string::npos) << keys.out;
    EXPECT_NE(keys.out.find("1 file changed, 1 insertion(+), 1 deletion(-)"), std::string::npos) << keys.out;
}

// vim: a split, text typed into it and written; the screen as tmux shows it.
TEST_F(Programs, VimTypingIntoASplitAsInTmux)
{
    if (system("command -v vim >/dev/null && command -v tmux >/dev/null") != 0) GTEST_SKIP() << "vim or tmux is not installed";
    const std::vector<SessionStep> steps = {
        {SessionStep::TYPE, "vim -u NONE -N -i NONE -n notes.txt"},
        {SessionStep::KEY, "Enter"},
        {SessionStep::WAIT, "notes.txt"},
        {SessionStep::TYPE, ":split"},
        {SessionStep::KEY, "Enter"},
        {SessionStep::TYPE, "ihello from a split"},
        {SessionStep::KEY, "Escape"},
        {SessionStep::TYPE, ":w"},
        {SessionStep::KEY, "Enter"},
        {SessionStep::WAIT, "written"},
    };
    std::string ours, theirs;
    run_both(steps, "rm -f notes.txt", &ours, &theirs);
    if (HasFatalFailure()) return;
    EXPECT_NE(ours.find("hello from a split"), std::string::npos) << ours;
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(read_text(path("notes.txt")), "hello from a split\n");

    // The same keys through --exec --keys: the same screen, and vim asked
    // to leave by --quit-keys rather than hung up.
    unlink(path("notes.txt").c_str());
    ToolRun keys = cellshot("--exec --timeout 20 --idle 300 --format txt --quit-keys '<Esc>:qa!<Enter>' --keys "
                            "'<Idle>:split<Enter>ihello from a split<Esc>:w<Enter>' -- vim -u NONE -N -i NONE -n notes.txt",
                            "", "HOME='" + dir_ + "'");
    EXPECT_EQ(keys.status, 0) << keys.err;
    EXPECT_EQ(trimmed_screen(keys.out), theirs);
    EXPECT_LT(keys.seconds, 10);
}

// htop in each half of a tmux split, inside --exec: each pane is laid out
// for its own width (no COLUMNS from outside), so both function-key bars
// end up on the pane's last row.
TEST_F(Programs, HtopInATmuxSplitFitsItsPane)
{
    if (system("command -v htop >/dev/null && command -v tmux >/dev/null") != 0) GTEST_SKIP() << "htop or tmux is not installed";
    const std::string tmux = "tmux -S '" + path("split.sock") + "' -f /dev/null";
    ToolRun run = cellshot("--exec --timeout 15 --wait 'F1Help.*│F1Help' --format txt -- " + tmux +
                           " new-session -x 80 -y 24 htop \\; split-window -h htop",
                           "", "COLUMNS=80 LINES=24");  // the caller's size is not passed on
    system((tmux + " kill-server 2>/dev/null").c_str());
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    std::istringstream rows(run.out);
    std::string row;
    std::vector<std::string> all;
    while (std::getline(rows, row)) all.push_back(row);
    ASSERT_EQ(all.size(), 24u) << run.out;
    EXPECT_EQ(all[22].rfind("F1Help", 0), 0u) << run.out;  // the last row above tmux's status line
}
