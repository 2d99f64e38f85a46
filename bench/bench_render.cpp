// Times cellshot_render_mem and its stages (interpret, draw, encode) on the
// screens in bench/fixtures/, for the library as built and for the reference
// build beside it (a glyph rasterised per cell, float blending, stb's own
// deflate), both loaded with dlopen into this one process. Also times the
// command-line tool as a whole process on the dense screen, and measures the
// peak heap of one render. After Google Benchmark's own table it prints a
// summary: reference / fast ratios, PNG sizes and peak heap.
//
// The process keeps the memory it frees (mallopt), so that repeated renders
// time the work and not the kernel handing out fresh zeroed pages, which
// otherwise comes and goes with the allocator's history (the first big
// blocks are mapped and unmapped afresh, later ones reused). --fresh-pages
// maps every large block afresh instead, as a one-shot process sees it.
//
//   build/bench/cellshot_bench [--fresh-pages] [--benchmark_filter=dense] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "heap_count.h"
#include "stages.h"

extern char **environ;

namespace {

struct Fixture {
    const char *name;
    const char *file;  // in bench/fixtures/
    int32_t cols, rows;  // 0: detected from the text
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

// One build of the library, as loaded.
struct Build {
    const char *name;
    void *handle;
    int32_t (*render_mem)(const char *, int32_t, int32_t, int32_t, const char *, int32_t,
                          unsigned char **, int32_t *);
    void (*free_mem)(unsigned char *);
    StageScreen *(*open)(const char *, int32_t, int32_t, int32_t, const char *, int32_t);
    void (*close)(StageScreen *);
    int32_t (*interpret)(StageScreen *);
    int32_t (*draw)(StageScreen *);
    int32_t (*encode)(StageScreen *);
};

template <typename F>
void bind(void *handle, const char *symbol, F *fn)
{
    *fn = reinterpret_cast<F>(dlsym(handle, symbol));
    if (*fn == nullptr) {
        fprintf(stderr, "cellshot_bench: %s: %s\n", symbol, dlerror());
        exit(1);
    }
}

Build load_build(const char *name, const char *path)
{
    Build b{};
    b.name = name;
    b.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (b.handle == nullptr) {
        fprintf(stderr, "cellshot_bench: %s\n", dlerror());
        exit(1);
    }
    bind(b.handle, "cellshot_render_mem", &b.render_mem);
    bind(b.handle, "cellshot_free_mem", &b.free_mem);
    bind(b.handle, "stage_open", &b.open);
    bind(b.handle, "stage_close", &b.close);
    bind(b.handle, "stage_interpret", &b.interpret);
    bind(b.handle, "stage_draw", &b.draw);
    bind(b.handle, "stage_encode", &b.encode);
    return b;
}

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

int32_t render(const Build &b, const Fixture &f, const std::string &text, std::string *png = nullptr)
{
    unsigned char *out = nullptr;
    int32_t len = 0;
    if (!b.render_mem(text.c_str(), f.cols, f.rows, FONT_SIZE, nullptr, TITLEBAR, &out, &len)) return 0;
    if (png != nullptr) png->assign(reinterpret_cast<char *>(out), size_t(len));
    b.free_mem(out);
    return len;
}

void bench_render_mem(benchmark::State &state, const Build *b, const Fixture *f, const std::string *text)
{
    int32_t len = 0;
    for (auto _ : state) {
        len = render(*b, *f, *text);
        if (len == 0) state.SkipWithError("cellshot_render_mem failed");
    }
    state.counters["png_bytes"] = len;
}

enum class Stage { INTERPRET, DRAW, ENCODE };

// Times one stage; the stages before it run once, outside the timing.
void bench_stage(benchmark::State &state, const Build *b, const Fixture *f, const std::string *text,
                 Stage stage)
{
    StageScreen *screen = b->open(text->c_str(), f->cols, f->rows, FONT_SIZE, nullptr, TITLEBAR);
    if (screen == nullptr || !b->interpret(screen) || (stage == Stage::ENCODE && !b->draw(screen))) {
        state.SkipWithError("setting up the stage failed");
        b->close(screen);
        return;
    }
    for (auto _ : state) {
        int32_t ok = stage == Stage::INTERPRET ? b->interpret(screen)
                     : stage == Stage::DRAW    ? b->draw(screen)
                                               : b->encode(screen);
        if (!ok) state.SkipWithError("stage failed");
    }
    b->close(screen);
}

// The command-line tool on a fixture, start to exit, its PNG to /dev/null.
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

// Remembers the fastest time of every benchmark, for the summary.
struct SummaryReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> best_ms;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double ms = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, fresh] = best_ms.emplace(run.run_name.function_name, ms);
            if (!fresh) it->second = std::min(it->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double get(const std::string &name) const
    {
        auto it = best_ms.find(name);
        return it == best_ms.end() ? 0.0 : it->second;
    }
};

// Width and height from a PNG's header.
int64_t canvas_bytes(const std::string &png)
{
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    return png.size() < 24 ? 0 : int64_t{be32(16)} * be32(20) * 4;
}

struct Sizes {
    int64_t png_bytes = 0;
    int64_t canvas = 0;
    int64_t peak_heap = 0;
};

// One render with the heap counted: the peak of what it held at once.
Sizes measure_sizes(const Build &b, const Fixture &f, const std::string &text)
{
    Sizes s;
    std::string png;
    render(b, f, text);  // the font is prepared on first use: keep that out
    heap_count_start();
    s.png_bytes = render(b, f, text, &png);
    s.peak_heap = heap_count_stop();
    s.canvas = canvas_bytes(png);
    return s;
}

void print_summary(const SummaryReporter &r, const Build builds[2], const std::vector<std::string> &texts)
{
    auto ratio = [](double slow, double fast) { return fast > 0 ? slow / fast : 0.0; };
    printf("\nreference / fast, fastest run of each (reference / fast ms on this machine in brackets)\n");
    printf("%-10s %22s %20s %20s %22s\n", "fixture", "cellshot_render_mem", "interpret", "draw", "encode");
    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        const std::string name = FIXTURES[i].name;
        if (r.get(name + "/fast/render_mem") == 0) continue;
        printf("%-10s", name.c_str());
        for (const char *stage : {"render_mem", "interpret", "draw", "encode"}) {
            const double fast = r.get(name + "/fast/" + stage), ref = r.get(name + "/reference/" + stage);
            printf("  %5.1fx (%6.2f/%6.2f)", ratio(ref, fast), ref, fast);
        }
        printf("\n");
    }
    const double tool = r.get("dense/tool_process");
    if (tool > 0)
        printf("\ncommand-line tool on dense, whole process: %.2f ms = %.2fx cellshot_render_mem in process\n",
               tool, ratio(tool, r.get("dense/fast/render_mem")));

