#include "encode/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)

// The vector helpers are a few instructions each, in the innermost loop.
#define VECTOR_HELPER inline __attribute__((always_inline))

VECTOR_HELPER __m128i select(__m128i mask, __m128i if_set, __m128i if_clear)
{
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// All ones where x <= y, as unsigned bytes.
VECTOR_HELPER __m128i less_equal(__m128i x, __m128i y) { return _mm_cmpeq_epi8(_mm_min_epu8(x, y), x); }

VECTOR_HELPER __m128i abs_difference(__m128i x, __m128i y) { return _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x)); }

// The Paeth predictor of 16 bytes, in bytes throughout: with p = a + b - c,
// |p - a| = |b - c| and |p - b| = |a - c|, and |p - c| = |(a - c) + (b - c)|
// is their sum when a - c and b - c have one sign, their difference
// otherwise. The sum saturates at 255, which only happens where it is the
// largest of the three anyway, so every comparison stays true.
VECTOR_HELPER __m128i paeth_predictor(__m128i a, __m128i b, __m128i c)
{
    const __m128i pa = abs_difference(b, c);
    const __m128i pb = abs_difference(a, c);
    const __m128i one_sign = _mm_cmpeq_epi8(less_equal(a, c), less_equal(b, c));
    const __m128i pc = select(one_sign, _mm_adds_epu8(pa, pb), abs_difference(pa, pb));
    const __m128i use_a = _mm_and_si128(less_equal(pa, pb), less_equal(pa, pc));
    const __m128i use_b = _mm_andnot_si128(use_a, less_equal(pb, pc));
    return select(use_a, a, select(use_b, b, c));
}

VECTOR_HELPER __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
VECTOR_HELPER void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Zero bytes are counted in 16 byte lanes (a match is -1, subtracted), and
// the lanes summed before one can wrap.
constexpr size_t LANE_LIMIT = 255;

VECTOR_HELPER __m128i count_zeros(__m128i lanes, __m128i v) { return _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, _mm_setzero_si128())); }

VECTOR_HELPER size_t sum_lanes(__m128i lanes)
{
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// The filters asked for by the template's flags (UP and PAETH need prev),
// 16 bytes at a time, up to the last full 16.
template <bool NONE, bool SUB, bool UP, bool PAETH>
size_t filter_vectors(const uint8_t *row, const uint8_t *prev, size_t len, Candidates *c)
{
    const size_t vector_end = len - len % 16;
    if (vector_end == 0) return 0;
    // Left of the first pixel is zero, as is the pixel above it on the left.
    const __m128i first_left = _mm_slli_si128(load(row), PIXEL_BYTES);
    const __m128i first_up_left = UP || PAETH ? _mm_slli_si128(load(prev), PIXEL_BYTES) : _mm_setzero_si128();
    for (size_t i = 0; i < vector_end;) {
        const size_t block_end = std::min(vector_end, i + LANE_LIMIT * 16);
        __m128i zeros[CANDIDATES] = {};
        for (; i < block_end; i += 16) {
            const __m128i x = load(row + i);
            const __m128i left = i == 0 ? first_left : load(row + i - PIXEL_BYTES);
            if (NONE) zeros[CANDIDATE_NONE] = count_zeros(zeros[CANDIDATE_NONE], x);
            if (SUB) {
                const __m128i sub = _mm_sub_epi8(x, left);
                store(c->sub + i, sub);
                zeros[CANDIDATE_SUB] = count_zeros(zeros[CANDIDATE_SUB], sub);
            }
            if (UP || PAETH) {
                const __m128i b = load(prev + i);
                if (UP) {
                    const __m128i up = _mm_sub_epi8(x, b);
                    store(c->up + i, up);
                    zeros[CANDIDATE_UP] = count_zeros(zeros[CANDIDATE_UP], up);
                }
                if (PAETH) {
                    const __m128i up_left = i == 0 ? first_up_left : load(prev + i - PIXEL_BYTES);
                    const __m128i paeth = _mm_sub_epi8(x, paeth_predictor(left, b, up_left));
                    store(c->paeth + i, paeth);
                    zeros[CANDIDATE_PAETH] = count_zeros(zeros[CANDIDATE_PAETH], paeth);
                }
            }
        }
        for (int k = 0; k < CANDIDATES; k++) c->zeros[k] += sum_lanes(zeros[k]);
    }
    return vector_end;
}

// The two sets png_filter_row_adaptive asks for (None, Sub and, given the
// row above, Up), and each filter alone.
void filter_candidates(const uint8_t *row, const uint8_t *prev, size_t len, Candidates *c)
{
    size_t done = 0;
    if (c->count_none && c->up != nullptr) done = filter_vectors<true, true, true, false>(row, prev, len, c);
    else if (c->count_none) done = filter_vectors<true, true, false, false>(row, prev, len, c);
    else if (c->sub != nullptr) done = filter_vectors<false, true, false, false>(row, prev, len, c);
    else if (c->up != nullptr) done = filter_vectors<false, false, true, false>(row, prev, len, c);
    else if (c->paeth != nullptr) done = filter_vectors<false, false, false, true>(row, prev, len, c);
    filter_candidates_tail(row, prev, done, len, c);
}

#else

void filter_candidates(const uint8_t *row, const uint8_t *prev, size_t len, Candidates *c)
{
    filter_candidates_tail(row, prev, 0, len, c);
}

#endif

size_t pixels_like_tail(const uint8_t *row, size_t from, size_t len)
{
    size_t count = 0;
    for (size_t i = from; i < len; i += PIXEL_BYTES) count += memcmp(row + i, row, PIXEL_BYTES) == 0;
    return count;
}

}  // namespace

