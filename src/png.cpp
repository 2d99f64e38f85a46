#include "png.h"

#include <climits>

// stb's deflate and checksum do not survive a failed realloc; the library
// hands both to libdeflate, which packs the same filtered rows tighter and
// several times faster.

namespace cellshot {
namespace {

void encoder_free(void *ptr);
unsigned char *zlib_compress(unsigned char *data, int data_len, int *out_len, int quality);
unsigned int png_crc32(unsigned char *data, int len);

}  // namespace
}  // namespace cellshot

#include <libdeflate.h>
#define STBIW_ZLIB_COMPRESS cellshot::zlib_compress
#define STBIW_CRC32 cellshot::png_crc32

// stb_image_write lives here and only here, private to this file, with its
// default settings: compression level 8, the filter chosen per row. The
// build compiles this file at -O3, which makes the filter choice several
// times faster.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_MALLOC(size) cellshot::mem_alloc(size)
#define STBIW_REALLOC(ptr, size) cellshot::mem_realloc(ptr, size)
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

// When its final buffer can't be had, the encoder returns without freeing the
// compressed data. So the data is remembered here until the encoder frees it,
// and png_encode releases what is left.
thread_local unsigned char *s_zlib = nullptr;

void encoder_free(void *ptr)
{
    if (ptr == s_zlib) s_zlib = nullptr;
    mem_free(ptr);
}

// libdeflate's fastest level already packs screenshots tighter than stb's
// deflate at its level 8 does.
constexpr int DEFLATE_LEVEL = 1;

// The compressed filtered rows as a zlib stream, from mem_alloc (the encoder
// releases it with STBIW_FREE); null on failure. stb's quality setting does
// not apply.
unsigned char *zlib_compress(unsigned char *data, int data_len, int *out_len, int quality)
{
    (void)quality;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(DEFLATE_LEVEL);
    if (compressor == nullptr) return nullptr;
    // Screenshots shrink to well under half, so that is the room given; an
    // image that does not fit is compressed again with room for the worst case.
    const size_t in_len = size_t(data_len);
    size_t room = in_len / 2 + 1024;
    MallocPtr<unsigned char> zlib;
    size_t len = 0;
    for (int attempt = 0; attempt < 2 && len == 0; attempt++) {
        if (attempt == 1) room = libdeflate_zlib_compress_bound(compressor, in_len);
        zlib.reset(static_cast<unsigned char *>(mem_alloc(room)));
        if (!zlib) break;
        len = libdeflate_zlib_compress(compressor, data, in_len, zlib.get(), room);
    }
    libdeflate_free_compressor(compressor);
    if (len == 0 || len > INT_MAX) return nullptr;
    *out_len = static_cast<int>(len);
    s_zlib = zlib.release();
    return s_zlib;
}

unsigned int png_crc32(unsigned char *data, int len) { return libdeflate_crc32(0, data, size_t(len)); }

}  // namespace

bool png_can_encode(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    return (int64_t{width} * 4 + 1) * height <= INT_MAX;
}

MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len, int32_t threads)
{
    (void)threads;  // one pass on the calling thread: the bytes are the same for any count
    return png_encode_rect(pixels, width * 4, width, height, out_len);
}

MallocPtr<unsigned char> png_encode_rect(const uint8_t *pixels, int32_t stride, int32_t width, int32_t height,
                                         int32_t *out_len)
{
    int len = 0;
    MallocPtr<unsigned char> png(stbi_write_png_to_mem(pixels, stride, width, height, 4, &len));
    encoder_free(s_zlib);  // still there only when the encoder gave up after compressing
    if (!png || len < 1) return nullptr;
    *out_len = len;
    return png;
}

}  // namespace cellshot
