// Writing pictures and animations. Nothing is reported written that was
// not: every write is checked, and a file is replaced only once complete.
#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input.h"

namespace cellshot_tool {

namespace {

// The first byte is read without a null test, so this relies on the library giving an empty string
// when there is nothing to warn of.
void warn_of(cellshot_term *term)
{
    const char *warning = cellshot_term_warning(term);
    if (warning[0] != '\0') fprintf(stderr, "cellshot: warning: %s\n", warning);
}

// Writes the terminal's picture to the output.
int write_picture_bytes(const Options &opts, cellshot_term *term)
{
    // For a named file the library encodes and writes by itself; only standard output takes the
    // encoded bytes through memory and write_bytes.
    if (!writes_to_stdout(opts)) return cellshot_term_picture_file(term, opts.output) ? 0 : term_failed(term);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    if (!cellshot_term_picture(term, &bytes, &len)) return term_failed(term);
    const int status = write_bytes(opts, bytes, len);
    // The buffer is the caller's to free, whether or not the write succeeded, so the status is
    // kept first and returned after.
    cellshot_free_mem(bytes);
    return status;
}

// Reads the whole file; false with errno set on failure.
bool read_file(const char *path, std::string *bytes)
{
    FILE *in = fopen(path, "rb");
    if (in == nullptr) return false;
    // A limit of max_size() amounts to no limit: read_more goes on in chunks until a short read or
    // an error.
    const bool ok = read_more(in, bytes, bytes->max_size());
    // fclose may change errno, and read_golden prints the reason from it, so the value left by the
    // read is put back after closing.
    const int saved = errno;
    fclose(in);
    errno = saved;
    return ok;
}

// --compare: the picture against the golden one, or with --update written
// over it.
int compare_with_golden(const Options &opts, cellshot_term *term)
{
    // This returns before the golden file is read, so an update works when there is none yet.
    if (opts.update) return cellshot_term_picture_file(term, opts.compare) ? 0 : term_failed(term);
    std::string golden;
    if (!read_golden(opts, &golden)) return EXIT_RENDER;
    cellshot_comparison result{};
    // False here means that the comparison could not be made; pictures that merely differ are told
    // through the result.
    if (!cellshot_term_compare(term, opts.golden_format, golden.data(), golden.size(), opts.diff_out, &result))
        return term_failed(term);
    return report_comparison(opts, result);
}

}  // namespace

bool writes_to_stdout(const Options &opts)
{
    return opts.output == nullptr || strcmp(opts.output, "-") == 0;
}

const cellshot_format *picture_format(const Options &opts)
{
    const cellshot_format *format = format_named(setting_text(opts, "format", "png"));
    // Callers use the result without a null test, so a name that is not found falls back to the
    // table's first entry.
    return format != nullptr ? format : cellshot_format_at(0);
}

int write_bytes(const Options &opts, const unsigned char *bytes, size_t len)
{
    if (writes_to_stdout(opts)) {
        // fwrite may leave bytes in stdio's buffer, so an error such as a full disk can show only
        // at the flush; both must succeed.
        if (fwrite(bytes, 1, len, stdout) == len && fflush(stdout) == 0) return 0;
        fprintf(stderr, "cellshot: cannot write standard output: %s\n", strerror(errno));
        return EXIT_RENDER;
    }
    if (cellshot_write_file(opts.output, bytes, len)) return 0;
    fprintf(stderr, "cellshot: cannot write %s: %s\n", opts.output, strerror(errno));
    return EXIT_RENDER;
}

bool start_picturer(cellshot_options *options, const std::vector<Setting> &extra, Picturer *p)
{
    // These go into the caller's own options object and stay set after the return: picture_command
    // makes its animation from the same object afterwards.
    for (const Setting &s : extra)
        if (!cellshot_options_set(options, s.key, s.value.c_str())) {
            fprintf(stderr, "cellshot: %s\n", cellshot_options_error(options));
            return false;
        }
    p->term = cellshot_term_new(options);
    if (p->term == nullptr) fputs("cellshot: out of memory\n", stderr);
    return p->term != nullptr;
}

int term_failed(cellshot_term *term)
{
    fprintf(stderr, "cellshot: %s\n", cellshot_term_error(term));
    return EXIT_RENDER;
}

int write_picture(const Options &opts, cellshot_term *term)
{
    // A comparison takes the place of the normal output: nothing goes to opts.output and warn_of
    // is not called.
    if (opts.compare != nullptr) return compare_with_golden(opts, term);
    const int status = write_picture_bytes(opts, term);
    if (status == 0) warn_of(term);
    return status;
}

bool read_golden(const Options &opts, std::string *golden)
{
    if (read_file(opts.compare, golden)) return true;
    fprintf(stderr, "cellshot: cannot read golden file %s: %s (--update writes it)\n", opts.compare, strerror(errno));
    return false;
}

int report_comparison(const Options &opts, const cellshot_comparison &result)
{
    if (result.equal) return 0;
    const std::string framed = opts.diff_out != nullptr ? std::string("; framed in ") + opts.diff_out : "";
    // Unequal pictures with no differing cell leave no row or column to name, so this case has its
    // own message.
    if (result.cells == 0)
        fprintf(stderr, "cellshot: the picture differs from %s outside the cells (its size or window)%s\n",
                opts.compare, framed.c_str());
    else
        fprintf(stderr, "cellshot: %zu cell%s differ%s from %s, the first at row %d, column %d%s\n", result.cells,
                result.cells == 1 ? "" : "s", result.cells == 1 ? "s" : "", opts.compare, int(result.first_row) + 1,
                int(result.first_col) + 1, framed.c_str());
    return EXIT_RENDER;
}

int anim_failed(cellshot_anim *anim)
{
    fprintf(stderr, "cellshot: %s\n", cellshot_anim_error(anim));
    return EXIT_RENDER;
}

void warn_of_animation(cellshot_anim *anim)
{
    const char *warning = cellshot_anim_warning(anim);
    if (warning[0] != '\0') fprintf(stderr, "cellshot: warning: %s\n", warning);
}

int finish_animation(const Options &opts, cellshot_anim *anim)
{
    int status = 0;
    if (!writes_to_stdout(opts)) {
        status = cellshot_anim_finish_file(anim, opts.output) ? 0 : anim_failed(anim);
    } else {
        unsigned char *bytes = nullptr;
        size_t len = 0;
        if (!cellshot_anim_finish(anim, &bytes, &len)) return anim_failed(anim);
        status = write_bytes(opts, bytes, len);
        cellshot_free_mem(bytes);
    }
    // The warning waits for a successful write, so a failed one prints its error alone.
    if (status == 0) warn_of_animation(anim);
    return status;
}

}  // namespace cellshot_tool
