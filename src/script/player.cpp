// The session script's player: the commands in order on a pty, its output
// fed to a terminal object as it arrives, frames taken on the animation's
// frame clock (gathered into slots of 1/fps_cap seconds, identical screens
// merged by the animation) and the asciicast's events written as they
// happen. Hidden stretches stop the recording clock, so the animation and
// the cast show no jump in time for them; what the program printed
// meanwhile reaches the cast as one output when the recording shows again.
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/animation.h"
#include "api/pipeline.h"
#include "api/terminal_object.h"
#include "base/pattern.h"
#include "base/utf8.h"
#include "io/pty.h"
#include "script/script.h"

namespace cellshot {

namespace {

constexpr int32_t DEFAULT_COLS = 80, DEFAULT_ROWS = 24;
constexpr int WAIT_SLICE_MS = 20;
constexpr int QUIT_GRACE_MS = 2000;  // how long the program has to leave after the quit keys  // how often a Wait looks at the screen while output is quiet
constexpr const char *SHELL_ENV[] = {"PS1=$ ", "PS2=> ", "PROMPT_COMMAND=", "HISTFILE=/dev/null", nullptr};

// What an Output or Screenshot writes.
enum OutputKind { OUT_ANIMATION, OUT_STILL, OUT_CAST };

struct Output {
    OutputKind kind;
    const char *path;
    int32_t line;
    const OutputFormat *format = nullptr;  // animation and still
    cellshot_anim *anim = nullptr;
    MallocPtr<unsigned char> bytes;  // a Screenshot's picture, written at the end
    size_t len = 0;
};

struct Player {
    Script *script;
    cellshot_term *term = nullptr;
    Pty pty;
    Output outputs[SCRIPT_MAX_OUTPUTS * 2];
    size_t output_count = 0;
    bool recording_cast = false;
    Buffer cast;           // the events so far
    Buffer hidden_output;  // output while hidden, for the cast
    uint8_t utf8_carry[4] = {};  // the start of a character split between reads
    size_t carry_len = 0;
    int64_t start_ms = 0;
    int64_t hidden_ms = 0;        // hidden time so far
    int64_t hidden_since = -1;    // when Hide came; -1: shown
    int64_t frame_ms = 0;         // the recording clock at the pending frame's start
    int32_t fps = 30;
    bool lost = false;            // a frame or a write failed: the error says why
    Buffer message;               // a failure longer than an error text (the screen)
    ~Player()
    {
        for (size_t i = 0; i < output_count; i++) anim_free(outputs[i].anim);
        cellshot_term_free(term);
    }
};

bool fail(Player *p, int32_t line, const char *format, ...) __attribute__((format(printf, 3, 4)));
bool fail(Player *p, int32_t line, const char *format, ...)
{
    char why[400];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    error_set(&p->script->error, "%s:%d: %s", p->script->name, line, why);
    return false;
}

int64_t recording_ms(const Player &p, int64_t now)
{
    const int64_t hidden = p.hidden_ms + (p.hidden_since >= 0 ? now - p.hidden_since : 0);
    return now - p.start_ms - hidden;
}

// --- outputs ---------------------------------------------------------------

// The format a path's extension names, in either case (shot.PNG); null
// when none does.
const OutputFormat *format_by_path(const char *path)
{
    const size_t len = strlen(path);
    for (size_t i = 0; i < format_count(); i++) {
        const char *ext = format_at(i).about.extensions;
        while (ext != nullptr && *ext != '\0') {
            const char *space = strchr(ext, ' ');
            const size_t n = space != nullptr ? size_t(space - ext) : strlen(ext);
            if (len > n && strncasecmp(path + len - n, ext, n) == 0) return &format_at(i);
            ext = space != nullptr ? space + 1 : nullptr;
        }
    }
    return nullptr;
}

bool ends_with(const char *s, const char *suffix)
{
    const size_t n = strlen(s), m = strlen(suffix);
    return n >= m && strcasecmp(s + n - m, suffix) == 0;
}

// The folder a path is written into exists: refused before the session
// starts rather than found after it.
bool folder_exists(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) return true;
    char folder[4096];
    const size_t n = std::min(size_t(slash - path), sizeof folder - 1);
    memcpy(folder, path, n);
    folder[n == 0 ? 1 : n] = '\0';
    if (n == 0) folder[0] = '/';
    struct stat st;
    return stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// The formats' extensions, "a, b or c", then `more` if given.
void format_endings(char *out, size_t cap, const char *more)
{
    const size_t count = format_count() + (more != nullptr);
    out[0] = '\0';
    for (size_t i = 0; i < count; i++) {
        const char *ending = i < format_count() ? format_at(i).about.extensions : more;
        const char *sep = i == 0 ? "" : i + 1 == count ? " or " : ", ";
        const size_t len = strlen(out);
        snprintf(out + len, cap - len, "%s%.*s", sep, int(strcspn(ending, " ")), ending);
    }
}

bool plan_output(Player *p, const Command &cmd)
{
    const char *path = command_text(*p->script, cmd);
    const bool still = cmd.kind == CMD_SCREENSHOT;
    if (!folder_exists(path)) return fail(p, cmd.line, "cannot write %s: its folder does not exist", path);
    Output &out = p->outputs[p->output_count];
    out.path = path;
    out.line = cmd.line;
    if (!still && ends_with(path, ".cast")) {
        out.kind = OUT_CAST;
        p->recording_cast = true;
    } else {
        out.format = format_by_path(path);
        if (out.format == nullptr) {
            char endings[200];
            format_endings(endings, sizeof endings, still ? nullptr : ".cast");
            return fail(p, cmd.line, "cannot tell the format of %s: its name ends in none of %s", path, endings);
        }
        out.kind = !still && out.format->about.animated ? OUT_ANIMATION : OUT_STILL;
    }
    if (out.kind == OUT_ANIMATION) {
        cellshot_options o;
        if (!options_copy(p->script->options, &o)) return fail(p, cmd.line, "out of memory");
        o.format = out.format;
        o.at = -1.0;
        out.anim = anim_new(&o);
        if (out.anim == nullptr) return fail(p, cmd.line, "out of memory");
    }
    if (!still) p->output_count++;
    return true;
}

// --- the cast -----------------------------------------------------------------

bool append_json_string(Buffer *b, const uint8_t *s, size_t len)
{
    bool ok = buffer_append(b, "\"");
    for (size_t i = 0; i < len && ok; i++) {
        const uint8_t c = s[i];
        if (c == '"' || c == '\\') {
            const char escaped[2] = {'\\', char(c)};
            ok = buffer_append(b, escaped, 2);
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            ok = buffer_append(b, escaped, 6);
        } else {
            ok = buffer_append(b, &c, 1);
        }
    }
    return ok && buffer_append(b, "\"");
}

// The bytes as valid UTF-8 (JSON needs it): each invalid byte becomes
// U+FFFD; a character cut at the end waits in the carry for the next read.
bool append_utf8(Player *p, Buffer *out, const uint8_t *bytes, size_t len, bool final)
{
    Buffer joined;
    if (!buffer_append(&joined, p->utf8_carry, p->carry_len) || !buffer_append(&joined, bytes, len)) return false;
    p->carry_len = 0;
    const uint8_t *s = joined.data.get();
    size_t n = joined.len;
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            if (!buffer_append(out, s + i, 1)) return false;
            i++;
            continue;
        }
        const size_t need = s[i] >= 0xF0 && s[i] <= 0xF4 ? 4 : s[i] >= 0xE0 ? 3 : s[i] >= 0xC2 && s[i] < 0xE0 ? 2 : 0;
        if (need > 0 && i + need > n && !final) {  // cut at the end: keep for later
            size_t k = i + 1;
            while (k < n && (s[k] & 0xC0) == 0x80) k++;
            if (k == n) {
                memcpy(p->utf8_carry, s + i, n - i);
                p->carry_len = n - i;
                return true;
            }
        }
        size_t consumed = 0;
        const uint32_t cp = need > 0 && i + need <= n ? decode_utf8(s + i, need, &consumed) : 0xFFFD;
        if (need == 0 || consumed != need || cp == 0xFFFD) {
            if (!buffer_append(out, "\xEF\xBF\xBD", 3)) return false;
            i++;
        } else {
            if (!buffer_append(out, s + i, need)) return false;
            i += need;
        }
    }
    return true;
}

