// Running a command in a pseudo-terminal and collecting what it prints.
#ifndef CELLSHOT_TOOLS_EXEC_PTY_H
#define CELLSHOT_TOOLS_EXEC_PTY_H

#include <string>
#include <vector>

#include "cellshot_term.h"

namespace cellshot_tool {

// How long a command has after SIGTERM before it gets SIGKILL, and how long
// the terminal is still read after SIGKILL.
constexpr int KILL_GRACE_MS = 2000;
constexpr int DRAIN_AFTER_KILL_MS = 1000;

// One step of what --keys types: keys, a pause, or waiting until the output
// is quiet.
struct KeyStep {
    enum Kind { KEY, WAIT, IDLE } kind;
    std::string key;  // KEY: a key name cellshot_term_key knows
    long ms = 0;      // WAIT: how long
};

// Which moment the picture was taken at.
enum class Moment { EXITED, TIMED_OUT, IDLE };

// How long <Idle> waits for quiet output when --idle gives no length.
constexpr long DEFAULT_QUIET_MS = 300;

struct PtyRun {
    long idle_ms = 0;              // picture once the output has been quiet this long; 0: never
    std::vector<KeyStep> keys;     // typed after the start, in order
    Moment moment = Moment::EXITED;
    // Where the output goes: fed to the terminal as it arrives, with the
    // terminal's replies written back to the command; or, without one, kept.
    cellshot_term *term = nullptr;
    const char *term_name = nullptr;  // TERM for the command; null: xterm-256color
    std::string output;   // without a terminal: every byte the command wrote
    bool lost_output = false;  // the terminal could not take some of it (out of memory)
    bool started = false; // false: the command could not be run; see exec_errno
    int exec_errno = 0;   // why execvp failed
    int wait_status = 0;  // from waitpid, valid when started
};

// Runs argv (argv[0] looked up on PATH) on a new pseudo-terminal of cols x
// rows cells with TERM (run->term_name or xterm-256color), COLORTERM=truecolor,
// and COLUMNS and LINES set to match, as the leader of its own session. Reads the terminal until every process has
// closed it and the command has ended. timeout_ms > 0 bounds the whole run:
// then the command's process group gets SIGTERM, and SIGKILL after
// KILL_GRACE_MS. Returns false with *error set when the terminal or the
// process cannot be set up; a command that cannot be executed is a success
// with run->started false.
bool run_in_pty(char *const argv[], int cols, int rows, long timeout_ms, PtyRun *run,
                std::string *error);

// The shell's convention for a finished command: its exit code, or 128 plus
// the number of the signal that ended it.
int exit_code_of(int wait_status);

}  // namespace cellshot_tool

#endif
