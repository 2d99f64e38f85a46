// Times the PNG encoder alone on the canvases of the screens in
// bench/fixtures/ (drawn by cellshot_render_mem and decoded), on 1 and 4
// threads, against the encoder the library had before (stb_image_write's
// filters, libdeflate level 1) in the same run; and whole renders,
// cellshot_render_mem, in the calling thread. After Google Benchmark's table
// it prints a summary: times and ratios, PNG sizes against
// stb_image_write's default output (its own deflate at level 8), the
// encoder's peak heap with the canvas, against the canvas, and last the
// encoder's targets as this run meets them or not, with a picture of
// 500 x 500 cells through a terminal object on 4 threads.
//
// As in cellshot_bench, the process keeps the memory it frees (mallopt), so
// that repeated runs time the work rather than the kernel handing out
// zeroed pages.
//
//   build/bench/cellshot_bench_png [--benchmark_filter=gcc_log] [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cellshot.h"
#include "cellshot_term.h"
#include "heap_count.h"
#include "base/memory.h"
#include "encode/png.h"
#include "encode/png_filter.h"
#include "png_before.h"

#include <emmintrin.h>
#include <isa-l/igzip_lib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Fixture {
    const char *name;
    const char *file;    // in bench/fixtures/
    int32_t cols, rows;  // 0: detected from the text
};

// The names are keys as well as labels: they prefix the benchmark names, and print_targets asks
// for "dense" and "gcc_log" literally. A fixture renamed here alone would have its times there
// shown as not measured.
const Fixture FIXTURES[] = {
    {"dense", "dense.ans", 80, 24},         {"gcc_log", "gcc_log.ans", 200, 60},
    {"chart256", "chart256.ans", 0, 0},     {"gradient", "gradient.ans", 120, 40},
    {"ls_color", "ls_color.ans", 0, 0},
};

// The summary looks up "/encode/threads:1" and "/encode/threads:4" by name, so both counts have to
// stay in this list.
constexpr int32_t THREADS[] = {1, 4};

// One fixture drawn once before the benchmarks: render() takes the text, the encoders take the
// pixels. The fixture pointer refers into FIXTURES, which lasts as long as the program.
struct Screen {
    const Fixture *fixture;
    std::string text;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // as drawn
};

