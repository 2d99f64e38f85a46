// The text work of the tmux capture on arbitrary bytes, without any child:
// reading a child's output into the capture buffer (from a memory file in
// place of the pipe), cutting it to its last rows, building the title and
// reading the pane-size reply. The first eight bytes give last_n_rows and the
// pane rows, the ninth the length of the session name; then come the name
// and the output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "io/tmux.h"

using namespace cellshot;

namespace {

constexpr size_t HEADER = 9;

void require(bool ok)
{
    if (!ok) abort();
}

int32_t read_i32(const uint8_t *p)
{
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return static_cast<int32_t>(v);
}

// What the capture should hold for this output: chunks end after a newline,
// after 1023 bytes or at the end, and a zero byte drops the rest of its chunk.
std::string expected_capture(const std::string &output)
{
    std::string text;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t n = 0;
        while (pos + n < output.size() && n < TMUX_CHUNK_SIZE - 1) {
            if (output[pos + n++] == '\n') break;
        }
        std::string chunk = output.substr(pos, n);
        text += chunk.substr(0, chunk.find('\0'));
        pos += n;
    }
    return text;
}

void check_capture(const std::string &output)
{
    int fd = memfd_create("capture", 0);
    require(fd >= 0);
    require(write(fd, output.data(), output.size()) == ssize_t(output.size()));
    require(lseek(fd, 0, SEEK_SET) == 0);
    TmuxCapture capture;
    bool got = tmux_read_capture(fd, &capture);
    close(fd);
    std::string want = expected_capture(output);
    require(got == !want.empty());
    if (!got) {
        require(!capture.text && capture.len == 0);
        return;
    }
    require(capture.len == want.size() && capture.len < capture.cap);
    require(memcmp(capture.text.get(), want.data(), want.size()) == 0);
    require(capture.text.get()[capture.len] == '\0');
    // The capacity starts at 4096 and only ever doubles.
    require(capture.cap >= TMUX_CAPTURE_START && capture.cap % TMUX_CAPTURE_START == 0 &&
            ((capture.cap / TMUX_CAPTURE_START) & (capture.cap / TMUX_CAPTURE_START - 1)) == 0);
}

size_t count_newlines(const char *from, const char *to)
{
    size_t n = 0;
    for (const char *p = from; p < to; p++) n += *p == '\n';
    return n;
}

void check_last_lines(const std::string &text, int32_t k)
{
    const char *begin = text.c_str(), *end = begin + text.size();
    const char *start = tmux_last_lines(begin, text.size(), k);
    require(start >= begin && start <= end);
    if (k < 1) {
        require(start == begin);
        return;
    }
    // The whole text exactly when it holds fewer than k newlines.
    if (start == begin) {
        require(count_newlines(begin, end) < size_t(k));
        return;
    }
    require(start[-1] == '\n');
    require(count_newlines(start, end) == size_t(k) - 1);
}

void check_view(const std::string &text, int32_t k, int32_t pane_rows)
{
    TmuxView view = tmux_view(text.c_str(), text.size(), k, pane_rows);
    require(view.text >= text.c_str() && view.text <= text.c_str() + text.size());
    if (k < 1) {
        require(view.text == text.c_str() && view.rows == pane_rows && view.rows_shown == 0);
    } else if (k >= pane_rows) {
        require(view.text == text.c_str() && view.rows == pane_rows && view.rows_shown == pane_rows);
    } else {
        require(view.text == tmux_last_lines(text.c_str(), text.size(), k));
        require(view.rows == k && view.rows_shown == k);
    }
}

void check_title(const std::string &session, int32_t rows_shown)
{
    char title[TMUX_TITLE_SIZE];
    memset(title, 'x', sizeof title);
    tmux_title(session.c_str(), rows_shown, title);
    std::string want = session.substr(0, session.find('\0')) + " \xE2\x80\x94 live tmux PTY";
    if (rows_shown != 0) want += " (" + std::to_string(rows_shown) + " rows)";
    want = want.substr(0, TMUX_TITLE_SIZE - 1);
    require(memchr(title, '\0', sizeof title) != nullptr);
    require(want == title);
}

// Whether every run of digits is short enough for sscanf's %d to be exact.
bool digits_fit(const std::string &s)
{
    size_t run = 0;
    for (char c : s) {
        run = (c >= '0' && c <= '9') ? run + 1 : 0;
        if (run > 9) return false;
    }
    return true;
}

void check_size_reply(const std::string &reply)
{
    int32_t cols = -7, rows = -7;
    bool ok = tmux_parse_size(reply.c_str(), &cols, &rows);
    if (!ok) {
        require(cols == -7 && rows == -7);
    } else {
        require(cols >= 1 && rows >= 1);
    }
    if (digits_fit(reply)) {
        int a = 0, b = 0;
        bool scanned = sscanf(reply.c_str(), "%dx%d", &a, &b) == 2 && a >= 1 && b >= 1;
        require(ok == scanned);
        if (ok) require(cols == a && rows == b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER) return 0;
    const int32_t last_n_rows = read_i32(data);
    const int32_t pane_rows = std::max<int32_t>(1, read_i32(data + 4) & INT32_MAX);
    size_t name_len = data[8];
    data += HEADER;
    size -= HEADER;
    name_len = name_len < size ? name_len : size;
    const std::string session(reinterpret_cast<const char *>(data), name_len);
    const std::string output(reinterpret_cast<const char *>(data + name_len), size - name_len);

    check_capture(output);
    const std::string text = expected_capture(output);
    check_last_lines(text, last_n_rows);
    check_view(text, last_n_rows, pane_rows);
    check_title(session, last_n_rows);
    check_title(session, 0);
    check_size_reply(session);
    check_size_reply(output.substr(0, TMUX_REPLY_SIZE - 1));
    return 0;
}
