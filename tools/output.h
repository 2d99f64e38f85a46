// Writing what the tool makes: a terminal's picture or an animation, to
// standard output or to the output file, or compared with a golden picture
// (--compare) instead. Every mode writes through here.
#ifndef CELLSHOT_TOOLS_OUTPUT_H
#define CELLSHOT_TOOLS_OUTPUT_H

#include <cstddef>
#include <string>
#include <vector>

#include "cellshot_term.h"
#include "args.h"

namespace cellshot_tool {

// Whether the picture goes to standard output: no -o, or -o -.
bool writes_to_stdout(const Options &opts);

// The format of the picture, from the library's table (the options were
// judged already: the name is one of its).
const cellshot_format *picture_format(const Options &opts);

// Writes a picture's bytes to standard output or to the output path, checking
// every step so that a short write is never reported as success; a file is
// replaced only once complete.
int write_bytes(const Options &opts, const unsigned char *bytes, size_t len);

// A terminal for the picture, released at scope end.
struct Picturer {
    cellshot_term *term = nullptr;
    ~Picturer() { cellshot_term_free(term); }
};

// Sets up the terminal with the command line's options and the extra
// settings the mode adds; false after saying why.
bool start_picturer(cellshot_options *options, const std::vector<Setting> &extra, Picturer *p);

// Says why the terminal failed; returns EXIT_RENDER.
int term_failed(cellshot_term *term);

// The picture, then what it may not show; with --compare, the comparison.
int write_picture(const Options &opts, cellshot_term *term);

// The golden file's bytes; false after saying why.
bool read_golden(const Options &opts, std::string *golden);

// 0 when the pictures are the same, else 1 after one line saying where
// they are not.
int report_comparison(const Options &opts, const cellshot_comparison &result);

// An animation, released at scope end.
struct Animator {
    cellshot_anim *anim = nullptr;
    ~Animator() { cellshot_anim_free(anim); }
};

// Says why the animation failed; returns EXIT_RENDER.
int anim_failed(cellshot_anim *anim);

// Says what the animation may not show, if anything.
void warn_of_animation(cellshot_anim *anim);

// The animation (or, with --at, the still picture) to the output, then
// what it may not show (a recording's last line cut off).
int finish_animation(const Options &opts, cellshot_anim *anim);

}  // namespace cellshot_tool

#endif
