// Runs a command on a fresh pseudo-terminal, feeding everything it prints to
// a terminal object (which answers the command's queries) or keeping it.
//
// The command becomes the leader of a new session with the terminal as its
// controlling terminal, so when it ends the kernel hangs up its foreground
// process group, as a terminal window closing would. Output is read until
// the master reports EIO: that only happens once no process holds the slave
// side any more, which is also the only point where every byte the command
// wrote is sure to have reached the master.
#include "exec_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char **environ;

namespace cellshot_tool {

namespace {

constexpr const char *TERM_VALUE = "xterm-256color";
constexpr int WAIT_POLL_MS = 10;
// How long a command that let go of the terminal has to exit before the
// terminal is hung up. Programs such as cat close their descriptors just
// before they exit; hanging up at once would kill them with SIGHUP.
constexpr long EXIT_GRACE_MS = 500;

// What the child reports through its close-on-exec pipe when it fails
// before the command runs.
enum ChildStage : int { STAGE_SETUP = 1, STAGE_EXEC = 2 };
struct ChildFailure {
    int stage;
    int err;
};

// The timeout, as a ladder of stages: running, SIGTERM sent, SIGKILL sent,
// given up reading.
enum TimeoutStage { RUNNING, TERM_SENT, KILL_SENT, GIVEN_UP };
struct Deadline {
    long at_ms = -1;  // monotonic milliseconds; -1: no timeout
    TimeoutStage stage = RUNNING;
};

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool deadline_passed(const Deadline &deadline)
{
    return deadline.at_ms >= 0 && now_ms() >= deadline.at_ms;
}

// Milliseconds until the deadline for poll(): -1 waits for ever.
int ms_left(const Deadline &deadline)
{
    if (deadline.at_ms < 0) return -1;
    return int(std::max(0L, deadline.at_ms - now_ms()));
}

// Signals the command's process group, and the command itself in case it
// moved to a group of its own. Only called while the command is unreaped, so
// its pid cannot have been reused.
void signal_command(pid_t pid, int sig)
{
    kill(-pid, sig);
    kill(pid, sig);
}

void escalate(pid_t pid, Deadline *deadline)
{
    switch (deadline->stage) {
    case RUNNING:
        signal_command(pid, SIGTERM);
        deadline->at_ms = now_ms() + KILL_GRACE_MS;
        deadline->stage = TERM_SENT;
        break;
    case TERM_SENT:
        signal_command(pid, SIGKILL);
        deadline->at_ms = now_ms() + DRAIN_AFTER_KILL_MS;
        deadline->stage = KILL_SENT;
        break;
    case KILL_SENT:
    case GIVEN_UP:
        deadline->stage = GIVEN_UP;
        break;
    }
}

// The caller's environment with TERM, COLORTERM, COLUMNS and LINES describing
// the new terminal.
std::vector<std::string> child_environment(int cols, int rows, const char *term_name)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "TERM=", 5) == 0 || strncmp(*entry, "COLORTERM=", 10) == 0 ||
            strncmp(*entry, "COLUMNS=", 8) == 0 || strncmp(*entry, "LINES=", 6) == 0)
            continue;
        env.emplace_back(*entry);
    }
    env.push_back(std::string("TERM=") + (term_name != nullptr ? term_name : TERM_VALUE));
    env.push_back("COLORTERM=truecolor");
    env.push_back("COLUMNS=" + std::to_string(cols));
    env.push_back("LINES=" + std::to_string(rows));
    return env;
}

