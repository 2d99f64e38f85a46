// Times the making of one picture on the screens in bench/fixtures/: each
// stage of this build's classic rendering on its own (interpret the text
// into cells, draw the cells onto a canvas, encode the canvas as PNG), and
// whole renders through both public interfaces: cellshot_render_mem, and a
// cellshot_term object from options to picture, in the classic emulation
// (the same pixels as cellshot_render_mem) and in the terminal emulation.
// The library's objects are linked into this program with its real
// allocator, so the stages are called directly.
//
// With --baseline=PATH another build's libcellshot.so is loaded beside this
// one (dlopen, RTLD_LOCAL) and its cellshot_render_mem timed in the same
// run, so that two builds are compared on one machine under one load: the
// summary gives ratios, which hold much better than the milliseconds on a
// shared machine. Every version of the library has cellshot_render_mem and
// cellshot_free_mem, and nothing else is asked of it. bench/compare.sh
// builds a revision for this.
//
// The ratios that matter come from paired rounds after the benchmarks: each
// screen is rendered by every path in turn, --rounds=N times (default 30, 0
// for none), and each path's time is divided by the baseline's of the same
// round, so that a change of load in between falls on both.
//
// Also times the command-line tool as a whole process on the dense screen,
// and measures the peak heap of one render. After Google Benchmark's own
// table it prints a summary: stage times, whole renders and their ratios,
// PNG sizes and peak heap. It fails when cellshot_render_mem and a classic
// terminal object make different PNGs of a screen.
//
// The process keeps the memory it frees (mallopt), so that repeated renders
// time the work and not the kernel handing out fresh zeroed pages, which
// otherwise comes and goes with the allocator's history (the first big
// blocks are mapped and unmapped afresh, later ones reused). --fresh-pages
// maps every large block afresh instead, as a one-shot process sees it.
//
//   build/bench/cellshot_bench [--baseline=PATH] [--rounds=N] [--fresh-pages] [--benchmark_filter=dense]
//                              [--benchmark_repetitions=5 --benchmark_enable_random_interleaving=true]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/limits.h"
#include "cellshot.h"
#include "cellshot_term.h"
#include "draw/embedded_font.h"
#include "classic/grid.h"
#include "heap_count.h"
#include "api/pipeline.h"
#include "encode/png.h"
#include "draw/render.h"
#include "draw/theme.h"

extern char **environ;

using namespace cellshot;

