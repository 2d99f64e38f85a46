// Regular expressions that hostile input cannot make slow: POSIX extended
// syntax, compiled by the C library's regcomp, within bounds that keep
// regexec's time and memory small.
//
// glibc's matcher for a pattern without back-references walks sets of
// automaton states, never backtracking, but it restarts at each position
// that fails, so a failed search costs up to the square of the text's
// length times the pattern's states. The bounds: back-references (which
// glibc allows in ERE, and which are exponential) are refused; a pattern
// has at most PATTERN_MAX_BYTES; its size once regcomp has copied each
// repeated part (a{3} is aaa, a+ is aa*, and repeats of repeats multiply:
// "e++++..." doubles a copy per "+") is at most PATTERN_MAX_STATES, which
// bounds the automaton and regcomp's memory; and texts are matched a line at
// a time (a terminal's row is at most 500 cells), which bounds the square.
#pragma once

#include <regex.h>

#include <cstddef>

#include "base/error.h"

namespace cellshot {

constexpr size_t PATTERN_MAX_BYTES = 1024;
constexpr long PATTERN_MAX_STATES = 4096;

struct Pattern {
    regex_t re;
    bool compiled = false;
    Pattern() = default;
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;
    ~Pattern();
};

// Compiles the pattern (zero-terminated); false with the reason in *error,
// worded "<why>" so that callers can say which pattern.
bool pattern_compile(Pattern *pattern, const char *source, ErrorText *error);

// Whether the line (zero-terminated) holds a match.
bool pattern_find(const Pattern &pattern, const char *line);

}  // namespace cellshot
