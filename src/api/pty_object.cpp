// The pty objects of cellshot_term.h (io/pty.h does the work), the pump
// that feeds one to a terminal object, and the match of a pattern on the
// screen's rows.
#include "cellshot_term.h"

#include <cstring>
#include <new>

#include "api/terminal_object.h"
#include "base/pattern.h"
#include "encode/text.h"
#include "io/pty.h"

using namespace cellshot;

// The handle callers hold. It contains the Pty by value, so both share one lifetime, and the error
// text of the calls below is kept inside it.
struct cellshot_pty {
    Pty pty;
};

namespace cellshot {

namespace {

// The screen's rows as text, one line each ended by "\n".
bool screen_text(const cellshot_term *term, Buffer *text, int32_t *cursor_row)
{
    const CellRows rows = terminal_rows(term_terminal(term), false, false);
    *cursor_row = terminal_cursor(term_terminal(term)).row;
    // A false result is reported by the caller as running out of memory.
    return write_txt(rows, text);
}

}  // namespace

// Whether row `row` (-1: any, CELLSHOT_CURSOR_ROW: the cursor's) of the
// screen matches; -1 after setting the terminal's error.
int screen_matches(cellshot_term *term, const Pattern &pattern, int32_t row)
{
    // The terminal must have a terminal emulation behind it, since its rows are read without a
    // check; cellshot_term_screen_matches tests that first.
    Buffer text;
    int32_t cursor_row = 0;
    if (!screen_text(term, &text, &cursor_row)) {
        error_set(term_error(term), "cannot read the screen's text: out of memory");
        return -1;
    }
    // Resolved before the loop, which then sees either a row index or a negative number meaning
    // any row.
    if (row == CELLSHOT_CURSOR_ROW) row = cursor_row;
    // Each line ends in "\n", which becomes the line's terminating zero.
    char *at = reinterpret_cast<char *>(text.data.get());
    char *end = at + text.len;
    for (int32_t index = 0; at < end; index++) {
        // The search is bounded by end because the buffer is counted by len, not ended by a zero.
        // For "ab\ncd\n" and row 1, "ab" is passed over as index 0 and only "cd" is tried.
        char *eol = static_cast<char *>(memchr(at, '\n', size_t(end - at)));
        if (eol == nullptr) break;
        *eol = '\0';
        // Rows are tried one at a time, so a match can't span two of them. A row number past the
        // last line matches nothing and the result is 0.
        if ((row < 0 || row == index) && pattern_find(pattern, at)) return 1;
        at = eol + 1;
    }
    return 0;
}

}  // namespace cellshot