namespace {

struct Fixture {
    const char *name;
    const char *file;    // in bench/fixtures/
    int32_t cols, rows;  // 0: sized from the text
};

const Fixture FIXTURES[] = {
    {"dense", "dense.ans", 80, 24},
    {"gcc_log", "gcc_log.ans", 200, 60},
    {"chart256", "chart256.ans", 0, 0},
    {"gradient", "gradient.ans", 120, 40},
    {"ls_color", "ls_color.ans", 0, 0},
};

constexpr int32_t FONT_SIZE = 0;  // the default 14 px
constexpr int32_t TITLEBAR = 1;
constexpr int DEFAULT_ROUNDS = 30;  // of the paired comparison of whole renders, per screen

std::string read_fixture(const char *file)
{
    std::ifstream in(std::string(CELLSHOT_FIXTURE_DIR "/") + file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "cellshot_bench: cannot read fixture %s\n", file);
        exit(1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- another build, loaded at run time -----------------------------------

using RenderMemFn = int32_t (*)(const char *, int32_t, int32_t, int32_t, const char *, int32_t,
                                unsigned char **, int32_t *);
using FreeMemFn = void (*)(unsigned char *);

struct Baseline {
    const char *path = nullptr;  // null: no baseline
    RenderMemFn render_mem = nullptr;
    FreeMemFn free_mem = nullptr;
};

Baseline s_baseline;

template <typename F>
void bind(void *handle, const char *path, const char *symbol, F *fn)
{
    *fn = reinterpret_cast<F>(dlsym(handle, symbol));
    if (*fn != nullptr) return;
    fprintf(stderr, "cellshot_bench: %s has no %s\n", path, symbol);
    exit(1);
}

// Loads the library at path, kept loaded until the process exits. Its own
// calls stay within it: RTLD_LOCAL, and this program exports no cellshot_*.
void load_baseline(const char *path)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        fprintf(stderr, "cellshot_bench: cannot load the baseline: %s\n", dlerror());
        exit(1);
    }
    s_baseline.path = path;
    bind(handle, path, "cellshot_render_mem", &s_baseline.render_mem);
    bind(handle, path, "cellshot_free_mem", &s_baseline.free_mem);
}

// --- whole renders -------------------------------------------------------

// The ways of making a whole picture: the baseline's cellshot_render_mem,
// this build's, and a terminal object in either emulation. The classic one
// makes the same pixels as cellshot_render_mem, the terminal one those of a
// terminal.
enum class Whole { BASELINE, RENDER_MEM, TERM_CLASSIC, TERM_TERMINAL };

constexpr const char *WHOLE_NAMES[] = {"baseline", "render_mem", "term_classic", "term_terminal"};

const char *whole_name(Whole whole) { return WHOLE_NAMES[int(whole)]; }

// The paths this run takes, the baseline first when there is one.
std::vector<Whole> wholes_run()
{
    std::vector<Whole> wholes;
    if (s_baseline.path != nullptr) wholes.push_back(Whole::BASELINE);
    for (Whole whole : {Whole::RENDER_MEM, Whole::TERM_CLASSIC, Whole::TERM_TERMINAL}) wholes.push_back(whole);
    return wholes;
}

// The path the others are divided by: the baseline, else cellshot_render_mem.
Whole reference_whole() { return s_baseline.path != nullptr ? Whole::BASELINE : Whole::RENDER_MEM; }

// The PNG's length from a classic cellshot_render_mem, with the bytes in
// *png when asked for; 0 on failure.
size_t render_classic(RenderMemFn render_mem, FreeMemFn free_mem, const Fixture &f, const std::string &text,
                      std::string *png)
{
    unsigned char *out = nullptr;
    int32_t len = 0;
    if (!render_mem(text.c_str(), f.cols, f.rows, FONT_SIZE, nullptr, TITLEBAR, &out, &len)) return 0;
    if (png != nullptr) png->assign(reinterpret_cast<char *>(out), size_t(len));
    free_mem(out);
    return size_t(len);
}

struct OptionsFree {
    void operator()(cellshot_options *options) const { cellshot_options_free(options); }
};
struct TermFree {
    void operator()(cellshot_term *term) const { cellshot_term_free(term); }
};

// The same through a terminal object in the emulation named: everything a
// caller does for one picture, from the options to releasing the terminal.
size_t render_term(const char *emulation, const Fixture &f, const std::string &text, std::string *png)
{
    std::unique_ptr<cellshot_options, OptionsFree> options(cellshot_options_new());
    if (!options || !cellshot_options_set(options.get(), "emulation", emulation) ||
        !cellshot_options_set(options.get(), "cols", std::to_string(f.cols).c_str()) ||
        !cellshot_options_set(options.get(), "rows", std::to_string(f.rows).c_str()))
        return 0;
    std::unique_ptr<cellshot_term, TermFree> term(cellshot_term_new(options.get()));
    options.reset();
    unsigned char *out = nullptr;
    size_t len = 0;
    if (!term || !cellshot_term_write(term.get(), text.data(), text.size()) ||
        !cellshot_term_picture(term.get(), &out, &len))
        return 0;
    if (png != nullptr) png->assign(reinterpret_cast<char *>(out), len);
    cellshot_free_mem(out);
    return len;
}

size_t render_whole(Whole whole, const Fixture &f, const std::string &text, std::string *png = nullptr)
{
    switch (whole) {
    case Whole::BASELINE: return render_classic(s_baseline.render_mem, s_baseline.free_mem, f, text, png);
    case Whole::RENDER_MEM: return render_classic(cellshot_render_mem, cellshot_free_mem, f, text, png);
    case Whole::TERM_CLASSIC: return render_term("classic", f, text, png);
    case Whole::TERM_TERMINAL: return render_term("terminal", f, text, png);
    }
    return 0;
}

void bench_whole(benchmark::State &state, Whole whole, const Fixture *f, const std::string *text)
{
    size_t len = 0;
    for (auto _ : state) {
        len = render_whole(whole, *f, *text);
        if (len == 0) {
            state.SkipWithError("the render failed");
            break;
        }
    }
    state.counters["png_bytes"] = double(len);
}

// --- the stages of this build --------------------------------------------

// The classic functions' context: embedded font, classic theme and rules.
RenderContext classic_context(ErrorText *error)
{
    RenderContext ctx{};
    ctx.font = font_embedded(error);
    ctx.theme = &THEME_CLASSIC;
    ctx.bold_bright = BOLD_BRIGHT_BY_VALUE;
    ctx.font_size = FONT_SIZE;
    ctx.title = nullptr;
    ctx.titlebar = TITLEBAR != 0;
    ctx.builtin_graphics = false;  // the font's own box drawing
    ctx.threads = 1;
    ctx.error = error;
    return ctx;
}

// Sizes the grid as cellshot_render_mem does and interprets the text into a
// new one; false when its cells can't be had.
bool interpret(RenderContext *ctx, const Fixture &f, const std::string &text, CellGrid *grid)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.c_str());
    const size_t len = strlen(text.c_str());  // the classic functions' text ends at its first zero byte
    int32_t cols = f.cols, rows = f.rows;
    classic_settle_size(bytes, len, &cols, &rows);
    return classic_grid(ctx, bytes, len, cols, rows, grid);
}

