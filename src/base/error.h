// Error text: the reason for a failure, worded once where it happens. Each
// object of the library keeps its own; the eight classic functions keep one
// for the process, as their interface says.
#pragma once

#include <cstddef>

namespace cellshot {

constexpr size_t ERROR_TEXT_SIZE = 512;  // so a message has at most 511 bytes

struct ErrorText {
    char text[ERROR_TEXT_SIZE] = "";
};

// Formats the text like printf, replacing it; cut after 511 bytes.
// Caller-supplied strings go in as arguments, never as the format.
void error_set(ErrorText *error, const char *format, ...) __attribute__((format(printf, 2, 3)));

inline void error_clear(ErrorText *error) { error->text[0] = '\0'; }

}  // namespace cellshot