bool cast_event(Player *p, int64_t rec_ms, char kind, const uint8_t *bytes, size_t len, bool final = false)
{
    if (!p->recording_cast) return true;
    Buffer text;
    if (kind == 'o') {
        if (!append_utf8(p, &text, bytes, len, final)) return false;
    } else if (!buffer_append(&text, bytes, len)) {
        return false;
    }
    if (text.len == 0) return true;
    char head[64];
    snprintf(head, sizeof head, "[%.6f, \"%c\", ", double(rec_ms) / 1000.0, kind);
    return buffer_append(&p->cast, head) && append_json_string(&p->cast, text.data.get(), text.len) &&
           buffer_append(&p->cast, "]\n");
}

bool cast_header(Player *p, int32_t cols, int32_t rows)
{
    if (!p->recording_cast) return true;
    char head[256];
    snprintf(head, sizeof head,
             "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, \"env\": {\"TERM\": "
             "\"xterm-256color\", \"SHELL\": \"/bin/bash\"}}\n",
             cols, rows, static_cast<long long>(time(nullptr)));
    return buffer_append(&p->cast, head);
}

// --- recording ----------------------------------------------------------------

void add_frames(Player *p, double seconds)
{
    for (size_t i = 0; i < p->output_count && !p->lost; i++) {
        Output &out = p->outputs[i];
        if (out.kind != OUT_ANIMATION) continue;
        if (!anim_frame(out.anim, p->term, seconds)) {
            error_set(&p->script->error, "%s: cannot record %s: %s", p->script->name, out.path, anim_error(out.anim)->text);
            p->lost = true;
        }
    }
}

