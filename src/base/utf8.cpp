#include "base/utf8.h"

namespace cellshot {

namespace {

constexpr uint32_t REPLACEMENT = '?';

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The sequence length a lead byte announces, and its payload bits; 0 for a
// byte that cannot start one (a stray continuation byte, 0xF8 and up).
struct Lead {
    size_t length;
    uint8_t mask;
};

constexpr Lead lead_of(uint8_t b)
{
    if (b < 0x80) return {1, 0x7F};
    if (b >= 0xC0 && b <= 0xDF) return {2, 0x1F};
    if (b >= 0xE0 && b <= 0xEF) return {3, 0x0F};
    if (b >= 0xF0 && b <= 0xF7) return {4, 0x07};
    return {0, 0};
}

}  // namespace

uint32_t decode_utf8(const uint8_t *text, size_t avail, size_t *consumed)
{
    const Lead lead = lead_of(text[0]);
    *consumed = 1;
    // The length is checked before any continuation byte is read.
    if (lead.length == 0 || avail < lead.length) return REPLACEMENT;
    uint32_t cp = text[0] & lead.mask;
    for (size_t i = 1; i < lead.length; i++) {
        if (!is_continuation(text[i])) return REPLACEMENT;
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    *consumed = lead.length;
    return cp;
}

size_t encode_utf8(uint32_t cp, char out[4])
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | cp >> 6);
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | cp >> 12);
        out[1] = char(0x80 | (cp >> 6 & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | cp >> 18);
    out[1] = char(0x80 | (cp >> 12 & 0x3F));
    out[2] = char(0x80 | (cp >> 6 & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace cellshot
