#include "io/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace cellshot {

namespace {

constexpr const char *DEFAULT_TERM = "xterm-256color";
// Without a pidfd, how often an exit is looked for while nothing else wakes
// the wait.
constexpr int EXIT_POLL_MS = 20;

// What the child reports through its close-on-exec pipe when it fails
// before the command runs.
enum ChildStage : int { STAGE_SETUP = 1, STAGE_EXEC = 2 };
struct ChildFailure {
    int stage;
    int err;
};

bool dropped_from_environment(const char *entry)
{
    constexpr const char *DROPPED[] = {"TERM=", "COLORTERM=", "COLUMNS=", "LINES="};
    for (const char *name : DROPPED)
        if (strncmp(entry, name, strlen(name)) == 0) return true;
    return false;
}

// The child's environment, built before the fork (the child may only make
// async-signal-safe calls): the strings in one buffer, then the pointers.
struct ChildEnv {
    Buffer text;
    MallocPtr<char *> pointers;
};

bool kept_in_clean_environment(const char *entry)
{
    constexpr const char *KEPT[] = {"PATH=", "HOME=", "USER=", "LOGNAME=", "SHELL=", "TMPDIR=", "TZ=", "LANG=", "LC_"};
    for (const char *name : KEPT)
        if (strncmp(entry, name, strlen(name)) == 0) return true;
    return false;
}

bool build_environment(const char *term_name, const char *const *extra, bool clean, ChildEnv *env)
{
    size_t count = 0;
    auto add = [&](const char *a, const char *b) {
        count++;
        return buffer_append(&env->text, a) && buffer_append(&env->text, b) && buffer_append(&env->text, "", 1);
    };
    bool ok = true;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (!dropped_from_environment(*entry) && (!clean || kept_in_clean_environment(*entry))) ok = ok && add(*entry, "");
    ok = ok && add("TERM=", term_name != nullptr && term_name[0] != '\0' ? term_name : DEFAULT_TERM);
    ok = ok && add("COLORTERM=", "truecolor");
    for (; extra != nullptr && *extra != nullptr; ++extra) ok = ok && add(*extra, "");
    if (!ok) return false;
    env->pointers.reset(static_cast<char **>(mem_alloc((count + 1) * sizeof(char *))));
    if (!env->pointers) return false;
    char *at = reinterpret_cast<char *>(env->text.data.get());
    for (size_t i = 0; i < count; i++) {
        env->pointers.get()[i] = at;
        at += strlen(at) + 1;
    }
    env->pointers.get()[count] = nullptr;
    return true;
}

[[noreturn]] void child_fail(int report_fd, ChildStage stage)
{
    ChildFailure failure = {stage, errno};
    ssize_t ignored = write(report_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// In the child: every signal as a fresh process has it, a session of its
// own on the slave side, then the command. Only async-signal-safe calls.
[[noreturn]] void child_exec(const char *slave_name, int master, int report_fd, const char *const *argv,
                             char *const *envp)
{
    close(master);
    struct sigaction plain = {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setsid() < 0) child_fail(report_fd, STAGE_SETUP);
    int slave = open(slave_name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) child_fail(report_fd, STAGE_SETUP);
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0)
        child_fail(report_fd, STAGE_SETUP);
    if (slave > STDERR_FILENO) close(slave);
    execvpe(argv[0], const_cast<char *const *>(argv), envp);
    child_fail(report_fd, STAGE_EXEC);
}

bool set_size(int fd, int32_t cols, int32_t rows)
{
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    return ioctl(fd, TIOCSWINSZ, &size) == 0;
}

// Opens the master side, sized cols x rows, non-blocking, and names its slave.
bool open_master(Pty *pty, int32_t cols, int32_t rows, char *slave_name, size_t name_size)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error_set(&pty->error, "cannot open a pseudo-terminal: %s", strerror(errno));
        return false;
    }
    if (grantpt(fd) < 0 || unlockpt(fd) < 0 || ptsname_r(fd, slave_name, name_size) != 0 ||
        !set_size(fd, cols, rows) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        error_set(&pty->error, "cannot set up the pseudo-terminal: %s", strerror(errno));
        close(fd);
        return false;
    }
    pty->master = fd;
    return true;
}