// The frame of the slot gathered so far, once the recording clock is past it.
void record_up_to(Player *p, int64_t rec_ms)
{
    if (p->hidden_since >= 0) return;
    const int64_t slot = 1000 / p->fps;
    const int64_t slot_start = rec_ms / slot * slot;
    if (slot_start <= p->frame_ms) return;
    add_frames(p, double(slot_start - p->frame_ms) / 1000.0);
    p->frame_ms = slot_start;
}

bool take_output(Player *p, const uint8_t *bytes, size_t len)
{
    const int64_t now = pty_now_ms();
    const int64_t rec = recording_ms(*p, now);
    record_up_to(p, rec);
    if (!cellshot_term_write(p->term, bytes, len)) {
        error_set(&p->script->error, "%s: %s", p->script->name, cellshot_term_error(p->term));
        p->lost = true;
        return false;
    }
    char reply[4096];
    for (size_t r; (r = cellshot_term_reply(p->term, reply, sizeof reply)) > 0;) pty_type(&p->pty, reply, r);
    const bool kept = p->hidden_since >= 0 ? buffer_append(&p->hidden_output, bytes, len)
                                           : cast_event(p, rec, 'o', bytes, len);
    if (!kept) {
        error_set(&p->script->error, "%s: cannot keep the recording: out of memory", p->script->name);
        p->lost = true;
    }
    return kept;
}

// Reads what the program prints until `until` (monotonic ms), or until
// stop() says so after some output. False once something failed.
template <typename Stop>
bool pump_until(Player *p, int64_t until, Stop stop)
{
    uint8_t chunk[65536];
    for (;;) {
        if (p->lost) return false;
        if (p->script->stop) {
            error_set(&p->script->error, "%s: stopped by a signal", p->script->name);
            return false;
        }
        if (stop()) return true;
        const int64_t now = pty_now_ms();
        if (now >= until) return true;
        const long n = pty_read(&p->pty, chunk, sizeof chunk, int(std::min<int64_t>(until - now, WAIT_SLICE_MS)));
        if (n > 0 && !take_output(p, chunk, size_t(n))) return false;
        if (n < 0) {  // the program is gone: the time still passes
            const int64_t left = until - pty_now_ms();
            if (left > 0 && !stop()) poll(nullptr, 0, int(std::min<int64_t>(left, WAIT_SLICE_MS)));
        }
    }
}

bool pump_for(Player *p, int64_t ms)
{
    return pump_until(p, pty_now_ms() + ms, [] { return false; });
}