[[noreturn]] void child_fail(int report_fd, ChildStage stage)
{
    ChildFailure failure = {stage, errno};
    ssize_t ignored = write(report_fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// In the child: become a session leader on the slave side, then run the
// command. Only async-signal-safe calls from here on.
[[noreturn]] void child_exec(const char *slave_name, int master, int report_fd,
                             char *const argv[], char *const envp[])
{
    close(master);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (setsid() < 0) child_fail(report_fd, STAGE_SETUP);
    int slave = open(slave_name, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) child_fail(report_fd, STAGE_SETUP);
    if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 ||
        dup2(slave, STDERR_FILENO) < 0)
        child_fail(report_fd, STAGE_SETUP);
    if (slave > STDERR_FILENO) close(slave);
    execvpe(argv[0], argv, envp);
    child_fail(report_fd, STAGE_EXEC);
}

// Opens the master side, sized cols x rows, and names its slave.
bool open_master(int cols, int rows, int *master, char *slave_name, size_t name_size,
                 std::string *error)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        return false;
    }
    winsize size = {};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0 ||
        ptsname_r(fd, slave_name, name_size) != 0 || ioctl(fd, TIOCSWINSZ, &size) < 0) {
        *error = std::string("cannot set up the pseudo-terminal: ") + strerror(errno);
        close(fd);
        return false;
    }
    *master = fd;
    return true;
}

// Writes all of the bytes to the master; a command that stopped reading its
// input gets what fitted.
void write_all(int master, const char *bytes, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(master, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        len -= size_t(n);
    }
}

// Feeds the output to the terminal, or keeps it, and answers the queries in it.
void take_output(int master, const char *chunk, size_t len, PtyRun *run)
{
    if (run->term == nullptr) {
        run->output.append(chunk, len);
        return;
    }
    if (!cellshot_term_write(run->term, chunk, len)) run->lost_output = true;
    char reply[4096];
    for (size_t n; (n = cellshot_term_reply(run->term, reply, sizeof reply)) > 0;) write_all(master, reply, n);
}

// What the run is doing while the command has the terminal.
struct Session {
    int master;
    pid_t pid;
    PtyRun *run;
    Deadline deadline;           // the timeout, then the ladder of signals
    bool pictured = false;       // the moment has come: output is read and dropped
    long last_output_ms = -1;    // when output last came; -1: none yet
    size_t next_key = 0;         // the step of run->keys to come
    long step_until_ms = -1;     // a WAIT step's end; -1: not started
};

long quiet_ms(const Session &s) { return s.run->idle_ms > 0 ? s.run->idle_ms : DEFAULT_QUIET_MS; }

bool quiet_for(const Session &s, long ms) { return s.last_output_ms >= 0 && now_ms() - s.last_output_ms >= ms; }

// Types the keys whose time has come; a step that must wait stays.
void type_keys(Session *s)
{
    const std::vector<KeyStep> &keys = s->run->keys;
    while (!s->pictured && s->next_key < keys.size()) {
        const KeyStep &step = keys[s->next_key];
        if (step.kind == KeyStep::WAIT) {
            if (s->step_until_ms < 0) s->step_until_ms = now_ms() + step.ms;
            if (now_ms() < s->step_until_ms) return;
            s->step_until_ms = -1;
        } else if (step.kind == KeyStep::IDLE) {
            if (!quiet_for(*s, quiet_ms(*s))) return;
        } else {
            char bytes[16];
            const size_t n = cellshot_term_key(s->run->term, step.key.c_str(), bytes, sizeof bytes);
            write_all(s->master, bytes, std::min(n, sizeof bytes));
        }
        s->next_key++;
    }
}

// The picture is taken now: what comes later is not drawn, and a command
// that still runs is stopped.
void take_picture(Session *s, Moment moment)
{
    s->pictured = true;
    s->run->moment = moment;
    s->deadline.at_ms = now_ms();
    s->deadline.stage = RUNNING;
}

// Milliseconds until something is due: the deadline, a key's pause, or the
// output turning quiet; -1 for none.
int next_wake_ms(const Session &s)
{
    long wake = s.deadline.at_ms;
    auto sooner = [&wake](long at) {
        if (wake < 0 || at < wake) wake = at;
    };
    if (!s.pictured) {
        if (s.step_until_ms >= 0) sooner(s.step_until_ms);
        const bool awaiting_quiet = s.next_key < s.run->keys.size() && s.run->keys[s.next_key].kind == KeyStep::IDLE;
        if (s.last_output_ms >= 0 && awaiting_quiet) sooner(s.last_output_ms + quiet_ms(s));
        if (s.last_output_ms >= 0 && s.run->idle_ms > 0) sooner(s.last_output_ms + s.run->idle_ms);
    }
    if (wake < 0) return -1;
    return int(std::max(0L, wake - now_ms()));
}

