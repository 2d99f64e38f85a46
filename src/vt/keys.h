// Keys: the bytes a terminal sends a program for a key, in the terminal's
// current modes, so that a host typing into a program types what a real
// terminal would.
#pragma once

#include <cstddef>
#include <string_view>

namespace cellshot {

// The bytes for the key named `name` into out (at least 8 bytes): a single
// character (UTF-8, sent as it is), "Enter", "Tab", "Esc", "Space", "BS",
// "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Insert",
// "Delete", "F1" to "F12", or "C-x" for a control key (x a letter or one of
// @[\]^_ and space). Arrows, Home and End follow application cursor keys.
// Returns the byte count; 0 for a name it does not know.
size_t key_bytes(std::string_view name, bool app_cursor_keys, char out[8]);

}  // namespace cellshot
