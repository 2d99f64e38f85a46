// Colours written in hexadecimal, for every reader of them: theme files,
// recordings' themes and the options ("#rrggbb", the first two also "#rgb"
// with each digit doubled, as CSS reads it), and OSC colour strings, which
// take what X11's XParseColor takes ("rgb:R/G/B" with 1 to 4 digits each,
// each channel its own count, scaled to 8 bits; "#RGB" with 1 to 4 digits per channel, the high bits
// kept; so there "#abc" is #a0b0c0, not #aabbcc).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/cell.h"

namespace cellshot {

enum HexColorForm : uint8_t {
    HEX_RRGGBB,      // "#rrggbb" only
    HEX_RRGGBB_RGB,  // "#rrggbb" or "#rgb", each digit doubled
    HEX_X11,         // XParseColor's "rgb:" and "#" forms
};

// The digit's value, or -1 for a character that is not a hex digit.
constexpr int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The colour the text writes in the form; false, *out untouched, when it
// writes none.
bool parse_hex_color(std::string_view text, HexColorForm form, Rgb *out);

}  // namespace cellshot
