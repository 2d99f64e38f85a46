#include "heap_count.h"

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CELLSHOT_HEAP_COUNT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CELLSHOT_HEAP_COUNT 0
#endif
#endif
#ifndef CELLSHOT_HEAP_COUNT
#define CELLSHOT_HEAP_COUNT 1
#endif

namespace {

bool s_counting = false;
int64_t s_held = 0;  // since heap_count_start; a block freed then from before goes below 0
int64_t s_peak = 0;

// The blocks allocated since heap_count_start and not freed, by address:
// open addressing, a freed block's slot marked gone and taken again by the
// next block that probes it. Half full, it stops telling which blocks make
// up the peak (s_live_lost), not the peak.
struct LiveBlock {
    void *ptr;
    int64_t size;
};
constexpr size_t LIVE_SLOTS = size_t{1} << 14;
LiveBlock s_live[LIVE_SLOTS];
size_t s_live_filled = 0;  // slots live or gone
bool s_live_lost = false;
constexpr int PEAK_BLOCKS = 16;
int64_t s_peak_blocks[PEAK_BLOCKS];
int s_peak_block_count = 0;

}  // namespace

#if CELLSHOT_HEAP_COUNT
namespace {

void *const GONE = &s_counting;  // never a block

size_t live_slot(const void *ptr) { return (reinterpret_cast<uintptr_t>(ptr) >> 4) * 0x9E3779B97F4A7C15u >> 50; }

void live_add(void *ptr, int64_t size)
{
    if (s_live_filled + 1 >= LIVE_SLOTS / 2) {
        s_live_lost = true;
        return;
    }
    size_t i = live_slot(ptr);
    while (s_live[i].ptr != nullptr && s_live[i].ptr != GONE) i = (i + 1) % LIVE_SLOTS;
    if (s_live[i].ptr == nullptr) s_live_filled++;
    s_live[i] = LiveBlock{ptr, size};
}

void live_remove(const void *ptr)
{
    for (size_t i = live_slot(ptr); s_live[i].ptr != nullptr; i = (i + 1) % LIVE_SLOTS)
        if (s_live[i].ptr == ptr) {
            s_live[i].ptr = GONE;
            return;
        }
}

// The largest live blocks, kept at every new peak.
void keep_peak_blocks()
{
    s_peak_block_count = 0;
    for (const LiveBlock &b : s_live) {
        if (b.ptr == nullptr || b.ptr == GONE) continue;
        int k = std::min(s_peak_block_count, PEAK_BLOCKS - 1);
        if (k == PEAK_BLOCKS - 1 && s_peak_blocks[k] >= b.size) continue;
        for (; k > 0 && s_peak_blocks[k - 1] < b.size; k--) s_peak_blocks[k] = s_peak_blocks[k - 1];
        s_peak_blocks[k] = b.size;
        s_peak_block_count = std::min(s_peak_block_count + 1, PEAK_BLOCKS);
    }
}

void count(void *ptr, int sign)
{
    if (!s_counting || ptr == nullptr) return;
    const auto size = static_cast<int64_t>(malloc_usable_size(ptr));
    s_held += sign * size;
    if (sign > 0) live_add(ptr, size);
    else live_remove(ptr);
    if (s_held > s_peak) {
        s_peak = s_held;
        keep_peak_blocks();
    }
}

}  // namespace

extern "C" {

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);

void *malloc(size_t size)
{
    void *ptr = __libc_malloc(size);
    count(ptr, 1);
    return ptr;
}

void *calloc(size_t n, size_t size)
{
    void *ptr = __libc_calloc(n, size);
    count(ptr, 1);
    return ptr;
}

void *realloc(void *ptr, size_t size)
{
    // Taken off first, as the old block may be gone after the call.
    count(ptr, -1);
    void *moved = __libc_realloc(ptr, size);
    count(moved != nullptr ? moved : ptr, 1);  // a failed realloc keeps the block
    return moved;
}

void free(void *ptr)
{
    count(ptr, -1);
    __libc_free(ptr);
}

}  // extern "C"
#endif

bool heap_count_available() { return CELLSHOT_HEAP_COUNT != 0; }

void heap_count_start()
{
    s_held = 0;
    s_peak = 0;
    std::fill(std::begin(s_live), std::end(s_live), LiveBlock{nullptr, 0});
    s_live_filled = 0;
    s_live_lost = false;
    s_peak_block_count = 0;
    s_counting = true;
}

int64_t heap_count_stop()
{
    s_counting = false;
    return s_peak;
}

int heap_count_peak_blocks(int64_t *sizes, int most)
{
    if (s_live_lost) return 0;
    const int count = std::min(most, s_peak_block_count);
    std::copy(s_peak_blocks, s_peak_blocks + count, sizes);
    return count;
}
