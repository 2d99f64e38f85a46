// cellshot: render terminal output (text with ANSI escape sequences) to PNG.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cellshot.h"

namespace {

// Scripts can tell the two failures apart: 2 means the command line was refused, or a PNG would
// have gone to a terminal, and 1 means reading, rendering or writing failed.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_RENDER = 1;

struct Options {
    const char *input = nullptr;   // null or "-": standard input
    // Null and "-" both end up on standard output, but only null, meaning no -o was given,
    // triggers the terminal check in main.
    const char *output = nullptr;  // "-": standard output
    // Zero stands for "not given" and is passed to the renderer unchanged, as it is for rows and
    // font_size.
    int cols = 0;
    int rows = 0;
    int font_size = 0;
    const char *title = nullptr;
    int titlebar = 1;
};

void print_usage(FILE *to)
{
    fputs("Usage: cellshot [OPTIONS] [FILE]\n"
          "Render terminal output (text with ANSI escape sequences) to a PNG picture.\n"
          "Reads FILE, or standard input when FILE is missing or '-'.\n"
          "\n"
          "  -o, --output PATH     write the PNG to PATH ('-': standard output)\n"
          "  -c, --cols N          grid width in cells (default: fit the text, at least 80)\n"
          "  -r, --rows N          grid height in cells (default: fit the text, at least 24)\n"
          "  -s, --font-size PX    font pixel height, 8 to 96 (default 14)\n"
          "  -t, --title TEXT      title-bar text (default \"Terminal\")\n"
          "      --no-titlebar     draw no window title bar\n"
          "  -h, --help            show this help and exit\n",
          to);
}

// The format must hold exactly one %s, which arg fills. Since this never returns, callers need no
// break or error path after it.
[[noreturn]] void usage_error(const char *format, const char *arg)
{
    fputs("cellshot: ", stderr);
    fprintf(stderr, format, arg);
    fputs("\nTry 'cellshot --help' for more information.\n", stderr);
    exit(EXIT_USAGE);
}

int parse_int(const char *arg, const char *option)
{
    // strtol reports overflow only through errno and never clears it, so it is zeroed first. An
    // end still equal to arg means no digits, as with an empty value, and a leftover character
    // rejects "12x". The INT limits matter where long is wider: 3000000000 fits a 64-bit long but
    // not an int.
    char *end = nullptr;
    errno = 0;
    long value = strtol(arg, &end, 10);
    if (errno != 0 || end == arg || *end != '\0' || value < INT_MIN || value > INT_MAX) {
        // The %s stays in the message for usage_error to fill, so the user's text is never read as
        // a format: -c abc prints "invalid number for --cols: 'abc'".
        std::string message = std::string("invalid number for ") + option + ": '%s'";
        usage_error(message.c_str(), arg);
    }
    return static_cast<int>(value);
}

Options parse_options(int argc, char **argv)
{
    // 256 lies above every character code, so this long-only option cannot collide with a short
    // option's letter.
    enum { OPT_NO_TITLEBAR = 256 };
    static const option LONG_OPTIONS[] = {
        {"output", required_argument, nullptr, 'o'},
        {"cols", required_argument, nullptr, 'c'},
        {"rows", required_argument, nullptr, 'r'},
        {"font-size", required_argument, nullptr, 's'},
        {"title", required_argument, nullptr, 't'},
        {"no-titlebar", no_argument, nullptr, OPT_NO_TITLEBAR},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    Options opts;
    int c;
    // Silences getopt's own messages; the leading colon in the option string below makes a missing
    // value return ':' instead of '?', so each gets its own error.
    opterr = 0;
    while ((c = getopt_long(argc, argv, ":o:c:r:s:t:h", LONG_OPTIONS, nullptr)) != -1) {
        switch (c) {
        case 'o': opts.output = optarg; break;
        case 'c': opts.cols = parse_int(optarg, "--cols"); break;
        case 'r': opts.rows = parse_int(optarg, "--rows"); break;
        case 's': opts.font_size = parse_int(optarg, "--font-size"); break;
        case 't': opts.title = optarg; break;
        case OPT_NO_TITLEBAR: opts.titlebar = 0; break;
        case 'h': print_usage(stdout); exit(0);
        case ':': usage_error("option '%s' needs a value", argv[optind - 1]);
        default: usage_error("unknown option '%s'", argv[optind - 1]);
        }
    }
    // Once the loop ends, optind is at the first operand. One is taken as the input, and a second
    // is an error.
    if (optind < argc) opts.input = argv[optind++];
    if (optind < argc) usage_error("unexpected argument '%s'", argv[optind]);
    return opts;
}

// Reads the whole input; false with errno set on failure.
bool read_all(FILE *in, std::string *text)
{
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) text->append(chunk, n);
    // fread returns 0 both at the end and on failure; only ferror tells them apart. Empty input
    // therefore succeeds with empty text.
    return !ferror(in);
}

bool read_input(const char *path, std::string *text)
{
    if (path == nullptr || strcmp(path, "-") == 0) return read_all(stdin, text);
    FILE *in = fopen(path, "rb");
    if (in == nullptr) return false;
    bool ok = read_all(in, text);
    // fclose may overwrite errno, which main still needs to explain a failed read.
    int saved = errno;
    fclose(in);
    errno = saved;
    return ok;
}

bool write_stdout(const unsigned char *png, int32_t len)
{
    // Output is buffered, so a full disk or similar may show up only at the flush; without it the
    // tool could report success for a lost picture.
    return fwrite(png, 1, size_t(len), stdout) == size_t(len) && fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options opts = parse_options(argc, argv);
    bool to_stdout = opts.output == nullptr || strcmp(opts.output, "-") == 0;
    // Checked before any input is read, so the refusal comes at once. An explicit "-o -" skips it
    // and writes to the terminal anyway.
    if (opts.output == nullptr && isatty(STDOUT_FILENO)) {
        fputs("cellshot: refusing to write a PNG to a terminal; use -o PATH or redirect the output\n",
              stderr);
        return EXIT_USAGE;
    }
    std::string text;
    if (!read_input(opts.input, &text)) {
        fprintf(stderr, "cellshot: cannot read %s: %s\n", opts.input ? opts.input : "standard input",
                strerror(errno));
        return EXIT_RENDER;
    }
    if (!to_stdout) {
        if (cellshot_render_file(text.c_str(), opts.cols, opts.rows, opts.font_size, opts.title,
                                 opts.titlebar, opts.output))
            return 0;
        fprintf(stderr, "cellshot: %s\n", cellshot_last_error());
        return EXIT_RENDER;
    }
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_mem(text.c_str(), opts.cols, opts.rows, opts.font_size, opts.title,
                             opts.titlebar, &png, &len)) {
        fprintf(stderr, "cellshot: %s\n", cellshot_last_error());
        return EXIT_RENDER;
    }
    bool ok = write_stdout(png, len);
    // The library allocated the buffer, so it goes back through the library's own function,
    // whether or not the write succeeded.
    cellshot_free_mem(png);
    if (!ok) {
        fprintf(stderr, "cellshot: cannot write standard output: %s\n", strerror(errno));
        return EXIT_RENDER;
    }
    return 0;
}
