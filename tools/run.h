// The tool's modes, a file each: text from a file or a pipe, and --out-dir
// batches (run_files.cpp); recordings (run_recording.cpp); session scripts
// (run_script.cpp); --exec (run_exec.cpp, on exec_pty.cpp); --tmux
// (run_tmux.cpp). main.cpp picks one from the command line; they read
// through input.h and write through output.h.
#ifndef CELLSHOT_TOOLS_RUN_H
#define CELLSHOT_TOOLS_RUN_H

#include <string>
#include <string_view>

#include "cellshot_term.h"
#include "args.h"
#include "input.h"

namespace cellshot_tool {

// run_files.cpp

// The input's picture: a recording becomes an animation (or the still
// picture of one moment); a session script is run; other text becomes a
// picture of what it shows.
int picture_text(const Options &opts, cellshot_options *options);

// Several files on several threads, each with a terminal of its own; the
// options are only read. Every file gets its picture or its one line of
// failure.
int picture_files(const Options &opts, const cellshot_options *options);

// run_recording.cpp

// Whether the text starts with a recording's header: a line holding a JSON
// object whose own "version" member is 2 or 3. The library reads the header
// for real; this only tells recordings from text, looking past strings and
// nested values so that a "version" inside them does not count.
bool is_recording(std::string_view text);

// A recording to its animation (or, with --at, its still picture).
int picture_recording(const Options &opts, cellshot_options *options, Input *in, const std::string &head);

// One recording of several to its animation at `path`: "" once written,
// else why not.
std::string recording_to_file(const Options &opts, const cellshot_options *options, Input *in,
                              const std::string &head, const std::string &path, std::string *note);

// run_script.cpp

// Whether the text starts with a session script's first line: "#!" naming
// cellshot, as an executable script's does ("#!/usr/bin/env cellshot").
bool is_script(std::string_view text);

// Whether the command line names a session script, as far as can be told
// before reading standard input: --script, or a file whose first line says so.
bool names_a_script(const Options &opts);

// Says that the session script `name` cannot be read: it names a file that
// is not a regular one (standard input may be anything). Returns
// EXIT_USAGE.
int not_a_script_file(const char *name);

// A session script: read whole (the library refuses one past 16 MiB), then
// run; it names its own outputs.
int run_script(const Options &opts, const cellshot_options *options, Input *in, std::string text);

// run_exec.cpp

// Runs the command, pictures its output, and passes its status on. The
// terminal emulation reads the output as it arrives and answers the
// command's queries; the classic one takes it whole at the end. The
// picture is taken before the command is asked to leave, so that what it
// prints as it goes is not in it.
int picture_command(const Options &opts, cellshot_options *options);

// run_tmux.cpp

// The pane's picture (its last rows with --last); with --tmux-status, the
// window as a tmux client draws it, status line and all.
int picture_tmux_pane(const Options &opts, cellshot_options *options);

}  // namespace cellshot_tool

#endif
