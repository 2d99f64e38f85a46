// The children that supply a tmux pane's size and text, and the text work
// that frames a capture.
//
// A child is started with posix_spawnp from an argument vector, so a session
// name reaches tmux exactly as the caller wrote it, whatever it holds. The
// library is a guest in its caller's process: the pipe is close-on-exec so
// that children started by other threads meanwhile don't inherit it, no
// signal disposition is touched, interrupted reads and waits are retried,
// and every child is reaped before the call goes on.
#include "io/tmux.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/limits.h"

namespace cellshot {

namespace {

constexpr const char *TMUX_PROGRAM = "tmux";
constexpr const char *FALLBACK_PROGRAM = "quillon-tmux";
constexpr const char *FALLBACK_ENV = "QUILLON_TMUX_BIN";
constexpr const char *SIZE_FORMAT = "#{pane_width}x#{pane_height}";
constexpr size_t STREAM_BUFFER_SIZE = 4096;

// A running child whose standard output we read.
struct Child {
    pid_t pid;
    int out_fd;  // our end of its stdout pipe
};

// Buffered reading of a pipe with read(2), handed out in chunks.
struct TmuxStream {
    int fd = -1;
    size_t pos = 0;
    size_t end = 0;
    bool done = false;  // end of output, or a read error
    char buf[STREAM_BUFFER_SIZE];
};

// Starts argv[0] (looked up on PATH unless it holds a slash) with argv as its
// arguments, its stdout on a new pipe and its stderr on /dev/null; stdin,
// environment and working directory are ours. False when it could not be
// started, with nothing left open.
bool child_start(const char *const argv[], Child *child)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // dup2 clears close-on-exec on the copy, so only stdout reaches the child.
    bool started =
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO) == 0 &&
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;
    pid_t pid = -1;
    started = started && posix_spawnp(&pid, argv[0], &actions, nullptr,
                                      const_cast<char *const *>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (!started) {
        close(fds[0]);
        return false;
    }
    child->pid = pid;
    child->out_fd = fds[0];
    return true;
}

// Closes our end of the pipe first, so a child still writing ends, then
// reaps it. Its exit status does not matter: text is text.
void child_finish(Child *child)
{
    close(child->out_fd);
    while (waitpid(child->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool stream_fill(TmuxStream *stream)
{
    if (stream->done) return false;
    ssize_t got;
    do {
        got = read(stream->fd, stream->buf, sizeof stream->buf);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        stream->done = true;
        return false;
    }
    stream->pos = 0;
    stream->end = size_t(got);
    return true;
}

// Copies the next chunk into out (size bytes, at least 2) and zero-terminates
// it: the bytes up to and including a newline, at most size - 1 of them, or
// what is left at the end. False when the output has ended.
bool stream_chunk(TmuxStream *stream, char *out, size_t size)
{
    size_t n = 0;
    while (n + 1 < size) {
        if (stream->pos == stream->end && !stream_fill(stream)) break;
        char c = stream->buf[stream->pos++];
        out[n++] = c;
        if (c == '\n') break;
    }
    out[n] = '\0';
    return n > 0;
}

// Doubles the capture buffer. False, with the buffer as it was, when the
// larger one cannot be had.
bool capture_grow(TmuxCapture *capture)
{
    void *grown = mem_realloc(capture->text.get(), capture->cap * 2);
    if (grown == nullptr) return false;
    (void)capture->text.release();
    capture->text.reset(static_cast<char *>(grown));
    capture->cap *= 2;
    return true;
}

// Runs the child to the end of its output. False when it could not be started
// or wrote nothing usable.
bool read_child_output(const char *const argv[], TmuxCapture *capture)
{
    Child child;
    if (!child_start(argv, &child)) return false;
    bool got = tmux_read_capture(child.out_fd, capture);
    child_finish(&child);
    return got;
}

// One decimal as "%d" reads it, saturated to 32 bits; *end gets where it
// stopped.
bool scan_int(const char *text, const char **end, int32_t *value)
{
    char *stop = nullptr;
    long parsed = strtol(text, &stop, 10);
    if (stop == text) return false;
    *value = int32_t(std::clamp<long>(parsed, INT32_MIN, INT32_MAX));
    *end = stop;
    return true;
}

}  // namespace

void tmux_pane_size(const char *session, int32_t *cols, int32_t *rows)
{
    *cols = DEFAULT_COLS;
    *rows = DEFAULT_ROWS;
    const char *argv[] = {TMUX_PROGRAM, "display-message", "-p", "-t", session, SIZE_FORMAT, nullptr};
    Child child;
    if (!child_start(argv, &child)) return;
    TmuxStream stream;
    stream.fd = child.out_fd;
    char reply[TMUX_REPLY_SIZE];
    if (stream_chunk(&stream, reply, sizeof reply)) tmux_parse_size(reply, cols, rows);
    child_finish(&child);
}


bool tmux_capture_pane(const char *session, TmuxCapture *capture)
{
    const char *capture_argv[] = {TMUX_PROGRAM, "capture-pane", "-e", "-p", "-t", session, nullptr};
    if (read_child_output(capture_argv, capture)) return true;
    const char *fallback = getenv(FALLBACK_ENV);
    if (fallback == nullptr || fallback[0] == '\0') fallback = FALLBACK_PROGRAM;
    const char *peek_argv[] = {fallback, "--peek", session, nullptr};
    return read_child_output(peek_argv, capture);
}


const char *tmux_last_lines(const char *text, size_t len, int32_t k)
{
    if (k < 1) return text;
    int32_t newlines = 0;
    for (size_t i = len; i > 0; i--) {
        if (text[i - 1] == '\n' && ++newlines == k) return text + i;
    }
    return text;
}

TmuxView tmux_view(const char *capture, size_t len, int32_t last_n_rows, int32_t pane_rows)
{
    if (last_n_rows < 1) return {capture, pane_rows, 0};
    if (last_n_rows >= pane_rows) return {capture, pane_rows, pane_rows};
    return {tmux_last_lines(capture, len, last_n_rows), last_n_rows, last_n_rows};
}

void tmux_title(const char *session, int32_t rows_shown, char (&title)[TMUX_TITLE_SIZE])
{
    if (rows_shown == 0)
        snprintf(title, sizeof title, "%s \xE2\x80\x94 live tmux PTY", session);
    else
        snprintf(title, sizeof title, "%s \xE2\x80\x94 live tmux PTY (%d rows)", session, rows_shown);
}

bool tmux_parse_size(const char *reply, int32_t *cols, int32_t *rows)
{
    const char *at = reply;
    int32_t width = 0;
    int32_t height = 0;
    if (!scan_int(at, &at, &width) || *at != 'x') return false;
    if (!scan_int(at + 1, &at, &height)) return false;
    if (width < 1 || height < 1) return false;
    *cols = width;
    *rows = height;
    return true;
}

bool tmux_read_capture(int fd, TmuxCapture *capture)
{
    TmuxCapture got;
    got.text.reset(static_cast<char *>(mem_alloc(TMUX_CAPTURE_START)));
    if (!got.text) return false;
    got.cap = TMUX_CAPTURE_START;
    got.text.get()[0] = '\0';
    TmuxStream stream;
    stream.fd = fd;
    char chunk[TMUX_CHUNK_SIZE];
    while (stream_chunk(&stream, chunk, sizeof chunk)) {
        size_t n = strlen(chunk);
        // A chunk is at most 1023 bytes and the buffer at least 4096: one doubling fits.
        if (got.len + n + 1 >= got.cap && !capture_grow(&got)) break;
        memcpy(got.text.get() + got.len, chunk, n + 1);
        got.len += n;
    }
    if (got.len == 0) return false;
    *capture = std::move(got);
    return true;
}

}  // namespace cellshot
