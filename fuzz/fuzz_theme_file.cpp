// The theme-file parser on arbitrary bytes. A failure leaves the theme as it
// was and names the file and a line of the input; a success has window
// colours that follow its foreground and background, and a colour line
// appended to the same bytes sets that entry and nothing else.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "draw/theme.h"
#include "draw/theme_file.h"

using namespace cellshot;

namespace {

constexpr const char *PATH = "fuzz.conf";
constexpr const char *PREFIX = "theme file fuzz.conf line ";

void require(bool ok)
{
    if (!ok) abort();
}

bool same_colours(const Theme &a, const Theme &b)
{
    for (int i = 0; i < 256; i++)
        if (a.palette[i] != b.palette[i]) return false;
    for (int i = 0; i < 3; i++)
        if (a.lights[i] != b.lights[i]) return false;
    return a.fg == b.fg && a.bg == b.bg && a.bar == b.bar && a.separator == b.separator && a.title == b.title;
}

// Lines in the bytes as the parser counts them: ends at LF, CR or CR LF.
size_t count_lines(const uint8_t *data, size_t size)
{
    size_t lines = 1;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'))) lines++;
    }
    return lines;
}

void check_failure(const uint8_t *data, size_t size, const Theme &theme, const ErrorText &error)
{
    require(same_colours(theme, THEME_CLASSIC) && theme.name == THEME_CLASSIC.name);
    const size_t prefix = strlen(PREFIX);
    require(strncmp(error.text, PREFIX, prefix) == 0);
    char *end = nullptr;
    const unsigned long line = strtoul(error.text + prefix, &end, 10);
    require(line >= 1 && line <= count_lines(data, size));
    require(end[0] == ':' && end[1] == ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Theme theme = THEME_CLASSIC;
    ErrorText error;
    if (!theme_parse(PATH, data, size, &theme, &error)) {
        check_failure(data, size, theme, error);
        return 0;
    }
    require(theme.name == nullptr);
    Theme derived = theme;
    theme_derive_window(&derived);
    require(same_colours(derived, theme));

    std::string more(reinterpret_cast<const char *>(data), size);
    more += "\ncolor7 #123456\n";
    Theme again = THEME_CLASSIC;
    require(theme_parse(PATH, reinterpret_cast<const uint8_t *>(more.data()), more.size(), &again, &error));
    require(again.palette[7] == (Rgb{0x12, 0x34, 0x56}));
    again.palette[7] = theme.palette[7];
    require(same_colours(again, theme));
    return 0;
}
