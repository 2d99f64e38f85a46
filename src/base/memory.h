// Every heap allocation of the library goes through these wrappers, so that
// the tests, which link an allocator of their own in place of memory.cpp,
// can make any one of them fail; and is held in a MallocPtr, so that every
// buffer is released on every path. They use the C library's allocator: a
// buffer handed to a caller is released with free().
#pragma once

#include <cstddef>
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

}  // namespace cellshot
