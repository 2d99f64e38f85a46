// Text from a file or standard input, and --out-dir batches of files. A
// text is fed to its terminal in pieces as it is read, never held whole; a
// width fitted to it is measured first. A recording or a session script
// among the inputs goes to its own mode.
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "output.h"

namespace cellshot_tool {

namespace {

// With the width fitted to the text (cols 0), an input that cannot be read
// twice (a pipe) is measured on at most this much of its start, kept.
constexpr size_t FIT_PREFIX_BYTES = size_t(16) << 20;

// The rows of a terminal whose rows key is 0 (cellshot_term.h).
constexpr int TERMINAL_DEFAULT_ROWS = 24;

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

}  // namespace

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
    return write_picture(opts, run.term);
}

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

}  // namespace cellshot_tool