// Lays out and draws the grid onto a new canvas; false when it failed.
bool draw(RenderContext *ctx, const CellGrid &grid, Picture *picture)
{
    const Cell *row_storage[MAX_GRID_DIM];
    return draw_cells(ctx, grid_cell_rows(grid, row_storage), picture);
}

// The PNG's length, encoded on the context's threads; 0 when encoding failed.
size_t encode(const RenderContext &ctx, const Picture &picture)
{
    int32_t len = 0;
    MallocPtr<unsigned char> png =
        png_encode(picture.pixels.get(), picture.width, picture.height, &len, ctx.threads);
    return png ? size_t(len) : 0;
}

enum class Stage { INTERPRET, DRAW, ENCODE };

// One fixture taken through the stages, each result kept for the next.
struct Screen {
    ErrorText error;
    RenderContext ctx;
    CellGrid grid{};
    Picture picture;

    Screen() : ctx(classic_context(&error)) {}
    ~Screen() { grid_free(&grid); }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;
};

// Times one stage; the stages before it run once, outside the timing.
void bench_stage(benchmark::State &state, Stage stage, const Fixture *f, const std::string *text)
{
    Screen screen;
    if (screen.ctx.font == nullptr || !interpret(&screen.ctx, *f, *text, &screen.grid) ||
        !draw(&screen.ctx, screen.grid, &screen.picture)) {
        state.SkipWithError("setting up the stage failed");
        return;
    }
    for (auto _ : state) {
        bool ok = false;
        switch (stage) {
        case Stage::INTERPRET: {
            CellGrid grid{};
            ok = interpret(&screen.ctx, *f, *text, &grid);
            grid_free(&grid);
            break;
        }
        case Stage::DRAW: {
            Picture picture;
            ok = draw(&screen.ctx, screen.grid, &picture);
            break;
        }
        case Stage::ENCODE: ok = encode(screen.ctx, screen.picture) > 0; break;
        }
        if (!ok) {
            state.SkipWithError("the stage failed");
            break;
        }
    }
}

// --- the tool as a process -----------------------------------------------

