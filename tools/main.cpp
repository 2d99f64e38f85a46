// cellshot: take pictures (PNG, or any format of the library's table) of terminal output — text with ANSI escape
// sequences, what a command prints on a pseudo-terminal, or a tmux pane.
// This file reads the command line and starts the mode it names (run.h).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cellshot_term.h"
#include "args.h"
#include "output.h"
#include "run.h"

namespace cellshot_tool {

namespace {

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