bool type_bytes(Player *p, const char *bytes, size_t len)
{
    if (!pty_type(&p->pty, bytes, len)) {
        error_set(&p->script->error, "%s: %s", p->script->name, p->pty.error.text);
        return false;
    }
    if (p->hidden_since < 0 && !cast_event(p, recording_ms(*p, pty_now_ms()), 'i', reinterpret_cast<const uint8_t *>(bytes), len)) {
        error_set(&p->script->error, "%s: cannot keep the recording: out of memory", p->script->name);
        return false;
    }
    return true;
}

// --- the commands -----------------------------------------------------------------

bool run_type(Player *p, const Command &cmd)
{
    const char *text = command_text(*p->script, cmd);
    for (size_t i = 0; i < cmd.text_len;) {
        size_t n = 1;
        while (i + n < cmd.text_len && (uint8_t(text[i + n]) & 0xC0) == 0x80) n++;
        const char *bytes = text + i;
        if (n == 1 && text[i] == '\n') bytes = "\r";  // a new line is the Enter key
        if (!type_bytes(p, bytes, n) || !pump_for(p, cmd.ms)) return false;
        i += n;
    }
    return true;
}

bool run_key(Player *p, const Command &cmd)
{
    for (int32_t i = 0; i < cmd.repeat; i++) {
        char bytes[16];
        size_t n = 0;
        if (cmd.alt) bytes[n++] = '\x1b';
        n += cellshot_term_key(p->term, command_text(*p->script, cmd), bytes + n, sizeof bytes - n);
        if (!type_bytes(p, bytes, n) || !pump_for(p, cmd.ms)) return false;
    }
    return true;
}

// The screen's text, for a Wait that failed.
void describe_screen(Player *p, const char *head)
{
    Buffer &m = p->message;
    buffer_append(&m, head);
    buffer_append(&m, "; the screen shows:\n");
    size_t len = 0;
    MallocPtr<unsigned char> text = term_encode_as(p->term, format_find("txt"), &len);
    while (len > 0 && text.get()[len - 1] == '\n') len--;  // the message's own line end follows
    if (text) buffer_append(&m, text.get(), len);
}

bool run_wait(Player *p, const Command &cmd)
{
    Pattern pattern;
    ErrorText why;
    const char *source = command_text(*p->script, cmd);
    if (!pattern_compile(&pattern, source, &why)) return fail(p, cmd.line, "cannot use /%s/: %s", source, why.text);
    const int32_t row = cmd.line_only ? CELLSHOT_CURSOR_ROW : -1;
    bool matched = false;
    auto found = [&] {
        matched = matched || screen_matches(p->term, pattern, row) == 1;
        return matched;
    };
    // Once the program is gone and its output read, the screen cannot
    // change: the wait ends there rather than at its timeout.
    auto settled = [&] { return found() || p->pty.over; };
    const int64_t timeout = cmd.ms >= 0 ? cmd.ms : p->script->wait_timeout_ms;
    if (!pump_until(p, pty_now_ms() + timeout, settled)) return false;
    if (matched || found()) return true;
    const char *kind = cmd.line_only ? " line" : "";
    if (p->pty.over)
        fail(p, cmd.line, "Wait%s /%s/ found nothing: the program has ended", kind, source);
    else
        fail(p, cmd.line, "Wait%s /%s/ found nothing in %.3g s", kind, source, double(timeout) / 1000.0);
    describe_screen(p, p->script->error.text);
    return false;
}

bool run_screenshot(Player *p, const Command &cmd)
{
    Output &out = p->outputs[p->output_count];
    if (!plan_output(p, cmd)) return false;
    out.bytes = term_encode_as(p->term, out.format, &out.len);
    if (!out.bytes) return fail(p, cmd.line, "cannot take the screenshot %s: %s", out.path, term_error_text(p->term));
    p->output_count++;
    return true;
}

void hide(Player *p)
{
    if (p->hidden_since >= 0) return;
    const int64_t now = pty_now_ms();
    record_up_to(p, recording_ms(*p, now));
    p->hidden_since = now;
}

