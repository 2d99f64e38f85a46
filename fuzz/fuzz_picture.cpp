// Arbitrary bytes through a terminal object to a picture, under options
// chosen by the first bytes: the format (png, svg, txt, ansi, webp lossless
// or lossy, gif), the looks (scale, padding, margin, radius, shadow, background,
// cursor), the theme, the view, the newline rule and the emulation. The grid
// stays small (cols 0, fitted to the text, only for short texts) so that each
// run is quick. A picture either succeeds with bytes of its format or fails
// with a reason; the sanitizers catch everything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cellshot_term.h"

namespace {

constexpr size_t HEADER = 8;

void require(bool ok)
{
    if (!ok) abort();
}

constexpr const char *FORMATS[] = {"png", "svg", "txt", "ansi", "webp", "webp", "gif"};
constexpr const char *CURSORS[] = {"none", "block", "bar", "underline"};
constexpr const char *SCALES[] = {"1", "1.5", "2", "1.25"};
constexpr const char *PADDINGS[] = {"16,12", "0", "3,1", "40"};
constexpr const char *BACKGROUNDS[] = {"transparent", "#102030"};

template <size_t N> const char *pick(const char *const (&table)[N], uint8_t byte) { return table[byte % N]; }

size_t theme_count()
{
    size_t n = 0;
    while (cellshot_theme_name(n) != nullptr) n++;
    return n;
}

void set(cellshot_options *options, const char *key, const char *value)
{
    require(cellshot_options_set(options, key, value) == 1);
}

// What a successful picture's bytes start with.
bool looks_like(const char *format, const unsigned char *bytes, size_t len)
{
    if (strcmp(format, "png") == 0) return len > 8 && memcmp(bytes, "\x89PNG", 4) == 0;
    if (strcmp(format, "webp") == 0) return len > 12 && memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WEBP", 4) == 0;
    if (strcmp(format, "svg") == 0) return len > 5 && memcmp(bytes, "<", 1) == 0;
    if (strcmp(format, "gif") == 0) return len > 6 && memcmp(bytes, "GIF89a", 6) == 0;
    return true;  // txt and ansi: any bytes, even none
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    static const size_t themes = theme_count();
    const uint8_t *h = data;
    data += HEADER;
    size -= HEADER;
    const bool classic = (h[0] & 0x80) != 0;
    const char *format = pick(FORMATS, h[0]);
    const bool fitted = (h[1] & 0x80) != 0 && size <= 64;
    char number[16];
    cellshot_options *options = cellshot_options_new();
    require(options != nullptr);
    if (classic) set(options, "emulation", "classic");
    set(options, "format", format);
    if (h[0] % 7 == 5) set(options, "quality", "50");  // the second webp: lossy
    snprintf(number, sizeof number, "%d", fitted ? 0 : 1 + h[1] % 40);
    set(options, "cols", number);
    snprintf(number, sizeof number, "%d", h[2] % 13);  // 0: the default
    set(options, "rows", number);
    set(options, "theme", cellshot_theme_name(h[3] % themes));
    set(options, "cursor", pick(CURSORS, h[4]));
    set(options, "scale", pick(SCALES, h[4] >> 2));
    set(options, "padding", pick(PADDINGS, h[4] >> 4));
    set(options, "titlebar", h[5] & 1 ? "1" : "0");
    set(options, "shadow", h[5] & 2 ? "1" : "0");
    set(options, "radius", h[5] & 4 ? "9" : "0");
    set(options, "margin", h[5] & 8 ? "5" : "0");
    set(options, "background", pick(BACKGROUNDS, h[5] >> 4));
    set(options, "view", h[6] & 1 ? "screen" : "all");
    set(options, "newline", h[6] & 2 ? "lf" : "crlf");
    snprintf(number, sizeof number, "%d", (h[6] >> 2) % 20);
    set(options, "scrollback", number);
    snprintf(number, sizeof number, "%d", h[7] & 1 ? 8 + (h[7] >> 1) % 12 : 0);
    set(options, "font_size", number);

    cellshot_term *term = cellshot_term_new(options);
    cellshot_options_free(options);
    require(term != nullptr);
    // Half the bytes at once, the rest in pieces, as a host feeds them.
    const size_t half = size / 2;
    require(cellshot_term_write(term, data, half) == 1);
    for (size_t at = half; at < size; at += 7) {
        const size_t n = size - at < 7 ? size - at : 7;
        require(cellshot_term_write(term, data + at, n) == 1);
    }
    unsigned char *bytes = nullptr;
    size_t len = 0;
    if (cellshot_term_picture(term, &bytes, &len)) {
        require(looks_like(format, bytes, len));
        require(cellshot_term_error(term)[0] == '\0');
        cellshot_free_mem(bytes);
    } else {
        require(cellshot_term_error(term)[0] != '\0');
    }
    cellshot_term_warning(term);
    cellshot_term_free(term);
    return 0;
}