// The command-line tool on a fixture, start to exit, its PNG to /dev/null.
// It renders through a terminal object in the terminal emulation.
void bench_tool(benchmark::State &state, const Fixture *f)
{
    const std::string path = std::string(CELLSHOT_FIXTURE_DIR "/") + f->file;
    const std::string cols = std::to_string(f->cols), rows = std::to_string(f->rows);
    const char *argv[] = {CELLSHOT_TOOL, "--cols", cols.c_str(), "--rows", rows.c_str(), "-o", "/dev/null",
                          path.c_str(), nullptr};
    for (auto _ : state) {
        pid_t pid;
        int status = 0;
        if (posix_spawn(&pid, CELLSHOT_TOOL, nullptr, nullptr, const_cast<char **>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the command-line tool failed");
            break;
        }
    }
}

// --- the summary ---------------------------------------------------------

// The fastest of a benchmark's repetitions, reported beside mean and median
// (so it is there when only the aggregates are shown).
double fastest(const std::vector<double> &times) { return *std::min_element(times.begin(), times.end()); }

// Remembers the fastest time of every benchmark, for the summary: the least
// of its repetitions, or their "min" aggregate.
struct SummaryReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> best_ms;

    // Colour only on a terminal: a reporter of one's own does not follow
    // --benchmark_color.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const bool counts = run.run_type == Run::RT_Iteration ||
                                (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min");
            if (!counts || run.error_occurred) continue;
            const double ms = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, fresh] = best_ms.emplace(run.run_name.function_name, ms);
            if (!fresh) it->second = std::min(it->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest time in ms; 0 when the benchmark did not run.
    double get(const std::string &name) const
    {
        auto it = best_ms.find(name);
        return it == best_ms.end() ? 0.0 : it->second;
    }
};

double ratio(double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; }

// Whether the benchmark of that path ran on any screen.
bool ran_any(const SummaryReporter &r, const char *path)
{
    for (const Fixture &f : FIXTURES)
        if (r.get(std::string(f.name) + "/" + path) > 0) return true;
    return false;
}

void print_stages(const SummaryReporter &r)
{
    if (!ran_any(r, "interpret") && !ran_any(r, "draw") && !ran_any(r, "encode")) return;
    printf("\nStages of this build, fastest run of each, ms\n");
    printf("%-10s %10s %10s %10s\n", "fixture", "interpret", "draw", "encode");
    for (const Fixture &f : FIXTURES) {
        const std::string name = f.name;
        if (r.get(name + "/interpret") == 0 && r.get(name + "/draw") == 0 && r.get(name + "/encode") == 0)
            continue;
        printf("%-10s %10.3f %10.3f %10.3f\n", f.name, r.get(name + "/interpret"), r.get(name + "/draw"),
               r.get(name + "/encode"));
    }
}

// One row of a whole-render table: each path's ms, and beside every path
// but the reference its ratio to it (ratios[i], 0 for the reference); then
// the terminal object's ratio to cellshot_render_mem in this build, when
// given (above 0).
void print_whole_row(const char *fixture, const std::vector<Whole> &wholes, const std::vector<double> &ms,
                     const std::vector<double> &ratios, double term_to_classic = 0)
{
    printf("%-10s", fixture);
    for (size_t i = 0; i < wholes.size(); i++) {
        if (ms[i] <= 0) printf(" %13s %8s", "-", "");
        else if (wholes[i] == reference_whole()) printf(" %13.3f %8s", ms[i], "");
        else printf(" %13.3f (%5.3fx)", ms[i], ratios[i]);
    }
    if (term_to_classic > 0) printf(" %22.3fx", term_to_classic);
    printf("\n");
}

void print_whole_header(const std::vector<Whole> &wholes, bool term_to_classic = false)
{
    printf("%-10s", "fixture");
    for (Whole whole : wholes) printf(" %13s %8s", whole_name(whole), "");
    if (term_to_classic) printf(" %23s", "term_classic/render_mem");
    printf("\n");
}

void print_wholes(const SummaryReporter &r)
{
    const std::vector<Whole> wholes = wholes_run();
    bool any = false;
    for (Whole whole : wholes) any = any || ran_any(r, whole_name(whole));
    if (!any) return;
    printf("\nWhole renders, fastest run of each, ms; in brackets the ratio to %s\n", whole_name(reference_whole()));
    print_whole_header(wholes);
    for (const Fixture &f : FIXTURES) {
        std::vector<double> ms, ratios;
        for (Whole whole : wholes) ms.push_back(r.get(std::string(f.name) + "/" + whole_name(whole)));
        const double reference = r.get(std::string(f.name) + "/" + whole_name(reference_whole()));
        for (double m : ms) ratios.push_back(ratio(m, reference));
        if (*std::max_element(ms.begin(), ms.end()) > 0) print_whole_row(f.name, wholes, ms, ratios);
    }
}

void print_tool(const SummaryReporter &r)
{
    const double tool = r.get("dense/tool_process"), in_process = r.get("dense/term_terminal");
    if (tool == 0) return;
    printf("\ncommand-line tool on dense, whole process: %.2f ms", tool);
    if (in_process > 0) printf(" = %.2fx the terminal object in process", ratio(tool, in_process));
    printf("\n");
}

// --- paired rounds -------------------------------------------------------

// A screen rendered in rounds: each round renders it once by every path, in
// an order that turns from round to round, so that what else the machine
// does falls on every path alike. Each timed render follows an untimed one
// by the same path, so that none starts in the caches another path left
// (the builds compared can differ much in the memory they touch). ms[i]
// holds the times of wholes[i], one per round; empty when a render failed.
struct Rounds {
    std::vector<Whole> wholes;
    std::vector<std::vector<double>> ms;
};

Rounds run_rounds(const Fixture &f, const std::string &text, int count)
{
    Rounds rounds;
    rounds.wholes = wholes_run();
    const size_t n = rounds.wholes.size();
    rounds.ms.resize(n);
    for (int round = 0; round < count; round++) {
        for (size_t k = 0; k < n; k++) {
            const size_t i = (size_t(round) + k) % n;
            if (render_whole(rounds.wholes[i], f, text) == 0) return Rounds{};
            const auto start = std::chrono::steady_clock::now();
            const size_t len = render_whole(rounds.wholes[i], f, text);
            const auto end = std::chrono::steady_clock::now();
            if (len == 0) return Rounds{};
            rounds.ms[i].push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
    }
    return rounds;
}

double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median over the rounds of a's time over b's in the same round.
double median_ratio(const std::vector<double> &a, const std::vector<double> &b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) ratios.push_back(ratio(a[i], b[i]));
    return median(ratios);
}

// Paired rounds of every screen whose cellshot_render_mem benchmark was run.
void print_rounds(const SummaryReporter &r, const std::vector<std::string> &texts, int count)
{
    if (count <= 0 || !ran_any(r, "render_mem")) return;
    printf("\nPaired rounds: %d of each screen, every path once a round in turn; fastest ms, and in brackets\n"
           "the median of the rounds' ratios to %s; last, that of term_classic to render_mem\n",
           count, whole_name(reference_whole()));
    print_whole_header(wholes_run(), true);
    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        const Fixture &f = FIXTURES[i];
        if (r.get(std::string(f.name) + "/render_mem") == 0) continue;
        const Rounds rounds = run_rounds(f, texts[i], count);
        if (rounds.ms.empty()) {
            printf("%-10s a render failed\n", f.name);
            continue;
        }
        auto times_of = [&](Whole whole) -> const std::vector<double> & {
            return rounds.ms[size_t(std::find(rounds.wholes.begin(), rounds.wholes.end(), whole) -
                                    rounds.wholes.begin())];
        };
        std::vector<double> ms, ratios;
        for (const std::vector<double> &times : rounds.ms) {
            ms.push_back(*std::min_element(times.begin(), times.end()));
            ratios.push_back(median_ratio(times, times_of(reference_whole())));
        }
        print_whole_row(f.name, rounds.wholes, ms, ratios,
                        median_ratio(times_of(Whole::TERM_CLASSIC), times_of(Whole::RENDER_MEM)));
    }
}

