// UTF-8: decoding as the classic emulation, its size detection and the title
// bar read text, and encoding for the text writers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cellshot {

// Decodes one UTF-8 sequence from text, of which avail (at least 1) bytes are
// readable. Stores the bytes used (1 to 4) in *consumed. Invalid or truncated
// sequences give '?' with one byte consumed; overlong forms, surrogates and
// values up to U+1FFFFF are accepted as they are.
uint32_t decode_utf8(const uint8_t *text, size_t avail, size_t *consumed);

// Encodes a code point up to U+10FFFF as UTF-8 into out; returns the bytes
// written (1 to 4). Surrogates and larger values give U+FFFD.
size_t encode_utf8(uint32_t cp, char out[4]);

}  // namespace cellshot