extern "C" {

cellshot_pty *cellshot_pty_new(void)
{
    // Raw memory plus placement new, so running out of memory gives null; the object must be
    // released with cellshot_pty_free, not with delete.
    void *memory = mem_alloc(sizeof(cellshot_pty));
    return memory != nullptr ? new (memory) cellshot_pty() : nullptr;
}

void cellshot_pty_free(cellshot_pty *pty)
{
    if (pty == nullptr) return;
    // The destructor runs by hand because mem_free only returns the memory.
    pty->~cellshot_pty();
    mem_free(pty);
}

int cellshot_pty_spawn(cellshot_pty *pty, const char *const *argv, int32_t cols, int32_t rows,
                       const char *term_name, const char *const *env)
{
    if (pty == nullptr) return 0;
    // Cleared on entry, so that after the call the text can only describe this attempt.
    error_clear(&pty->pty.error);
    if (cols < 1 || cols > 500 || rows < 1 || rows > 500) {
        error_set(&pty->pty.error, "cannot start a pseudo-terminal of %dx%d: 1 to 500 each", cols, rows);
        return 0;
    }
    return pty_spawn(&pty->pty, argv, cols, rows, term_name, env);
}

int cellshot_pty_exec_errno(const cellshot_pty *pty) { return pty != nullptr ? pty->pty.exec_errno : 0; }

long cellshot_pty_read(cellshot_pty *pty, void *buf, size_t cap, int32_t timeout_ms)
{
    // Refused arguments return before the error text is cleared, so an earlier message stays in
    // place.
    if (pty == nullptr || buf == nullptr || cap == 0) return -1;
    error_clear(&pty->pty.error);
    return pty_read(&pty->pty, buf, cap, timeout_ms);
}

int cellshot_pty_type(cellshot_pty *pty, const void *bytes, size_t len)
{
    // A null pointer is accepted when len is 0, as an empty write.
    if (pty == nullptr || (bytes == nullptr && len > 0)) return 0;
    error_clear(&pty->pty.error);
    return pty_type(&pty->pty, bytes, len);
}

int cellshot_pty_resize(cellshot_pty *pty, int32_t cols, int32_t rows)
{
    if (pty == nullptr) return 0;
    error_clear(&pty->pty.error);
    return pty_resize(&pty->pty, cols, rows);
}

int cellshot_pty_state(const cellshot_pty *pty)
{
    // A null pty counts as exited, so a loop waiting for the program to finish ends.
    if (pty == nullptr) return CELLSHOT_PTY_EXITED;
    switch (pty_state(&pty->pty)) {
    case PTY_RUNNING: return CELLSHOT_PTY_RUNNING;
    case PTY_EXITED: return CELLSHOT_PTY_EXITED;
    case PTY_CLOSED: return CELLSHOT_PTY_CLOSED;
    }
    return CELLSHOT_PTY_EXITED;
}

int cellshot_pty_end(cellshot_pty *pty, int32_t wait_ms)
{
    // A negative wait is treated as 0.
    return pty != nullptr ? pty_end(&pty->pty, wait_ms > 0 ? wait_ms : 0) : 0;
}

int cellshot_pty_end_group(cellshot_pty *pty) { return pty != nullptr ? pty_end_group(&pty->pty) : 0; }

int cellshot_pty_exit_code(const cellshot_pty *pty) { return pty != nullptr ? pty_exit_code(&pty->pty) : -1; }

const char *cellshot_pty_error(const cellshot_pty *pty)
{
    return pty != nullptr ? pty->pty.error.text : "the pty is NULL";
}

// One round of the exchange: a single read of up to 65536 bytes, fed to the terminal, then any
// size change and replies passed back to the program. A pty_read result of 0 or less is returned
// untouched with the terminal unchanged, so callers repeat the call to keep going.
long cellshot_term_pump(cellshot_term *term, cellshot_pty *pty, int32_t timeout_ms)
{
    if (term == nullptr || pty == nullptr) return -1;
    char chunk[65536];
    const long n = pty_read(&pty->pty, chunk, sizeof chunk, timeout_ms);
    if (n <= 0) return n;
    int32_t cols = 0, rows = 0, new_cols = 0, new_rows = 0;
    // The size is taken before the write so a change can be noticed after it: 80x24 before and
    // 132x24 after resizes the pty to 132x24.
    const bool sized = cellshot_term_size(term, &cols, &rows);
    const bool kept = cellshot_term_write(term, chunk, size_t(n));
    // The program resized its terminal (XTWINOPS 8, DECCOLM): so does its pty.
    if (sized && cellshot_term_size(term, &new_cols, &new_rows) && (new_cols != cols || new_rows != rows))
        pty_resize(&pty->pty, new_cols, new_rows);
    char reply[4096];
    // Runs until no reply is left, since a program that asked a question may be waiting for the
    // answer. It follows the resize, so the pty already has its new size when the answer arrives.
    for (size_t r; (r = cellshot_term_reply(term, reply, sizeof reply)) > 0;) pty_type(&pty->pty, reply, r);
    // A failed write still lets the resize and replies go through; -2 keeps it apart from the
    // results of the read.
    return kept ? n : -2;
}

int cellshot_term_screen_matches(cellshot_term *term, const char *regex, int32_t row)
{
    if (term == nullptr) return -1;
    error_clear(term_error(term));
    if (regex == nullptr) {
        error_set(term_error(term), "cannot match the screen: the expression is NULL");
        return -1;
    }
    // Must stay ahead of screen_matches, which uses this terminal unchecked.
    if (term_terminal(term) == nullptr) {
        error_set(term_error(term), "cannot match the screen: it needs the terminal emulation");
        return -1;
    }
    Pattern pattern;
    // Receives the compiler's own reason, which is then wrapped with the expression in the
    // terminal's error.
    ErrorText why;
    if (!pattern_compile(&pattern, regex, &why)) {
        error_set(term_error(term), "cannot match /%s/: %s", regex, why.text);
        return -1;
    }
    // Gives 1 for a match, 0 for none and -1 on failure; the pattern is compiled anew on each
    // call.
    return screen_matches(term, pattern, row);
}

}  // extern "C"