// Width x height x 4 from a PNG's header.
int64_t canvas_bytes(const std::string &png)
{
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    return png.size() < 24 ? 0 : int64_t{be32(16)} * be32(20) * 4;
}

struct Measured {
    std::string png;
    int64_t peak_heap = -1;  // -1: not counted in this build
};

// One render with the heap counted: the most it held at once.
Measured measure(Whole whole, const Fixture &f, const std::string &text)
{
    Measured m;
    render_whole(whole, f, text);  // the font is prepared on first use: keep that out
    if (heap_count_available()) heap_count_start();
    render_whole(whole, f, text, &m.png);
    if (heap_count_available()) m.peak_heap = heap_count_stop();
    return m;
}

// PNG sizes and peak heap of each path; false when cellshot_render_mem and
// a classic terminal object made different PNGs of a screen.
bool print_sizes(const std::vector<std::string> &texts)
{
    const std::vector<Whole> wholes = wholes_run();
    printf("\nPNG bytes and peak heap of one render, as a multiple of the canvas (width x height x 4 bytes)\n");
    printf("%-10s", "fixture");
    for (Whole whole : wholes) printf(" %13s %8s %5s", whole_name(whole), "canvas", "peak");
    printf("\n");
    bool agree = true;
    std::vector<std::string> notes;
    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        const std::string name = FIXTURES[i].name;
        std::map<Whole, Measured> made;
        printf("%-10s", name.c_str());
        for (Whole whole : wholes) {
            const Measured &m = made[whole] = measure(whole, FIXTURES[i], texts[i]);
            const int64_t canvas = canvas_bytes(m.png);
            printf(" %13zu %8lld", m.png.size(), (long long)canvas);
            if (m.peak_heap >= 0 && canvas > 0) printf(" %4.2fx", double(m.peak_heap) / double(canvas));
            else printf(" %5s", "-");
        }
        printf("\n");
        const std::string &classic = made[Whole::RENDER_MEM].png;
        if (classic.empty() || classic != made[Whole::TERM_CLASSIC].png) {
            agree = false;
            notes.push_back(name + ": cellshot_render_mem and a classic cellshot_term made different PNGs");
        }
        if (made.count(Whole::BASELINE) != 0 && made[Whole::BASELINE].png != classic)
            notes.push_back(name + ": the baseline's PNG bytes differ from this build's (as after a change of encoder)");
    }
    if (!heap_count_available()) printf("(peak heap not measured: the allocator is not counted in this build)\n");
    for (const std::string &note : notes) printf("%s\n", note.c_str());
    return agree;
}

