// cellshot: take pictures (PNG, or any format of the library's table) of terminal output — text with ANSI escape
// sequences, what a command prints on a pseudo-terminal, or a tmux pane.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "cellshot.h"
#include "cellshot_term.h"
#include "exec_pty.h"
#include "args.h"

namespace cellshot_tool {

namespace {

bool writes_to_stdout(const Options &opts)
{
    return opts.output == nullptr || strcmp(opts.output, "-") == 0;
}

// A terminal ignores zero bytes, and the classic emulation would take the
// first one as the end of the text.
void drop_nul_bytes(std::string *text)
{
    text->erase(std::remove(text->begin(), text->end(), '\0'), text->end());
}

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

// Notes where a regular file (or standard input redirected from one) starts,
// so that it can be read twice.
void note_start(Input *in)
{
    struct stat st;
    if (fstat(fileno(in->file), &st) == 0 && S_ISREG(st.st_mode)) in->start = ftello(in->file);
}

// Opens the input; false with errno set on failure.
bool open_input(const char *path, Input *in)
{
    if (path == nullptr || strcmp(path, "-") == 0) {
        in->file = stdin;
        note_start(in);
        return true;
    }
    in->name = path;
    in->file = fopen(path, "rb");
    if (in->file != nullptr) note_start(in);
    return in->file != nullptr;
}

// A recording's first line is short (a header of a few hundred bytes);
// past this much without a line feed the input is taken for text.
constexpr size_t MAX_HEAD_BYTES = size_t(1) << 20;

// Reads the input up to and with its first line feed, or all of it when it
// has none, at most MAX_HEAD_BYTES and a chunk; false with errno set on
// failure.
bool read_head(FILE *in, std::string *head)
{
    char chunk[4096];
    while (head->size() < MAX_HEAD_BYTES) {
        const size_t n = fread(chunk, 1, sizeof chunk, in);
        head->append(chunk, n);
        if (n < sizeof chunk || memchr(chunk, '\n', n) != nullptr) break;  // the end, or the first line
    }
    return !ferror(in);
}

// Text is fed to the terminal in pieces of this size as it is read, never
// held whole.
constexpr size_t TEXT_CHUNK_BYTES = 65536;

// With the width fitted to the text (cols 0), an input that cannot be read
// twice (a pipe) is measured on at most this much of its start, kept.
constexpr size_t FIT_PREFIX_BYTES = size_t(16) << 20;

// The rows of a terminal whose rows key is 0 (cellshot_term.h).
constexpr int TERMINAL_DEFAULT_ROWS = 24;

// Reads onto the text until it holds `limit` bytes or the input ends (a
// short read: on a terminal, one ^D ends the input, and reading on past it
// would wait for a second); false with errno set on failure.
bool read_more(FILE *in, std::string *text, size_t limit)
{
    char chunk[TEXT_CHUNK_BYTES];
    while (text->size() < limit && !feof(in)) {
        const size_t want = std::min(sizeof chunk, limit - text->size());
        const size_t n = fread(chunk, 1, want, in);
        text->append(chunk, n);
        if (n < want) break;
    }
    return !ferror(in);
}

// A text's terminal as it is fed: the terminal, and what stopped the
// feeding.
struct TextRun {
    cellshot_term *term = nullptr;
    enum { FED, NO_MEMORY, READ_FAILED, TERM_FAILED } failed = FED;
    int read_errno = 0;
    std::string note;  // a warning of the tool's own
    TextRun() = default;
    TextRun(const TextRun &) = delete;
    TextRun &operator=(const TextRun &) = delete;
    ~TextRun() { cellshot_term_free(term); }
};

// A new terminal with the options, resized to `cols` (when not 0) before
// anything is written: it then neither fits its width to the text nor
// keeps the text for that.
bool start_text_run(const cellshot_options *options, int cols, int rows, TextRun *run)
{
    run->term = cellshot_term_new(options);
    if (run->term != nullptr && (cols == 0 || cellshot_term_resize(run->term, cols, rows))) return true;
    run->failed = TextRun::NO_MEMORY;
    return false;
}

// Feeds bytes to the run's terminal: the classic emulation's take no zero
// bytes (it would end the text at the first; a terminal ignores them).
bool feed(TextRun *run, bool classic, char *bytes, size_t len)
{
    if (classic) len = size_t(std::remove(bytes, bytes + len, '\0') - bytes);
    if (len == 0 || cellshot_term_write(run->term, bytes, len)) return true;
    run->failed = TextRun::TERM_FAILED;
    return false;
}

// Feeds the rest of the input, piece by piece, to its end.
bool feed_rest(TextRun *run, bool classic, FILE *in)
{
    char chunk[TEXT_CHUNK_BYTES];
    size_t n = sizeof chunk;
    while (n == sizeof chunk && !feof(in) && !ferror(in)) {
        n = fread(chunk, 1, sizeof chunk, in);
        if (!feed(run, classic, chunk, n)) return false;
    }
    if (!ferror(in)) return true;
    run->failed = TextRun::READ_FAILED;
    run->read_errno = errno;
    return false;
}

bool feed_all(TextRun *run, bool classic, std::string *head, FILE *in)
{
    return feed(run, classic, head->data(), head->size()) && feed_rest(run, classic, in);
}

// The width a fitted terminal would take for the text: measured on a
// terminal of the widest size, which keeps nothing. A file is read to its
// end and then from its start again (head emptied); from a pipe only a
// prefix is read, kept in `head`, and the run's note says so when more
// follows.
bool measure_width(const cellshot_options *options, int rows, Input *in, std::string *head, TextRun *run,
                   int *cols)
{
    TextRun measuring;
    if (!start_text_run(options, CELLSHOT_MAX_GRID, rows, &measuring)) {
        run->failed = measuring.failed;
        return false;
    }
    const bool again = in->start >= 0;
    bool ok = again ? feed_all(&measuring, false, head, in->file)
                    : read_more(in->file, head, FIT_PREFIX_BYTES) && feed(&measuring, false, head->data(), head->size());
    if (!ok && measuring.failed == TextRun::FED) {  // the prefix could not be read
        measuring.failed = TextRun::READ_FAILED;
        measuring.read_errno = errno;
    }
    if (ok && again) {
        head->clear();
        clearerr(in->file);
        if (fseeko(in->file, in->start, SEEK_SET) != 0) {
            measuring.failed = TextRun::READ_FAILED;
            measuring.read_errno = errno;
            ok = false;
        }
    }
    if (!ok) {
        run->failed = measuring.failed;
        run->read_errno = measuring.read_errno;
        return false;
    }
    if (!again && head->size() >= FIT_PREFIX_BYTES && !feof(in->file))
        run->note = "the width was fitted to the first " + std::to_string(FIT_PREFIX_BYTES >> 20) + " MiB of " +
                    in->name + ", which goes on (a pipe is read once)";
    *cols = cellshot_term_fitted_cols(measuring.term);
    return true;
}

// The text (its head already read) into a new terminal with the options,
// fed in pieces as it is read. A width fitted to the text is measured
// first (measure_width).
void run_text(const Options &opts, const cellshot_options *options, Input *in, std::string *head, TextRun *run)
{
    int cols = 0;
    const int rows = setting_int(opts, "rows", 0) > 0 ? setting_int(opts, "rows", 0) : TERMINAL_DEFAULT_ROWS;
    if (!opts.classic && setting_int(opts, "cols", 0) == 0 && !measure_width(options, rows, in, head, run, &cols))
        return;
    if (start_text_run(options, cols, rows, run)) feed_all(run, opts.classic, head, in->file);
}

// Why the run stopped, on one line: "" when it did not.
std::string run_failure(const TextRun &run, const char *reading)
{
    switch (run.failed) {
    case TextRun::FED: return "";
    case TextRun::NO_MEMORY: return "out of memory";
    case TextRun::READ_FAILED: return std::string("cannot read ") + reading + ": " + strerror(run.read_errno);
    case TextRun::TERM_FAILED: return cellshot_term_error(run.term);
    }
    return "";
}

// Whether the text starts with a recording's header: a line holding a JSON
// object whose own "version" member is 2 or 3. The library reads the header
// for real; this only tells recordings from text, looking past strings and
// nested values so that a "version" inside them does not count.
bool is_recording(std::string_view text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string_view::npos || line[i] != '{') return false;
    int depth = 0;
    bool expect_key = false, at_version = false;
    for (; i < line.size(); i++) {
        const char c = line[i];
        if (c == '"') {
            size_t end = i + 1;
            while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
            if (end >= line.size()) return false;
            if (depth == 1 && expect_key) at_version = line.substr(i + 1, end - i - 1) == "version";
            expect_key = false;
            i = end;
        } else if (c == '{' || c == '[') {
            expect_key = ++depth == 1;
        } else if (c == '}' || c == ']') {
            depth--;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
            at_version = false;
        } else if (c == ':' && depth == 1 && at_version) {
            const size_t v = line.find_first_not_of(" \t", i + 1);
            if (v == std::string_view::npos || (line[v] != '2' && line[v] != '3')) return false;
            return v + 1 == line.size() || strchr(",} \t\r", line[v + 1]) != nullptr;
        }
    }
    return false;
}

// The format of the picture, from the library's table (the options were
// judged already: the name is one of its).
const cellshot_format *picture_format(const Options &opts)
{
    const cellshot_format *format = format_named(setting_text(opts, "format", "png"));
    return format != nullptr ? format : cellshot_format_at(0);
}

int render_failed()
{
    fprintf(stderr, "cellshot: %s\n", cellshot_last_error());
    return EXIT_RENDER;
}

// Writes a PNG buffer to standard output or to the output path, checking
// every step so that a short write is never reported as success; a file is
// replaced only once complete.
int write_png(const Options &opts, const unsigned char *png, size_t len)
{
    if (writes_to_stdout(opts)) {
        if (fwrite(png, 1, len, stdout) == len && fflush(stdout) == 0) return 0;
        fprintf(stderr, "cellshot: cannot write standard output: %s\n", strerror(errno));
        return EXIT_RENDER;
    }
    if (cellshot_write_file(opts.output, png, len)) return 0;
    fprintf(stderr, "cellshot: cannot write %s: %s\n", opts.output, strerror(errno));
    return EXIT_RENDER;
}

// Ends the tool on a signal as the signal would, without leaving behind
// the temporary file of an output being written (the tool's or the
// library's).
extern "C" void remove_temporaries_and_end(int sig)
{
    cellshot_remove_temporary_files();
    signal(sig, SIG_DFL);
    raise(sig);
}

void end_cleanly_on_signals()
{
    // A file size limit (ulimit -f) then fails the write, which says so.
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup's choice stays
        struct sigaction action = {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// Threads that encode one picture: the encoder gives each a band of rows,
// so a picture of a few bands (a screen of a few hundred thousand pixels)
// uses fewer. Several files already run on threads of their own, one each.
constexpr const char *PICTURE_THREADS = "4";

// The library's options as the command line set them; exits with a usage
// error when the library refuses one (a theme file it cannot read, say).
cellshot_options *library_options(const Options &opts)
{
    cellshot_options *options = cellshot_options_new();
    if (options == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        exit(EXIT_RENDER);
    }
    if (opts.mode != Mode::FILES && !cellshot_options_set(options, "threads", PICTURE_THREADS)) {
        fprintf(stderr, "cellshot: %s\n", cellshot_options_error(options));
        cellshot_options_free(options);
        exit(EXIT_RENDER);
    }
    for (const Setting &s : opts.settings)
        if (!cellshot_options_set(options, s.key, s.value.c_str())) {
            fprintf(stderr, "cellshot: %s\n", cellshot_options_error(options));
            cellshot_options_free(options);
            exit(EXIT_USAGE);
        }
    return options;
}

// A terminal for the picture, released at scope end.
struct Picturer {
    cellshot_term *term = nullptr;
    ~Picturer() { cellshot_term_free(term); }
};

// Sets up the terminal with the command line's options and the extra
// settings the mode adds; false after saying why.
bool start_picturer(cellshot_options *options, const std::vector<Setting> &extra, Picturer *p)
{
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

void warn_of(cellshot_term *term)
{
    const char *warning = cellshot_term_warning(term);
    if (warning[0] != '\0') fprintf(stderr, "cellshot: warning: %s\n", warning);
}

// Writes the terminal's picture to the output.
int write_picture_bytes(const Options &opts, cellshot_term *term)
{
    if (!writes_to_stdout(opts)) return cellshot_term_picture_file(term, opts.output) ? 0 : term_failed(term);
    unsigned char *bytes = nullptr;
    size_t len = 0;
    if (!cellshot_term_picture(term, &bytes, &len)) return term_failed(term);
    const int status = write_png(opts, bytes, len);
    cellshot_free_mem(bytes);
    return status;
}

// Reads the whole file; false with errno set on failure.
bool read_file(const char *path, std::string *bytes)
{
    FILE *in = fopen(path, "rb");
    if (in == nullptr) return false;
    const bool ok = read_more(in, bytes, bytes->max_size());
    const int saved = errno;
    fclose(in);
    errno = saved;
    return ok;
}

// The golden file's bytes; false after saying why.
bool read_golden(const Options &opts, std::string *golden)
{
    if (read_file(opts.compare, golden)) return true;
    fprintf(stderr, "cellshot: cannot read golden file %s: %s (--update writes it)\n", opts.compare, strerror(errno));
    return false;
}

// 0 when the pictures are the same, else 1 after one line saying where
// they are not.
int report_comparison(const Options &opts, const cellshot_comparison &result)
{
    if (result.equal) return 0;
    const std::string framed = opts.diff_out != nullptr ? std::string("; framed in ") + opts.diff_out : "";
    if (result.cells == 0)
        fprintf(stderr, "cellshot: the picture differs from %s outside the cells (its size or window)%s\n",
                opts.compare, framed.c_str());
    else
        fprintf(stderr, "cellshot: %zu cell%s differ%s from %s, the first at row %d, column %d%s\n", result.cells,
                result.cells == 1 ? "" : "s", result.cells == 1 ? "s" : "", opts.compare, int(result.first_row) + 1,
                int(result.first_col) + 1, framed.c_str());
    return EXIT_RENDER;
}

// --compare: the picture against the golden one, or with --update written
// over it.
int compare_with_golden(const Options &opts, cellshot_term *term)
{
    if (opts.update) return cellshot_term_picture_file(term, opts.compare) ? 0 : term_failed(term);
    std::string golden;
    if (!read_golden(opts, &golden)) return EXIT_RENDER;
    cellshot_comparison result{};
    if (!cellshot_term_compare(term, opts.golden_format, golden.data(), golden.size(), opts.diff_out, &result))
        return term_failed(term);
    return report_comparison(opts, result);
}

// The picture, then what it may not show; with --compare, the comparison.
int write_picture(const Options &opts, cellshot_term *term)
{
    if (opts.compare != nullptr) return compare_with_golden(opts, term);
    const int status = write_picture_bytes(opts, term);
    if (status == 0) warn_of(term);
    return status;
}

// Renders the text with the command line's options, and the extra settings
// after them, to the output.
int render_text(const Options &opts, cellshot_options *options, const std::string &text,
                const std::vector<Setting> &extra = {})
{
    Picturer p;
    if (!start_picturer(options, extra, &p)) return EXIT_RENDER;
    if (!cellshot_term_write(p.term, text.data(), text.size())) return term_failed(p.term);
    return write_picture(opts, p.term);
}

// An animation, released at scope end.
struct Animator {
    cellshot_anim *anim = nullptr;
    ~Animator() { cellshot_anim_free(anim); }
};

int anim_failed(cellshot_anim *anim)
{
    fprintf(stderr, "cellshot: %s\n", cellshot_anim_error(anim));
    return EXIT_RENDER;
}

// Recordings are fed to the library in pieces of this size, so that memory
// does not grow with the recording's length.
constexpr size_t CAST_CHUNK_BYTES = 65536;

// Plays bytes of the recording in pieces of at most CAST_CHUNK_BYTES.
bool play(cellshot_anim *anim, const char *bytes, size_t len)
{
    for (size_t at = 0; at < len; at += CAST_CHUNK_BYTES)
        if (!cellshot_anim_write_cast(anim, bytes + at, std::min(CAST_CHUNK_BYTES, len - at))) return false;
    return true;
}

void warn_of_animation(cellshot_anim *anim)
{
    const char *warning = cellshot_anim_warning(anim);
    if (warning[0] != '\0') fprintf(stderr, "cellshot: warning: %s\n", warning);
}

// The animation (or, with --at, the still picture) to the output, then
// what it may not show (a recording's last line cut off).
int finish_animation(const Options &opts, cellshot_anim *anim)
{
    int status = 0;
    if (!writes_to_stdout(opts)) {
        status = cellshot_anim_finish_file(anim, opts.output) ? 0 : anim_failed(anim);
    } else {
        unsigned char *bytes = nullptr;
        size_t len = 0;
        if (!cellshot_anim_finish(anim, &bytes, &len)) return anim_failed(anim);
        status = write_png(opts, bytes, len);
        cellshot_free_mem(bytes);
    }
    if (status == 0) warn_of_animation(anim);
    return status;
}

// Plays the recording into the animation: the head already read, then the
// rest of the input chunk by chunk, never held whole. False with the
// library's reason in *why, or with *why empty and errno set when the input
// could not be read.
bool play_recording(cellshot_anim *anim, Input *in, const std::string &head, std::string *why)
{
    std::vector<char> chunk(CAST_CHUNK_BYTES);
    bool ok = play(anim, head.data(), head.size());
    size_t n = chunk.size();
    while (ok && n == chunk.size() && !feof(in->file)) {  // a short read is the end, as in read_all
        n = fread(chunk.data(), 1, chunk.size(), in->file);
        ok = cellshot_anim_write_cast(anim, chunk.data(), n);
    }
    if (!ok) *why = cellshot_anim_error(anim);
    return ok && !ferror(in->file);
}

// Why a recording cannot become the options' format, or "" when it can:
// only some formats animate, and the others need a moment.
std::string recording_format_error(const Options &opts, const char *name)
{
    const cellshot_format *format = picture_format(opts);
    if (opts.at_text != nullptr || format->animated) return "";
    return std::string("cannot picture ") + name + " as " + format->name + ": a recording becomes an animated " +
           format_list(true) + ", and " + format->name + " only with --at";
}

// --compare of a recording's moment (--at): the still picture of that
// moment against the golden one, or with --update written over it.
int compare_recording(const Options &opts, const cellshot_options *options, Input *in, const std::string &head)
{
    if (opts.at_text == nullptr) {
        fprintf(stderr, "cellshot: %s is a recording: --compare needs the moment --at names (see 'cellshot --help')\n",
                in->name);
        return EXIT_USAGE;
    }
    std::string golden;
    if (!opts.update && !read_golden(opts, &golden)) return EXIT_RENDER;
    Animator a;
    a.anim = cellshot_anim_new(options);
    if (a.anim == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        return EXIT_RENDER;
    }
    std::string why;
    if (!play_recording(a.anim, in, head, &why)) {
        if (why.empty()) fprintf(stderr, "cellshot: cannot read %s: %s\n", in->name, strerror(errno));
        else fprintf(stderr, "cellshot: %s\n", why.c_str());
        return EXIT_RENDER;
    }
    if (opts.update) {
        if (!cellshot_anim_finish_file(a.anim, opts.compare)) return anim_failed(a.anim);
        warn_of_animation(a.anim);
        return 0;
    }
    cellshot_comparison result{};
    if (!cellshot_anim_compare(a.anim, opts.golden_format, golden.data(), golden.size(), opts.diff_out, &result))
        return anim_failed(a.anim);
    warn_of_animation(a.anim);
    return report_comparison(opts, result);
}

// A recording to its animation (or, with --at, its still picture).
// Threads for an animation's WebP frames when --threads does not say: one
// per core (at most 8); a frame each, so the bytes are the same.
constexpr const char *ANIMATION_THREADS = "0";

int picture_recording(const Options &opts, cellshot_options *options, Input *in, const std::string &head)
{
    if (opts.classic) {
        fprintf(stderr, "cellshot: %s is a recording, which --classic cannot play (see 'cellshot --help')\n", in->name);
        return EXIT_USAGE;
    }
    const std::string format_error = recording_format_error(opts, in->name);
    if (!format_error.empty()) {
        fprintf(stderr, "cellshot: %s (see 'cellshot --help')\n", format_error.c_str());
        return EXIT_USAGE;
    }
    if (opts.compare != nullptr) return compare_recording(opts, options, in, head);
    if (setting_text(opts, "threads", "").empty() && !cellshot_options_set(options, "threads", ANIMATION_THREADS)) {
        fprintf(stderr, "cellshot: %s\n", cellshot_options_error(options));
        return EXIT_RENDER;
    }
    Animator a;
    a.anim = cellshot_anim_new(options);
    if (a.anim == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        return EXIT_RENDER;
    }
    std::string why;
    if (play_recording(a.anim, in, head, &why)) return finish_animation(opts, a.anim);
    if (why.empty()) fprintf(stderr, "cellshot: cannot read %s: %s\n", in->name, strerror(errno));
    else fprintf(stderr, "cellshot: %s\n", why.c_str());
    return EXIT_RENDER;
}

int cannot_read(const Input &in)
{
    fprintf(stderr, "cellshot: cannot read %s: %s\n", in.name, strerror(errno));
    return EXIT_RENDER;
}

// Whether the text starts with a session script's first line: "#!" naming
// cellshot, as an executable script's does ("#!/usr/bin/env cellshot").
bool is_script(std::string_view text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    return line.rfind("#!", 0) == 0 && line.find("cellshot") != std::string_view::npos;
}

constexpr size_t MAX_SCRIPT_BYTES = size_t(16) << 20;

// A session script: read whole (the library refuses one past 16 MiB), then
// run; it names its own outputs.
int run_script(const Options &opts, const cellshot_options *options, Input *in, std::string text)
{
    if (opts.output != nullptr) {
        fprintf(stderr, "cellshot: %s is a session script, which names its outputs with Output lines; -o cannot be "
                        "used with it (see 'cellshot --help')\n", in->name);
        return EXIT_USAGE;
    }
    if (opts.compare != nullptr) {  // its screens are its Screenshot files, which compare as any text does
        fprintf(stderr, "cellshot: %s is a session script, whose screens are its Screenshot outputs: write one as "
                        ".ans or .txt and compare that file (cellshot --compare GOLDEN SHOT.ans)\n", in->name);
        return EXIT_USAGE;
    }
    // A byte past the library's bound, so that it says the script is too long.
    if (!read_more(in->file, &text, MAX_SCRIPT_BYTES + 1)) return cannot_read(*in);
    cellshot_script *script = cellshot_script_new(options);
    if (script == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        return EXIT_RENDER;
    }
    const char *name = in->file == stdin ? "standard input" : in->name;
    stop_with_signals(script);
    catch_stop_signals();
    const bool ok = cellshot_script_read(script, text.data(), text.size(), name) && cellshot_script_run(script);
    release_stop_signals();
    stop_with_signals(nullptr);
    if (stop_signal_seen() != 0) {
        cellshot_script_free(script);
        die_of(stop_signal_seen());
    }
    if (!ok) fprintf(stderr, "cellshot: %s\n", cellshot_script_error(script));
    cellshot_script_free(script);
    return ok ? 0 : EXIT_RENDER;
}

// Whether the command line names a session script, as far as can be told
// before reading standard input: --script, or a file whose first line says so.
bool names_a_script(const Options &opts)
{
    if (opts.script) return true;
    if (opts.mode != Mode::TEXT || opts.input == nullptr || strcmp(opts.input, "-") == 0) return false;
    Input in;
    std::string head;
    return open_input(opts.input, &in) && read_head(in.file, &head) && is_script(head);
}

// The input's picture: a recording becomes an animation (or the still
// picture of one moment); other text a picture of what it shows.
// Says why a session script cannot be read from `in`: it names a file
// that is not a regular one. Standard input may be anything.
int not_a_script_file(const char *name)
{
    fprintf(stderr, "cellshot: %s is a session script but not a regular file; give it as a file or on standard "
                    "input\n", name);
    return EXIT_USAGE;
}

int picture_text(const Options &opts, cellshot_options *options)
{
    Input in;
    std::string head;
    // Known to be a script before it is opened: a FIFO must not hold the open.
    struct stat st;
    if (opts.script && opts.input != nullptr && strcmp(opts.input, "-") != 0 && stat(opts.input, &st) == 0 &&
        !S_ISREG(st.st_mode))
        return not_a_script_file(opts.input);
    if (!open_input(opts.input, &in) || !read_head(in.file, &head)) return cannot_read(in);
    if (is_recording(head)) return picture_recording(opts, options, &in, head);
    if (opts.script || is_script(head)) {
        // A script runs commands and writes files: from a file, or from
        // standard input, never from a FIFO or a device named as its file.
        if (in.file != stdin && (fstat(fileno(in.file), &st) != 0 || !S_ISREG(st.st_mode)))
            return not_a_script_file(in.name);
        return run_script(opts, options, &in, head);
    }
    TextRun run;
    run_text(opts, options, &in, &head, &run);
    const std::string why = run_failure(run, in.name);
    if (!why.empty()) {
        fprintf(stderr, "cellshot: %s\n", why.c_str());
        return EXIT_RENDER;
    }
    if (!run.note.empty()) fprintf(stderr, "cellshot: warning: %s\n", run.note.c_str());
    if (opts.compare != nullptr) return compare_with_golden(opts, run.term);
    const int status = write_picture_bytes(opts, run.term);
    if (status != 0) return status;
    warn_of(run.term);
    return 0;
}

// Whether the command line asks --exec for an animation of the run: an
// output in a picture format that is mostly for animations (webp, gif), or
// --record (for png and svg, whose stills came first).
bool records(const Options &opts)
{
    if (opts.classic) return false;
    if (opts.record) return true;
    const cellshot_format *format = picture_format(opts);
    return format->animated && !format->text && strcmp(format->name, "png") != 0;
}

// The recording of the run, to the output: the last screen held for `hold`.
int finish_recording(const Options &opts, PtyRun *run)
{
    const double hold = atof(setting_text(opts, "hold", "1").c_str());
    if (!run->lost_output && !cellshot_anim_frame(run->anim, run->term, hold)) return anim_failed(run->anim);
    if (run->lost_output && !run->anim_error.empty()) {
        fprintf(stderr, "cellshot: %s\n", run->anim_error.c_str());
        return EXIT_RENDER;
    }
    return finish_animation(opts, run->anim);
}

// What the end of the run says, when it is not plain.
void report_ending(const Options &opts, const PtyRun &run)
{
    const char *name = opts.command[0];
    if (run.moment == Moment::TIMED_OUT)
        fprintf(stderr, "cellshot: '%s' timed out after %s seconds and was stopped\n", name, opts.timeout_text);
    if (run.moment == Moment::CLOSED && run.needed_signal != 0)
        fprintf(stderr,
                "cellshot: '%s' closed its terminal and went on running: pictured when it closed, then ended "
                "with %s\n",
                name, strsignal(run.needed_signal));
}

// Runs the command, pictures its output, and passes its status on. The
// terminal emulation reads the output as it arrives and answers the
// command's queries; the classic one takes it whole at the end. The
// picture is taken before the command is asked to leave, so that what it
// prints as it goes is not in it.
int picture_command(const Options &opts, cellshot_options *options)
{
    const int cols = setting_size(opts, "cols", EXEC_DEFAULT_COLS);
    const int pty_rows = setting_size(opts, "rows", opts.classic ? EXEC_CLASSIC_ROWS : EXEC_DEFAULT_ROWS);
    Picturer p;
    std::vector<Setting> extra = {Setting{"cols", std::to_string(cols)}, Setting{"rows", std::to_string(pty_rows)},
                                  Setting{"newline", "lf"}};  // the pseudo-terminal's line discipline did that work
    if (records(opts)) extra.push_back(Setting{"view", "screen"});  // every frame the terminal's size
    if (!opts.classic && !start_picturer(options, extra, &p)) return EXIT_RENDER;
    Animator a;
    if (records(opts)) {
        a.anim = cellshot_anim_new(options);
        if (a.anim == nullptr) {
            fputs("cellshot: out of memory\n", stderr);
            return EXIT_RENDER;
        }
    }
    PtyRun run;
    run.term = p.term;
    run.anim = a.anim;
    run.fps = setting_int(opts, "fps_cap", 30);
    run.term_name = opts.term_name;
    run.idle_ms = opts.idle_ms;
    run.timeout_ms = opts.timeout_ms;
    run.wait_regex = opts.wait_regex != nullptr ? opts.wait_regex : "";
    run.keys = opts.keys;
    run.quit_keys = opts.quit_keys;
    catch_stop_signals();
    std::string error;
    if (!run_in_pty(opts.command, cols, pty_rows, &run, &error)) {
        release_stop_signals();
        fprintf(stderr, "cellshot: %s\n", error.c_str());
        if (run.exec_errno != 0) return run.exec_errno == ENOENT ? EXIT_NOT_FOUND : EXIT_CANNOT_EXEC;
        return EXIT_RENDER;
    }
    if (run.moment == Moment::INTERRUPTED) die_of(run.stop_signal);
    if (run.lost_output && run.anim_error.empty())
        fprintf(stderr, "cellshot: warning: %s\n", cellshot_term_error(p.term));
    int status;
    if (opts.classic) {
        end_command(&run);
        drop_nul_bytes(&run.output);
        // The width is the terminal's, so that wrapped and aligned output
        // keeps its shape; the height is the output's unless --rows fixed it.
        status = render_text(opts, options, run.output, {Setting{"cols", std::to_string(cols)}});
    } else {
        status = a.anim != nullptr ? finish_recording(opts, &run) : write_picture(opts, p.term);
        end_command(&run);
    }
    // A signal while the picture was written ends cellshot now that the
    // command is ended too.
    release_stop_signals();
    if (stop_signal_seen() != 0) die_of(stop_signal_seen());
    report_ending(opts, run);
    if (status != 0) return status;
    switch (run.moment) {
    case Moment::TIMED_OUT: return EXIT_TIMED_OUT;
    case Moment::IDLE:
    case Moment::MATCHED: return 0;  // the picture is what was asked for
    case Moment::EXITED:
    case Moment::CLOSED:
    case Moment::INTERRUPTED: break;
    }
    return run.exit_code;
}

// Where a file's picture goes among several: DIR/NAME.EXT, NAME being the
// file's name without its directory and extension.
std::string picture_path(const Options &opts, const char *file)
{
    std::string name = file;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    const std::string extensions = picture_format(opts)->extensions;
    return std::string(opts.out_dir) + "/" + name + extensions.substr(0, extensions.find(' '));
}

// One recording of several to its animation at `path`: "" once written,
// else why not.
std::string recording_to_file(const Options &opts, const cellshot_options *options, Input *in,
                              const std::string &head, const std::string &path, std::string *note)
{
    std::string why = recording_format_error(opts, "it");
    if (!why.empty()) return why;
    Animator a;
    a.anim = cellshot_anim_new(options);
    if (a.anim == nullptr) return "out of memory";
    if (!play_recording(a.anim, in, head, &why))
        return why.empty() ? std::string("cannot read it: ") + strerror(errno) : why;
    if (!cellshot_anim_finish_file(a.anim, path.c_str())) return cellshot_anim_error(a.anim);
    *note = cellshot_anim_warning(a.anim);
    return "";
}

// One file of several to its picture; false after saying why on one line.
bool picture_one_file(const Options &opts, const cellshot_options *options, const char *file,
                      std::mutex *report)
{
    std::string head, why, note;
    Input in;
    const bool opened = open_input(file, &in) && read_head(in.file, &head);
    if (!opened) {
        why = std::string("cannot read it: ") + strerror(errno);
    } else if (is_recording(head)) {
        why = opts.classic ? "it is a recording, which --classic cannot play"
                           : recording_to_file(opts, options, &in, head, picture_path(opts, file), &note);
    } else {
        TextRun run;
        run_text(opts, options, &in, &head, &run);
        why = run_failure(run, "it");
        if (why.empty() && !cellshot_term_picture_file(run.term, picture_path(opts, file).c_str()))
            why = cellshot_term_error(run.term);
        note = run.note;
    }
    std::lock_guard<std::mutex> lock(*report);
    if (why.empty() && !note.empty()) fprintf(stderr, "cellshot: %s: warning: %s\n", file, note.c_str());
    if (why.empty()) return true;
    fprintf(stderr, "cellshot: %s: %s\n", file, why.c_str());
    return false;
}

// Makes the directory and its missing parents; false after saying why.
bool make_out_dir(const char *dir)
{
    std::string path = dir;
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        struct stat st;
        if (stat(prefix.c_str(), &st) != 0 && (errno != ENOENT || (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST))) {
            fprintf(stderr, "cellshot: cannot make %s: %s\n", prefix.c_str(), strerror(errno));
            return false;
        }
        if (at == std::string::npos) break;
    }
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return true;
    fprintf(stderr, "cellshot: cannot write into %s: %s\n", dir, strerror(ENOTDIR));
    return false;
}

// The files whose pictures would land on one path, which neither gets: each
// such file after the first is named with the first, on one line. The
// order of writing would otherwise decide which picture survives.
std::vector<bool> colliding_files(const Options &opts, size_t count)
{
    std::vector<bool> collides(count, false);
    std::map<std::string, size_t> first_of;
    for (size_t i = 0; i < count; i++) {
        const std::string path = picture_path(opts, opts.files[i]);
        const auto [it, fresh] = first_of.emplace(path, i);
        if (fresh) continue;
        collides[it->second] = collides[i] = true;
        fprintf(stderr, "cellshot: %s and %s would both be pictured to %s; neither is written\n",
                opts.files[it->second], opts.files[i], path.c_str());
    }
    return collides;
}

// Several files on several threads, each with a terminal of its own; the
// options are only read. Every file gets its picture or its one line of
// failure.
int picture_files(const Options &opts, const cellshot_options *options)
{
    size_t count = 0;
    while (opts.files[count] != nullptr) count++;
    if (!make_out_dir(opts.out_dir)) return EXIT_RENDER;
    const std::vector<bool> collides = colliding_files(opts, count);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const size_t jobs = std::min(count, size_t(opts.jobs > 0 ? opts.jobs : std::clamp<long>(cores, 1, MAX_DEFAULT_JOBS)));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{std::find(collides.begin(), collides.end(), true) != collides.end()};
    std::mutex report;
    auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            if (collides[i]) continue;
            try {
                if (!picture_one_file(opts, options, opts.files[i], &report)) failed = true;
            } catch (const std::bad_alloc &) {
                std::lock_guard<std::mutex> lock(report);
                fprintf(stderr, "cellshot: %s: out of memory\n", opts.files[i]);
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        for (size_t t = 1; t < jobs; t++) threads.emplace_back(work);
    } catch (const std::exception &) {
        // Fewer threads than asked (out of memory or of threads): the ones
        // started, and this one, share the files all the same.
    }
    work();
    for (std::thread &thread : threads) thread.join();
    return failed ? EXIT_RENDER : 0;
}

constexpr int DEFAULT_COLS_FOR_QUERY = 80;

// How long a tmux client gets to draw when --idle does not say, and at
// most in all.
constexpr long TMUX_CLIENT_QUIET_MS = 300;
constexpr long TMUX_CLIENT_TIMEOUT_MS = 10000;

// The session's window size and status line rows, from tmux; false when
// tmux knows no such session.
bool tmux_window_size(const char *session, int *cols, int *rows)
{
    char format[] = "#{window_width} #{window_height} #{status}";
    char display[] = "display-message", print[] = "-p", target[] = "-t", tmux[] = "tmux";
    char *argv[] = {tmux, display, print, target, const_cast<char *>(session), format, nullptr};
    PtyRun run;
    run.timeout_ms = TMUX_CLIENT_TIMEOUT_MS;
    std::string error;
    if (!run_in_pty(argv, DEFAULT_COLS_FOR_QUERY, 1, &run, &error)) return false;
    end_command(&run);
    if (run.moment != Moment::EXITED || run.exit_code != 0) return false;
    int width = 0, height = 0;
    char status[16] = "";
    if (sscanf(run.output.c_str(), "%d %d %15s", &width, &height, status) != 3 || width < 1 || height < 1)
        return false;
    const int status_rows = strcmp(status, "off") == 0 ? 0 : strcmp(status, "on") == 0 ? 1 : atoi(status);
    *cols = std::min(width, CELLSHOT_MAX_GRID);
    *rows = std::min(height + std::max(status_rows, 0), CELLSHOT_MAX_GRID);
    return true;
}

// The window as a read-only tmux client shows it, status line included: a
// client runs on a pseudo-terminal of the window's size, without resizing
// it, until it has drawn.
int picture_tmux_client(const Options &opts, cellshot_options *options)
{
    int cols = 0, rows = 0;
    if (!tmux_window_size(opts.tmux_session, &cols, &rows)) {
        fprintf(stderr, "cellshot: cannot picture tmux session '%s': not found or detached\n", opts.tmux_session);
        return EXIT_RENDER;
    }
    const std::string title = std::string(opts.tmux_session) + " \xE2\x80\x94 live tmux PTY";
    std::vector<Setting> extra = {Setting{"cols", std::to_string(cols)}, Setting{"rows", std::to_string(rows)},
                                  Setting{"newline", "lf"}, Setting{"view", "screen"}};
    if (setting_text(opts, "title", "").empty()) extra.push_back(Setting{"title", title});
    Picturer p;
    if (!start_picturer(options, extra, &p)) return EXIT_RENDER;
    char attach[] = "attach-session", target[] = "-t", read_only[] = "-r", flags[] = "-f", ignore[] = "ignore-size";
    char tmux[] = "tmux";
    char *argv[] = {tmux, attach, target, const_cast<char *>(opts.tmux_session), read_only, flags, ignore, nullptr};
    PtyRun run;
    run.term = p.term;
    run.idle_ms = opts.idle_ms > 0 ? opts.idle_ms : TMUX_CLIENT_QUIET_MS;
    run.timeout_ms = TMUX_CLIENT_TIMEOUT_MS;
    std::string error;
    if (!run_in_pty(argv, cols, rows, &run, &error)) {
        fprintf(stderr, "cellshot: cannot run a tmux client: %s\n", error.c_str());
        return EXIT_RENDER;
    }
    if (run.moment == Moment::EXITED || run.moment == Moment::CLOSED) {  // the client ended by itself: it could not attach
        fprintf(stderr, "cellshot: cannot picture tmux session '%s': not found or detached\n", opts.tmux_session);
        return EXIT_RENDER;
    }
    return write_picture(opts, p.term);
}

int picture_tmux_pane(const Options &opts, cellshot_options *options)
{
    if (opts.tmux_status) return picture_tmux_client(opts, options);
    if (!opts.classic) {
        Picturer p;
        if (!start_picturer(options, {}, &p)) return EXIT_RENDER;
        if (!cellshot_term_write_tmux(p.term, opts.tmux_session, opts.last_rows)) return term_failed(p.term);
        return write_picture(opts, p.term);
    }
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_tmux_mem(opts.tmux_session, opts.last_rows, setting_int(opts, "font_size", 0),
                                  setting_int(opts, "titlebar", 1), &png, &len, nullptr, nullptr, nullptr,
                                  nullptr))
        return render_failed();
    int status = write_png(opts, png, len);
    cellshot_free_mem(png);
    return status;
}

}  // namespace

}  // namespace cellshot_tool

