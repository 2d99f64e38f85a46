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
