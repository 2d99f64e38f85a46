// The --exec run: the library's pty feeds the terminal (or keeps the bytes),
// keys are typed in their turn, and the picture's moment is whichever comes
// first of the command's exit, its closing the terminal, quiet output
// (--idle), a row of the screen matching (--wait) and --timeout.
//
// The quiet clock counts from the last output or the last typed key,
// whichever came later: an <Idle> after typing waits for the program's
// answer to go quiet, instead of passing at once on the silence before it.
#include "exec_pty.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cellshot_tool {

namespace {

// The longest a wait goes without looking at the signals that stop the
// run (a signal between the look and the wait would otherwise go unseen).
constexpr long SIGNAL_LOOK_MS = 100;

volatile sig_atomic_t g_stop_signal = 0;
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t STOP_SIGNAL_COUNT = sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0];
struct sigaction g_before[STOP_SIGNAL_COUNT];  // what they did before the run

cellshot_script *volatile g_script = nullptr;  // a script running, stopped with the run

void note_stop(int sig)
{
    g_stop_signal = sig;
    if (g_script != nullptr) cellshot_script_stop(g_script);
}

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What the run is doing while the command has the terminal.
struct Session {
    PtyRun *run;
    long started_ms = 0;
    long deadline_ms = -1;       // --timeout; -1: none
    long last_activity_ms = -1;  // the last output or typed key; -1: none yet
    size_t next_key = 0;         // the step of run->keys to come
    long step_until_ms = -1;     // a WAIT step's end; -1: not started
    bool screen_changed = false; // since --wait last looked
    bool hinted = false;
    // Recording: the frame slot whose output is being gathered.
    long frame_ms = 0;
    int fps = 30;
};

long quiet_ms(const Session &s) { return s.run->idle_ms > 0 ? s.run->idle_ms : DEFAULT_QUIET_MS; }

bool quiet_for(const Session &s, long ms)
{
    return s.last_activity_ms >= 0 && now_ms() - s.last_activity_ms >= ms;
}

void type_key(Session *s, const std::string &key)
{
    char bytes[16];
    const size_t n = cellshot_term_key(s->run->term, key.c_str(), bytes, sizeof bytes);
    cellshot_pty_type(s->run->pty, bytes, std::min(n, sizeof bytes));
    s->last_activity_ms = now_ms();
}

// Types the keys whose time has come; a step that must wait stays.
void type_keys(Session *s)
{
    const std::vector<KeyStep> &keys = s->run->keys;
    while (s->next_key < keys.size()) {
        const KeyStep &step = keys[s->next_key];
        if (step.kind == KeyStep::WAIT) {
            if (s->step_until_ms < 0) s->step_until_ms = now_ms() + step.ms;
            if (now_ms() < s->step_until_ms) return;
            s->step_until_ms = -1;
        } else if (step.kind == KeyStep::IDLE) {
            if (!quiet_for(*s, quiet_ms(*s))) return;
        } else {
            type_key(s, step.key);
        }
        s->next_key++;
    }
}

// Milliseconds until something is due: the deadline, a key's pause, the
// output turning quiet, the next frame, the hint; capped so that signals
// are looked at.
int next_wake_ms(const Session &s)
{
    const long now = now_ms();
    long wake = now + SIGNAL_LOOK_MS;
    auto sooner = [&wake](long at) { wake = std::min(wake, at); };
    if (s.deadline_ms >= 0) sooner(s.deadline_ms);
    if (s.step_until_ms >= 0) sooner(s.step_until_ms);
    const bool awaiting_quiet = s.next_key < s.run->keys.size() && s.run->keys[s.next_key].kind == KeyStep::IDLE;
    if (s.last_activity_ms >= 0 && awaiting_quiet) sooner(s.last_activity_ms + quiet_ms(s));
    if (s.last_activity_ms >= 0 && s.run->idle_ms > 0) sooner(s.last_activity_ms + s.run->idle_ms);
    return int(std::max(0L, wake - now));
}

// The frame of the slot gathered so far, before output of a later slot is
// written: every write of a slot lands in its frame.
void record_up_to(Session *s, long now)
{
    PtyRun *run = s->run;
    if (run->anim == nullptr || run->lost_output) return;
    const long slot_ms = 1000 / s->fps;
    const long elapsed = now - s->started_ms;
    const long slot_start = elapsed / slot_ms * slot_ms;
    if (slot_start <= s->frame_ms) return;
    if (!cellshot_anim_frame(run->anim, run->term, double(slot_start - s->frame_ms) / 1000.0)) {
        run->lost_output = true;
        run->anim_error = cellshot_anim_error(run->anim);
    }
    s->frame_ms = slot_start;
}

// The program resized its terminal (XTWINOPS 8, DECCOLM): so does its pty.
void follow_size(PtyRun *run)
{
    int32_t cols = 0, rows = 0;
    if (!cellshot_term_size(run->term, &cols, &rows) || (cols == run->cols && rows == run->rows)) return;
    cellshot_pty_resize(run->pty, cols, rows);
    run->cols = cols;
    run->rows = rows;
}