std::string read_fixture(const char *file)
{
    std::ifstream in(std::string(CELLSHOT_FIXTURE_DIR "/") + file, std::ios::binary);
    // Ends the program rather than returning an empty text, which would be drawn and timed like a
    // real screen.
    if (!in) {
        fprintf(stderr, "cellshot_bench_png: cannot read fixture %s\n", file);
        exit(1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The screen's canvas, as cellshot_render_mem draws it (title bar, default
// font size).
Screen draw(const Fixture &f)
{
    Screen s;
    s.fixture = &f;
    s.text = read_fixture(f.file);
    unsigned char *png = nullptr;
    int32_t len = 0;
    int channels = 0;
    if (!cellshot_render_mem(s.text.c_str(), f.cols, f.rows, 0, nullptr, 1, &png, &len)) {
        fprintf(stderr, "cellshot_bench_png: %s: %s\n", f.name, cellshot_last_error());
        exit(1);
    }
    // The last argument asks for four channels whatever the PNG stores, so the size computed below
    // and the row stride of width * 4 hold for every screen.
    stbi_uc *pixels = stbi_load_from_memory(png, len, &s.width, &s.height, &channels, 4);
    cellshot_free_mem(png);
    if (pixels == nullptr) {
        fprintf(stderr, "cellshot_bench_png: %s: cannot decode\n", f.name);
        exit(1);
    }
    // The sizes are widened before multiplying, so the product is not computed in int. A canvas of
    // 1000 x 800 gives 3,200,000 bytes.
    s.rgba.assign(pixels, pixels + size_t(s.width) * size_t(s.height) * 4);
    stbi_image_free(pixels);
    return s;
}

// The PNG's length, or 0 on failure, which is what bench() tests for. The encoded bytes live only
// until the return statement ends, so their release is part of the time measured.
int32_t encode(const Screen &s, int32_t threads)
{
    int32_t len = 0;
    return cellshot::png_encode(s.rgba.data(), s.width, s.height, &len, threads) ? len : 0;
}

// The same contract as encode(), for the encoder before: the length, or 0 on failure, with the PNG
// released inside the timed call.
int32_t encode_before(const Screen &s)
{
    int len = 0;
    unsigned char *png = png_before(s.rgba.data(), s.width, s.height, &len);
    free(png);
    return png != nullptr ? len : 0;
}

// Draws from the text every time rather than from the stored pixels, so interpreting and drawing
// are timed along with encoding. Returns 0 on failure, as the encoders do.
int32_t render(const Screen &s)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_mem(s.text.c_str(), s.fixture->cols, s.fixture->rows, 0, nullptr, 1, &png, &len))
        return 0;
    cellshot_free_mem(png);
    return len;
}

// Times any callable that returns a PNG length, with 0 meaning failure. The length from the last
// iteration becomes the png_bytes counter.
template <typename Run>
void bench(benchmark::State &state, Run run)
{
    int32_t len = 0;
    for (auto _ : state) {
        len = run();
        if (len == 0) state.SkipWithError("failed");
    }
    state.counters["png_bytes"] = len;
}

// Remembers the fastest time of every benchmark, for the summary.
struct SummaryReporter : benchmark::ConsoleReporter {
    std::map<std::string, double> best_ms;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            // With repetitions the library also reports aggregates such as mean and median; only
            // real iterations may compete for the fastest time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            // The adjusted time is in the run's own unit. The multipliers are units per second, so
            // 2500 us becomes 2500 * 1000 / 1000000 = 2.5 ms.
            const double ms = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            // Keyed by the registered name alone, so all repetitions meet in one entry. emplace
            // leaves an existing entry untouched, and the next line then keeps the smaller time.
            auto [it, fresh] = best_ms.emplace(run.run_name.function_name, ms);
            if (!fresh) it->second = std::min(it->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The fastest time in ms, or 0 when the benchmark was filtered out or failed; the tables treat
    // 0 as missing.
    double get(const std::string &name) const
    {
        auto it = best_ms.find(name);
        return it == best_ms.end() ? 0.0 : it->second;
    }
};

// The most the heap holds while the canvas is encoded, the canvas included,
// against the canvas.
double peak_heap_ratio(const Screen &s, int32_t threads)
{
    const double canvas = double(s.rgba.size());
    // The canvas was allocated before counting starts, so it is added by hand. A canvas of
    // 4,000,000 bytes and a count of 1,000,000 give 1.25.
    heap_count_start();
    encode(s, threads);
    return (canvas + double(heap_count_stop())) / canvas;
}

// Gives 0 instead of dividing by a missing time; target_row prints a 0 as not measured.
double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// The two time tables come from the reporter and leave out fixtures whose benchmarks did not run.
// The size and heap tables encode every screen again here, so they do not depend on the benchmark
// filter.
void print_summary(const SummaryReporter &r, const std::vector<Screen> &screens)
{
    printf("\nencode alone, fastest run (ms), and the encoder before / now\n");
    printf("%-10s %10s %9s %9s %9s %8s %8s %9s\n", "fixture", "canvas", "before", "1 thread", "4 threads",
           "before/1", "before/4", "1/4");
    for (const Screen &s : screens) {
        const std::string name = s.fixture->name;
        const double before = r.get(name + "/encode_before"), one = r.get(name + "/encode/threads:1"),
                     four = r.get(name + "/encode/threads:4");
        if (one == 0) continue;
        printf("%-10s %4dx%-5d %9.2f %9.2f %9.2f %7.1fx %7.1fx %8.2fx\n", name.c_str(), s.width, s.height, before,
               one, four, ratio(before, one), ratio(before, four), ratio(one, four));
    }

    printf("\nwhole render in process (cellshot_render_mem, 1 thread), ms. Derived: on 4 threads, the\n"
           "render less the 1-thread encode plus the 4-thread one; before, plus the encoder before instead\n");
    printf("%-10s %9s %9s %9s %9s %9s\n", "fixture", "render", "4 threads", "before", "now/bef.", "4 thr/bef.");
    for (const Screen &s : screens) {
        const std::string name = s.fixture->name;
        const double whole = r.get(name + "/render_mem"), one = r.get(name + "/encode/threads:1"),
                     four = r.get(name + "/encode/threads:4"), before = r.get(name + "/encode_before");
        // The derived columns add and subtract these times, so a missing one, read as 0, would
        // give a plausible but false figure.
        if (whole == 0 || one == 0 || four == 0 || before == 0) continue;
        // Swaps the encoding share of a measured render. With a render of 5 ms and encodes of 2 ms
        // on one thread, 0.8 on four and 6 before, the results are 3.8 and 9 ms.
        const double whole_four = whole - one + four, whole_before = whole - one + before;
        printf("%-10s %9.2f %9.2f %9.2f %9.3f %9.3f\n", name.c_str(), whole, whole_four, whole_before,
               ratio(whole, whole_before), ratio(whole_four, whole_before));
    }

    printf("\nPNG bytes: now, before, stb_image_write's default (own deflate, level 8)\n");
    printf("%-10s %9s %9s %9s %9s %9s\n", "fixture", "now", "before", "stb", "now/stb", "now/bef.");
    for (const Screen &s : screens) {
        int stb = 0;
        unsigned char *png = stbi_write_png_to_mem(s.rgba.data(), s.width * 4, s.width, s.height, 4, &stb);
        free(png);
        const int32_t now = encode(s, 1), before = encode_before(s);
        printf("%-10s %9d %9d %9d %9.3f %9.3f\n", s.fixture->name, now, before, stb, ratio(now, stb),
               ratio(now, before));
    }

    // Leaves the function early, so a table that does not need the heap count has to be printed
    // above this point.
    if (!heap_count_available()) {
        printf("\n(peak heap not measured: the allocator is not counted in this build)\n");
        return;
    }
    printf("\npeak heap while encoding, with the canvas, against the canvas\n");
    printf("%-10s %9s %9s %9s\n", "fixture", "1 thread", "4 threads", "before");
    for (const Screen &s : screens) {
        const double canvas = double(s.rgba.size());
        // Counted here because peak_heap_ratio measures only the present encoder. This count is
        // stopped before the calls below start counts of their own.
        heap_count_start();
        encode_before(s);
        const double before = (canvas + double(heap_count_stop())) / canvas;
        printf("%-10s %8.2fx %8.2fx %8.2fx\n", s.fixture->name, peak_heap_ratio(s, 1), peak_heap_ratio(s, 4), before);
    }
}

// A screen of cols x rows cells for the scaling check: the build log's text
// without its escape sequences, its lines repeated along each row, every
// row in a colour of its own.
std::string tiled_log(int32_t cols, int32_t rows)
{
    const std::string log = read_fixture("gcc_log.ans");
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < log.size(); i++) {
        // Skips to the sequence's final byte, and the for loop then steps past it. '[' lies within
        // the range of final bytes and has to be excluded, or "\x1b[32m" would end at the bracket
        // and leave "32m" in the text.
        if (log[i] == '\x1b') {
            while (i < log.size() && !(log[i] >= '@' && log[i] <= '~' && log[i] != '[')) i++;
        } else if (log[i] == '\n') {
            // Starts a new line only when the current one holds something, so blank lines
            // collapse.
            if (!lines.back().empty()) lines.emplace_back();
        } else if (log[i] >= ' ' && log[i] < 0x7f) {
            // Only printable ASCII gets here, which drops carriage returns, tabs and the bytes of
            // multibyte characters. One byte is therefore one cell, and cutting a row by bytes
            // below cuts it by cells.
            lines.back() += log[i];
        }
    }
    // A log that ends in a line feed leaves an empty last entry.
    if (lines.back().empty()) lines.pop_back();
    std::string text;
    for (int32_t r = 0; r < rows; r++) {
        std::string row;
        while (row.size() < size_t(cols)) row += lines[(size_t(r) + row.size()) % lines.size()] + "  ";
        // The colours run from 31 to 37 and repeat every seven rows: row 6 gets 37, row 7 gets 31
        // again. The text is cut to exactly the screen's width.
        text += "\x1b[" + std::to_string(31 + r % 7) + "m" + row.substr(0, size_t(cols)) + "\x1b[0m";
        // No line feed follows the last row, as it would scroll the first row off the screen.
        if (r + 1 < rows) text += "\r\n";
    }
    return text;
}

// The fastest of a few renders by a terminal object, in ms, with its
// picture's pixels; 0 when one fails.
double term_render_ms(const std::string &text, int32_t cols, int32_t rows, int32_t threads, int rounds,
                      double *pixels)
{
    cellshot_options *o = cellshot_options_new();
    const std::string c = std::to_string(cols), r = std::to_string(rows), t = std::to_string(threads);
    bool ok = o != nullptr && cellshot_options_set(o, "cols", c.c_str()) && cellshot_options_set(o, "rows", r.c_str()) &&
              cellshot_options_set(o, "font_size", "14") && cellshot_options_set(o, "threads", t.c_str()) &&
              cellshot_options_set(o, "view", "screen");
    double best = 0;
    // The first failure ends the loop and makes the result 0, even when earlier rounds succeeded.
    for (int k = 0; ok && k < rounds; k++) {
        const auto start = std::chrono::steady_clock::now();
        // Each round builds a terminal of its own, so the time covers creating it, writing the
        // text, making the picture and releasing it. The options are shared and stay outside the
        // timing.
        cellshot_term *term = cellshot_term_new(o);
        unsigned char *png = nullptr;
        size_t len = 0;
        ok = term != nullptr && cellshot_term_write(term, text.data(), text.size()) &&
             cellshot_term_picture(term, &png, &len);
        cellshot_term_free(term);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Every round draws the same picture, so its size is read once, from the PNG header and
        // after the clock has stopped. On an earlier failure *pixels keeps the caller's value.
        if (ok && k == 0) {
            int w = 0, h = 0, n = 0;
            ok = stbi_info_from_memory(png, int(len), &w, &h, &n) != 0;
            *pixels = double(w) * h;
        }
        cellshot_free_mem(png);
        if (ok && (best == 0 || ms < best)) best = ms;
    }
    cellshot_options_free(o);
    return ok ? best : 0;
}

// Prints one target with its verdict; the bar itself counts as met. A measured value of exactly 0
// means there was no figure, and is reported so instead of passing as below the bar.
void target_row(const char *what, double measured, const char *unit, double bar, bool most = true)
{
    const bool met = most ? measured <= bar : measured >= bar;
    printf("%-46s %10.3f %-4s %s %8.3f  %s\n", what, measured, unit, most ? "<=" : ">=", bar,
           measured == 0 ? "not measured" : met ? "met" : "NOT met");
}

// The encoder's targets from this run's figures: times as measured and as
// ratios to the encoder before where the machine's speed cancels out.
void print_targets(const SummaryReporter &r, const std::vector<Screen> &screens)
{
    printf("\ntargets, from this run\n");
    // One thread is the measured render; any other count is derived by replacing the 1-thread
    // encode with the 4-thread one: 8 - 5 + 1.5 = 4.5 ms. That needs all three benchmarks of the
    // fixture.
    auto whole = [&](const char *name, int threads) {
        const std::string n = name;
        const double render = r.get(n + "/render_mem"), one = r.get(n + "/encode/threads:1");
        return threads == 1 ? render : render - one + r.get(n + "/encode/threads:4");
    };
    auto whole_before = [&](const char *name) {
        const std::string n = name;
        return r.get(n + "/render_mem") - r.get(n + "/encode/threads:1") + r.get(n + "/encode_before");
    };
    target_row("dense 80x24, render, 1 thread (ms)", whole("dense", 1), "ms", 4.5);
    target_row("  the same, against the encoder before", ratio(whole("dense", 1), whole_before("dense")), "x", 0.45);
    target_row("build log 200x60, render, 1 thread (ms)", whole("gcc_log", 1), "ms", 12);
    target_row("  the same, against the encoder before", ratio(whole("gcc_log", 1), whole_before("gcc_log")), "x",
               0.45);
    target_row("build log 200x60, render, 4 threads (ms)", whole("gcc_log", 4), "ms", 6);
    // Each keeps the worst figure over all screens, so a single bad screen misses the target.
    // worst_heap stays 0 when the heap is not counted, which prints as not measured.
    double worst_stb = 0, worst_before = 0, worst_heap = 0;
    for (const Screen &s : screens) {
        int stb = 0;
        unsigned char *png = stbi_write_png_to_mem(s.rgba.data(), s.width * 4, s.width, s.height, 4, &stb);
        free(png);
        const int32_t now = encode(s, 1);
        worst_stb = std::max(worst_stb, ratio(now, stb));
        worst_before = std::max(worst_before, ratio(now, encode_before(s)));
        if (heap_count_available()) worst_heap = std::max(worst_heap, peak_heap_ratio(s, 1));
    }
    target_row("PNG size against stb_image_write's, largest", worst_stb, "x", 0.93);
    target_row("PNG size against the encoder before, largest", worst_before, "x", 1.0);
    target_row("peak heap against the canvas, 1 thread, largest", worst_heap, "x", 1.3);
    // Linear in pixels: a quarter of the cells takes a quarter of the time.
    double quarter_px = 0, big_px = 0;
    // 250 x 250 is a quarter of the cells of 500 x 500. Comparing time per pixel, 100 ms for 10
    // million pixels against 440 ms for 40 million gives 1.1, within the bar of 1.25.
    const double quarter_ms = term_render_ms(tiled_log(250, 250), 250, 250, 4, 3, &quarter_px);
    const double big_ms = term_render_ms(tiled_log(500, 500), 500, 500, 4, 3, &big_px);
    target_row("500x500 cells at 14 px, 4 threads (ms)", big_ms, "ms", 600);
    if (quarter_ms > 0 && big_ms > 0)
        target_row("  time per pixel against 250x250 cells'", (big_ms / big_px) / (quarter_ms / quarter_px), "x",
                   1.25);
}

// The vector state after ISA-L. Its AVX2 code returns with the upper halves
// of the ymm registers in use, after which legacy-encoded SSE code runs
// about 4x slower. Three checks, each the fastest of many interleaved runs:
// the row filter right after a bare isal_deflate (the filter must be immune
// by itself), the filter after the encoder's own ISA-L call (png_crc32),
// and an SSE2 loop of this program's own (legacy-encoded: built for the
// baseline target) after a whole png_encode, which must leave the state
// clean for whatever code runs next.
struct StallRow {
    const char *what;
    double clean_ns_per_byte, after_ns_per_byte;
};

void dirty_with_isal(const std::vector<uint8_t> &bytes)
{
    static uint8_t level_buf[ISAL_DEF_LVL1_DEFAULT];
    static uint8_t out[1 << 16];
    isal_zstream s;
    isal_deflate_init(&s);
    s.level = 1;
    s.level_buf = level_buf;
    s.level_buf_size = sizeof level_buf;
    s.next_in = const_cast<uint8_t *>(bytes.data());
    s.avail_in = uint32_t(std::min<size_t>(bytes.size(), 1 << 15));
    s.next_out = out;
    s.avail_out = sizeof out;
    s.end_of_stream = 1;
    isal_deflate(&s);
}

__attribute__((noinline)) uint64_t sse2_byte_sum(const uint8_t *p, size_t len)
{
    __m128i sum = _mm_setzero_si128();
    for (size_t i = 0; i + 16 <= len; i += 16)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)), _mm_setzero_si128()));
    return uint64_t(_mm_cvtsi128_si64(sum)) + uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(sum, 8)));
}