// Reads the master until no process holds the terminal (EIO), typing keys
// and taking the picture at its moment, or until the signals give up.
void run_session(Session *s)
{
    char chunk[65536];
    for (;;) {
        type_keys(s);
        const bool keys_done = s->next_key == s->run->keys.size();
        if (!s->pictured && s->run->idle_ms > 0 && keys_done && quiet_for(*s, s->run->idle_ms))
            take_picture(s, Moment::IDLE);
        if (deadline_passed(s->deadline)) {
            if (!s->pictured) take_picture(s, Moment::TIMED_OUT);
            escalate(s->pid, &s->deadline);
            if (s->deadline.stage == GIVEN_UP) return;
        }
        pollfd watch = {s->master, POLLIN, 0};
        const int ready = poll(&watch, 1, next_wake_ms(*s));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        const ssize_t n = read(s->master, chunk, sizeof chunk);
        if (n > 0) {
            if (s->pictured) continue;
            take_output(s->master, chunk, size_t(n), s->run);
            s->last_output_ms = now_ms();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return;
        }
    }
}

// Waits for the command itself, which may outlive its hold on the terminal.
void wait_for_command(pid_t pid, Deadline *deadline, int *wait_status)
{
    for (;;) {
        bool block = deadline->at_ms < 0 || deadline->stage >= KILL_SENT;
        pid_t done = waitpid(pid, wait_status, block ? 0 : WNOHANG);
        if (done == pid) return;
        if (done < 0 && errno != EINTR) return;
        if (done == 0) {
            if (deadline_passed(*deadline)) escalate(pid, deadline);
            else poll(nullptr, 0, std::min(WAIT_POLL_MS, ms_left(*deadline)));
        }
    }
}

// Reaps the command if it exits within ms; false if it still runs.
bool reap_within(pid_t pid, long ms, int *wait_status)
{
    const long until = now_ms() + ms;
    for (;;) {
        const pid_t done = waitpid(pid, wait_status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        if (now_ms() >= until) return false;
        poll(nullptr, 0, 1);
    }
}

void wait_quietly(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool run_in_pty(char *const argv[], int cols, int rows, long timeout_ms, PtyRun *run,
                std::string *error)
{
    int master = -1;
    char slave_name[128];
    if (!open_master(cols, rows, &master, slave_name, sizeof slave_name, error)) return false;

    std::vector<std::string> env = child_environment(cols, rows, run->term_name);
    std::vector<char *> envp;
    for (std::string &entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        *error = std::string("cannot create a pipe: ") + strerror(errno);
        close(master);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("cannot start a process: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        close(master);
        return false;
    }
    if (pid == 0) child_exec(slave_name, master, report[1], argv, envp.data());

    // The report pipe closes on exec; anything read from it is a failure.
    close(report[1]);
    ChildFailure failure = {};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == ssize_t(sizeof failure)) {
        wait_quietly(pid);
        close(master);
        if (failure.stage == STAGE_SETUP) {
            *error = std::string("cannot set up the pseudo-terminal: ") + strerror(failure.err);
            return false;
        }
        run->started = false;
        run->exec_errno = failure.err;
        return true;
    }

    run->started = true;
    Session session{master, pid, run, Deadline{}};
    if (timeout_ms > 0) session.deadline.at_ms = now_ms() + timeout_ms;
    run_session(&session);
    const bool reaped =
        session.deadline.stage != GIVEN_UP && reap_within(pid, EXIT_GRACE_MS, &run->wait_status);
    // Closing the master hangs up whatever still holds the slave side.
    close(master);
    if (!reaped) wait_for_command(pid, &session.deadline, &run->wait_status);
    return true;
}

int exit_code_of(int wait_status)
{
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

}  // namespace cellshot_tool
