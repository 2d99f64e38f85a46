// --exec: a command on a pseudo-terminal (the library's cellshot_pty),
// typed into as --keys says, pictured at its moment, then ended as a
// terminal window ends what runs in it.
#ifndef CELLSHOT_TOOLS_EXEC_PTY_H
#define CELLSHOT_TOOLS_EXEC_PTY_H

#include <string>
#include <vector>

#include "cellshot_term.h"

namespace cellshot_tool {

// One step of what --keys types: keys, a pause, or waiting until the output
// is quiet.
struct KeyStep {
    enum Kind { KEY, WAIT, IDLE } kind;
    std::string key;  // KEY: a key name cellshot_term_key knows
    long ms = 0;      // WAIT: how long
};

// Which moment the picture was taken at.
enum class Moment { EXITED, CLOSED, TIMED_OUT, IDLE, MATCHED, INTERRUPTED };

// How long <Idle> waits for quiet output when --idle gives no length.
constexpr long DEFAULT_QUIET_MS = 300;
// How long a command that let go of the terminal has to exit before it is
// hung up: programs such as cat close their descriptors just before they
// exit, and must not be killed for it.
constexpr int EXIT_GRACE_MS = 500;
// How long a command has to leave after --quit-keys before the signals.
constexpr int QUIT_GRACE_MS = 2000;
// When a run that only its command's exit can end says so, if standard
// error is a terminal.
constexpr long HINT_AFTER_MS = 10000;

struct PtyRun {
    long idle_ms = 0;              // picture once the output has been quiet this long; 0: never
    long timeout_ms = 0;           // picture after this long; 0: never
    std::string wait_regex;        // picture once a row of the screen matches; "": never
    std::vector<KeyStep> keys;     // typed after the start, in order
    std::vector<KeyStep> quit_keys;  // typed after the picture, to ask the command to leave
    const char *term_name = nullptr;  // TERM for the command; null: xterm-256color
    // Where the output goes: fed to the terminal as it arrives, with the
    // terminal's replies written back to the command; or, without one, kept.
    cellshot_term *term = nullptr;
    cellshot_anim *anim = nullptr;  // with a terminal: a frame each time it changes, when not null
    int fps = 30;                   // the animation's frames a second at most
    std::string output;            // without a terminal: every byte the command wrote
    bool lost_output = false;      // the terminal or the animation could not take some of it
    std::string anim_error;        // why, for the animation
    Moment moment = Moment::EXITED;
    int stop_signal = 0;           // INTERRUPTED: the signal that stopped cellshot
    int exec_errno = 0;            // the command could not be run: why
    int needed_signal = 0;         // the signal the command's end took (0: it left by itself)
    int exit_code = -1;            // the command's status, once ended
    cellshot_pty *pty = nullptr;
    int32_t cols = 0, rows = 0;    // the pty's size, which follows the terminal's
    ~PtyRun() { cellshot_pty_free(pty); }
};

// Runs argv on a pseudo-terminal of cols x rows until its moment: its exit,
// its closing the terminal, --idle, --wait, --timeout, or a signal that
// stops cellshot (then the command's process group is ended at once).
// False with *error set when the run could not start; run->exec_errno is
// then set when the command could not be executed.
bool run_in_pty(char *const argv[], int cols, int rows, PtyRun *run, std::string *error);

// After the picture: the quit keys, then the ending ladder; sets
// exit_code and needed_signal.
void end_command(PtyRun *run);

// Makes SIGINT, SIGTERM and SIGHUP stop the run instead of cellshot, so
// that the command is ended first (die_of then ends cellshot), until
// release_stop_signals gives them back what they did before.
void catch_stop_signals();
void release_stop_signals();
int stop_signal_seen();  // the stop signal that came, or 0
// The script that a stop signal stops too (null: none).
void stop_with_signals(cellshot_script *script);
[[noreturn]] void die_of(int sig);

}  // namespace cellshot_tool

#endif
