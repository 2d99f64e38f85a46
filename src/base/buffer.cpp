/*
 * Appends go through reserve, which secures the room before any byte is copied; the number writer
 * builds its digits on the stack and hands them to the same append.
 */
#include "base/buffer.h"

#include <cstdint>
#include <cstring>

namespace cellshot {

namespace {

constexpr size_t BUFFER_START = 4096;

bool reserve(Buffer *buffer, size_t extra)
{
    if (extra <= buffer->cap - buffer->len) return true;
    // Keeping the total within SIZE_MAX / 2 means the doubling below cannot overflow.
    if (extra > SIZE_MAX / 2 - buffer->len) return false;
    size_t cap = buffer->cap == 0 ? BUFFER_START : buffer->cap;
    while (cap - buffer->len < extra) cap *= 2;
    // On failure the old block stays valid and owned; on success realloc has consumed it, so it is
    // released, not freed.
    void *grown = mem_realloc(buffer->data.get(), cap);
    if (grown == nullptr) return false;
    (void)buffer->data.release();
    buffer->data.reset(static_cast<uint8_t *>(grown));
    buffer->cap = cap;
    return true;
}

}  // namespace

bool buffer_append(Buffer *buffer, const void *bytes, size_t len)
{
    if (buffer->failed) return false;
    if (len == 0) return true;
    if (!reserve(buffer, len)) {
        buffer->failed = true;
        return false;
    }
    memcpy(buffer->data.get() + buffer->len, bytes, len);
    buffer->len += len;
    return true;
}

bool buffer_append_number(Buffer *buffer, uint32_t n)
{
    // Ten digits fit the largest value, 4294967295.
    char digits[10];
    size_t count = 0;
    do {
        digits[sizeof digits - ++count] = char('0' + n % 10);
        n /= 10;
    } while (n != 0);
    return buffer_append(buffer, digits + sizeof digits - count, count);
}

}  // namespace cellshot
