// Times the terminal emulation alone on the screens in bench/fixtures/,
// beside the classic interpreter (parse_ansi_to_grid) on the same bytes and a
// whole classic render (cellshot_render_mem), and prints the ratios the
// emulation is held to: at most 2x the classic interpreter and under 5 % of
// a whole render, on the dense 80 x 24 and the build-log 200 x 60 screens.
//
//   build/bench/cellshot_bench_terminal [--benchmark_filter=dense]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench_classic.h"
#include "vt/terminal.h"

namespace {

struct Fixture {
    const char *name;
    const char *file;
    int32_t cols, rows;
};

const Fixture FIXTURES[] = {
    {"dense", "dense.ans", 80, 24},
    {"gcc_log", "gcc_log.ans", 200, 60},
};

std::string read_fixture(const char *file)
{
    std::ifstream in(std::string(CELLSHOT_FIXTURE_DIR) + "/" + file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, double> s_seconds;  // per benchmark name: mean time of one iteration

void terminal_once(benchmark::State &state, const Fixture &f)
{
    const std::string text = read_fixture(f.file);
    for (auto _ : state) {
        cellshot::Terminal *t = cellshot::terminal_new(f.cols, f.rows, cellshot::TERMINAL_SCROLLBACK_DEFAULT);
        cellshot::terminal_write(t, reinterpret_cast<const uint8_t *>(text.data()), text.size());
        benchmark::DoNotOptimize(cellshot::terminal_screen(t));
        cellshot::terminal_free(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void classic_once(benchmark::State &state, const Fixture &f)
{
    const std::string text = read_fixture(f.file);
    for (auto _ : state) bench_classic_interpret(text.c_str(), f.cols, f.rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void render_once(benchmark::State &state, const Fixture &f)
{
    const std::string text = read_fixture(f.file);
    for (auto _ : state) bench_classic_render(text.c_str(), f.cols, f.rows);
}

// Reports each benchmark's mean time and, at the end, the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                s_seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        printf("\nterminal emulation / classic interpreter, and / whole classic render:\n");
        for (const Fixture &f : FIXTURES) {
            const std::string n = f.name;
            const double term = s_seconds["terminal/" + n], classic = s_seconds["classic/" + n],
                         render = s_seconds["render/" + n];
            if (term <= 0 || classic <= 0 || render <= 0) continue;
            printf("  %-8s %5.2fx (at most 2x)   %5.2f %% (under 5 %%)\n", f.name, term / classic,
                   100.0 * term / render);
        }
    }
};

}  // namespace

int main(int argc, char **argv)
{
    for (const Fixture &f : FIXTURES) {
        benchmark::RegisterBenchmark((std::string("terminal/") + f.name).c_str(), terminal_once, f);
        benchmark::RegisterBenchmark((std::string("classic/") + f.name).c_str(), classic_once, f);
        benchmark::RegisterBenchmark((std::string("render/") + f.name).c_str(), render_once, f);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
