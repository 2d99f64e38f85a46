// A program on a pseudo-terminal of its own (Linux): started as the leader
// of a new session whose controlling terminal is the pseudo-terminal's
// slave side, read and typed into through the master side, and ended the
// way a terminal window ends what runs in it.
//
// The run is over when every byte the program wrote has been read: at the
// master's EIO (no process holds the slave any more), or, when processes it
// left behind still hold the terminal, once the output has been quiet for
// PTY_DRAIN_QUIET_MS after the command exited. A command that closes the
// terminal and goes on running ends the run too, as "closed".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/error.h"

namespace cellshot {

enum PtyState { PTY_RUNNING, PTY_EXITED, PTY_CLOSED };

// What the ending ladder waits between its signals: SIGHUP (the hang-up a
// closed window sends), SIGTERM, then SIGKILL.
constexpr int PTY_HANGUP_GRACE_MS = 500;
constexpr int PTY_TERM_GRACE_MS = 2000;
constexpr int PTY_KILL_WAIT_MS = 1000;
// After the command exited, output still arriving from what it left on the
// terminal is read until this much quiet, at most PTY_DRAIN_MAX_MS.
constexpr int PTY_DRAIN_QUIET_MS = 50;
constexpr int PTY_DRAIN_MAX_MS = 1000;
// How long a command that closed its terminal is given to exit before it is
// taken to run on without one (CLOSED).
constexpr int PTY_CLOSE_EXIT_MS = 200;

struct Pty {
    int master = -1;
    pid_t pid = -1;        // the command, leader of its session and process group
    int pidfd = -1;        // readable once the command exits; -1 where the kernel has none
    bool exited = false;   // the command has exited (seen, still unreaped until pty_end)
    bool reaped = false;
    int wait_status = 0;   // valid once reaped
    bool closed = false;   // the master said EIO: nobody holds the terminal
    bool over = false;     // pty_read said the run is over
    int64_t exited_ms = -1;      // when the exit was seen
    int64_t last_output_ms = -1;
    Buffer input;          // typed bytes the program has not taken yet
    size_t input_done = 0; // of them, written already
    int exec_errno = 0;    // the command could not be run: execvp's errno
    ErrorText error;
    ~Pty();
};

// Milliseconds of CLOCK_MONOTONIC.
int64_t pty_now_ms();

// Starts argv (argv[0] looked up on PATH) on a new pseudo-terminal of cols x
// rows. Its environment is this process's with TERM (term_name, or
// xterm-256color), COLORTERM=truecolor and without COLUMNS and LINES: a
// terminal tells its size through the terminal, and a program started in a
// smaller pane (a tmux split) must not read the outer size. extra_env, when
// not null, is a null-terminated list of NAME=value put after that. A clean
// environment keeps only what says where and who the user is and the
// locale (PATH, HOME, USER, LOGNAME, SHELL, TMPDIR, TZ, LANG, LC_*), so that
// what a script shows does not depend on the caller's settings. False
// with the error set; a command that cannot be executed also sets
// exec_errno.
bool pty_spawn(Pty *pty, const char *const *argv, int32_t cols, int32_t rows, const char *term_name,
               const char *const *extra_env, bool clean_env = false);

// Waits at most timeout_ms (negative: no limit) for output, typing pending
// input meanwhile, and reads what there is, at most cap bytes. Returns the
// bytes read, 0 when none came in time (or a signal interrupted the wait),
// -1 once the run is over (pty_state says how). An interrupted wait returns
// early, so that the caller can look at what the signal asked.
long pty_read(Pty *pty, void *buf, size_t cap, int timeout_ms);

// Queues bytes for the program; they are written as it takes them, during
// pty_read and pty_end, never blocking. False when out of memory.
bool pty_type(Pty *pty, const void *bytes, size_t len);

bool pty_resize(Pty *pty, int32_t cols, int32_t rows);

PtyState pty_state(const Pty *pty);

// Ends the run as a window closing does. The command first gets wait_ms to
// exit by itself (what a program that closed its terminal before exiting
// needs); then the terminal is hung up and the command's process group gets
// SIGHUP, then SIGTERM after PTY_HANGUP_GRACE_MS, then SIGKILL after
// PTY_TERM_GRACE_MS more, until no process of the group is left. A command
// that already exited costs no wait: what it left on the terminal gets
// SIGHUP, as when a window closes, and is not waited for. The command is
// reaped. Returns the last signal the command itself needed (0: none).
int pty_end(Pty *pty, int wait_ms);

// The end of the whole process group, for a caller that is itself being
// stopped: the same ladder, waited through for every process of the group,
// leftovers included.
int pty_end_group(Pty *pty);

// The shell's convention for the reaped command: its exit code, or 128 plus
// the number of the signal that ended it; -1 before pty_end.
int pty_exit_code(const Pty *pty);

}  // namespace cellshot