using namespace cellshot_tool;

namespace {

// Whether the folder a path names its file in is there (a path without a
// folder is in the current one).
bool folder_exists(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return true;
    const std::string folder = slash == path ? std::string("/") : std::string(path, size_t(slash - path));
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int run(int argc, char **argv)
{
    Options opts = parse_options(argc, argv);
    const cellshot_format *format = picture_format(opts);
    if (opts.mode != Mode::FILES && opts.compare == nullptr && writes_to_stdout(opts) && !format->text &&
        isatty(STDOUT_FILENO) && !names_a_script(opts)) {
        fprintf(stderr,
                "cellshot: cannot write %s data to a terminal: use -o FILE or redirect "
                "standard output\n",
                format->title);
        return EXIT_USAGE;
    }
    // An output that cannot be written is said before a command runs or a
    // recording plays to its end, as a session script's is.
    for (const char *path : {opts.output, opts.diff_out, opts.update ? opts.compare : nullptr})
        if (path != nullptr && strcmp(path, "-") != 0 && !folder_exists(path)) {
            fprintf(stderr, "cellshot: cannot write %s: its folder does not exist\n", path);
            return EXIT_RENDER;
        }
    end_cleanly_on_signals();
    cellshot_options *options = library_options(opts);
    int status = 0;
    switch (opts.mode) {
    case Mode::EXEC: status = picture_command(opts, options); break;
    case Mode::TMUX: status = picture_tmux_pane(opts, options); break;
    case Mode::TEXT: status = picture_text(opts, options); break;
    case Mode::FILES: status = picture_files(opts, options); break;
    }
    cellshot_options_free(options);
    return status;
}

}  // namespace

// Every allocation of the tool's own that fails (its strings and lists) is
// the same one line and status as one of the library's.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        fputs("cellshot: out of memory\n", stderr);
        return EXIT_RENDER;
    }
}
