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

// The reference build (CELLSHOT_STRAIGHTFORWARD=1) keeps stb's own deflate and
// checksum; the default build hands both to libdeflate, which packs the same
// filtered rows tighter and several times faster.
#ifndef CELLSHOT_STRAIGHTFORWARD
#define CELLSHOT_STRAIGHTFORWARD 0
#endif

#if !CELLSHOT_STRAIGHTFORWARD
#include <libdeflate.h>

namespace cellshot {
namespace {

unsigned char *zlib_compress(unsigned char *data, int data_len, int *out_len, int quality);
unsigned int png_crc32(unsigned char *data, int len);

}  // namespace
}  // namespace cellshot

#define STBIW_ZLIB_COMPRESS cellshot::zlib_compress
#define STBIW_CRC32 cellshot::png_crc32
#endif

// stb_image_write lives here and only here, private to this file, with its
// default settings: compression level 8, the filter chosen per row. The
// build compiles this file at -O3, which makes the filter choice several
// times faster.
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

// Only stb's own deflate reallocates, so the default build leaves this unused.
[[maybe_unused]] void *encoder_realloc(void *ptr, size_t size)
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

// Out of line, so that at -O3 none of the encoder's locals live in the frame
// that setjmp saves.
__attribute__((noinline)) unsigned char *run_encoder(const uint8_t *pixels, int32_t width,
                                                     int32_t height, int *len)
{
    return stbi_write_png_to_mem(pixels, width * 4, width, height, 4, len);
}

// Runs the encoder; null when it failed, a failed realloc inside included.
// Nothing with a destructor lives in the frames the jump leaves.
unsigned char *encode_listed(const uint8_t *pixels, int32_t width, int32_t height, int *len)
{
    if (setjmp(s_encoder_failed) != 0) return nullptr;
    return run_encoder(pixels, width, height, len);
}

#if !CELLSHOT_STRAIGHTFORWARD
// libdeflate's fastest level already packs screenshots tighter than stb's
// deflate at its level 8 does.
constexpr int DEFLATE_LEVEL = 1;

// The compressed filtered rows as a zlib stream, in a block of the encoder's
// own (stb releases it with STBIW_FREE); null on failure. stb's quality
// setting does not apply.
unsigned char *zlib_compress(unsigned char *data, int data_len, int *out_len, int quality)
{
    (void)quality;
    // This copy of libdeflate is the library's own (linked in statically,
    // hidden), so pointing it at mem_alloc touches no one else's.
    libdeflate_set_memory_allocator(mem_alloc, mem_free);
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(DEFLATE_LEVEL);
    if (compressor == nullptr) return nullptr;
    // Screenshots shrink to well under half, so that is the room given; an
    // image that does not fit is compressed again with room for the worst case.
    const size_t in_len = size_t(data_len);
    size_t room = in_len / 2 + 1024;
    unsigned char *zlib = nullptr;
    size_t len = 0;
    for (int attempt = 0; attempt < 2 && len == 0; attempt++) {
        if (attempt == 1) room = libdeflate_zlib_compress_bound(compressor, in_len);
        encoder_free(zlib);
        zlib = static_cast<unsigned char *>(encoder_alloc(room));
        if (zlib == nullptr) break;
        len = libdeflate_zlib_compress(compressor, data, in_len, zlib, room);
    }
    libdeflate_free_compressor(compressor);
    if (len == 0 || len > INT_MAX) {
        encoder_free(zlib);
        return nullptr;
    }
    *out_len = static_cast<int>(len);
    return zlib;
}

unsigned int png_crc32(unsigned char *data, int len) { return libdeflate_crc32(0, data, size_t(len)); }
#endif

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
