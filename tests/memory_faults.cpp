#include <atomic>
#include <cstdlib>

#include "memory.h"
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

}  // namespace

void *mem_alloc(size_t size) { return next_alloc_fails() ? nullptr : malloc(size); }

void *mem_calloc(size_t count, size_t size) { return next_alloc_fails() ? nullptr : calloc(count, size); }

void *mem_realloc(void *ptr, size_t size) { return next_alloc_fails() ? nullptr : realloc(ptr, size); }

void mem_free(void *ptr) { free(ptr); }

void mem_fail_at(uint64_t n)
{
    s_fail_at = n;
    s_alloc_count = 0;
}

uint64_t mem_alloc_count() { return s_alloc_count; }

}  // namespace cellshot
