// Every heap allocation of the library goes through these wrappers, so that
// tests can make any one of them fail, and through MallocPtr, so that every
// buffer is released on every path.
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
