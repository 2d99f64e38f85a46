// Golden checks against arbitrary golden bytes: the first byte picks the
// golden's format (txt, ansi or png), the rest is the golden. The
// comparison either fails with a reason or gives a result that holds
// together; a terminal compared with its own picture is always the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cellshot_term.h"

namespace {

constexpr const char *TEXT = "\x1b[1;32mOK\x1b[0m build\r\nsecond \x1b[4mline\x1b[0m \xe6\x97\xa5\r\n";
constexpr const char *FORMATS[] = {"txt", "ansi", "png"};

void require(bool ok)
{
    if (!ok) abort();
}

cellshot_term *small_terminal(const char *format)
{
    cellshot_options *o = cellshot_options_new();
    require(o != nullptr && cellshot_options_set(o, "cols", "20") && cellshot_options_set(o, "rows", "3") &&
            cellshot_options_set(o, "format", format));
    cellshot_term *term = cellshot_term_new(o);
    cellshot_options_free(o);
    require(term != nullptr && cellshot_term_write(term, TEXT, strlen(TEXT)));
    return term;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const char *format = FORMATS[data[0] % 3];
    cellshot_term *term = small_terminal(format);
    cellshot_comparison result{};
    if (cellshot_term_compare(term, format, data + 1, size - 1, nullptr, &result)) {
        require(result.equal == 0 || result.equal == 1);
        require(result.equal == 0 || result.cells == 0);
        require((result.cells == 0) == (result.first_row == -1 && result.first_col == -1));
    } else {
        require(cellshot_term_error(term)[0] != '\0');
    }
    // Its own picture is the same, after any golden.
    unsigned char *own = nullptr;
    size_t len = 0;
    require(cellshot_term_picture(term, &own, &len));
    require(cellshot_term_compare(term, format, own, len, nullptr, &result) && result.equal == 1);
    cellshot_free_mem(own);
    cellshot_term_free(term);
    return 0;
}