bool show(Player *p)
{
    if (p->hidden_since < 0) return true;
    const int64_t now = pty_now_ms();
    p->hidden_ms += now - p->hidden_since;
    p->hidden_since = -1;
    const bool ok = cast_event(p, recording_ms(*p, now), 'o', p->hidden_output.data.get(), p->hidden_output.len);
    p->hidden_output.len = 0;
    return ok;
}

bool run_command(Player *p, const Command &cmd)
{
    switch (cmd.kind) {
    case CMD_OUTPUT:
    case CMD_REQUIRE:
    case CMD_RUN: return true;  // done before the session started
    case CMD_TYPE: return run_type(p, cmd);
    case CMD_KEY: return run_key(p, cmd);
    case CMD_SLEEP: return pump_for(p, cmd.ms);
    case CMD_WAIT: return run_wait(p, cmd);
    case CMD_HIDE: hide(p); return true;
    case CMD_SHOW: return show(p);
    case CMD_SCREENSHOT: return run_screenshot(p, cmd);
    }
    return true;
}

// --- before and after -------------------------------------------------------------

bool on_path(const char *program)
{
    if (strchr(program, '/') != nullptr) return access(program, X_OK) == 0;
    const char *path = getenv("PATH");
    if (path == nullptr) path = "/usr/bin:/bin";
    char candidate[4096];
    for (const char *at = path;;) {
        const char *colon = strchr(at, ':');
        const size_t n = colon != nullptr ? size_t(colon - at) : strlen(at);
        snprintf(candidate, sizeof candidate, "%.*s/%s", int(n), n == 0 ? "." : at, program);
        if (access(candidate, X_OK) == 0) return true;
        if (colon == nullptr) return false;
        at = colon + 1;
    }
}

// Everything that can be checked before the program starts: Require, the
// outputs' folders and formats.
bool check_first(Player *p)
{
    const Script &s = *p->script;
    for (size_t i = 0; i < s.count; i++) {
        const Command &cmd = s.commands.get()[i];
        if (cmd.kind == CMD_REQUIRE && !on_path(command_text(s, cmd)))
            return fail(p, cmd.line, "Require: '%s' is not installed (not found on PATH)", command_text(s, cmd));
        if (cmd.kind == CMD_OUTPUT && !plan_output(p, cmd)) return false;
        if (cmd.kind == CMD_SCREENSHOT) {  // only checked now, taken when its turn comes
            if (!folder_exists(command_text(s, cmd)))
                return fail(p, cmd.line, "cannot write %s: its folder does not exist", command_text(s, cmd));
            if (format_by_path(command_text(s, cmd)) == nullptr) {
                char endings[200];
                format_endings(endings, sizeof endings, nullptr);
                return fail(p, cmd.line, "cannot tell the format of %s: its name ends in none of %s",
                            command_text(s, cmd), endings);
            }
        }
    }
    return true;
}

bool start_program(Player *p, int32_t cols, int32_t rows)
{
    const Script &s = *p->script;
    const char *run = nullptr;
    int32_t run_line = 0;
    for (size_t i = 0; i < s.count; i++)
        if (s.commands.get()[i].kind == CMD_RUN) {
            run = command_text(s, s.commands.get()[i]);
            run_line = s.commands.get()[i].line;
        }
    // The shell, split at blanks.
    char shell_words[1024] = "bash --noprofile --norc";
    if (s.shell) snprintf(shell_words, sizeof shell_words, "%s", s.shell.get());
    const char *argv[64];
    size_t argc = 0;
    if (run != nullptr) {
        argv[argc++] = "sh";
        argv[argc++] = "-c";
        argv[argc++] = run;
    } else {
        for (char *save = nullptr, *w = strtok_r(shell_words, " \t", &save); w != nullptr && argc < 63;
             w = strtok_r(nullptr, " \t", &save))
            argv[argc++] = w;
    }
    argv[argc] = nullptr;
    const int32_t line = run != nullptr ? run_line : std::max(1, s.shell_line);
    if (argc == 0) return fail(p, line, "Set shell names no program");
    if (pty_spawn(&p->pty, argv, cols, rows, nullptr, SHELL_ENV, true)) return true;
    error_set(&p->script->error, "%s:%d: %s", s.name, line, p->pty.error.text);
    return false;
}

