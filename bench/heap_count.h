// Counts the heap the whole process holds, through malloc, calloc, realloc
// and free defined in this program in front of the C library's (a library
// loaded with dlopen calls them too). Not in sanitizer builds, whose
// allocator must stay in charge.
#pragma once

#include <cstdint>

bool heap_count_available();

// Starts counting from what is held now.
void heap_count_start();

// Stops counting; the most held at once since heap_count_start, above what
// was held then, in bytes (usable sizes, as the allocator hands them out).
int64_t heap_count_stop();

// After heap_count_stop: the sizes of the largest blocks, allocated since
// heap_count_start, that were held at that peak, largest first, at most
// `most` of them; returns how many. What makes up a peak, by its sizes.
int heap_count_peak_blocks(int64_t *sizes, int most);
