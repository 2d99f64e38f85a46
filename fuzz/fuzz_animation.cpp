// An animation built from arbitrary steps: the first bytes choose the
// format (animated PNG, WebP, GIF or SVG), the looks and the terminal's first size;
// then each step is one operation byte and its argument bytes: write some
// of the input to the terminal, resize it, or add a frame shown for a
// delay from 0 to 3600 s (zero, tiny, huge and ordinary delays). Equal
// frames merge, frames of another size are cut or filled out, and the
// finished bytes are the format's; the sanitizers catch everything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellshot_term.h"

namespace {

constexpr size_t HEADER = 4;
constexpr int MAX_FRAMES = 24;  // each WebP frame is a lossless encode: keep a run quick

void require(bool ok)
{
    if (!ok) abort();
}

constexpr double DELAYS[] = {0, 0.001, 0.01, 0.1, 0.5, 1, 3600, 0.033};

void set(cellshot_options *options, const char *key, const char *value)
{
    require(cellshot_options_set(options, key, value) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    static const char *const FORMATS[] = {"png", "webp", "gif", "svg"};
    const char *format = FORMATS[(data[0] & 1) | (data[3] & 2)];
    const bool webp = strcmp(format, "webp") == 0;
    char number[16];
    cellshot_options *options = cellshot_options_new();
    require(options != nullptr);
    set(options, "format", format);
    if (webp && (data[0] & 2)) set(options, "quality", "30");
    if (webp && (data[3] & 4)) set(options, "threads", "3");  // frames encoded by three workers
    snprintf(number, sizeof number, "%d", 1 + data[1] % 30);
    set(options, "cols", number);
    snprintf(number, sizeof number, "%d", 1 + data[2] % 10);
    set(options, "rows", number);
    set(options, "view", data[0] & 4 ? "all" : "screen");
    set(options, "cursor", data[0] & 8 ? "block" : "none");
    set(options, "titlebar", data[0] & 16 ? "1" : "0");
    set(options, "scale", data[0] & 32 ? "1.5" : "1");
    set(options, "radius", data[0] & 64 ? "6" : "0");
    // A shadow is blurred again for every frame, the most of a run's time: one run in four.
    set(options, "shadow", (data[0] & 128) && (data[3] & 4) ? "1" : "0");
    set(options, "font_size", data[3] & 1 ? "8" : "0");
    cellshot_term *term = cellshot_term_new(options);
    cellshot_anim *anim = cellshot_anim_new(options);
    cellshot_options_free(options);
    require(term != nullptr && anim != nullptr);
    data += HEADER;
    size -= HEADER;

    int frames = 0;
    size_t at = 0;
    while (at + 2 <= size && frames < MAX_FRAMES) {
        const uint8_t op = data[at], arg = data[at + 1];
        at += 2;
        switch (op % 4) {
        case 0:
        case 1: {  // write: the next arg bytes of the input
            const size_t n = arg < size - at ? arg : size - at;
            require(cellshot_term_write(term, data + at, n) == 1);
            at += n;
            break;
        }
        case 2:  // resize, both sides 1 to 32 (a bad size is refused, never applied)
            require(cellshot_term_resize(term, 1 + arg % 32, 1 + (op >> 2) % 12) == 1);
            break;
        case 3:  // frame
            require(cellshot_anim_frame(anim, term, DELAYS[arg % 8] * (1 + (op >> 2))) == 1 ||
                    cellshot_anim_error(anim)[0] != '\0');
            frames++;
            break;
        }
    }
    unsigned char *bytes = nullptr;
    size_t len = 0;
    if (cellshot_anim_finish(anim, &bytes, &len)) {
        require(frames > 0);
        if (webp) require(len > 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0);
        else if (format[0] == 'g') require(len > 6 && memcmp(bytes, "GIF89a", 6) == 0);
        else if (format[0] == 's') require(len > 5 && bytes[0] == '<');
        else require(len > 8 && memcmp(bytes, "\x89PNG", 4) == 0);
        cellshot_free_mem(bytes);
    } else {
        require(cellshot_anim_error(anim)[0] != '\0');
    }
    // Finished (or failed) once: every later call is refused with a reason.
    require(cellshot_anim_finish(anim, &bytes, &len) == 0 && cellshot_anim_error(anim)[0] != '\0');
    cellshot_anim_free(anim);
    cellshot_term_free(term);
    return 0;
}
