#include "base/pattern.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cellshot {

namespace {

// Past a bracket expression starting at s[i] == '[': the index after its ']'.
size_t skip_bracket(const char *s, size_t i)
{
    i++;
    if (s[i] == '^') i++;
    if (s[i] == ']') i++;  // a ']' first is a member
    while (s[i] != '\0' && s[i] != ']') {
        if (s[i] == '[' && (s[i + 1] == ':' || s[i + 1] == '.' || s[i + 1] == '=')) {
            const char close = s[i + 1];
            i += 2;
            while (s[i] != '\0' && !(s[i] == close && s[i + 1] == ']')) i++;
            if (s[i] != '\0') i += 2;
            continue;
        }
        i++;
    }
    return s[i] == ']' ? i + 1 : i;
}

// Why the pattern is refused before regcomp sees it, or null.
const char *beyond_bounds(const char *s)
{
    if (strlen(s) > PATTERN_MAX_BYTES) return "it is longer than 1024 bytes";
    long repeat = 1;
    for (size_t i = 0; s[i] != '\0';) {
        if (s[i] == '\\') {
            if (s[i + 1] >= '1' && s[i + 1] <= '9') return "back-references (\\1 to \\9) are not supported";
            i += s[i + 1] != '\0' ? 2 : 1;
        } else if (s[i] == '[') {
            i = skip_bracket(s, i);
        } else if (s[i] == '{') {
            char *end = nullptr;
            long count = strtol(s + i + 1, &end, 10);
            if (*end == ',') {
                const long upper = end[1] == '}' ? count : strtol(end + 1, &end, 10);
                count = std::max(count, upper);
            }
            repeat *= count > 1 ? count : 1;
            if (repeat > PATTERN_MAX_REPEAT) return "its repeat counts multiply to more than 1000";
            i++;
        } else {
            i++;
        }
    }
    return nullptr;
}

}  // namespace

Pattern::~Pattern()
{
    if (compiled) regfree(&re);
}

bool pattern_compile(Pattern *pattern, const char *source, ErrorText *error)
{
    if (pattern->compiled) regfree(&pattern->re);
    pattern->compiled = false;
    if (const char *why = beyond_bounds(source)) {
        error_set(error, "%s", why);
        return false;
    }
    const int code = regcomp(&pattern->re, source, REG_EXTENDED | REG_NOSUB | REG_NEWLINE);
    if (code != 0) {
        char why[256];
        regerror(code, &pattern->re, why, sizeof why);
        error_set(error, "%s", why);
        return false;
    }
    pattern->compiled = true;
    return true;
}

bool pattern_find(const Pattern &pattern, const char *line)
{
    return pattern.compiled && regexec(&pattern.re, line, 0, nullptr, 0) == 0;
}

}  // namespace cellshot
