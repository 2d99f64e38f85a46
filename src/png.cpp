#include "png.h"

#include <climits>
#include <cstdio>

// stb_image_write lives here and only here, private to this file, with its
// default settings: compression level 8, the filter chosen per row.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STBIW_MALLOC(size) cellshot::mem_alloc(size)
#define STBIW_REALLOC(ptr, size) cellshot::mem_realloc(ptr, size)
#define STBIW_FREE(ptr) cellshot::mem_free(ptr)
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

bool png_can_encode(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    return (int64_t{width} * 4 + 1) * height <= INT_MAX;
}

MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len)
{
    int len = 0;
    MallocPtr<unsigned char> png(stbi_write_png_to_mem(pixels, width * 4, width, height, 4, &len));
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
