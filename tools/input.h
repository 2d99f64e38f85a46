// The tool's input: a file or standard input, read first up to its first
// line (which tells a recording or a session script from text), then on in
// pieces.
#ifndef CELLSHOT_TOOLS_INPUT_H
#define CELLSHOT_TOOLS_INPUT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace cellshot_tool {

// An input file, or standard input; closed at scope end unless it is
// standard input.
struct Input {
    FILE *file = nullptr;
    const char *name = "standard input";
    off_t start = -1;  // where the input starts, when it can be read again from there
    ~Input()
    {
        if (file != nullptr && file != stdin) fclose(file);
    }
};

// Opens the input; false with errno set on failure.
bool open_input(const char *path, Input *in);

// A recording's first line is short (a header of a few hundred bytes);
// past this much without a line feed the input is taken for text.
constexpr size_t MAX_HEAD_BYTES = size_t(1) << 20;

// Reads the input up to and with its first line feed, or all of it when it
// has none, at most MAX_HEAD_BYTES and a chunk; false with errno set on
// failure.
bool read_head(FILE *in, std::string *head);

// Text is fed to the terminal in pieces of this size as it is read, never
// held whole.
constexpr size_t TEXT_CHUNK_BYTES = 65536;

// Reads onto the text until it holds `limit` bytes or the input ends (a
// short read: on a terminal, one ^D ends the input, and reading on past it
// would wait for a second); false with errno set on failure.
bool read_more(FILE *in, std::string *text, size_t limit);

// Says that the input cannot be read, and why (errno); returns EXIT_RENDER.
int cannot_read(const Input &in);

}  // namespace cellshot_tool

#endif