    if (!heap_count_available()) {
        printf("\n(peak heap not measured: the allocator is not counted in this build)\n");
        return;
    }
    printf("\nPNG size and peak heap of one render (canvas = width x height x 4)\n");
    printf("%-10s %12s %12s %8s %12s %14s %14s\n", "fixture", "PNG fast", "PNG ref", "fast/ref", "canvas",
           "peak fast", "peak ref");
    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        Sizes fast = measure_sizes(builds[0], FIXTURES[i], texts[i]);
        Sizes ref = measure_sizes(builds[1], FIXTURES[i], texts[i]);
        printf("%-10s %12lld %12lld %8.3f %12lld %8lld %4.2fx %8lld %4.2fx\n", FIXTURES[i].name,
               (long long)fast.png_bytes, (long long)ref.png_bytes, double(fast.png_bytes) / double(ref.png_bytes),
               (long long)fast.canvas, (long long)fast.peak_heap, double(fast.peak_heap) / double(fast.canvas),
               (long long)ref.peak_heap, double(ref.peak_heap) / double(ref.canvas));
    }
}

}  // namespace

int main(int argc, char **argv)
{
    bool fresh_pages = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--fresh-pages") != 0) continue;
        fresh_pages = true;
        for (int j = i; j < argc; j++) argv[j] = argv[j + 1];  // argv[argc] is null
        argc--;
        break;
    }
    if (fresh_pages) {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's initial setting, held fixed
    } else {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the most glibc allows
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    static Build builds[2] = {load_build("fast", CELLSHOT_STAGES_MODULE),
                              load_build("reference", CELLSHOT_REFERENCE_MODULE)};
    static std::vector<std::string> texts;
    for (const Fixture &f : FIXTURES) texts.push_back(read_fixture(f.file));

    for (size_t i = 0; i < std::size(FIXTURES); i++) {
        const Fixture *f = &FIXTURES[i];
        const std::string *text = &texts[i];
        const std::string prefix = std::string(f->name) + "/";
        // Fast and reference side by side, stage by stage.
        for (const Build &b : builds)
            benchmark::RegisterBenchmark((prefix + b.name + "/render_mem").c_str(), bench_render_mem, &b, f, text)
                ->Unit(benchmark::kMillisecond);
        const std::pair<const char *, Stage> stages[] = {
            {"interpret", Stage::INTERPRET}, {"draw", Stage::DRAW}, {"encode", Stage::ENCODE}};
        for (const auto &[stage_name, stage] : stages)
            for (const Build &b : builds)
                benchmark::RegisterBenchmark((prefix + b.name + "/" + stage_name).c_str(), bench_stage, &b, f, text,
                                             stage)
                    ->Unit(benchmark::kMillisecond);
        if (i == 0)
            benchmark::RegisterBenchmark((prefix + "tool_process").c_str(), bench_tool, f)
                ->Unit(benchmark::kMillisecond);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, builds, texts);
    benchmark::Shutdown();
    return 0;
}