// A person types once the program has drawn: the first output, then quiet
// for READY_QUIET_MS (at most READY_MAX_MS in all, for a program that
// prints nothing until it is typed to).
constexpr int64_t READY_QUIET_MS = 100, READY_MAX_MS = 3000;

bool wait_until_ready(Player *p)
{
    const int64_t until = pty_now_ms() + READY_MAX_MS;
    return pump_until(p, until, [p] {
        return p->pty.last_output_ms >= 0 && pty_now_ms() - p->pty.last_output_ms >= READY_QUIET_MS;
    });
}

bool write_outputs(Player *p)
{
    for (size_t i = 0; i < p->output_count; i++) {
        Output &out = p->outputs[i];
        bool ok = true;
        int err = 0;
        if (out.kind == OUT_ANIMATION) {
            if (!anim_finish_file(out.anim, out.path))
                return fail(p, out.line, "%s", anim_error(out.anim)->text);
            continue;
        }
        MallocPtr<unsigned char> still;
        const unsigned char *bytes = out.bytes.get();
        size_t len = out.len;
        if (out.kind == OUT_CAST) {
            bytes = p->cast.data.get();
            len = p->cast.len;
        } else if (!bytes) {  // an Output in a still format: the last screen
            still = term_encode_as(p->term, out.format, &len);
            if (!still) return fail(p, out.line, "cannot picture %s: %s", out.path, term_error_text(p->term));
            bytes = still.get();
        }
        const FileWrite written = write_file(out.path, bytes, len);
        ok = written.ok;
        err = written.error;
        if (!ok) return fail(p, out.line, "cannot write %s: %s", out.path, strerror(err));
    }
    return true;
}

bool play(Player *p)
{
    Script &s = *p->script;
    if (!check_first(p)) return false;
    const int32_t cols = s.options.cols > 0 ? s.options.cols : DEFAULT_COLS;
    const int32_t rows = s.options.rows > 0 ? s.options.rows : DEFAULT_ROWS;
    cellshot_options o;
    if (!options_copy(s.options, &o)) return fail(p, 1, "out of memory");
    o.cols = cols;
    o.rows = rows;
    o.view = VIEW_SCREEN;
    o.newline = NEWLINE_LF;
    p->term = cellshot_term_new(&o);
    if (p->term == nullptr) return fail(p, 1, "out of memory");
    p->fps = std::max(1, s.options.fps_cap);
    if (!cast_header(p, cols, rows)) return fail(p, 1, "out of memory");
    if (!start_program(p, cols, rows)) return false;
    p->start_ms = pty_now_ms();
    if (!wait_until_ready(p)) return false;
    for (size_t i = 0; i < s.count; i++)
        if (!run_command(p, s.commands.get()[i])) return false;
    if (!show(p)) return fail(p, 1, "out of memory");
    // The last screen: its slot, then the hold.
    const int64_t end = recording_ms(*p, pty_now_ms());
    record_up_to(p, end + 1000 / p->fps);
    add_frames(p, s.options.hold);
    if (p->lost) return false;
    if (p->recording_cast && !cast_event(p, end, 'o', nullptr, 0, true)) return fail(p, 1, "out of memory");
    // The program is asked to leave before any signal.
    int wait_ms = 0;
    if (s.quit_keys.len > 0 && pty_state(&p->pty) == PTY_RUNNING) {
        pty_type(&p->pty, s.quit_keys.data.get(), s.quit_keys.len);
        wait_ms = QUIT_GRACE_MS;
    }
    pty_end(&p->pty, wait_ms);
    return write_outputs(p);
}

}  // namespace

bool script_play(Script *script)
{
    void *memory = mem_alloc(sizeof(Player));
    if (memory == nullptr) {
        error_set(&script->error, "%s: out of memory", script->name);
        return false;
    }
    Player *p = new (memory) Player();
    p->script = script;
    const bool ok = play(p);
    // Stopped: the program's whole group goes, leftovers included, before
    // the caller ends itself.
    if (!ok && script->stop && p->pty.pid > 0) pty_end_group(&p->pty);
    if (!ok && p->message.len > 0 && buffer_append(&p->message, "", 1)) {
        buffer_append(&script->failure, p->message.data.get(), p->message.len);
    }
    p->~Player();
    mem_free(p);
    return ok;
}

}  // namespace cellshot
