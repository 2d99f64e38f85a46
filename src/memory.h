// Every heap allocation of the library goes through these wrappers, so that
// tests can make any one of them fail, and is held in a MallocPtr, so that
// every buffer is released on every path. They use the C library's allocator:
// a buffer handed to a caller is released with free().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cellshot {

void *mem_alloc(size_t size);
void *mem_calloc(size_t count, size_t size);
void *mem_realloc(void *ptr, size_t size);
void mem_free(void *ptr);

struct MemFree {
    void operator()(void *ptr) const { mem_free(ptr); }
};

template <typename T>
using MallocPtr = std::unique_ptr<T, MemFree>;

// For tests only (not exported): the n-th allocation from now fails, 1 being
// the next one; 0 disarms. mem_alloc_count tells how many allocations were
// asked for since the last mem_fail_at.
void mem_fail_at(uint64_t n);
uint64_t mem_alloc_count();

}  // namespace cellshot
