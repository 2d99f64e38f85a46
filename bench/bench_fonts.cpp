// Fallback fonts and shaped clusters once their caches are warm: an 80 x 24
// screen with a glyph the primary font lacks on every row (CJK, found
// through fontconfig), and one with two clusters on every row (a letter
// and a combining mark, and a flag, shaped by HarfBuzz), against the same
// screen in ASCII, each drawn by one terminal object picture after picture,
// so that lookups, shapes and glyphs are cached. Times the whole picture
// (draw and encode) and prints the ratios; and a screen of code in Fira
// Code with ligatures on against the same with them off.
//
//   build/bench/cellshot_bench_fonts [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cellshot.h"
#include "cellshot_term.h"

namespace {

enum Screen { ASCII, FALLBACK, CLUSTERS, CODE, CODE_LIGATURES };

// 24 rows of 79 cells: ASCII only, with one wide CJK character a row, or
// with an e and a combining acute and a flag on each row.
std::string screen(Screen kind)
{
    std::string text;
    if (kind == CODE || kind == CODE_LIGATURES) {  // code in Fira Code: an arrow, != and => on every row
        for (int r = 0; r < 24; r++)
            text += "if (p->next != NULL && n >= " + std::to_string(r) + ") { f = x => x + 1; } // ok" +
                    (r < 23 ? "\r\n" : "");
        return text;
    }
    for (int r = 0; r < 24; r++) {
        std::string row = "row " + std::to_string(r) + " ";
        if (kind == CLUSTERS) row += "e\xCC\x81";  // one cell, as a letter
        while (row.size() < (kind == CLUSTERS ? 72u : 70u)) row += char('a' + (row.size() + r) % 26);
        // 日 and the flag of Japan take two cells, as "ab" does
        row += kind == FALLBACK ? "\xE6\x97\xA5" : kind == CLUSTERS ? "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5" : "ab";
        text += row + (r < 23 ? "\r\n" : "");
    }
    return text;
}

void bench_picture(benchmark::State &state, Screen kind)
{
    cellshot_options *options = cellshot_options_new();
    cellshot_options_set(options, "cols", "80");
    cellshot_options_set(options, "view", "screen");
    if (kind == CODE || kind == CODE_LIGATURES) cellshot_options_set(options, "font", "Fira Code");
    if (kind == CODE_LIGATURES) cellshot_options_set(options, "ligatures", "1");
    cellshot_term *term = cellshot_term_new(options);
    cellshot_options_free(options);
    const std::string text = screen(kind);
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
    double ascii = 0, fallback = 0, clusters = 0, code = 0, ligatures = 0;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            double &best = name.find("fallback") != std::string::npos    ? fallback
                           : name.find("clusters") != std::string::npos  ? clusters
                           : name.find("ligatures") != std::string::npos ? ligatures
                           : name.find("code") != std::string::npos      ? code
                                                                         : ascii;
            const double ms = run.GetAdjustedRealTime();  // in the unit set below: milliseconds
            if (best == 0 || ms < best) best = ms;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("picture/ascii", bench_picture, ASCII)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("picture/fallback", bench_picture, FALLBACK)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("picture/clusters", bench_picture, CLUSTERS)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("picture/code", bench_picture, CODE)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("picture/code_ligatures", bench_picture, CODE_LIGATURES)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Fastest reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.ascii > 0 && reporter.fallback > 0)
        printf("fallback glyph on every row: %.2f ms against %.2f ms in ASCII, %.2fx (bar: 1.3x)\n",
               reporter.fallback, reporter.ascii, reporter.fallback / reporter.ascii);
    if (reporter.ascii > 0 && reporter.clusters > 0)
        printf("shaped clusters on every row: %.2f ms against %.2f ms in ASCII, %.2fx (bar: 1.5x)\n",
               reporter.clusters, reporter.ascii, reporter.clusters / reporter.ascii);
    if (reporter.code > 0 && reporter.ligatures > 0)
        printf("ligatures on, code in Fira Code: %.2f ms against %.2f ms off, %.2fx (bar: 1.5x)\n",
               reporter.ligatures, reporter.code, reporter.ligatures / reporter.code);
    return 0;
}
