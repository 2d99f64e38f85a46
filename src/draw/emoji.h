// Emoji presentation: whether a cluster asks to be drawn as a colour emoji
// or as text, from its code points alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

constexpr uint32_t VS15 = 0xFE0E;  // variation selector 15: text presentation
constexpr uint32_t VS16 = 0xFE0F;  // variation selector 16: emoji presentation

enum Presentation : uint8_t {
    PRESENT_DEFAULT,  // any face; an emoji face only when nothing else has the glyph
    PRESENT_EMOJI,    // an emoji face first
    PRESENT_TEXT,     // never an emoji face
};

// Whether the code point is drawn as an emoji when nothing says otherwise
// (Unicode's Emoji_Presentation property).
bool emoji_presentation_default(uint32_t cp);

// The presentation of a cluster of count code points: VS15 anywhere asks for
// text, VS16 for emoji; otherwise its first code point decides.
Presentation cluster_presentation(const uint32_t *points, size_t count);

}  // namespace cellshot
