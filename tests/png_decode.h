// Test helper: decodes the PNGs the library writes, so tests can look at
// their pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width x height x 4 bytes, top row first

    // The 4 bytes (r, g, b, a) of pixel (x, y).
    const uint8_t *pixel(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

// Decodes a PNG that must be 8 bits per channel, colour type 6 (RGBA) and not
// interlaced, as the library promises. False with the reason in *error for
// anything else.
bool decode_png(const uint8_t *data, size_t len, DecodedPng *out, std::string *error);

// Decodes any PNG stb_image reads (another program's: RGB, grey, palette,
// any depth) into RGBA. False with the reason in *error.
bool decode_any_png(const uint8_t *data, size_t len, DecodedPng *out, std::string *error);

// Inflates a zlib stream with stb_image's own inflater, for tests that look
// inside a PNG's IDAT; the Adler-32 at its end is not checked. False when
// the data is broken.
bool inflate_zlib(const uint8_t *data, size_t len, std::vector<uint8_t> *out);

// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> read_file_bytes(const std::string &path);
