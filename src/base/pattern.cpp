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

// A repeat's factor on the size of what it repeats: regcomp copies the
// operand once per count ("a{3}" is "aaa", "a+" is "aa*"), and repeats of
// repeats ("a++", "(a{9}){9}") multiply. "*" and "?" copy nothing.
long repeat_factor(const char *s, size_t *i)
{
    const char op = s[*i];
    (*i)++;
    if (op == '*' || op == '?') return 1;
    if (op == '+') return 2;
    // op == '{' followed by a digit, or by ",digit" (glibc reads "{,n}" as
    // "{0,n}"). Counts are clamped first: any count past the bound refuses
    // the pattern, and "{99999999999999999999}" must not overflow on the way.
    auto count = [](const char *from, char **end) {
        return std::min(strtol(from, end, 10), PATTERN_MAX_STATES + 1);
    };
    char *end = const_cast<char *>(s + *i);
    long lower = *end == ',' ? 0 : count(s + *i, &end), upper = lower;
    if (*end == ',') upper = end[1] == '}' ? lower + 1 : count(end + 1, &end);
    while (s[*i] != '\0' && s[*i] != '}') (*i)++;
    if (s[*i] == '}') (*i)++;
    return std::max(std::max(lower, upper), 1L);
}

// How many automaton states the pattern would become, roughly, saturating
// past PATTERN_MAX_STATES: per group, the sum of its parts, each part
// multiplied by its repeats. -1 for a repeat straight after a repeat
// ("a+?", "a**"), which POSIX leaves undefined and which costs regcomp time
// exponential in their number.
long expanded_size(const char *s)
{
    struct Group {
        long sum, last;
    };
    Group stack[PATTERN_MAX_BYTES + 1];
    size_t depth = 0;
    stack[0] = {0, 0};
    auto cap = [](long n) { return std::min(n, PATTERN_MAX_STATES + 1); };
    bool after_repeat = false;
    for (size_t i = 0; s[i] != '\0';) {
        Group &g = stack[depth];
        const char c = s[i];
        auto digit = [](char d) { return d >= '0' && d <= '9'; };
        const bool interval = c == '{' && (digit(s[i + 1]) || (s[i + 1] == ',' && digit(s[i + 2])));
        if (c == '*' || c == '+' || c == '?' || interval) {
            if (after_repeat) return -1;
            g.last = cap(g.last * repeat_factor(s, &i));
            after_repeat = true;
            continue;
        }
        after_repeat = false;
        if (c == '(' && depth < PATTERN_MAX_BYTES) {
            stack[++depth] = {0, 0};
            i++;
            continue;
        }
        if (c == ')' && depth > 0) {
            const long inner = cap(g.sum + g.last + 1);
            depth--;
            stack[depth].sum = cap(stack[depth].sum + stack[depth].last);
            stack[depth].last = inner;
            i++;
            continue;
        }
        g.sum = cap(g.sum + g.last);
        g.last = c == '|' ? 0 : 1;
        i = c == '[' ? skip_bracket(s, i) : i + (c == '\\' && s[i + 1] != '\0' ? 2 : 1);
    }
    long total = 0;
    while (true) {
        total = cap(stack[depth].sum + stack[depth].last + total);
        if (depth == 0) break;
        depth--;
    }
    return total;
}

// Why the pattern is refused before regcomp sees it, or null.
const char *beyond_bounds(const char *s)
{
    if (strlen(s) > PATTERN_MAX_BYTES) return "it is longer than 1024 bytes";
    for (size_t i = 0; s[i] != '\0';) {
        if (s[i] == '\\') {
            if (s[i + 1] >= '1' && s[i + 1] <= '9') return "back-references (\\1 to \\9) are not supported";
            i += s[i + 1] != '\0' ? 2 : 1;
        } else {
            i = s[i] == '[' ? skip_bracket(s, i) : i + 1;
        }
    }
    const long size = expanded_size(s);
    if (size < 0) return "a repeat cannot follow a repeat (such as a+? or a**): group the first one";
    if (size > PATTERN_MAX_STATES) return "its repeats would make it more than 4096 states";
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
