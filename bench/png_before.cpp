// The PNG encoder the library had before its own: stb_image_write's filter
// chosen per row, its zlib stream made by libdeflate at level 1, the file
// compiled at -O3 as it was then. Only for bench_png's comparison.
#include "png_before.h"

#include <libdeflate.h>

#include <cstdlib>

namespace {

unsigned char *zlib_by_libdeflate(unsigned char *data, int data_len, int *out_len, int quality);

}  // namespace

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS zlib_by_libdeflate
#define STBIW_CRC32(data, len) unsigned(libdeflate_crc32(0, data, size_t(len)))
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

unsigned char *zlib_by_libdeflate(unsigned char *data, int data_len, int *out_len, int quality)
{
    (void)quality;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(1);
    if (compressor == nullptr) return nullptr;
    const size_t room = libdeflate_zlib_compress_bound(compressor, size_t(data_len));
    auto *zlib = static_cast<unsigned char *>(malloc(room));
    size_t len = zlib != nullptr ? libdeflate_zlib_compress(compressor, data, size_t(data_len), zlib, room) : 0;
    libdeflate_free_compressor(compressor);
    if (len == 0) {
        free(zlib);
        return nullptr;
    }
    *out_len = int(len);
    return zlib;
}

}  // namespace

unsigned char *png_before(const uint8_t *pixels, int width, int height, int *len)
{
    return stbi_write_png_to_mem(pixels, width * 4, width, height, 4, len);
}
