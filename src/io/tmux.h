// tmux capture: a live pane's size and text are read from tmux (the text,
// failing that, from the companion capture tool) and optionally cut to its
// bottom rows. Drawing them is the caller's.
//
// The children are started from argument vectors with no shell, their
// standard output on a close-on-exec pipe and their standard error on
// /dev/null; each is waited for before the call goes on. The text work below
// is pure, so it can be checked without any child.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/memory.h"

namespace cellshot {

constexpr size_t TMUX_TITLE_SIZE = 256;     // so a title has at most 255 bytes
constexpr size_t TMUX_REPLY_SIZE = 64;      // the size reply's first line: 63 bytes seen
constexpr size_t TMUX_CHUNK_SIZE = 1024;    // one chunk of output: at most 1023 bytes
constexpr size_t TMUX_CAPTURE_START = 4096; // the capture buffer's first capacity

// What the interpreter is handed and how it is framed, for one capture.
struct TmuxView {
    const char *text;    // the tail of the capture to interpret; zero-terminated
    int32_t rows;        // grid rows, before the limit of 500
    int32_t rows_shown;  // the row count the title carries; 0: none
};

// Cuts a capture of len bytes (zero-terminated) to what the picture shows.
// last_n_rows below 1 or at least pane_rows keeps the whole capture on
// pane_rows rows; in between, the text starts after the last_n_rows-th
// newline from the end (see tmux_last_lines) on a grid of last_n_rows rows.
TmuxView tmux_view(const char *capture, size_t len, int32_t last_n_rows, int32_t pane_rows);

// Where the last k lines of text (len bytes) start: just after the k-th
// newline counted from the end, a final newline counting as the first one.
// With fewer than k newlines, or k below 1, the whole text. A pointer into
// text; nothing is copied.
const char *tmux_last_lines(const char *text, size_t len, int32_t k);

// Formats "<session> — live tmux PTY" (U+2014 between two spaces), with
// " (<rows_shown> rows)" appended when rows_shown is not 0, into title; cut
// after 255 bytes.
void tmux_title(const char *session, int32_t rows_shown, char (&title)[TMUX_TITLE_SIZE]);

// Reads a pane-size reply such as "120x40": two decimal numbers as "%dx%d"
// reads them (blanks before a number allowed, anything after the second
// ignored; values beyond 32 bits saturate). Writes *cols and *rows only when
// both numbers are there and at least 1, and tells whether it did.
bool tmux_parse_size(const char *reply, int32_t *cols, int32_t *rows);

// The pane's size in cells; 80 x 24 unless tmux reports a usable one.
void tmux_pane_size(const char *session, int32_t *cols, int32_t *rows);

struct TmuxCapture;

// The pane's text from tmux or, when tmux yields nothing (no tmux, no such
// session), from the companion tool named by QUILLON_TMUX_BIN. False when
// neither gave any.
bool tmux_capture_pane(const char *session, TmuxCapture *capture);

// A child's output, zero-terminated, in a buffer that starts at 4096 bytes
// and doubles.
struct TmuxCapture {
    MallocPtr<char> text;
    size_t len = 0;  // bytes of text, without the terminator
    size_t cap = 0;  // bytes allocated
};

// Reads fd to the end of its output, in chunks that end after a newline,
// after 1023 bytes or at the end; a zero byte drops the rest of its chunk.
// When the buffer cannot grow, reading stops and what was read is kept.
// False, with *capture untouched, when no byte was kept or the first buffer
// could not be had. Leaves fd open.
bool tmux_read_capture(int fd, TmuxCapture *capture);

}  // namespace cellshot