void close_master(Pty *pty)
{
    if (pty->master >= 0) close(pty->master);
    pty->master = -1;
}

// Whether the command has exited, leaving it unreaped so that its pid (and
// its process group's id) cannot be taken by another process yet.
bool check_exit(Pty *pty)
{
    if (pty->exited) return true;
    siginfo_t info = {};
    while (waitid(P_PID, id_t(pty->pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        if (errno != EINTR) return false;
    if (info.si_pid != pty->pid) return false;
    pty->exited = true;
    pty->exited_ms = pty_now_ms();
    return true;
}

void reap(Pty *pty)
{
    if (pty->reaped || pty->pid < 0) return;
    while (waitpid(pty->pid, &pty->wait_status, 0) < 0)
        if (errno != EINTR) break;
    pty->reaped = true;
    pty->exited = true;
}

// Writes what the program takes of the typed bytes.
void flush_input(Pty *pty)
{
    while (pty->master >= 0 && pty->input_done < pty->input.len) {
        const ssize_t n = write(pty->master, pty->input.data.get() + pty->input_done, pty->input.len - pty->input_done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pty->input_done += size_t(n);
    }
    if (pty->input_done == pty->input.len) pty->input_done = pty->input.len = 0;
}

bool input_pending(const Pty *pty) { return pty->input_done < pty->input.len; }

// When a drain after the command's exit ends.
int64_t drain_deadline(const Pty *pty)
{
    const int64_t last = std::max(pty->exited_ms, pty->last_output_ms);
    return std::min(last + PTY_DRAIN_QUIET_MS, pty->exited_ms + PTY_DRAIN_MAX_MS);
}

// Reads and drops what the terminal gives, for ms; false once it is closed.
bool discard_output_for(Pty *pty, int ms)
{
    const int64_t until = pty_now_ms() + ms;
    char sink[16384];
    while (pty->master >= 0 && !check_exit(pty)) {
        const int64_t left = until - pty_now_ms();
        if (left <= 0) return true;
        pollfd watch[2] = {{pty->master, POLLIN, 0}, {pty->pidfd, POLLIN, 0}};
        const int wait = pty->pidfd >= 0 ? int(left) : int(std::min<int64_t>(left, EXIT_POLL_MS));
        if (poll(watch, pty->pidfd >= 0 ? 2 : 1, wait) > 0 && watch[0].revents != 0) {
            const ssize_t n = read(pty->master, sink, sizeof sink);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        }
    }
    return pty->master >= 0;
}

// Waits up to ms for the command to exit; true once it has.
bool exits_within(Pty *pty, int ms)
{
    const int64_t until = pty_now_ms() + ms;
    while (!check_exit(pty)) {
        const int64_t left = until - pty_now_ms();
        if (left <= 0) return false;
        if (pty->master >= 0 && discard_output_for(pty, int(std::min<int64_t>(left, EXIT_POLL_MS)))) continue;
        pollfd watch = {pty->pidfd, POLLIN, 0};
        poll(&watch, pty->pidfd >= 0 ? 1 : 0, int(std::min<int64_t>(left, EXIT_POLL_MS)));
    }
    return true;
}

void signal_group(const Pty *pty, int sig)
{
    kill(-pty->pid, sig);
    if (!pty->reaped) kill(pty->pid, sig);  // in case it moved to a group of its own
}

// Whether a process that is not a zombie has the process group `group`:
// /proc/PID/stat's third field is the state, its fifth the group. A
// leftover whose parent died is a zombie until its new parent reaps it,
// which an init that does not reap never does; kill(-group, 0) counts it.
bool live_process_in_group(pid_t group)
{
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return kill(-group, 0) == 0;
    bool found = false;
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[300], stat[512];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0) continue;
        stat[n] = '\0';
        const char *after_name = strrchr(stat, ')');  // the name may hold spaces and parentheses
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (after_name == nullptr || sscanf(after_name + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Whether any process of the command's group is left, the command reaped
// as soon as it exits.
bool group_alive(Pty *pty)
{
    if (!pty->reaped && check_exit(pty)) reap(pty);
    return !pty->reaped || live_process_in_group(pty->pid);
}

bool group_ends_within(Pty *pty, int ms)
{
    const int64_t until = pty_now_ms() + ms;
    while (group_alive(pty)) {
        if (pty_now_ms() >= until) return false;
        poll(nullptr, 0, EXIT_POLL_MS);
    }
    return true;
}

}  // namespace

Pty::~Pty()
{
    if (pid > 0 && !reaped) pty_end(this, 0);
    close_master(this);
    if (pidfd >= 0) close(pidfd);
}

int64_t pty_now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool pty_spawn(Pty *pty, const char *const *argv, int32_t cols, int32_t rows, const char *term_name,
               const char *const *extra_env, bool clean_env)
{
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        error_set(&pty->error, "cannot run a command: none was given");
        return false;
    }
    if (pty->pid > 0) {
        error_set(&pty->error, "cannot run '%s': this terminal runs a command already", argv[0]);
        return false;
    }
    ChildEnv env;
    if (!build_environment(term_name, extra_env, clean_env, &env)) {
        error_set(&pty->error, "cannot run '%s': out of memory", argv[0]);
        return false;
    }
    char slave_name[128];
    if (!open_master(pty, cols, rows, slave_name, sizeof slave_name)) return false;
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        error_set(&pty->error, "cannot create a pipe: %s", strerror(errno));
        close_master(pty);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error_set(&pty->error, "cannot start a process: %s", strerror(errno));
        close(report[0]);
        close(report[1]);
        close_master(pty);
        return false;
    }
    if (pid == 0) child_exec(slave_name, pty->master, report[1], argv, env.pointers.get());

    // The report pipe closes on exec; anything read from it is a failure.
    close(report[1]);
    ChildFailure failure = {};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    pty->pid = pid;
    if (got == ssize_t(sizeof failure)) {
        reap(pty);
        close_master(pty);
        pty->over = true;
        if (failure.stage == STAGE_SETUP) {
            error_set(&pty->error, "cannot set up the pseudo-terminal: %s", strerror(failure.err));
        } else {
            pty->exec_errno = failure.err;
            error_set(&pty->error, "cannot run '%s': %s", argv[0], strerror(failure.err));
        }
        return false;
    }
    pty->pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pty->pidfd >= 0) fcntl(pty->pidfd, F_SETFD, FD_CLOEXEC);
    return true;
}

long pty_read(Pty *pty, void *buf, size_t cap, int timeout_ms)
{
    if (pty->over || pty->master < 0) {
        pty->over = true;
        return -1;
    }
    const int64_t until = timeout_ms >= 0 ? pty_now_ms() + timeout_ms : -1;
    for (;;) {
        flush_input(pty);
        check_exit(pty);
        int64_t wake = until;
        auto sooner = [&wake](int64_t at) {
            if (wake < 0 || at < wake) wake = at;
        };
        if (pty->exited) sooner(drain_deadline(pty));
        else if (pty->pidfd < 0) sooner(pty_now_ms() + EXIT_POLL_MS);
        const short out = input_pending(pty) ? POLLOUT : 0;
        pollfd watch[2] = {{pty->master, short(POLLIN | out), 0}, {pty->pidfd, POLLIN, 0}};
        const nfds_t count = !pty->exited && pty->pidfd >= 0 ? 2 : 1;
        const int wait = wake < 0 ? -1 : int(std::max<int64_t>(0, wake - pty_now_ms()));
        const int ready = poll(watch, count, wait);
        if (ready < 0) {
            if (errno == EINTR) return 0;
            error_set(&pty->error, "cannot wait for the terminal: %s", strerror(errno));
            pty->over = true;
            return -1;
        }
        if (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(pty->master, buf, cap);
            if (n > 0) {
                pty->last_output_ms = pty_now_ms();
                return long(n);
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) {  // EIO: nobody holds the terminal
                pty->closed = true;
                pty->over = true;
                // A shell closes the terminal as it exits: the close comes
                // a moment before the exit is seen, and the command has not
                // let go of a terminal it is leaving.
                exits_within(pty, PTY_CLOSE_EXIT_MS);
                return -1;
            }
        }
        const int64_t now = pty_now_ms();
        if (pty->exited && now >= drain_deadline(pty)) {
            pty->over = true;
            return -1;
        }
        if (until >= 0 && now >= until) return 0;
    }
}

bool pty_type(Pty *pty, const void *bytes, size_t len)
{
    if (!buffer_append(&pty->input, bytes, len)) {
        pty->input.failed = false;
        error_set(&pty->error, "cannot type %zu bytes: out of memory", len);
        return false;
    }
    flush_input(pty);
    return true;
}

bool pty_resize(Pty *pty, int32_t cols, int32_t rows)
{
    if (pty->master < 0 || !set_size(pty->master, cols, rows)) {
        error_set(&pty->error, "cannot resize the pseudo-terminal: %s",
                  pty->master < 0 ? "the run is over" : strerror(errno));
        return false;
    }
    return true;
}

PtyState pty_state(const Pty *pty)
{
    if (pty->exited) return PTY_EXITED;
    return pty->closed ? PTY_CLOSED : PTY_RUNNING;
}

int pty_end(Pty *pty, int wait_ms)
{
    if (pty->pid <= 0 || pty->reaped) {
        close_master(pty);
        return 0;
    }
    flush_input(pty);
    int needed = 0;
    if (!exits_within(pty, wait_ms)) {
        constexpr int LADDER[] = {SIGHUP, SIGTERM, SIGKILL};
        constexpr int GRACE[] = {PTY_HANGUP_GRACE_MS, PTY_TERM_GRACE_MS, PTY_KILL_WAIT_MS};
        for (size_t i = 0; i < 3 && !check_exit(pty); i++) {
            signal_group(pty, LADDER[i]);
            // The hang-up of a closed window. The signal goes first, so that
            // a command blocked on the terminal is ended by it rather than
            // by the end of its input, whichever the scheduler saw first.
            if (LADDER[i] == SIGHUP) close_master(pty);
            needed = LADDER[i];
            exits_within(pty, GRACE[i]);
        }
    }
    // What the command left on the terminal is hung up with it, as a
    // window's closing does, and not waited for.
    if (pty->exited) kill(-pty->pid, SIGHUP);
    close_master(pty);
    reap(pty);
    return needed;
}

int pty_end_group(Pty *pty)
{
    if (pty->pid <= 0) return 0;
    close_master(pty);
    int needed = 0;
    constexpr int LADDER[] = {SIGHUP, SIGTERM, SIGKILL};
    constexpr int GRACE[] = {PTY_HANGUP_GRACE_MS, PTY_TERM_GRACE_MS, PTY_KILL_WAIT_MS};
    for (size_t i = 0; i < 3 && group_alive(pty); i++) {
        signal_group(pty, LADDER[i]);
        needed = LADDER[i];
        group_ends_within(pty, GRACE[i]);
    }
    reap(pty);
    return needed;
}

int pty_exit_code(const Pty *pty)
{
    if (!pty->reaped) return -1;
    if (WIFEXITED(pty->wait_status)) return WEXITSTATUS(pty->wait_status);
    if (WIFSIGNALED(pty->wait_status)) return 128 + WTERMSIG(pty->wait_status);
    return 1;
}

}  // namespace cellshot
