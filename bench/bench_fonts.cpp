// Fallback fonts once their caches are warm: an 80 x 24 screen with a glyph
// the primary font lacks on every row (CJK, found through fontconfig)
// against the same screen in ASCII, both drawn by one terminal object
// picture after picture, so that lookups and glyphs are cached. Times the
// whole picture (draw and encode) and prints the ratio.
//
//   build/bench/cellshot_bench_fonts [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cellshot.h"
#include "cellshot_term.h"

namespace {

// 24 rows of 79 cells: ASCII only, or with one wide CJK character a row.
std::string screen(bool fallback)
{
    std::string text;
    for (int r = 0; r < 24; r++) {
        std::string row = "row " + std::to_string(r) + " ";
        while (row.size() < 70) row += char('a' + (row.size() + r) % 26);
        row += fallback ? "\xE6\x97\xA5" : "ab";  // 日 takes two cells, as "ab" does
        text += row + (r < 23 ? "\r\n" : "");
    }
    return text;
}

void bench_picture(benchmark::State &state, bool fallback)
{
    cellshot_options *options = cellshot_options_new();
    cellshot_options_set(options, "cols", "80");
    cellshot_options_set(options, "view", "screen");
    cellshot_term *term = cellshot_term_new(options);
    cellshot_options_free(options);
    const std::string text = screen(fallback);
    cellshot_term_write(term, text.data(), text.size());
    unsigned char *png = nullptr;
    size_t len = 0;
    cellshot_term_picture(term, &png, &len);  // warms the caches
    cellshot_free_mem(png);
    for (auto _ : state) {
        if (!cellshot_term_picture(term, &png, &len)) state.SkipWithError(cellshot_term_error(term));
        cellshot_free_mem(png);
    }
    cellshot_term_free(term);
}

struct Fastest : benchmark::ConsoleReporter {
    double ascii = 0, fallback = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            double &best = run.benchmark_name().find("fallback") != std::string::npos ? fallback : ascii;
            const double ms = run.GetAdjustedRealTime();  // in the unit set below: milliseconds
            if (best == 0 || ms < best) best = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("picture/ascii", bench_picture, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("picture/fallback", bench_picture, true)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Fastest reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.ascii > 0)
        printf("fallback glyph on every row: %.2f ms against %.2f ms in ASCII, %.2fx (bar: 1.3x)\n",
               reporter.fallback, reporter.ascii, reporter.fallback / reporter.ascii);
    return 0;
}