size_t png_pixels_like_first(const uint8_t *row, size_t len)
{
#if defined(__SSE2__)
    const size_t vector_end = len - len % 16;
    uint32_t first;
    memcpy(&first, row, sizeof first);
    const __m128i colour = _mm_set1_epi32(int32_t(first));
    // A match is -1 in its 32-bit lane, subtracted; lanes cannot wrap, a
    // row having fewer than 2^31 pixels.
    __m128i lanes = _mm_setzero_si128();
    for (size_t i = 0; i < vector_end; i += 16) lanes = _mm_sub_epi32(lanes, _mm_cmpeq_epi32(load(row + i), colour));
    uint32_t counts[4];
    store(reinterpret_cast<uint8_t *>(counts), lanes);
    return size_t(counts[0]) + counts[1] + counts[2] + counts[3] + pixels_like_tail(row, vector_end, len);
#else
    return pixels_like_tail(row, 0, len);
#endif
}

void png_filter_row(PngFilter filter, const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out)
{
    out[0] = uint8_t(filter);
    uint8_t *bytes = out + 1;
    // Against the zero row above the first, Up is None and Paeth is Sub.
    if (prev == nullptr && filter == PngFilter::UP) filter = PngFilter::NONE;
    if (prev == nullptr && filter == PngFilter::PAETH) filter = PngFilter::SUB;
    Candidates c;
    switch (filter) {
    case PngFilter::NONE: memcpy(bytes, row, len); return;
    case PngFilter::SUB: c.sub = bytes; break;
    case PngFilter::UP: c.up = bytes; break;
    case PngFilter::PAETH: c.paeth = bytes; break;
    }
    filter_candidates(row, prev, len, &c);
}

PngFilter png_filter_row_adaptive(const uint8_t *row, const uint8_t *prev, size_t len, uint8_t *out,
                                  uint8_t *spare)
{
    uint8_t *bytes = out + 1;
    Candidates c;
    c.count_none = true;
    c.sub = bytes;
    c.up = prev != nullptr ? spare : nullptr;
    filter_candidates(row, prev, len, &c);
    int best = CANDIDATE_NONE;
    for (int k = CANDIDATE_SUB; k <= CANDIDATE_UP; k++)
        if (c.zeros[k] > c.zeros[best]) best = k;
    // Paeth costs as much as the other three together: a row that is almost
    // all zeros already goes without it.
    if (prev != nullptr && c.zeros[best] * 100 < len * PAETH_BELOW_PERCENT) {
        Candidates paeth;
        paeth.paeth = spare + len + 1;
        filter_candidates(row, prev, len, &paeth);
        if (paeth.zeros[CANDIDATE_PAETH] > c.zeros[best]) {
            best = CANDIDATE_PAETH;
            c.paeth = paeth.paeth;
        }
    }
    static constexpr PngFilter FILTER_OF[CANDIDATES] = {PngFilter::NONE, PngFilter::SUB, PngFilter::UP,
                                                        PngFilter::PAETH};
    if (best == CANDIDATE_NONE) memcpy(bytes, row, len);
    if (best == CANDIDATE_UP) memcpy(bytes, c.up, len);
    if (best == CANDIDATE_PAETH) memcpy(bytes, c.paeth, len);
    out[0] = uint8_t(FILTER_OF[best]);
    return FILTER_OF[best];
}

}  // namespace cellshot