// Removes the first --name=VALUE (or, for a flag that takes no value, the
// first --name) from argv and returns VALUE ("" for such a flag); null when
// it is not there.
const char *take_flag(int *argc, char **argv, const char *name, bool takes_value)
{
    const size_t n = strlen(name);
    for (int i = 1; i < *argc; i++) {
        const char *arg = argv[i];
        const bool bare = strcmp(arg, name) == 0;
        const bool valued = takes_value && strncmp(arg, name, n) == 0 && arg[n] == '=';
        if (!bare && !valued) continue;
        if (takes_value && !valued) {
            fprintf(stderr, "cellshot_bench: %s needs a value: %s=VALUE\n", name, name);
            exit(2);
        }
        for (int j = i; j < *argc; j++) argv[j] = argv[j + 1];  // argv[argc] is null
        (*argc)--;
        return valued ? arg + n + 1 : "";
    }
    return nullptr;
}

void register_benchmarks(const std::vector<std::string> &texts)
{
    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        const Fixture *f = &FIXTURES[i];
        const std::string *text = &texts[i];
        const std::string prefix = std::string(f->name) + "/";
        const std::pair<const char *, Stage> stages[] = {
            {"interpret", Stage::INTERPRET}, {"draw", Stage::DRAW}, {"encode", Stage::ENCODE}};
        for (const auto &[name, stage] : stages)
            benchmark::RegisterBenchmark((prefix + name).c_str(), bench_stage, stage, f, text)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", fastest);
        for (Whole whole : wholes_run()) {
            benchmark::RegisterBenchmark((prefix + whole_name(whole)).c_str(), bench_whole, whole, f, text)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", fastest);
        }
        if (i == 0)
            benchmark::RegisterBenchmark((prefix + "tool_process").c_str(), bench_tool, f)
                ->Unit(benchmark::kMillisecond)
                ->ComputeStatistics("min", fastest);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    const bool fresh_pages = take_flag(&argc, argv, "--fresh-pages", false) != nullptr;
    const char *baseline = take_flag(&argc, argv, "--baseline", true);
    const char *rounds = take_flag(&argc, argv, "--rounds", true);
    int rounds_count = DEFAULT_ROUNDS;
    if (rounds != nullptr) {
        char *end = nullptr;
        const long n = strtol(rounds, &end, 10);
        if (end == rounds || *end != '\0' || n < 0 || n > 100000) {
            fprintf(stderr, "cellshot_bench: --rounds takes a count from 0 to 100000, not '%s'\n", rounds);
            return 2;
        }
        rounds_count = int(n);
    }
    if (fresh_pages) {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's initial setting, held fixed
    } else {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the most glibc allows
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (baseline != nullptr) load_baseline(baseline);

    static std::vector<std::string> texts;  // the benchmarks keep pointers into it
    for (const Fixture &f : FIXTURES) texts.push_back(read_fixture(f.file));
    register_benchmarks(texts);

    printf("this build: %s, %s\n", CELLSHOT_BENCH_COMPILER, CELLSHOT_BENCH_FLAGS);
    if (baseline != nullptr) printf("baseline: %s\n", baseline);
    printf("memory: %s\n", fresh_pages ? "large blocks mapped afresh (--fresh-pages)" : "freed memory kept");
    fflush(stdout);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_stages(reporter);
    print_wholes(reporter);
    print_tool(reporter);
    print_rounds(reporter, texts, rounds_count);
    const bool agree = print_sizes(texts);
    benchmark::Shutdown();
    return agree ? 0 : 1;
}