template <typename Before, typename Work>
double fastest_ns(Before before, Work work, int rounds, int reps)
{
    double best = 1e30;
    for (int k = 0; k < rounds; k++) {
        before();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; i++) work();
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / reps);
    }
    return best;
}

std::vector<StallRow> measure_vector_state(const Screen &s)
{
    const size_t stride = size_t(s.width) * 4;
    const uint8_t *row = s.rgba.data() + stride * size_t(s.height / 2), *prev = row - stride;
    std::vector<uint8_t> out(stride + 1), spare(2 * (stride + 1));
    static volatile uint64_t sink;
    (void)sink;
    auto filter = [&] { cellshot::png_filter_row_adaptive(row, prev, stride, out.data(), spare.data()); };
    auto sum = [&] { sink = sse2_byte_sum(row, stride); };
    // The clean runs begin with the upper halves cleared.
    auto nothing = [] {
        if (__builtin_cpu_supports("avx")) __asm__ volatile("vzeroupper");
    };
    auto bare_isal = [&] { dirty_with_isal(s.rgba); };
    auto encoder_isal = [&] { sink = cellshot::png_crc32(0, row, stride); };
    auto whole_encode = [&] {
        int32_t len = 0;
        sink = cellshot::png_encode(s.rgba.data(), s.width, std::min(s.height, 64), &len, 1) ? 1 : 0;
    };
    std::vector<StallRow> rows;
    double clean[3] = {}, after[3] = {};
    for (int round = 0; round < 5; round++) {  // interleaved, the fastest of each kept
        const double c0 = fastest_ns(nothing, filter, 60, 4), a0 = fastest_ns(bare_isal, filter, 60, 4);
        const double c1 = fastest_ns(nothing, filter, 60, 4), a1 = fastest_ns(encoder_isal, filter, 60, 4);
        const double c2 = fastest_ns(nothing, sum, 60, 4), a2 = fastest_ns(whole_encode, sum, 60, 4);
        const double c[3] = {c0, c1, c2}, a[3] = {a0, a1, a2};
        for (int k = 0; k < 3; k++) {
            clean[k] = round == 0 ? c[k] : std::min(clean[k], c[k]);
            after[k] = round == 0 ? a[k] : std::min(after[k], a[k]);
        }
    }
    const char *what[3] = {"row filter after a bare isal_deflate", "row filter after the encoder's ISA-L call",
                           "an SSE2 loop of ours after png_encode"};
    for (int k = 0; k < 3; k++) rows.push_back(StallRow{what[k], clean[k] / double(stride), after[k] / double(stride)});
    return rows;
}

