#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/memory.h"
#include "memory_faults.h"

namespace cellshot {

namespace {

// Atomic so that threaded tests may allocate through it too; arming a
// failure is still for single-threaded tests only.
std::atomic<uint64_t> s_alloc_count{0};  // allocations asked for since mem_fail_at
std::atomic<uint64_t> s_fail_at{0};      // the one that fails; 0: none

bool next_alloc_fails()
{
    const uint64_t n = s_alloc_count.fetch_add(1, std::memory_order_relaxed) + 1;
    return n == s_fail_at.load(std::memory_order_relaxed);
}

// The arena of mem_place_in: blocks are carved from it one after the other,
// each after a header that holds its size.
constexpr size_t ARENA_ALIGN = 16;
uint8_t *s_arena = nullptr;
size_t s_arena_len = 0;
std::atomic<size_t> s_arena_used{0};

bool in_arena(const void *ptr)
{
    const uint8_t *p = static_cast<const uint8_t *>(ptr);
    return s_arena != nullptr && p >= s_arena && p < s_arena + s_arena_len;
}

void *arena_alloc(size_t size)
{
    const size_t block = ARENA_ALIGN + (size + ARENA_ALIGN - 1) / ARENA_ALIGN * ARENA_ALIGN;
    const size_t at = s_arena_used.fetch_add(block, std::memory_order_relaxed);
    if (block > s_arena_len || at > s_arena_len - block) return nullptr;
    memcpy(s_arena + at, &size, sizeof size);
    return s_arena + at + ARENA_ALIGN;
}

size_t arena_size(const void *ptr)
{
    size_t size;
    memcpy(&size, static_cast<const uint8_t *>(ptr) - ARENA_ALIGN, sizeof size);
    return size;
}

void *alloc(size_t size) { return s_arena != nullptr ? arena_alloc(size) : malloc(size); }

}  // namespace

void *mem_alloc(size_t size) { return next_alloc_fails() ? nullptr : alloc(size); }

void *mem_calloc(size_t count, size_t size)
{
    if (next_alloc_fails()) return nullptr;
    if (s_arena == nullptr) return calloc(count, size);
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *p = arena_alloc(count * size);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
}

void *mem_realloc(void *ptr, size_t size)
{
    if (next_alloc_fails()) return nullptr;
    if (ptr == nullptr) return alloc(size);
    if (!in_arena(ptr)) return realloc(ptr, size);
    void *grown = arena_alloc(size);
    if (grown != nullptr) memcpy(grown, ptr, std::min(size, arena_size(ptr)));
    return grown;
}

void mem_free(void *ptr)
{
    if (!in_arena(ptr)) free(ptr);
}

void mem_place_in(uint8_t *arena, size_t len)
{
    s_arena = arena;
    s_arena_len = len;
    s_arena_used = 0;
}

void mem_fail_at(uint64_t n)
{
    s_fail_at = n;
    s_alloc_count = 0;
}

uint64_t mem_alloc_count() { return s_alloc_count; }

}  // namespace cellshot
