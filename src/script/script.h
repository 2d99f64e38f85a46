// Session scripts: a program (by default a plain shell) typed into as a
// person would, waited on for what it shows, and recorded as animations,
// stills and asciicast recordings in one run.
//
// The reader (reader.cpp) turns the whole script into commands before
// anything runs, so that every mistake is reported with its line number
// and no program is started for a script that cannot run. The player
// (player.cpp) runs them on a pty (io/pty.h) feeding a terminal object,
// records frames on the animation's frame clock and the cast's events as
// they happen, and writes every output only once the last command is done.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "api/options.h"
#include "base/buffer.h"
#include "base/error.h"
#include "base/memory.h"

namespace cellshot {

// Bounds that keep a hostile script from costing much before it runs.
constexpr size_t SCRIPT_MAX_BYTES = size_t(16) << 20;
constexpr size_t SCRIPT_MAX_LINE = 65536;
constexpr size_t SCRIPT_MAX_COMMANDS = 100000;
constexpr int64_t SCRIPT_MAX_MS = 3600 * 1000;  // the longest pause, timeout or typing speed
constexpr int32_t SCRIPT_MAX_REPEAT = 10000;
constexpr int32_t SCRIPT_MAX_OUTPUTS = 64;  // Output lines, and Screenshot lines, each

enum CommandKind {
    CMD_OUTPUT,      // text: the path
    CMD_REQUIRE,     // text: the program
    CMD_RUN,         // text: the command line, run by the shell in place of it
    CMD_TYPE,        // text: what is typed; ms: per character
    CMD_KEY,         // text: the key's name for cellshot_term_key, or "\x1b" + key for Alt; repeat; ms between
    CMD_SLEEP,       // ms
    CMD_WAIT,        // text: the pattern; line_only; ms: the timeout
    CMD_HIDE,
    CMD_SHOW,
    CMD_SCREENSHOT,  // text: the path
};

struct Command {
    CommandKind kind;
    int32_t line;
    size_t text_at = 0;   // into Script::strings
    size_t text_len = 0;
    int64_t ms = 0;
    int32_t repeat = 1;
    bool line_only = false;
    bool alt = false;     // CMD_KEY: the key with Alt (ESC first)
};

struct Script {
    char name[256] = "script";  // for messages: the file's name
    cellshot_options options;   // the base options with the script's Set lines
    Buffer strings;             // every command's text, back to back
    MallocPtr<Command> commands;
    size_t count = 0, cap = 0;
    // The script's own settings.
    int64_t typing_ms = 50;
    int64_t wait_timeout_ms = 15000;
    MallocPtr<char> shell;      // null: bash --noprofile --norc with a fixed prompt
    int32_t shell_line = 0;     // the Set shell line, for a shell that cannot be run
    Buffer quit_keys;           // typed after the last command, before any signal
    bool started = false;       // an action came: Set and Run may no longer
    bool has_run = false;
    int32_t outputs = 0, screenshots = 0;
    ErrorText error;
    Buffer failure;  // a failure with the screen's text, zero-terminated; empty: the error says all
    volatile sig_atomic_t stop = 0;  // set from a signal handler: the run ends at once
};

inline const char *command_text(const Script &s, const Command &c)
{
    return reinterpret_cast<const char *>(s.strings.data.get()) + c.text_at;
}

// Reads the script's text; false with "NAME:LINE: what is wrong" in the
// error. The options were copied into script->options by the caller.
bool script_read(Script *script, const char *text, size_t len);

// Runs a script that was read; false with the reason (a Wait that timed
// out names its line, pattern and the screen's text). No output is
// written unless every command ran.
bool script_play(Script *script);

}  // namespace cellshot
