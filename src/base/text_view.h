// Pieces of a std::string_view. Its substr checks the position and throws
// when it lies past the end, which would tie the library, built without
// exceptions, to the C++ runtime for that alone; these clamp instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace cellshot {

// The first n characters of s, or all of s when it is shorter.
inline std::string_view view_head(std::string_view s, size_t n)
{
    return std::string_view(s.data(), std::min(n, s.size()));
}

// What follows the first pos characters of s; empty when s is no longer.
inline std::string_view view_from(std::string_view s, size_t pos)
{
    pos = std::min(pos, s.size());
    return std::string_view(s.data() + pos, s.size() - pos);
}

}  // namespace cellshot
