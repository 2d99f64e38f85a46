// Session scripts: a text whose first line is a #! line naming cellshot,
// or any input with --script. The library reads and plays it; the tool
// reads it whole and lets a stop signal stop it.
#include "run.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "exec_pty.h"

namespace cellshot_tool {

namespace {

constexpr size_t MAX_SCRIPT_BYTES = size_t(16) << 20;

}  // namespace

bool is_script(std::string_view text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    return line.rfind("#!", 0) == 0 && line.find("cellshot") != std::string_view::npos;
}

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

bool names_a_script(const Options &opts)
{
    if (opts.script) return true;
    if (opts.mode != Mode::TEXT || opts.input == nullptr || strcmp(opts.input, "-") == 0) return false;
    Input in;
    std::string head;
    return open_input(opts.input, &in) && read_head(in.file, &head) && is_script(head);
}

int not_a_script_file(const char *name)
{
    fprintf(stderr, "cellshot: %s is a session script but not a regular file; give it as a file or on standard "
                    "input\n", name);
    return EXIT_USAGE;
}

}  // namespace cellshot_tool
