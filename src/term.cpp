// The exported functions of cellshot_term.h: options, and terminal objects
// that keep what was written and picture it on request. Each object carries
// its own error text and render context; nothing here is process-wide.
#include "cellshot_term.h"

#include <cstring>
#include <new>

#include "font.h"
#include "options.h"
#include "pipeline.h"

using namespace cellshot;

// Built by placement new in memory from mem_alloc, so it ends only through cellshot_term_free. The
// stored bytes carry no terminator; len alone marks their end.
struct cellshot_term {
    cellshot_options options;
    ErrorText error;
    // The classic emulation reads the text as a whole, up to its first zero byte.
    MallocPtr<uint8_t> text;
    // Never exceeds cap, which is the size of the block behind text; text_reserve subtracts the
    // two and relies on this.
    size_t len = 0;
    size_t cap = 0;
    // Stays set for the object's life: later writes report success and store nothing.
    bool ended = false;  // a zero byte was written: the rest is not text
};

namespace {

constexpr size_t TEXT_START = 4096;

cellshot_options *options_alloc()
{
    void *memory = mem_alloc(sizeof(cellshot_options));
    return memory != nullptr ? new (memory) cellshot_options() : nullptr;
}

// Makes room for extra more bytes of text; false when it can't be had.
bool text_reserve(cellshot_term *term, size_t extra)
{
    // With nothing stored, a request for 0 bytes succeeds here and leaves text null.
    if (extra <= term->cap - term->len) return true;
    // Bounds len + extra by SIZE_MAX / 2. The loop doubles cap only while it is below that sum, so
    // the doubling cannot overflow.
    if (extra > SIZE_MAX / 2 - term->len) return false;
    // Doubling keeps repeated small writes cheap. With len 4000, cap 4096 and extra 5000, cap goes
    // to 8192 (4192 free), then to 16384 (12384 free).
    size_t cap = term->cap == 0 ? TEXT_START : term->cap;
    while (cap - term->len < extra) cap *= 2;
    // Nothing in term has changed yet, so a failure leaves text, len and cap as they were.
    void *grown = mem_realloc(term->text.get(), cap);
    if (grown == nullptr) return false;
    (void)term->text.release();
    term->text.reset(static_cast<uint8_t *>(grown));
    term->cap = cap;
    return true;
}

// The context borrows the theme, title and error text from term, so it must not outlive it.
RenderContext term_context(cellshot_term *term, const Font *font)
{
    const cellshot_options &o = term->options;
    return RenderContext{font, &o.theme, BOLD_BRIGHT_BY_VALUE, o.font_size, o.title.get(), o.titlebar,
                         options_threads(o), &term->error, Layout{}};
}

// Draws and encodes what has been written; null after setting the error text.
MallocPtr<unsigned char> term_encode(cellshot_term *term, size_t *len)
{
    const Font *font = font_embedded(&term->error);
    if (font == nullptr) return nullptr;
    RenderContext ctx = term_context(term, font);
    // Local copies: the settled size serves this picture only, and the next one starts again from
    // the options.
    int32_t cols = term->options.cols, rows = term->options.rows;
    classic_settle_size(term->text.get(), term->len, &cols, &rows);
    Picture picture;
    if (!classic_draw(&ctx, term->text.get(), term->len, cols, rows, &picture)) return nullptr;
    MallocPtr<unsigned char> png = encode_picture(ctx, &picture, len);
    if (!png) error_set(&term->error, "cannot encode the picture as PNG: out of memory");
    return png;
}

}  // namespace

extern "C" {

cellshot_options *cellshot_options_new(void) { return options_alloc(); }

void cellshot_options_free(cellshot_options *options)
{
    if (options == nullptr) return;
    options->~cellshot_options();
    mem_free(options);
}

int cellshot_options_set(cellshot_options *options, const char *key, const char *value)
{
    return options != nullptr && options_set(options, key, value);
}

const char *cellshot_theme_name(size_t index)
{
    return index < theme_count() ? theme_at(index).name : nullptr;
}

const char *cellshot_options_error(const cellshot_options *options)
{
    return options != nullptr ? options->error.text : "options are NULL";
}

// NULL options leave the defaults in place. A failed copy also gives null, with no object left to
// ask for an error text.
cellshot_term *cellshot_term_new(const cellshot_options *options)
{
    void *memory = mem_alloc(sizeof(cellshot_term));
    if (memory == nullptr) return nullptr;
    auto *term = new (memory) cellshot_term();
    if (options != nullptr && !options_copy(*options, &term->options)) {
        cellshot_term_free(term);
        return nullptr;
    }
    return term;
}

void cellshot_term_free(cellshot_term *term)
{
    if (term == nullptr) return;
    // The members release what they own before the storage under them goes.
    term->~cellshot_term();
    mem_free(term);
}

int cellshot_term_write(cellshot_term *term, const void *bytes, size_t len)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    // Tested before the pointer, so NULL with length 0 is a successful write.
    if (len == 0) return 1;
    if (bytes == nullptr) {
        error_set(&term->error, "cannot write: the bytes are NULL");
        return 0;
    }
    if (term->ended) return 1;
    // Only bytes before the first zero are kept: "ab\0cd" with length 5 adds 2 bytes and ends the
    // text.
    const void *nul = memchr(bytes, '\0', len);
    const size_t text_len = nul != nullptr ? size_t(static_cast<const char *>(nul) - static_cast<const char *>(bytes)) : len;
    // On failure len and ended are untouched, so what was written before can still be pictured.
    if (!text_reserve(term, text_len)) {
        error_set(&term->error, "cannot keep %zu more bytes: out of memory", text_len);
        return 0;
    }
    // A first write that starts with a zero byte gets here with text still null, which memcpy must
    // not be given even for 0 bytes.
    if (text_len > 0) memcpy(term->text.get() + term->len, bytes, text_len);
    term->len += text_len;
    term->ended = nul != nullptr;
    return 1;
}

// The outputs are set only on success; the PNG block then belongs to the caller.
int cellshot_term_picture(cellshot_term *term, unsigned char **out, size_t *out_len)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (out == nullptr || out_len == nullptr) {
        error_set(&term->error, "cannot take a picture: the output pointer or the length pointer is NULL");
        return 0;
    }
    size_t len = 0;
    MallocPtr<unsigned char> png = term_encode(term, &len);
    if (!png) return 0;
    *out = png.release();
    *out_len = len;
    return 1;
}

int cellshot_term_picture_file(cellshot_term *term, const char *path)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (path == nullptr || path[0] == '\0') {
        error_set(&term->error, "cannot write the picture: the path is NULL or empty");
        return 0;
    }
    size_t len = 0;
    MallocPtr<unsigned char> png = term_encode(term, &len);
    if (!png) return 0;
    const FileWrite written = write_file(path, png.get(), len);
    if (!written.ok) {
        // The verb tells a file that could not be opened from one that failed while being written.
        error_set(&term->error, "cannot %s %s: %s", written.opened ? "write" : "open", path, strerror(written.error));
        return 0;
    }
    return 1;
}

// Writing and picturing clear the text first, so it describes the latest such call, and is owned
// by the terminal.
const char *cellshot_term_error(const cellshot_term *term)
{
    return term != nullptr ? term->error.text : "terminal is NULL";
}

}  // extern "C"
