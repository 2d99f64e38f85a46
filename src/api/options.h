// The options of a terminal object: string keys parsed once into typed
// fields. The public type cellshot_options is this struct.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "draw/font_list.h"
#include "draw/looks.h"
#include "base/memory.h"
#include "draw/theme.h"
#include "vt/width.h"
#include "encode/formats.h"

enum Emulation {
    EMULATION_TERMINAL,  // an xterm-compatible terminal
    EMULATION_CLASSIC,   // the eight classic functions' interpreter
};

enum View {
    VIEW_ALL,     // every line that scrolled off, then the screen down to its last used row
    VIEW_SCREEN,  // the rows a terminal shows now
};

enum Newline {
    NEWLINE_CRLF,  // a line feed also returns to column 0, as output that went through a terminal's line discipline
    NEWLINE_LF,    // a line feed only moves down: the bytes a pseudo-terminal delivers
};

struct cellshot_options {
    int32_t cols = 0;       // 0: from the text
    int32_t rows = 0;       // 0: from the text
    int32_t font_size = 0;  // 0: the default
    cellshot::MallocPtr<char> title;  // null: the default
    // The `font` key's list, parsed, found and its primary checked once when
    // it was set, and shared with copies and the font sets made from them
    // (font_list.h); null: the embedded fonts.
    cellshot::FontListRef font;
    bool titlebar = true;
    bool title_reports = false;  // XTWINOPS 20 and 21 answer the icon label and the title
    bool bold_bright = true;  // false: bold keeps the colour it was given
    cellshot::Theme theme = cellshot::THEME_DEFAULT;  // by value: a theme file's colours live here
    Emulation emulation = EMULATION_TERMINAL;
    View view = VIEW_ALL;
    const cellshot::OutputFormat *format = cellshot::format_default();  // a row of the format table
    Newline newline = NEWLINE_CRLF;
    cellshot::WidthMode width = cellshot::WIDTH_GRAPHEME;  // how the terminal emulation counts cells
    int32_t scrollback = 10000;  // lines kept that scrolled off the top
    int threads = 1;  // 0: one per core
    // The terminal emulation's scale, padding, window style and cursor; the
    // classic emulation draws with the defaults whatever these say.
    cellshot::Looks looks;
    bool theme_given = false;  // the theme key was set: a recording's own colours do not replace it
    // Animations and recordings (cellshot_anim_*). Times are seconds.
    int32_t quality = -1;      // WebP: -1 lossless, else 0 to 100 lossy
    double speed = 1.0;        // above 0 to 1000
    double idle_limit = -1.0;  // -1: the recording's idle_time_limit; 0: every pause kept
    double hold = 1.0;         // the last frame's time, 0 to 3600
    int32_t fps_cap = 30;      // 1 to 120
    double at = -1.0;          // -1: the whole animation (or at_label's moment); else the still of that moment
    // The rows of content a picture keeps (terminal emulation): lines
    // first to last, counted from 1 at the top; or the last_rows rows that
    // end at the last row holding anything. 0: every row.
    int32_t lines_first = 0, lines_last = 0;
    int32_t last_rows = 0;
    double from = 0.0;         // where the animation starts
    double to = -1.0;          // where it ends; -1: the recording's end
    // A moment named by a recording's marker instead, or null: its time is
    // known once the marker is played.
    cellshot::MallocPtr<char> at_label, from_label, to_label;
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
