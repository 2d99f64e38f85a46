/*
 * Forwards each wrapper to its C library namesake, so null returns and zero sizes behave as there.
 */
#include "base/memory.h"

#include <cstdlib>

namespace cellshot {

void *mem_alloc(size_t size) { return malloc(size); }

void *mem_calloc(size_t count, size_t size) { return calloc(count, size); }

void *mem_realloc(void *ptr, size_t size) { return realloc(ptr, size); }

void mem_free(void *ptr) { free(ptr); }

}  // namespace cellshot
