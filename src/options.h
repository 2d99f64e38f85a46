// The options of a terminal object: string keys parsed once into typed
// fields. The public type cellshot_options is this struct.
#pragma once

#include <cstdint>

#include "error.h"
#include "memory.h"
#include "theme.h"

enum Emulation {
    EMULATION_CLASSIC,  // the eight classic functions' interpreter
};

struct cellshot_options {
    int32_t cols = 0;       // 0: from the text
    int32_t rows = 0;       // 0: from the text
    int32_t font_size = 0;  // 0: the default
    cellshot::MallocPtr<char> title;  // null: the default
    // The `font` key as given: a comma-separated list of font files or
    // fontconfig names, primary first (fontset.h); null: the embedded fonts.
    // Its primary was loaded once when it was set.
    cellshot::MallocPtr<char> font;
    bool titlebar = true;
    const cellshot::Theme *theme = &cellshot::THEME_CLASSIC;
    Emulation emulation = EMULATION_CLASSIC;
    int threads = 1;  // 0: one per core
    cellshot::ErrorText error;
};

namespace cellshot {

constexpr int MAX_THREADS = 8;

// Sets one key from its text; false after setting options->error.
bool options_set(cellshot_options *options, const char *key, const char *value);

// Copies every setting (not the error text); false when out of memory.
bool options_copy(const cellshot_options &from, cellshot_options *to);

// The encoder's thread count the options ask for: 1 to MAX_THREADS.
int options_threads(const cellshot_options &options);

}  // namespace cellshot
