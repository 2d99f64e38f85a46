// The `font` key's list, parsed once: each item found (a file, or a
// fontconfig name and, for the primary, its family's bold, italic and bold
// italic faces) and its file mapped into memory, the primary checked. A list
// is read-only once made and shared, by reference count, by the options that
// took it, their copies and every font set made from them, on any thread:
// each set opens its own FreeType faces on the shared bytes (FreeType's
// objects are not shared between threads), so sets on different threads
// share nothing that changes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "base/memory.h"

namespace cellshot {

constexpr int MAX_FONTS = 16;  // items of the `font` key

// A font file mapped read-only; unmapped with its owner.
struct FontBytes {
    const uint8_t *data = nullptr;
    size_t size = 0;

    FontBytes() = default;
    FontBytes(const FontBytes &) = delete;
    FontBytes &operator=(const FontBytes &) = delete;
    ~FontBytes();
};

// Maps a font file; false with "cannot load font PATH: reason" in *error.
// The reasons are those FreeType gives when it opens a file itself.
bool font_bytes_map(const char *path, FontBytes *out, ErrorText *error);

// One face the list names.
struct FontFile {
    MallocPtr<char> path;  // null: none (a style the primary's family lacks)
    int index = 0;         // the face within the file
    FontBytes bytes;
    MallocPtr<char> skipped;  // the note of a face that cannot be had ("skipped font ..."); null when it can
};

// Styles of the primary, as the font set numbers them (GLYPH_BOLD = 1,
// GLYPH_ITALIC = 2).
constexpr int FONT_STYLES = 4;

struct FontList {
    mutable std::atomic<int> refs{1};
    // The primary's faces: [0] the regular one, always there; the others
    // only when the primary is a fontconfig family that has them.
    FontFile primary[FONT_STYLES];
    FontFile fallbacks[MAX_FONTS];
    int fallback_count = 0;
};

void font_list_release(const FontList *list);

struct FontListRelease {
    void operator()(const FontList *list) const { font_list_release(list); }
};
using FontListRef = std::unique_ptr<const FontList, FontListRelease>;

// The list of a `font` value ("a.ttf, Noto Sans CJK JP"): parsed, each item
// found and mapped, the primary checked as the cell layout will read it.
// Null after setting *error for a value whose syntax is wrong or whose
// primary cannot be had ("bad font list ...", "cannot load font PATH:
// reason", "cannot find font 'NAME': ..."); fallbacks that cannot be had are
// kept as notes. Also null, error clear, for "" (the embedded fonts).
FontListRef font_list_new(const char *spec, ErrorText *error);

// Another reference to the same list (null for null).
FontListRef font_list_share(const FontList *list);

}  // namespace cellshot
