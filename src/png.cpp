#include "png.h"

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace cellshot {
namespace {

void *encoder_alloc(size_t size);
void *encoder_realloc(void *ptr, size_t size);
void encoder_free(void *ptr);

}  // namespace
}  // namespace cellshot

// stb_image_write lives here and only here, private to this file, with its
// default settings: compression level 8, the filter chosen per row.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_MALLOC(size) cellshot::encoder_alloc(size)
#define STBIW_REALLOC(ptr, size) cellshot::encoder_realloc(ptr, size)
#define STBIW_FREE(ptr) cellshot::encoder_free(ptr)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace cellshot {

namespace {

// The encoder cannot recover from a failed realloc in its compressor: it
// writes through the null result. And when its final buffer can't be had it
// drops the compressed data without freeing it. So while an encode runs,
// every block it holds carries a header that links it into s_blocks; a failed
// realloc jumps back out of the encoder, and whatever is still listed
// afterwards is released.
struct alignas(std::max_align_t) BlockHeader {
    BlockHeader *prev;
    BlockHeader *next;
};

BlockHeader s_blocks{&s_blocks, &s_blocks};  // the list's anchor
jmp_buf s_encoder_failed;

void link_block(BlockHeader *block)
{
    block->prev = &s_blocks;
    block->next = s_blocks.next;
    s_blocks.next->prev = block;
    s_blocks.next = block;
}

void unlink_block(BlockHeader *block)
{
    block->prev->next = block->next;
    block->next->prev = block->prev;
}

BlockHeader *header_of(void *payload) { return static_cast<BlockHeader *>(payload) - 1; }

void *encoder_alloc(size_t size)
{
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto *block = static_cast<BlockHeader *>(mem_alloc(sizeof(BlockHeader) + size));
    if (block == nullptr) return nullptr;  // the encoder checks its mallocs
    link_block(block);
    return block + 1;
}

void *encoder_realloc(void *ptr, size_t size)
{
    if (ptr == nullptr) {
        void *fresh = encoder_alloc(size);
        if (fresh == nullptr) longjmp(s_encoder_failed, 1);
        return fresh;
    }
    BlockHeader *old_block = header_of(ptr);
    unlink_block(old_block);
    void *moved = size > SIZE_MAX - sizeof(BlockHeader) ? nullptr
                                                        : mem_realloc(old_block, sizeof(BlockHeader) + size);
    if (moved == nullptr) {
        link_block(old_block);  // still valid: released with the rest
        longjmp(s_encoder_failed, 1);
    }
    auto *block = static_cast<BlockHeader *>(moved);
    link_block(block);
    return block + 1;
}

void encoder_free(void *ptr)
{
    if (ptr == nullptr) return;
    BlockHeader *block = header_of(ptr);
    unlink_block(block);
    mem_free(block);
}

void release_listed_blocks()
{
    while (s_blocks.next != &s_blocks) {
        BlockHeader *block = s_blocks.next;
        unlink_block(block);
        mem_free(block);
    }
}

// Takes the encoder's result off the list as a plain allocation of its own,
// which the C library's free() releases.
unsigned char *detach_block(unsigned char *payload, size_t len)
{
    BlockHeader *block = header_of(payload);
    unlink_block(block);
    memmove(block, payload, len);
    return reinterpret_cast<unsigned char *>(block);
}

// Runs the encoder; null when it failed, a failed realloc inside included.
// Nothing with a destructor lives in the frames the jump leaves.
unsigned char *encode_listed(const uint8_t *pixels, int32_t width, int32_t height, int *len)
{
    if (setjmp(s_encoder_failed) != 0) return nullptr;
    return stbi_write_png_to_mem(pixels, width * 4, width, height, 4, len);
}

}  // namespace

bool png_can_encode(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    return (int64_t{width} * 4 + 1) * height <= INT_MAX;
}

MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len)
{
    int len = 0;
    unsigned char *listed = encode_listed(pixels, width, height, &len);
    MallocPtr<unsigned char> png(listed != nullptr ? detach_block(listed, size_t(len)) : nullptr);
    release_listed_blocks();  // what a failed encode left behind
    if (!png || len < 1) return nullptr;
    *out_len = len;
    return png;
}

bool png_write_file(const char *path, const unsigned char *png, int32_t len, bool *opened)
{
    FILE *file = fopen(path, "wb");
    if (opened != nullptr) *opened = file != nullptr;
    if (file == nullptr) return false;
    bool written = fwrite(png, 1, size_t(len), file) == size_t(len);
    // A full disk often shows only when the buffered bytes are flushed.
    bool closed = fclose(file) == 0;
    return written && closed;
}

}  // namespace cellshot
