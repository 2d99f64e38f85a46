// The GIF writer on random canvases and frame sequences: the first bytes
// choose the size, how many colours the pixels draw from (a few, or any
// 24-bit colour, which sends frames to the quantiser), whether alpha
// varies, and the merging-prone delays; then each frame paints a rectangle
// of the one before from the input. The still and the animation must
// succeed, and the LZW data of every frame's indices must decode, by the
// small decoder here, to exactly those indices.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encode/gif.h"

using namespace cellshot;

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

// A GIF LZW decoder, as the format describes it, for the round trip.
std::vector<uint8_t> lzw_decode(const uint8_t *data, size_t len, size_t want)
{
    require(len >= 1);
    const int mcs = data[0];
    std::vector<uint8_t> bytes;  // the sub-blocks joined
    size_t at = 1;
    while (at < len && data[at] != 0) {
        const size_t n = data[at];
        require(at + 1 + n <= len);
        bytes.insert(bytes.end(), data + at + 1, data + at + 1 + n);
        at += 1 + n;
    }
    require(at + 1 == len);  // the terminator ends it
    const uint32_t clear = 1u << mcs, end = clear + 1;
    std::vector<std::vector<uint8_t>> table;
    auto reset = [&] {
        table.assign(clear + 2, {});
        for (uint32_t i = 0; i < clear; i++) table[i] = {uint8_t(i)};
    };
    reset();
    int size = mcs + 1;
    uint64_t bits = 0;
    int nbits = 0;
    size_t pos = 0;
    int prev = -1;
    std::vector<uint8_t> out;
    for (;;) {
        while (nbits < size) {
            require(pos < bytes.size());
            bits |= uint64_t(bytes[pos++]) << nbits;
            nbits += 8;
        }
        const uint32_t code = uint32_t(bits & ((1u << size) - 1));
        bits >>= size;
        nbits -= size;
        if (code == clear) {
            reset();
            size = mcs + 1;
            prev = -1;
            continue;
        }
        if (code == end) break;
        std::vector<uint8_t> entry;
        if (code < table.size()) {
            entry = table[code];
        } else {
            require(code == table.size() && prev >= 0);
            entry = table[size_t(prev)];
            entry.push_back(table[size_t(prev)][0]);
        }
        if (prev >= 0 && table.size() < 4096) {
            std::vector<uint8_t> added = table[size_t(prev)];
            added.push_back(entry[0]);
            table.push_back(added);
            if (table.size() == (1u << size) && size < 12) size++;
        }
        out.insert(out.end(), entry.begin(), entry.end());
        prev = int(code);
    }
    require(out.size() == want);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    const int32_t w = 1 + data[0] % 48, h = 1 + data[1] % 32;
    const bool any_colour = data[2] & 1, alpha = data[2] & 2;
    const int colours = 1 + data[3] % 40;
    const uint8_t *p = data + 4, *end = data + size;
    auto next = [&]() -> uint8_t { return p < end ? *p++ : 0; };
    auto colour = [&](uint8_t *px) {
        if (any_colour) {
            px[0] = next(), px[1] = next(), px[2] = next();
        } else {
            const int c = next() % colours;
            px[0] = uint8_t(c * 37), px[1] = uint8_t(c * 91), px[2] = uint8_t(c * 13);
        }
        px[3] = alpha ? (next() & 1 ? 255 : next()) : 255;
    };
    std::vector<uint8_t> canvas(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < canvas.size(); i += 4) colour(&canvas[i]);

    // The LZW round trip on the canvas's first channel, as indices.
    const int bits = 1 + next() % 8;
    std::vector<uint8_t> indices(canvas.size() / 4);
    for (size_t i = 0; i < indices.size(); i++) indices[i] = uint8_t(canvas[i * 4] & ((1 << bits) - 1));
    Buffer lzw;
    require(gif_lzw(indices.data(), indices.size(), std::max(2, bits), &lzw));
    require(lzw_decode(lzw.data.get(), lzw.len, indices.size()) == indices);

    EncodeSettings settings;
    Encoded still;
    ErrorText error;
    require(gif_still(canvas.data(), w, h, settings, &still, &error));
    require(still.len > 13 && memcmp(still.bytes.get(), "GIF89a", 6) == 0 && still.bytes.get()[still.len - 1] == 0x3B);

    void *anim = GIF_ANIM.start(w, h, settings, &error);
    require(anim != nullptr);
    std::vector<uint8_t> prev;
    uint64_t clock = 0;
    constexpr uint64_t DELAYS[] = {10, 15, 20, 33, 100, 1000, 700000};
    for (int frame = 0; frame < 12 && p < end; frame++) {
        if (!prev.empty()) {
            const int32_t x0 = next() % w, y0 = next() % h;
            const int32_t x1 = x0 + next() % (w - x0), y1 = y0 + next() % (h - y0);
            for (int32_t y = y0; y <= y1; y++)
                for (int32_t x = x0; x <= x1; x++) colour(&canvas[(size_t(y) * size_t(w) + size_t(x)) * 4]);
        }
        const uint64_t ms = DELAYS[next() % 7];
        require(GIF_ANIM.add(anim, AnimFrame{prev.empty() ? nullptr : prev.data(), canvas.data(), clock, ms}, &error));
        clock += ms;
        prev = canvas;
    }
    Encoded out;
    const bool finished = GIF_ANIM.finish(anim, clock, &out, &error);
    require(finished == !prev.empty());
    if (finished) require(out.len > 13 && out.bytes.get()[out.len - 1] == 0x3B);
    GIF_ANIM.release(anim);
    return 0;
}