// --- the bars against the cost model, threads and the heap ----------------

// The cost model of the old design (../shared/model), built beside the
// benchmark when that folder is there: its e2e_limit line's median, in ms,
// for a fixture of ../shared/peers/fixtures; 0 when it cannot be run.
double model_e2e_limit_ms(const char *fixture, int32_t cols, int32_t rows)
{
#if defined(CELLSHOT_COST_MODEL)
    const std::string command = std::string("MODEL_BUDGET_MS=40 '" CELLSHOT_COST_MODEL "' bench '" CELLSHOT_MODEL_FONT
                                            "' '" CELLSHOT_PEER_FIXTURES "/") +
                                fixture + "' " + std::to_string(cols) + " " + std::to_string(rows);
    FILE *model = popen(command.c_str(), "r");
    if (model == nullptr) return 0;
    char line[512];
    double us = 0;
    while (fgets(line, sizeof line, model) != nullptr)
        if (strncmp(line, "e2e_limit\t", 10) == 0) us = atof(line + 10);
    pclose(model);
    return us / 1000.0;
#else
    (void)fixture, (void)cols, (void)rows;
    return 0;
#endif
}

std::string peer_fixture(const char *name)
{
#if defined(CELLSHOT_PEER_FIXTURES)
    std::ifstream in(std::string(CELLSHOT_PEER_FIXTURES "/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
#else
    (void)name;
    return "";
#endif
}

// The median ms of `count` calls of cellshot_render_mem (one thread, 14 px,
// title bar, as the model draws).
double render_mem_ms(const std::string &text, int32_t cols, int32_t rows, int count)
{
    std::vector<double> ms;
    for (int i = 0; i < count; i++) {
        unsigned char *png = nullptr;
        int32_t len = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = cellshot_render_mem(text.c_str(), cols, rows, 14, nullptr, 1, &png, &len) != 0;
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cellshot_free_mem(png);
        if (!ok) return 0;
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// cellshot_render_mem against the model's e2e_limit on the same fixture:
// rounds of the one then the other, the median of the rounds' ratios.
double against_model(const char *fixture, int32_t cols, int32_t rows, int rounds, double *ours_ms)
{
    const std::string text = peer_fixture(fixture);
    if (text.empty()) return 0;
    std::vector<double> ratios;
    std::vector<double> ours;
    for (int r = 0; r < rounds; r++) {
        const double mine = render_mem_ms(text, cols, rows, 41), model = model_e2e_limit_ms(fixture, cols, rows);
        if (mine == 0 || model == 0) return 0;
        ratios.push_back(mine / model);
        ours.push_back(mine);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(ours.begin(), ours.end());
    *ours_ms = ours[ours.size() / 2];
    return ratios[ratios.size() / 2];
}

// A terminal object (the terminal emulation, view screen, 14 px) on the
// given threads, written once; the median ms of its pictures, once its
// font set's caches are warm (the first picture untimed).
double warm_picture_ms(const std::string &text, int32_t cols, int32_t rows, int32_t threads, int count)
{
    cellshot_options *o = cellshot_options_new();
    const std::string c = std::to_string(cols), r = std::to_string(rows), t = std::to_string(threads);
    bool ok = o != nullptr && cellshot_options_set(o, "cols", c.c_str()) && cellshot_options_set(o, "rows", r.c_str()) &&
              cellshot_options_set(o, "font_size", "14") && cellshot_options_set(o, "threads", t.c_str()) &&
              cellshot_options_set(o, "view", "screen");
    cellshot_term *term = ok ? cellshot_term_new(o) : nullptr;
    ok = term != nullptr && cellshot_term_write(term, text.data(), text.size());
    std::vector<double> ms;
    for (int k = 0; ok && k <= count; k++) {
        unsigned char *png = nullptr;
        size_t len = 0;
        const auto start = std::chrono::steady_clock::now();
        ok = cellshot_term_picture(term, &png, &len) != 0;
        if (k > 0) ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        cellshot_free_mem(png);
    }
    cellshot_term_free(term);
    cellshot_options_free(o);
    if (!ok || ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// 1, 4 and 8 threads in turn, round after round; the medians.
struct ThreadTimes {
    double one = 0, four = 0, eight = 0;
};

ThreadTimes thread_times(const std::string &text, int32_t cols, int32_t rows, int rounds, int count)
{
    std::vector<double> t[3];
    for (int r = 0; r < rounds; r++) {
        t[0].push_back(warm_picture_ms(text, cols, rows, 1, count));
        t[1].push_back(warm_picture_ms(text, cols, rows, 4, count));
        t[2].push_back(warm_picture_ms(text, cols, rows, 8, count));
    }
    for (auto &v : t) std::sort(v.begin(), v.end());
    return ThreadTimes{t[0][t[0].size() / 2], t[1][t[1].size() / 2], t[2][t[2].size() / 2]};
}

// The most the heap holds during one cellshot_render_mem, against the
// canvas the picture would have been drawn on; and the sizes of the
// largest blocks held then, which tell what makes it up.
struct RenderHeap {
    double ratio = 0;
    int64_t blocks[5] = {};
    int block_count = 0;
};

RenderHeap render_heap(const std::string &text, int32_t cols, int32_t rows)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    heap_count_start();
    const bool ok = cellshot_render_mem(text.c_str(), cols, rows, 14, nullptr, 1, &png, &len) != 0;
    const double peak = double(heap_count_stop());
    RenderHeap heap;
    heap.block_count = heap_count_peak_blocks(heap.blocks, 5);
    int w = 0, h = 0, n = 0;
    const bool sized = ok && stbi_info_from_memory(png, len, &w, &h, &n) != 0;
    cellshot_free_mem(png);
    heap.ratio = sized ? peak / (double(w) * h * 4) : 0;
    return heap;
}

void print_bars(bool quick)
{
    printf("\nthe bars, from this run: ratios in one run, interleaved\n");
    double dense_ms = 0, log_ms = 0;
    const int rounds = quick ? 0 : 5;
    const double dense = rounds ? against_model("dense.ans", 80, 24, rounds, &dense_ms) : 0;
    const double log = rounds ? against_model("buildlog.ans", 200, 60, rounds, &log_ms) : 0;
    printf("  (cellshot_render_mem: dense %.2f ms, build log %.2f ms; medians of 41 a round, 5 rounds with the model)\n",
           dense_ms, log_ms);
    target_row("dense 80x24, render_mem against e2e_limit", dense, "x", 0.30);
    target_row("build log 200x60, render_mem against e2e_limit", log, "x", 0.12);
    const std::string log_text = read_fixture("gcc_log.ans"), big = tiled_log(500, 500);
    const ThreadTimes log_threads = thread_times(log_text, 200, 60, quick ? 1 : 5, quick ? 1 : 20);
    const ThreadTimes big_threads = thread_times(big, 500, 500, quick ? 1 : 3, quick ? 1 : 5);
    printf("  (warm terminal object's pictures, ms: build log %.2f / %.2f / %.2f, 500x500 %.1f / %.1f / %.1f on 1 / 4 / 8)\n",
           log_threads.one, log_threads.four, log_threads.eight, big_threads.one, big_threads.four, big_threads.eight);
    target_row("build log, 4 threads: times faster than 1", ratio(log_threads.one, log_threads.four), "x", 3.2, false);
    target_row("500x500 cells, 4 threads: times faster than 1", ratio(big_threads.one, big_threads.four), "x", 3.2,
               false);
    target_row("build log, 8 threads against 4", ratio(log_threads.eight, log_threads.four), "x", 1.0);
    target_row("500x500 cells, 8 threads against 4", ratio(big_threads.eight, big_threads.four), "x", 1.0);
    if (heap_count_available()) {
        double worst = 0;
        for (const char *f : {"dense.ans", "gcc_log.ans", "chart256.ans", "gradient.ans", "ls_color.ans"}) {
            const RenderHeap heap = render_heap(read_fixture(f), 0, 0);
            printf("  (peak heap of cellshot_render_mem, %s: %.2fx the canvas; its largest blocks, bytes:", f,
                   heap.ratio);
            for (int k = 0; k < heap.block_count; k++) printf(" %lld", static_cast<long long>(heap.blocks[k]));
            printf(")\n");
            worst = std::max(worst, heap.ratio);
        }
        target_row("peak heap of a PNG picture against its canvas", worst, "x", 0.30);
    }
}

// False when one check finds the time per byte risen by more than 1.5x.
bool print_vector_state(const Screen &s)
{
    printf("\nvector state after ISA-L (%s's middle row, %d bytes; ns per byte, fastest of 300 interleaved)\n",
           s.fixture->name, s.width * 4);
    bool ok = true;
    for (const StallRow &r : measure_vector_state(s)) {
        const double rise = r.after_ns_per_byte / r.clean_ns_per_byte;
        printf("%-46s %7.4f clean %7.4f after %6.2fx <= 1.50x  %s\n", r.what, r.clean_ns_per_byte,
               r.after_ns_per_byte, rise, rise <= 1.5 ? "met" : "NOT met");
        ok = ok && rise <= 1.5;
    }
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);  // the most glibc allows
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    // --report-only: print the vector-state check without failing on it,
    // and skip the cost model's runs (the smoke test, whose builds may be
    // instrumented).
    bool report_only = false;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]) == "--report-only") {
            report_only = true;
            for (int k = i; k + 1 < argc; k++) argv[k] = argv[k + 1];
            argc--;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    static std::vector<Screen> screens;
    for (const Fixture &f : FIXTURES) screens.push_back(draw(f));
    for (const Screen &s : screens) {
        const std::string prefix = std::string(s.fixture->name) + "/";
        const Screen *p = &s;
        benchmark::RegisterBenchmark((prefix + "encode_before").c_str(), [p](benchmark::State &st) {
            bench(st, [p] { return encode_before(*p); });
        })->Unit(benchmark::kMillisecond);
        for (int32_t threads : THREADS)
            benchmark::RegisterBenchmark((prefix + "encode/threads:" + std::to_string(threads)).c_str(),
                                         [p, threads](benchmark::State &st) {
                                             bench(st, [p, threads] { return encode(*p, threads); });
                                         })
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "render_mem").c_str(), [p](benchmark::State &st) {
            bench(st, [p] { return render(*p); });
        })->Unit(benchmark::kMillisecond);
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, screens);
    print_targets(reporter, screens);
    print_bars(report_only);
    const bool clean = print_vector_state(screens[0]);
    benchmark::Shutdown();
    return clean || report_only ? 0 : 1;
}
