/*
 * Wraps malloc, calloc, realloc and free around glibc's __libc_ entry points and, between start
 * and stop, keeps a running total of usable block sizes and its peak. Under AddressSanitizer or
 * ThreadSanitizer the wrappers are left out, heap_count_available returns false and the peak stays
 * 0.
 */
#include "heap_count.h"

#include <malloc.h>

#include <cstddef>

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

}  // namespace

#if CELLSHOT_HEAP_COUNT
namespace {

// Reads the size from the block itself, so ptr must still be allocated: sign 1 follows an
// allocation, sign -1 precedes a release.
void count(void *ptr, int sign)
{
    if (!s_counting || ptr == nullptr) return;
    s_held += sign * static_cast<int64_t>(malloc_usable_size(ptr));
    if (s_held > s_peak) s_peak = s_held;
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
    s_counting = true;
}

int64_t heap_count_stop()
{
    s_counting = false;
    return s_peak;
}
