// cellshot_stress: the library on its largest and most hostile inputs, with
// the time and memory each one takes measured against a budget that grows
// with the work (pixels drawn, bytes read). Not a unit test: run by
// scripts/limits.sh in its own CI step, and by scripts/valgrind.sh.
//
//   cellshot_stress limits    every case, each in a child process of its own
//   cellshot_stress renders [FILE...]   a handful of ordinary renders, and
//                                       one of each FILE, for valgrind
//
// A case passes when it gives the result its check asks for and its CPU time and
// peak resident memory stay within budget. Exit status 0 when all pass.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cellshot.h"
#include "draw/embedded_font.h"
#include "encode/png.h"
#include "draw/render.h"
#include "render_util.h"
#include "robust_util.h"

using namespace cellshot;

namespace {

constexpr double MB = 1024.0 * 1024.0;

// What a case may spend: a fixed part (start-up, the font, small buffers)
// plus a part per unit of work, with room for a slow, shared machine.
struct Budget {
    double pixels;  // canvas pixels drawn and encoded
    double bytes;   // input bytes read
    double glyphs;  // glyphs rasterised
    double seconds() const { return 2.0 + pixels / 4e6 + bytes / 4e6 + glyphs / 2e5; }
    // The canvas (4 bytes a pixel), the filtered copy and the compressed data
    // the encoder holds, the input, and 64 MB for everything else.
    double megabytes() const { return 64.0 + pixels * 4 * 3.5 / MB + bytes * 3 / MB; }
};

struct Case {
    std::string name;
    Budget budget;
    std::function<bool(std::string *why)> run;  // true when the result is the one asked for
    rlim_t address_space = RLIM_INFINITY;       // a cap, where the case is about running short
};

using robust::Render;
using robust::render;

bool expect_size(const Render &r, uint32_t width, uint32_t height, std::string *why)
{
    if (!r.ok) {
        *why = "failed: " + r.error;
        return false;
    }
    if (r.size.width != width || r.size.height != height) {
        *why = "picture of " + std::to_string(r.size.width) + "x" + std::to_string(r.size.height) +
               ", expected " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    return true;
}

bool expect_error(const Render &r, const std::string &error, std::string *why)
{
    if (r.ok || r.error != error) {
        *why = r.ok ? "succeeded" : "failed with \"" + r.error + "\"";
        *why += ", expected \"" + error + "\"";
        return false;
    }
    return true;
}

bool expect_same(const Render &a, const Render &b, std::string *why)
{
    if (!a.ok || !b.ok) {
        *why = "failed: " + a.error + b.error;
        return false;
    }
    if (a.png != b.png) {
        *why = "the pictures differ";
        return false;
    }
    return true;
}

// Text without a zero byte, which would end it early.
std::string random_text(size_t size)
{
    std::mt19937_64 rng(20261222);
    std::string text(size, '\0');
    for (char &c : text) {
        c = static_cast<char>(rng() & 0xFF);
        if (c == '\0') c = '\x01';
    }
    return text;
}

// rows lines of cols letters, the colour changing with every line.
std::string full_grid_text(int cols, int rows)
{
    std::string text;
    for (int r = 0; r < rows; r++) {
        text += "\x1b[3" + std::to_string(r % 8) + (r % 3 == 0 ? ";1m" : "m");
        for (int c = 0; c < cols; c++) text += static_cast<char>('!' + (r + c) % 94);
        text += '\n';
    }
    return text;
}

// The largest font size whose canvas for cols x rows cells still encodes.
int32_t largest_encodable_font(int32_t cols, int32_t rows, int32_t titlebar, Layout *layout)
{
    for (int32_t size = 96; size >= 8; size--) {
        *layout = test::layout_of(cols, rows, size, titlebar != 0);
        if (png_can_encode(layout->width, layout->height)) return size;
    }
    return 0;
}

double pixels(double w, double h) { return w * h; }

std::vector<Case> limit_cases()
{
    std::vector<Case> cases;
    const size_t MEGABYTE = size_t{1} << 20;

    cases.push_back({"16 MB of random bytes, sized from the text",
                     {pixels(240 * 8 + 32, 28 + 120 * 19 + 24), 16 * MB, 240 * 120},
                     [](std::string *why) {
                         // Random bytes hold LFs and TABs enough for the
                         // largest detected grid, 240 x 120.
                         return expect_size(render(random_text(16 * MEGABYTE), 0, 0, 0, nullptr, 1),
                                            240 * 8 + 32, 28 + 120 * 19 + 24, why);
                     }});
    cases.push_back(
        {"a megabyte of parameter digits", {pixels(80 * 8 + 32, 24 * 19 + 24), MB, 0}, [=](std::string *why) {
             return expect_same(render("ab\x1b[" + std::string(MEGABYTE, '7') + "mcd", 0, 0, 0, nullptr, 0),
                                render("abcd", 0, 0, 0, nullptr, 0), why);
         }});
    cases.push_back({"an unterminated OSC string of a megabyte",
                     {pixels(80 * 8 + 32, 24 * 19 + 24), MB, 0},
                     [=](std::string *why) {
                         return expect_same(
                             render("ab\x1b]0;" + std::string(MEGABYTE, 'x'), 0, 0, 0, nullptr, 0),
                             render("ab", 0, 0, 0, nullptr, 0), why);
                     }});
    cases.push_back({"a megabyte of ESC", {pixels(80 * 8 + 32, 24 * 19 + 24), MB, 0}, [=](std::string *why) {
                         return expect_same(render("ab" + std::string(MEGABYTE, '\x1b'), 0, 0, 0, nullptr, 0),
                                            render("ab", 0, 0, 0, nullptr, 0), why);
                     }});
    // The title is drawn glyph by glyph to its end, clipped at the canvas edge.
    cases.push_back({"a title of a megabyte of invalid UTF-8",
                     {pixels(80 * 8 + 32, 28 + 24 * 19 + 24), MB, MB},
                     [=](std::string *why) {
                         // Each byte is a "?" of its own; past the canvas edge
                         // they are clipped, so a megabyte looks like 300.
                         std::string title(MEGABYTE, '\xff');
                         return expect_same(render("text", 0, 0, 0, title.c_str(), 1),
                                            render("text", 0, 0, 0, std::string(300, '?').c_str(), 1), why);
                     }});
    cases.push_back({"500 x 500 cells full of text at 8 px",
                     {pixels(500 * 6 + 32, 28 + 500 * 11 + 24), 260000, 250000},
                     [](std::string *why) {
                         return expect_size(render(full_grid_text(500, 500), 500, 500, 8, "full", 1),
                                            500 * 6 + 32, 28 + 500 * 11 + 24, why);
                     }});
    cases.push_back({"a tmux pane of INT_MAX x INT_MAX cells at 8 px",
                     {pixels(500 * 6 + 32, 28 + 500 * 11 + 24), 0, 0},
                     [](std::string *why) {
                         robust::FakeTmux tmux("2147483647x2147483647", "printf 'top\\n'");
                         unsigned char *png = nullptr;
                         int32_t len = 0, cols = 0, rows = 0, width = 0, height = 0;
                         Render r;
                         r.ok = cellshot_render_tmux_mem("work", 0, 8, 1, &png, &len, &cols, &rows, &width,
                                                         &height);
                         r.error = cellshot_last_error();
                         if (r.ok) robust::png_size(png, size_t(len), &r.size);
                         cellshot_free_mem(png);
                         if (r.ok && (cols != 500 || rows != 500)) {
                             *why = "grid of " + std::to_string(cols) + "x" + std::to_string(rows);
                             return false;
                         }
                         return expect_size(r, 500 * 6 + 32, 28 + 500 * 11 + 24, why);
                     }});
    cases.push_back({"every integer at INT_MAX: refused before drawing", {0, 0, 0}, [](std::string *why) {
                         return expect_error(render("abc", INT_MAX, INT_MAX, INT_MAX, nullptr, INT_MAX),
                                             "image too large to encode as PNG (25032x65052)", why);
                     }});

    Layout largest;
    const int32_t font = largest_encodable_font(500, 500, 1, &largest);
    const Layout too_large = test::layout_of(500, 500, font + 1, true);
    const std::string size_text = std::to_string(largest.width) + "x" + std::to_string(largest.height);
    const std::string too_large_text =
        std::to_string(too_large.width) + "x" + std::to_string(too_large.height);
    cases.push_back({"500 x 500 cells at " + std::to_string(font + 1) + " px: too large to encode",
                     {0, 0, 0},
                     [=](std::string *why) {
                         return expect_error(render("abc", 500, 500, font + 1, nullptr, 1),
                                             "image too large to encode as PNG (" + too_large_text + ")",
                                             why);
                     }});
    // The largest picture that encodes, in an address space too small for
    // its 2 GB canvas: a PNG is drawn band by band, and no canvas is made.
    Case short_of_memory{"500 x 500 cells at " + std::to_string(font) + " px in 1 GB of address space, in bands",
                         {0, 0, 0},
                         [=](std::string *why) {
                             return expect_size(render("abc", 500, 500, font, nullptr, 1),
                                                uint32_t(largest.width), uint32_t(largest.height), why);
                         }};
    short_of_memory.address_space = rlim_t{1} << 30;
    cases.push_back(short_of_memory);
    cases.push_back({"500 x 500 cells of text at " + std::to_string(font) +
                         " px, the largest that encodes (" + size_text + ")",
                     {pixels(largest.width, largest.height), 260000, 250000},
                     [=](std::string *why) {
                         return expect_size(render(full_grid_text(500, 500), 500, 500, font, nullptr, 1),
                                            uint32_t(largest.width), uint32_t(largest.height), why);
                     }});
    return cases;
}

// Enough memory for the largest canvas that encodes: it and the encoder's
// copies need about three times its 2 GB.
bool memory_for_largest()
{
    FILE *file = fopen("/proc/meminfo", "r");
    if (file == nullptr) return false;
    char line[256];
    long kb = 0;
    while (fgets(line, sizeof line, file) != nullptr)
        if (sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
    fclose(file);
    return kb > 9L * 1024 * 1024;
}

double cpu_seconds(const struct rusage &ru)
{
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs one case in a child process, so that its peak memory is its own and a
// runaway case is stopped at three times its budget.
bool run_case(const Case &c)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return false;
    }
    if (pid == 0) {
        if (c.address_space != RLIM_INFINITY) {
            struct rlimit cap {
                c.address_space, c.address_space
            };
            setrlimit(RLIMIT_AS, &cap);
        }
        alarm(static_cast<unsigned>(c.budget.seconds() * 3) + 5);
        std::string why;
        bool ok = c.run(&why);
        if (!ok) fprintf(stderr, "    %s\n", why.c_str());
        fflush(stderr);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    struct rusage ru {};
    while (wait4(pid, &status, 0, &ru) < 0) {
    }
    const double seconds = cpu_seconds(ru);
    const double megabytes = double(ru.ru_maxrss) / 1024.0;
    bool result_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    bool time_ok = seconds <= c.budget.seconds();
    bool memory_ok = megabytes <= c.budget.megabytes();
    printf("%-4s %-72s %7.2f s of %7.1f   %7.0f MB of %7.0f\n",
           result_ok && time_ok && memory_ok ? "ok" : "FAIL", c.name.c_str(), seconds, c.budget.seconds(),
           megabytes, c.budget.megabytes());
    if (WIFSIGNALED(status)) printf("     ended by signal %d\n", WTERMSIG(status));
    return result_ok && time_ok && memory_ok;
}

int run_limits()
{
    bool all = true;
    for (const Case &c : limit_cases()) {
        if (c.name.find("the largest that encodes") != std::string::npos && !memory_for_largest()) {
            printf("skip %s: less than 9 GB of memory available\n", c.name.c_str());
            continue;
        }
        all = run_case(c) && all;
    }
    return all ? 0 : 1;
}

// A handful of ordinary renders through the public functions, success and
// failure paths alike, for valgrind to watch.
int run_renders(const std::vector<std::string> &files)
{
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            fprintf(stderr, "renders: %s: %s\n", what, cellshot_last_error());
            failures++;
        }
    };
    const std::string text =
        "\x1b[1;32mOK\x1b[0m done \x1b[38;5;196mred\x1b[0m \x1b[48;2;10;60;200mblue\x1b[0m\n"
        "\x1b[4munder\x1b[24m \x1b[7mreverse\x1b[27m \x1b[2mdim\x1b[22m r\xc3\xa9sum\xc3\xa9 "
        "\xe2\x96\x88\xf0\x9f\x98\x80\n"
        "\ttab\bX\x1b[2;40H\x1b[K\x1b]0;a title\x07\x1b[1J end\r\n";
    check(cellshot_init() == 1, "init");
    unsigned char *png = nullptr;
    int32_t len = 0;
    check(cellshot_render_mem(text.c_str(), 0, 0, 0, nullptr, 1, &png, &len) == 1, "render_mem");
    cellshot_free_mem(png);
    check(cellshot_render_mem(text.c_str(), 12, 3, 96, "r\xc3\xa9sum\xc3\xa9 \xcd\xa1", 1, &png, &len) == 1,
          "render_mem at 96 px");
    cellshot_free_mem(png);
    robust::TempDir dir;
    check(cellshot_render_file(text.c_str(), 40, 4, 11, "file", 0, dir.file("out.png").c_str()) == 1,
          "render_file");
    check(cellshot_render_file(text.c_str(), 40, 4, 11, "file", 0, "/dev/full") == 0,
          "render_file to /dev/full");
    check(cellshot_render_mem(text.c_str(), 0, 0, 0, nullptr, 1, &png, nullptr) == 0,
          "render_mem without out_len");
    cellshot_cleanup();
    {
        robust::FakeTmux tmux("30x4", "printf '\\033[31mone\\033[0m\\ntwo\\nthree\\nfour\\n'");
        check(tmux.ok(), "fake tmux");
        int32_t cols = 0, rows = 0, width = 0, height = 0;
        check(cellshot_render_tmux_mem("work", 2, 0, 1, &png, &len, &cols, &rows, &width, &height) == 1,
              "render_tmux_mem");
        cellshot_free_mem(png);
        check(cellshot_render_tmux("work", 12, 0, dir.file("tmux.png").c_str()) == 1, "render_tmux");
    }
    {
        robust::FakeTmux none("", "exit 1");
        check(cellshot_render_tmux_mem("gone", 0, 0, 1, &png, &len, nullptr, nullptr, nullptr, nullptr) == 0,
              "render_tmux_mem without a session");
    }
    for (const std::string &path : files) {
        std::vector<uint8_t> bytes;
        if (FILE *file = fopen(path.c_str(), "rb")) {
            int c;
            while ((c = fgetc(file)) != EOF) bytes.push_back(uint8_t(c));
            fclose(file);
        }
        bytes.push_back(0);
        check(cellshot_render_mem(reinterpret_cast<const char *>(bytes.data()), 0, 0, 0, path.c_str(), 1,
                                  &png, &len) == 1,
              path.c_str());
        cellshot_free_mem(png);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "limits") return run_limits();
    if (mode == "renders") return run_renders(std::vector<std::string>(argv + 2, argv + argc));
    fprintf(stderr, "usage: %s limits | renders [FILE...]\n", argv[0]);
    return 2;
}
