// A growable run of bytes for the writers that make text, from mem_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/memory.h"

namespace cellshot {

struct Buffer {
    MallocPtr<uint8_t> data;
    size_t len = 0;
    size_t cap = 0;
    bool failed = false;  // an append could not grow the buffer; the bytes are incomplete
};

// Appends the bytes, doubling the buffer as it fills. False (and failed set)
// when it cannot grow; later appends then do nothing.
bool buffer_append(Buffer *buffer, const void *bytes, size_t len);

inline bool buffer_append(Buffer *buffer, std::string_view text)
{
    return buffer_append(buffer, text.data(), text.size());
}

// Appends the decimal digits of n.
bool buffer_append_number(Buffer *buffer, uint32_t n);

}  // namespace cellshot
