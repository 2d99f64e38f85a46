#include "vt/keys.h"

#include <cstring>

#include "base/text_view.h"
#include "base/utf8.h"

namespace cellshot {

namespace {

struct NamedKey {
    const char *name;
    const char *normal;       // the bytes in normal mode
    const char *application;  // with application cursor keys; null: the same
};

// xterm's defaults (no modifiers).
constexpr NamedKey KEYS[] = {
    {"Enter", "\r", nullptr},       {"Tab", "\t", nullptr},          {"Esc", "\x1b", nullptr},
    {"Space", " ", nullptr},        {"BS", "\x7f", nullptr},         {"Up", "\x1b[A", "\x1bOA"},
    {"Down", "\x1b[B", "\x1bOB"},   {"Right", "\x1b[C", "\x1bOC"},   {"Left", "\x1b[D", "\x1bOD"},
    {"Home", "\x1b[H", "\x1bOH"},   {"End", "\x1b[F", "\x1bOF"},     {"PgUp", "\x1b[5~", nullptr},
    {"PgDn", "\x1b[6~", nullptr},   {"Insert", "\x1b[2~", nullptr},  {"Delete", "\x1b[3~", nullptr},
    {"F1", "\x1bOP", nullptr},      {"F2", "\x1bOQ", nullptr},       {"F3", "\x1bOR", nullptr},
    {"F4", "\x1bOS", nullptr},      {"F5", "\x1b[15~", nullptr},     {"F6", "\x1b[17~", nullptr},
    {"F7", "\x1b[18~", nullptr},    {"F8", "\x1b[19~", nullptr},     {"F9", "\x1b[20~", nullptr},
    {"F10", "\x1b[21~", nullptr},   {"F11", "\x1b[23~", nullptr},    {"F12", "\x1b[24~", nullptr},
};

size_t copy_bytes(const char *bytes, char out[8])
{
    const size_t n = strlen(bytes);
    memcpy(out, bytes, n);
    return n;
}

// C-x: the control character of x.
size_t control_key(char x, char out[8])
{
    if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
    if (x == ' ') x = '@';  // C-Space sends NUL, as C-@ does
    if (x < '@' || x > '_') return 0;
    out[0] = char(x - '@');
    return 1;
}

}  // namespace

size_t key_bytes(std::string_view name, bool app_cursor_keys, char out[8])
{
    for (const NamedKey &key : KEYS)
        if (name == key.name)
            return copy_bytes(app_cursor_keys && key.application != nullptr ? key.application : key.normal, out);
    if (name.size() == 3 && view_head(name, 2) == "C-") return control_key(name[2], out);
    // One character, sent as it is: a whole UTF-8 sequence (a lone byte
    // above 0x7F is none).
    size_t consumed = 0;
    if (name.empty()) return 0;
    decode_utf8(reinterpret_cast<const uint8_t *>(name.data()), name.size(), &consumed);
    if (consumed != name.size() || (name.size() == 1 && uint8_t(name[0]) >= 0x80)) return 0;
    memcpy(out, name.data(), name.size());
    return name.size();
}

}  // namespace cellshot
