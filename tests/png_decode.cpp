/*
 * Turns PNG files and zlib streams back into plain bytes with stb_image, whose code is compiled
 * into this source as static functions. The strict path checks the signature and the IHDR fields
 * first and then hands over to the general path, which does the decoding for both. Results are
 * copied into vectors and stb_image's own buffers are released before returning, so callers own
 * what they get.
 */
#include "png_decode.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t read_be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The PNG's first chunk must be IHDR, of 13 bytes: width, height, bit depth,
// colour type, compression, filter, interlace.
bool check_header(const uint8_t *data, size_t len, std::string *error)
{
    // The sum is 29 bytes: signature, chunk length and type, and the 13 header fields. Reads below
    // stay within it.
    if (len < 8 + 8 + 13 || memcmp(data, PNG_SIGNATURE, 8) != 0) {
        *error = "not a PNG: no signature";
        return false;
    }
    const uint8_t *ihdr = data + 8;
    if (read_be32(ihdr) != 13 || memcmp(ihdr + 4, "IHDR", 4) != 0) {
        *error = "first chunk is not a 13-byte IHDR";
        return false;
    }
    const uint8_t *fields = ihdr + 8;
    // Width and height take the first eight bytes of the fields, so the bit depth is at index 8.
    const int bit_depth = fields[8], colour_type = fields[9], interlace = fields[12];
    if (bit_depth != 8 || colour_type != 6 || interlace != 0) {
        *error = "expected 8-bit RGBA (colour type 6), not interlaced; got bit depth " +
                 std::to_string(bit_depth) + ", colour type " + std::to_string(colour_type) +
                 ", interlace " + std::to_string(interlace);
        return false;
    }
    return true;
}

}  // namespace

bool decode_png(const uint8_t *data, size_t len, DecodedPng *out, std::string *error)
{
    if (data == nullptr || len > size_t{INT_MAX}) {
        *error = "no data, or too much for the decoder";
        return false;
    }
    // The header has to be checked separately because the decoder converts other formats to RGBA
    // too, which would hide a wrong colour type.
    return check_header(data, len, error) && decode_any_png(data, len, out, error);
}

bool decode_any_png(const uint8_t *data, size_t len, DecodedPng *out, std::string *error)
{
    if (data == nullptr || len > size_t{INT_MAX}) {
        *error = "no data, or too much for the decoder";
        return false;
    }
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for four channels whatever the file holds; the file's own count goes to
    // channels and is not used.
    stbi_uc *pixels = stbi_load_from_memory(data, static_cast<int>(len), &w, &h, &channels, 4);
    if (pixels == nullptr) {
        *error = std::string("cannot decode: ") + stbi_failure_reason();
        return false;
    }
    out->width = w;
    out->height = h;
    out->rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    return true;
}

bool inflate_zlib(const uint8_t *data, size_t len, std::vector<uint8_t> *out)
{
    if (len > size_t{INT_MAX}) return false;
    int out_len = 0;
    char *bytes = stbi_zlib_decode_malloc(reinterpret_cast<const char *>(data), int(len), &out_len);
    if (bytes == nullptr) return false;
    out->assign(bytes, bytes + out_len);
    free(bytes);
    return true;
}

std::vector<uint8_t> read_file_bytes(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}
