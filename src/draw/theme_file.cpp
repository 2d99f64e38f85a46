/*
 * Turns colour settings in text form into a Theme. theme_load reads a regular file into memory
 * under a size limit and hands the bytes to theme_parse, which cuts them into lines for
 * parse_line. The lines share one ThemeParser, whose theme starts as a copy of THEME_XTERM;
 * key_target returns a pointer into that copy, through which parse_line stores the colour. The
 * first bad line ends the parse with its message, and the caller's Theme is written only after the
 * last line has passed.
 */
#include "draw/theme_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/buffer.h"
#include "base/hex_color.h"
#include "base/text_view.h"

namespace cellshot {

namespace {

constexpr size_t EXCERPT_MAX = 40;  // bytes of the file quoted in a message
constexpr size_t READ_CHUNK = 16384;
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view COLOR_KEY = "color";

// A piece of the file fit to quote in a message: at most EXCERPT_MAX bytes,
// anything but printable ASCII shown as '?', and "..." where it was cut.
struct Excerpt {
    // Room for a full excerpt, the three dots and the terminating NUL.
    char text[EXCERPT_MAX + 4];
};

Excerpt excerpt(std::string_view s)
{
    // Zeroed, so text that is not cut is already terminated.
    Excerpt e{};
    const size_t n = s.size() < EXCERPT_MAX ? s.size() : EXCERPT_MAX;
    for (size_t i = 0; i < n; i++) e.text[i] = (s[i] >= ' ' && s[i] <= '~') ? s[i] : '?';
    if (n < s.size()) memcpy(e.text + n, "...", 4);
    return e;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The palette index of a colorN key's digits: 0 to 255 in plain decimal.
bool parse_index(std::string_view digits, int *out)
{
    // At most three digits keep n below 1000, so it cannot overflow. "0" passes but "01" does not,
    // which leaves each entry one spelling.
    if (digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return false;
    int n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    *out = n;
    return n <= 255;
}

bool all_digits(std::string_view s)
{
    // A bare "color" thus counts as an unknown key, not as a bad index.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

struct ThemeParser {
    const char *path;
    size_t line_no;
    Theme theme;
    ErrorText *error;
};

// Returns false in every case, so that a caller can report and fail in one statement.
bool line_error(ThemeParser *p, const char *what, std::string_view quoted)
{
    error_set(p->error, "theme file %s line %zu: %s '%s'", p->path, p->line_no, what, excerpt(quoted).text);
    return false;
}

// The colour a known key sets; null for a key the theme skips.
Rgb *key_target(ThemeParser *p, std::string_view key, bool *bad_index)
{
    *bad_index = false;
    if (key == "foreground") return &p->theme.fg;
    if (key == "background") return &p->theme.bg;
    // "colorful" gives null and is skipped; "color256" gets past this test and is reported through
    // bad_index.
    if (view_head(key, COLOR_KEY.size()) != COLOR_KEY || !all_digits(view_from(key, COLOR_KEY.size()))) return nullptr;
    int index = 0;
    if (!parse_index(view_from(key, COLOR_KEY.size()), &index)) {
        *bad_index = true;
        return nullptr;
    }
    return &p->theme.palette[index];
}

// One line, without its line end.
bool parse_line(ThemeParser *p, std::string_view line)
{
    line = trim(line);
    if (line.empty() || line[0] == '#') return true;
    size_t key_len = 0;
    while (key_len < line.size() && is_key_char(line[key_len])) key_len++;
    const std::string_view key = view_head(line, key_len);
    // The key must end at a blank or at the line's end: "color1=#fff" stops at '=' and is refused.
    if (!is_letter(line[0]) || (key_len < line.size() && !is_blank(line[key_len])))
        return line_error(p, "expected a key and a value, as in 'color1 #cc0000', not", line);
    const std::string_view value = trim(view_from(line, key_len));
    // Tested before the key is looked up, so even a key that would be skipped needs a value.
    if (value.empty()) return line_error(p, "no value for", key);
    bool bad_index = false;
    Rgb *target = key_target(p, key, &bad_index);
    if (bad_index) return line_error(p, "the palette runs from color0 to color255, not", key);
    if (target == nullptr) return true;  // a key themes do not use
    Rgb color;
    if (!parse_hex_color(value, HEX_RRGGBB_RGB, &color)) return line_error(p, "expected a colour, #rrggbb or #rgb, not", value);
    *target = color;
    return true;
}

}  // namespace

bool theme_value_is_file(std::string_view value)
{
    constexpr std::string_view SUFFIX = ".conf";
    return value.find('/') != std::string_view::npos ||
           (value.size() >= SUFFIX.size() && view_from(value, value.size() - SUFFIX.size()) == SUFFIX);
}

bool theme_parse(const char *path, const uint8_t *bytes, size_t len, Theme *out, ErrorText *error)
{
    std::string_view text(reinterpret_cast<const char *>(bytes), len);
    if (view_head(text, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) text.remove_prefix(BYTE_ORDER_MARK.size());
    ThemeParser p{path, 0, THEME_XTERM, error};
    p.theme.name = nullptr;
    while (!text.empty()) {
        const size_t end = text.find_first_of("\r\n");
        p.line_no++;
        if (!parse_line(&p, view_head(text, end))) return false;
        // The last line may lack a line end.
        if (end == std::string_view::npos) break;
        // CR LF is taken as one end; counted as two, it would add an empty line and put later line
        // numbers off.
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
    // Has to follow the loop, since foreground and background may be set on any line.
    theme_derive_window(&p.theme);
    *out = p.theme;
    return true;
}

bool theme_load(const char *path, Theme *out, ErrorText *error)
{
    struct Fd {
        int fd;
        // Closes the descriptor on every return path.
        ~Fd()
        {
            if (fd >= 0) close(fd);
        }
    } file{open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};  // a FIFO with no writer must not hold the open
    if (file.fd < 0) {
        error_set(error, "cannot read theme file %s: %s", path, strerror(errno));
        return false;
    }
    // Only a file: a FIFO or a device could block the read or never end.
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_set(error, "cannot read theme file %s: %s", path,
                  S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
        return false;
    }
    Buffer bytes;
    uint8_t chunk[READ_CHUNK];
    for (;;) {
        const ssize_t n = read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error_set(error, "cannot read theme file %s: %s", path, strerror(errno));
            return false;
        }
        if (n == 0) break;
        // Read no further than the limit: the file may be growing.
        if (size_t(n) > THEME_FILE_MAX - bytes.len) {
            error_set(error, "theme file %s is larger than 1 MiB", path);
            return false;
        }
        if (!buffer_append(&bytes, chunk, size_t(n))) {
            error_set(error, "cannot read theme file %s: out of memory", path);
            return false;
        }
    }
    // An empty file is valid and yields xterm's colours.
    return theme_parse(path, bytes.data.get(), bytes.len, out, error);
}

}  // namespace cellshot
