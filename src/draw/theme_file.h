// Theme files in kitty's format, parsed from bytes in memory; the file
// reader only reads the file first. The bytes are hostile input: a malformed
// line is an error naming the file and the line, and nothing of a file that
// fails is kept.
//
// One setting a line; a line ends at LF, CR or CR LF:
//   colorN #rrggbb       palette entry N, 0 to 255
//   foreground #rrggbb   the default text colour
//   background #rrggbb   the default cell background, and the window's
//   # ...                a comment; blank lines are skipped too
// A key and its value are apart by spaces or tabs, and either may have blanks
// around it. A colour is #rrggbb or #rgb (each digit doubled, as kitty reads
// it); X11 colour names and rgb:r/g/b, which kitty also takes, are errors.
// Every other key (cursor, selection_background, url_color,
// active_border_color, include, ...) is skipped, whatever its value. What
// the file leaves out is xterm's (THEME_XTERM: its 16 colours, gray90 on
// black, its cube and greys), and the window colours follow from the file's
// foreground and background. A UTF-8 byte-order mark at the start is
// skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "draw/theme.h"

namespace cellshot {

constexpr size_t THEME_FILE_MAX = size_t{1} << 20;  // bytes: 1 MiB

// Whether a value of the theme key names a file rather than a built-in
// theme: it contains '/' or ends in ".conf". No built-in name does either.
bool theme_value_is_file(std::string_view value);

// Parses the bytes of a theme file; `path` names it in every message, as in
// "theme file PATH line N: ...". True with the theme in *out; false after
// setting the error text, *out untouched. Any length is parsed: the size
// limit is the reader's.
bool theme_parse(const char *path, const uint8_t *bytes, size_t len, Theme *out, ErrorText *error);

// Reads the file at path (at most THEME_FILE_MAX bytes) and parses it; false
// after setting the error text ("cannot read theme file PATH: <reason>", or
// the parser's), *out untouched.
bool theme_load(const char *path, Theme *out, ErrorText *error);

}  // namespace cellshot
