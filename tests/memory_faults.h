// The tests' allocator, linked into the library's objects in place of
// src/base/memory.cpp: any one allocation can be made to fail, and allocations
// can be placed where a test wants them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

// The n-th allocation from now fails, 1 being the next one; 0 disarms.
// mem_alloc_count tells how many allocations were asked for since the last
// mem_fail_at. Allocating is safe on any thread; arming a failure and
// counting are for single-threaded tests.
void mem_fail_at(uint64_t n);
uint64_t mem_alloc_count();

// From now on, allocations are carved one after the other from the len
// bytes at arena (16-byte aligned), and fail once it is full; freeing one
// does nothing. A block from the C library's allocator is still freed and
// reallocated there. mem_place_in(nullptr, 0) goes back to the C library's
// allocator: whatever was carved must not be used or freed after that.
// For single-threaded tests, or while only one thread allocates.
void mem_place_in(uint8_t *arena, size_t len);

}  // namespace cellshot
