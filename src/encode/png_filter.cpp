#include "encode/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace cellshot {

namespace {

constexpr size_t PIXEL_BYTES = 4;
constexpr size_t PAETH_BELOW_PERCENT = 98;  // see png_filter_row_adaptive

// Where filter_candidates writes each filter's bytes (no type byte); a null
// pointer skips that filter. zeros[] counts the zero bytes of each, indexed
// by CANDIDATE_*; None's bytes are the row itself and are only counted.
enum Candidate { CANDIDATE_NONE, CANDIDATE_SUB, CANDIDATE_UP, CANDIDATE_PAETH, CANDIDATES };

struct Candidates {
    bool count_none = false;
    uint8_t *sub = nullptr;
    uint8_t *up = nullptr;     // needs the row above
    uint8_t *paeth = nullptr;  // needs the row above
    size_t zeros[CANDIDATES] = {};
};

uint8_t paeth_predictor(int a, int b, int c)
{
    const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Bytes [from, len) of the row, one at a time: the whole row without SSE2,
// else what is left after the last full 16 bytes.
void filter_candidates_tail(const uint8_t *row, const uint8_t *prev, size_t from, size_t len, Candidates *c)
{
    for (size_t i = from; i < len; i++) {
        const int x = row[i];
        const int a = i >= PIXEL_BYTES ? row[i - PIXEL_BYTES] : 0;
        if (c->count_none) c->zeros[CANDIDATE_NONE] += x == 0;
        if (c->sub != nullptr) {
            c->sub[i] = uint8_t(x - a);
            c->zeros[CANDIDATE_SUB] += c->sub[i] == 0;
        }
        if (prev == nullptr) continue;
        const int b = prev[i];
        const int up_left = i >= PIXEL_BYTES ? prev[i - PIXEL_BYTES] : 0;
        if (c->up != nullptr) {
            c->up[i] = uint8_t(x - b);
            c->zeros[CANDIDATE_UP] += c->up[i] == 0;
        }
        if (c->paeth != nullptr) {
            c->paeth[i] = uint8_t(x - paeth_predictor(a, b, up_left));
            c->zeros[CANDIDATE_PAETH] += c->paeth[i] == 0;
        }
    }
}

size_t pixels_like_tail(const uint8_t *row, size_t from, size_t len)
{
    size_t count = 0;
    for (size_t i = from; i < len; i += PIXEL_BYTES) count += memcmp(row + i, row, PIXEL_BYTES) == 0;
    return count;
}

// The build's own target's copy, and on x86 one for CPUs with AVX2.
#define PNG_KERNEL_NAMESPACE baseline
#define PNG_KERNEL
#include "encode/png_filter_kernels.inc"
#undef PNG_KERNEL
#undef PNG_KERNEL_NAMESPACE

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__AVX2__)
#define PNG_FILTER_AVX2 1
#define PNG_KERNEL_NAMESPACE avx2
#define PNG_KERNEL __attribute__((target("avx2")))
#define PNG_KERNEL_WIDE 1
#include "encode/png_filter_kernels.inc"
#undef PNG_KERNEL_WIDE
#undef PNG_KERNEL
#undef PNG_KERNEL_NAMESPACE
#endif

// Whether the AVX2 copy runs: once the CPU says it has AVX2 (a load and a
// test of what the C runtime's start-up read with cpuid).
bool avx2_kernels()
{
#if defined(PNG_FILTER_AVX2)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace

#if !defined(PNG_FILTER_AVX2)
namespace avx2 = baseline;
#endif

size_t png_pixels_like_first(const uint8_t *row, size_t len)
{
    return avx2_kernels() ? avx2::pixels_like_first(row, len) : baseline::pixels_like_first(row, len);
}

void png_filter_row(PngFilter filter, const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out)
{
    if (avx2_kernels()) avx2::filter_row(filter, row, prev, len, out);
    else baseline::filter_row(filter, row, prev, len, out);
}

PngFilter png_filter_row_adaptive(const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out,
                                  uint8_t *spare)
{
    return avx2_kernels() ? avx2::filter_row_adaptive(row, prev, len, out, spare)
                          : baseline::filter_row_adaptive(row, prev, len, out, spare);
}

}  // namespace cellshot
