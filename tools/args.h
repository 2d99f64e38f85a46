// The command line of the cellshot tool.
#ifndef CELLSHOT_TOOLS_ARGS_H
#define CELLSHOT_TOOLS_ARGS_H

#include <string>
#include <vector>

#include "cellshot_term.h"
#include "exec_pty.h"

namespace cellshot_tool {

// Exit codes of cellshot's own failures. With --exec, a picture that was
// written ends cellshot with the command's own status instead.
constexpr int EXIT_RENDER = 1;        // input unreadable, picture not rendered or not written
constexpr int EXIT_USAGE = 2;         // bad command line, or PNG data bound for a terminal
constexpr int EXIT_TIMED_OUT = 124;   // --exec: --timeout ended the command
constexpr int EXIT_CANNOT_EXEC = 126; // --exec: the command was found but could not be run
constexpr int EXIT_NOT_FOUND = 127;   // --exec: no such command

// Height of the terminal a command runs on when --rows is not given. The
// terminal emulation keeps what scrolls off; the classic one never scrolls,
// so its terminal is as tall as a grid may be and the picture keeps every
// line, up to the size the library settles from the output.
constexpr int EXEC_DEFAULT_ROWS = CELLSHOT_DEFAULT_ROWS;
constexpr int EXEC_CLASSIC_ROWS = CELLSHOT_MAX_GRID;
constexpr int EXEC_DEFAULT_COLS = CELLSHOT_DEFAULT_COLS;
constexpr long MAX_DEFAULT_JOBS = 8;  // threads for several files when -j is not given

// One library option the command line set: a key of cellshot_term.h and its
// value, as text.
struct Setting {
    const char *key;
    std::string value;
};

enum class Mode { TEXT, FILES, EXEC, TMUX };

struct Options {
    Mode mode = Mode::TEXT;
    const char *input = nullptr;   // null or "-": standard input
    const char *output = nullptr;  // null or "-": standard output
    std::vector<Setting> settings; // in the order given; a later one wins
    const char *tmux_session = nullptr;
    int last_rows = 0;             // 0: the whole pane
    bool tmux_status = false;      // --tmux-status: picture a client, status line and all
    long timeout_ms = 0;           // 0: none
    const char *timeout_text = nullptr;
    char **command = nullptr;      // --exec: argv of the command, null-terminated
    char **files = nullptr;        // several files: their names, null-terminated
    const char *out_dir = nullptr; // --out-dir: where their pictures go
    int jobs = 0;                  // -j: threads for several files; 0: one per core, at most 8
    const char *term_name = nullptr;  // --exec: TERM for the command; null: xterm-256color
    long idle_ms = 0;              // --exec: picture after this much quiet; 0: never
    std::vector<KeyStep> keys;     // --exec: what --keys types
    std::vector<KeyStep> quit_keys;  // --exec: what --quit-keys types after the picture
    const char *wait_regex = nullptr;  // --exec: picture once a row of the screen matches
    bool record = false;           // --exec: an animation of the run
    bool script = false;           // --script: the input is a session script, whatever its first line
    bool classic = false;          // --classic: the eight functions' rendering
    const char *at_text = nullptr; // --at: the moment of a recording's still picture; null: none
    const char *compare = nullptr; // --compare: the golden picture; null: write the picture instead
    const char *golden_format = nullptr;  // the golden's format, from its extension: txt, ansi or png
    const char *diff_out = nullptr;       // --diff-out: the picture of the differences
    bool update = false;                  // --update: rewrite the golden picture
};

// The value of a numeric setting, or fallback when the command line gave none.
int setting_int(const Options &opts, const char *key, int fallback);

// The value of a size setting (cols, rows), or fallback when the command
// line gave none or 0, which the library takes for "the default".
int setting_size(const Options &opts, const char *key, int fallback);

// The format named `name` in the library's table; null when none is.
const cellshot_format *format_named(const std::string &name);

// The names of the library's formats, or of those that animate: "png or webp".
std::string format_list(bool animated_only);

// The value of a setting, or fallback when the command line gave none.
std::string setting_text(const Options &opts, const char *key, const char *fallback);

// Parses argv; prints --help or --version and exits, or reports a usage
// error on standard error and exits with EXIT_USAGE.
Options parse_options(int argc, char **argv);

}  // namespace cellshot_tool

#endif
