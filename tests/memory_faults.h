// The tests' allocator, linked into the library's objects in place of
// src/memory.cpp: any one allocation can be made to fail.
#pragma once

#include <cstdint>

namespace cellshot {

// The n-th allocation from now fails, 1 being the next one; 0 disarms.
// mem_alloc_count tells how many allocations were asked for since the last
// mem_fail_at. Allocating is safe on any thread; arming a failure and
// counting are for single-threaded tests.
void mem_fail_at(uint64_t n);
uint64_t mem_alloc_count();

}  // namespace cellshot
