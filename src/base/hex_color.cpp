/*
 * Turns hexadecimal colour text into 8-bit channels. parse_hex_color picks the reader by form: X11
 * text goes to parse_x11_rgb, or to parse_hash with the digit count its length implies; the other
 * forms go to parse_hash with two digits or one. Both readers take their digits through hex_number
 * and write the result only once the whole text is accepted.
 */
#include "base/hex_color.h"

namespace cellshot {

namespace {

// `count` digits of `text` from `at` as one number; false for a non-digit.
bool hex_number(std::string_view text, size_t at, size_t count, uint32_t *out)
{
    uint32_t v = 0;
    for (size_t i = at; i < at + count; i++) {
        const int d = hex_digit(text[i]);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

// "#" and three channels of `digits` digits each; keep: how a channel
// becomes 8 bits.
template <typename Keep>
bool parse_hash(std::string_view text, size_t digits, Keep keep, Rgb *out)
{
    uint32_t v[3];
    for (size_t c = 0; c < 3; c++)
        if (!hex_number(text, 1 + c * digits, digits, &v[c])) return false;
    *out = Rgb{keep(v[0]), keep(v[1]), keep(v[2])};
    return true;
}

// "rgb:R/G/B", each channel 1 to 4 digits (as many as it likes, as
// XParseColor reads it), scaled to 8 bits with rounding.
bool parse_x11_rgb(std::string_view text, Rgb *out)
{
    uint8_t v[3] = {0, 0, 0};
    size_t i = 4;
    for (int c = 0; c < 3; c++) {
        // Counting as far as five lets a channel that is too long show itself and be refused.
        size_t d = 0;
        while (i + d < text.size() && d < 5 && hex_digit(text[i + d]) >= 0) d++;
        uint32_t x;
        if (d == 0 || d > 4 || !hex_number(text, i, d, &x)) return false;
        const uint32_t max = (1u << (4 * d)) - 1;
        // Adding max / 2 rounds to the nearest: the single digit 8 gives (8 * 255 + 7) / 15 = 136.
        v[c] = static_cast<uint8_t>((x * 255 + max / 2) / max);
        i += d;
        if (c < 2) {
            if (i >= text.size() || text[i] != '/') return false;
            i++;
        }
    }
    if (i != text.size()) return false;
    *out = Rgb{v[0], v[1], v[2]};
    return true;
}

bool is_rgb_prefix(std::string_view text)
{
    // Setting bit 0x20 folds ASCII capitals, so "RGB:" passes too.
    return text.size() > 4 && (text[0] | 0x20) == 'r' && (text[1] | 0x20) == 'g' && (text[2] | 0x20) == 'b' &&
           text[3] == ':';
}

}  // namespace

bool parse_hex_color(std::string_view text, HexColorForm form, Rgb *out)
{
    const auto same = [](uint32_t x) { return static_cast<uint8_t>(x); };
    if (form == HEX_X11) {
        if (is_rgb_prefix(text)) return parse_x11_rgb(text, out);
        if (text.size() < 4 || text[0] != '#' || (text.size() - 1) % 3 != 0 || text.size() - 1 > 12) return false;
        const size_t d = (text.size() - 1) / 3;
        // With three digits, 0xabc >> 4 keeps 0xab; a single digit fills the high half, so a gives
        // 0xa0.
        const auto high_bits = [d](uint32_t x) {
            return static_cast<uint8_t>(d == 1 ? x << 4 : d == 2 ? x : d == 3 ? x >> 4 : x >> 8);
        };
        return parse_hash(text, d, high_bits, out);
    }
    if (text.empty() || text[0] != '#') return false;
    if (text.size() == 7) return parse_hash(text, 2, same, out);
    // Times 17 repeats the digit: 0xa * 17 = 0xaa.
    const auto doubled = [](uint32_t x) { return static_cast<uint8_t>(x * 17); };
    if (form == HEX_RRGGBB_RGB && text.size() == 4) return parse_hash(text, 1, doubled, out);
    return false;
}

}  // namespace cellshot