// Feeds one piece of output to the terminal (or keeps it) and answers the
// program's queries. False once the run is over.
bool take_output(Session *s, int wait_ms)
{
    PtyRun *run = s->run;
    char chunk[65536];
    const long n = cellshot_pty_read(run->pty, chunk, sizeof chunk, wait_ms);
    if (n < 0) return false;
    if (n == 0) return true;
    s->last_activity_ms = now_ms();
    if (run->term == nullptr) {
        run->output.append(chunk, size_t(n));
        return true;
    }
    record_up_to(s, s->last_activity_ms);
    if (!cellshot_term_write(run->term, chunk, size_t(n))) run->lost_output = true;
    follow_size(run);
    char reply[4096];
    for (size_t r; (r = cellshot_term_reply(run->term, reply, sizeof reply)) > 0;) cellshot_pty_type(run->pty, reply, r);
    s->screen_changed = true;
    return true;
}

bool screen_matches(Session *s)
{
    if (s->run->wait_regex.empty() || s->run->term == nullptr || !s->screen_changed) return false;
    s->screen_changed = false;
    return cellshot_term_screen_matches(s->run->term, s->run->wait_regex.c_str(), -1) == 1;
}

// A run that only the command's exit can end says so once, on a terminal.
void hint_if_waiting_forever(Session *s, char *const argv[])
{
    const PtyRun &run = *s->run;
    if (s->hinted || run.idle_ms > 0 || run.timeout_ms > 0 || !run.wait_regex.empty()) return;
    if (now_ms() - s->started_ms < HINT_AFTER_MS) return;
    s->hinted = true;
    if (isatty(STDERR_FILENO))
        fprintf(stderr,
                "cellshot: still waiting for '%s' to exit; --idle MS, --wait REGEX or --timeout SECS take the "
                "picture sooner\n",
                argv[0]);
}

Moment run_until_moment(Session *s, char *const argv[])
{
    PtyRun *run = s->run;
    for (;;) {
        if (g_stop_signal != 0) return Moment::INTERRUPTED;
        type_keys(s);
        const bool keys_done = s->next_key == run->keys.size();
        if (keys_done && run->idle_ms > 0 && quiet_for(*s, run->idle_ms)) return Moment::IDLE;
        if (keys_done && screen_matches(s)) return Moment::MATCHED;
        if (s->deadline_ms >= 0 && now_ms() >= s->deadline_ms) return Moment::TIMED_OUT;
        hint_if_waiting_forever(s, argv);
        if (!take_output(s, next_wake_ms(*s)))
            return cellshot_pty_state(run->pty) == CELLSHOT_PTY_CLOSED ? Moment::CLOSED : Moment::EXITED;
    }
}

}  // namespace

bool run_in_pty(char *const argv[], int cols, int rows, PtyRun *run, std::string *error)
{
    run->pty = cellshot_pty_new();
    if (run->pty == nullptr) {
        *error = "out of memory";
        return false;
    }
    if (!cellshot_pty_spawn(run->pty, const_cast<const char *const *>(argv), cols, rows, run->term_name, nullptr)) {
        run->exec_errno = cellshot_pty_exec_errno(run->pty);
        *error = cellshot_pty_error(run->pty);
        return false;
    }
    run->cols = cols;
    run->rows = rows;
    Session session{run};
    session.started_ms = now_ms();
    session.fps = std::max(1, run->fps);
    if (run->timeout_ms > 0) session.deadline_ms = session.started_ms + run->timeout_ms;
    run->moment = run_until_moment(&session, argv);
    run->stop_signal = g_stop_signal;
    if (run->moment == Moment::INTERRUPTED) {
        cellshot_pty_end_group(run->pty);
        run->exit_code = cellshot_pty_exit_code(run->pty);
        return true;
    }
    // The last frame stays as long as the run went on after it.
    record_up_to(&session, now_ms() + 1000 / session.fps);
    return true;
}

void end_command(PtyRun *run)
{
    if (run->pty == nullptr || run->exit_code >= 0) return;
    int wait_ms = 0;
    if (run->moment == Moment::CLOSED) wait_ms = EXIT_GRACE_MS;
    if (cellshot_pty_state(run->pty) == CELLSHOT_PTY_RUNNING && !run->quit_keys.empty()) {
        for (const KeyStep &step : run->quit_keys) {
            if (step.kind != KeyStep::KEY) continue;
            char bytes[16];
            const size_t n = cellshot_term_key(run->term, step.key.c_str(), bytes, sizeof bytes);
            cellshot_pty_type(run->pty, bytes, std::min(n, sizeof bytes));
        }
        wait_ms = QUIT_GRACE_MS;
    }
    run->needed_signal = cellshot_pty_end(run->pty, wait_ms);
    run->exit_code = cellshot_pty_exit_code(run->pty);
}

void catch_stop_signals()
{
    struct sigaction stop = {};
    stop.sa_handler = note_stop;
    sigemptyset(&stop.sa_mask);
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; i++) {
        sigaction(STOP_SIGNALS[i], nullptr, &g_before[i]);
        if (g_before[i].sa_handler != SIG_IGN) sigaction(STOP_SIGNALS[i], &stop, nullptr);  // nohup's choice stays
    }
}

int stop_signal_seen() { return g_stop_signal; }

void stop_with_signals(cellshot_script *script) { g_script = script; }

void release_stop_signals()
{
    for (size_t i = 0; i < STOP_SIGNAL_COUNT; i++) sigaction(STOP_SIGNALS[i], &g_before[i], nullptr);
}

void die_of(int sig)
{
    cellshot_remove_temporary_files();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace cellshot_tool
