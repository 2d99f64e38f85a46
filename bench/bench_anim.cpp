// Times recordings becoming animations through the public interface: a
// made-up 60-second, 80 x 24 build with about 1,000 output events (compiler
// lines scrolling, a progress bar redrawn in place), to APNG and to WebP,
// with 1 and 4 threads (the bytes are the same for any count). The target
// is under a second for the APNG on 4 threads. Each run reports the file's
// size as a counter.
//
//   build/bench/cellshot_bench_anim [--benchmark_filter=apng]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "cellshot_term.h"

namespace {

// The recording: a header, then an event every 60 ms.
std::string build_recording()
{
    std::string cast = "{\"version\": 2, \"width\": 80, \"height\": 24}\n";
    char line[256];
    for (int i = 0; i < 1000; i++) {
        const double t = 0.06 * (i + 1);
        if (i % 25 == 0) {
            snprintf(line, sizeof line,
                     "[%.3f, \"o\", \"\\r\\u001b[K\\u001b[1;32m   Compiling\\u001b[0m crate_%03d v0.%d.0 (/src/crate_%03d)\\r\\n\"]\n",
                     t, i / 25, i % 7, i / 25);
        } else {
            const int done = (i % 25) * 4;
            std::string bar(size_t(done * 50 / 100), '=');
            bar += '>';
            bar.resize(51, ' ');
            snprintf(line, sizeof line, "[%.3f, \"o\", \"\\r\\u001b[36m    Building\\u001b[0m [%s] %d/%d\"]\n", t,
                     bar.c_str(), i, 1000);
        }
        cast += line;
    }
    return cast;
}

void convert(benchmark::State &state, const char *format)
{
    const std::string cast = build_recording();
    cellshot_options *options = cellshot_options_new();
    cellshot_options_set(options, "format", format);
    cellshot_options_set(options, "threads", std::to_string(state.range(0)).c_str());
    size_t size = 0;
    for (auto _ : state) {
        cellshot_anim *anim = cellshot_anim_new(options);
        unsigned char *out = nullptr;
        if (!cellshot_anim_write_cast(anim, cast.data(), cast.size()) || !cellshot_anim_finish(anim, &out, &size)) {
            state.SkipWithError(cellshot_anim_error(anim));
            cellshot_anim_free(anim);
            break;
        }
        cellshot_free_mem(out);
        cellshot_anim_free(anim);
    }
    state.counters["bytes"] = double(size);
    cellshot_options_free(options);
}

void BM_RecordingToApng(benchmark::State &state) { convert(state, "png"); }
void BM_RecordingToWebp(benchmark::State &state) { convert(state, "webp"); }

BENCHMARK(BM_RecordingToApng)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingToWebp)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
