// The session script's reader: one command a line, "#" comments, every
// mistake refused with its line number before anything runs.
//
//   Output PATH            Set KEY VALUE          Require PROGRAM
//   Run COMMAND...         Type[@SPEED] "text"    KEY[@SPEED] [COUNT]
//   Sleep TIME             Wait[@TIME] [line] /regex/
//   Hide   Show            Screenshot PATH
//
// TIME is "500ms", "2s" or a number of seconds ("1.5").
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/pattern.h"
#include "script/script.h"
#include "vt/keys.h"

namespace cellshot {

namespace {

// What the reader is at: the line and its rest.
struct Cursor {
    // The name for messages, the settings and the commands go into this one object, so a line read
    // early changes how later lines are read.
    Script *script;
    int32_t line;
    // The text is not zero-terminated at the line's end, so reads compare this with end before
    // looking at a character.
    const char *at;
    // Just past the last character of the line; the newline and a '\r' before it are already left
    // out.
    const char *end;
};

// Returns false in all cases, so a reader can write "return fail(...)" and pass the refusal
// straight up to script_read, which stops there.
bool fail(Cursor *c, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool fail(Cursor *c, const char *format, ...)
{
    // A longer message is cut to 399 characters by vsnprintf, so script text may be quoted in it
    // at any length.
    char why[400];
    va_list args;
    va_start(args, format);
    vsnprintf(why, sizeof why, format, args);
    va_end(args);
    error_set(&c->script->error, "%s:%d: %s", c->script->name, c->line, why);
    return false;
}

void skip_blanks(Cursor *c)
{
    while (c->at < c->end && (*c->at == ' ' || *c->at == '\t')) c->at++;
}

// Moves past blanks even when it answers false, so callers can quote what is left from c->at as
// the unexpected text.
bool at_end(Cursor *c)
{
    skip_blanks(c);
    return c->at == c->end;
}

// The next word: up to a blank or the end.
std::string_view word(Cursor *c)
{
    skip_blanks(c);
    const char *start = c->at;
    while (c->at < c->end && *c->at != ' ' && *c->at != '\t') c->at++;
    // A view into the script's own text, empty when the line has nothing more. The blank after the
    // word is left for the next reader to skip.
    return std::string_view(start, size_t(c->at - start));
}

// The rest of the line, without the blanks around it.
std::string_view rest(Cursor *c)
{
    skip_blanks(c);
    const char *last = c->end;
    while (last > c->at && (last[-1] == ' ' || last[-1] == '\t')) last--;
    std::string_view text(c->at, size_t(last - c->at));
    // The line is used up, trailing blanks included, so at_end holds afterwards and nothing more
    // can be read from it.
    c->at = c->end;
    return text;
}

// A time: "500ms", "2s" or seconds; -1 when it is none or out of range.
int64_t parse_ms(std::string_view text)
{
    char digits[64];
    // strtod needs a zero-terminated string and the view has none, so the text is copied; 63
    // characters is the longest that leaves room for the zero.
    if (text.empty() || text.size() >= sizeof digits) return -1;
    memcpy(digits, text.data(), text.size());
    digits[text.size()] = '\0';
    char *unit = nullptr;
    const double n = strtod(digits, &unit);
    // strtod also takes "inf" and "nan", which isfinite turns away; unit == digits means that no
    // number was found at all.
    if (unit == digits || !std::isfinite(n) || n < 0) return -1;
    double ms = -1;
    if (strcmp(unit, "ms") == 0) ms = n;
    else if (strcmp(unit, "s") == 0 || unit[0] == '\0') ms = n * 1000;
    // An unknown unit such as "5m" leaves ms at -1 and is refused here. The bound is checked while
    // the value is still a double, so the rounding below cannot overflow. "1.5" gives 1500, and
    // exactly one hour still passes.
    if (ms < 0 || ms > double(SCRIPT_MAX_MS)) return -1;
    return int64_t(std::llround(ms));
}

bool add_text(Cursor *c, std::string_view text, Command *cmd)
{
    // An offset and not a pointer, because the buffer's storage can move as later texts are added.
    // After "ls" at 0, with its zero byte at 2, the next text starts at 3.
    cmd->text_at = c->script->strings.len;
    cmd->text_len = text.size();
    // The zero byte is stored but not counted in text_len, so command_text can be used as a C
    // string.
    if (buffer_append(&c->script->strings, text) && buffer_append(&c->script->strings, "", 1)) return true;
    return fail(c, "out of memory");
}

bool add_command(Cursor *c, const Command &cmd)
{
    Script *s = c->script;
    // Checked before the array grows, so the limit bounds the memory too: command 100000 is taken
    // and the next one is refused.
    if (s->count == SCRIPT_MAX_COMMANDS) return fail(c, "a script has at most %zu commands", SCRIPT_MAX_COMMANDS);
    // Room grows 64, 128, 256 and so on, which keeps the copying small for long scripts.
    if (s->count == s->cap) {
        const size_t cap = s->cap == 0 ? 64 : s->cap * 2;
        auto *grown = static_cast<Command *>(mem_realloc(s->commands.get(), cap * sizeof(Command)));
        if (grown == nullptr) return fail(c, "out of memory");
        // The old block now belongs to the reallocation, so the pointer is given up without
        // freeing it; a plain reset would free it a second time.
        s->commands.release();
        s->commands.reset(grown);
        s->cap = cap;
    }
    s->commands.get()[s->count++] = cmd;
    return true;
}

// A quoted string: "..." where only \" and \\ are escapes (as in the
// shell's double quotes: "printf '\033[32m'" types what it shows), or
// '...' and `...` exactly as written.
bool quoted(Cursor *c, Buffer *out)
{
    skip_blanks(c);
    if (c->at == c->end || (*c->at != '"' && *c->at != '\'' && *c->at != '`'))
        return fail(c, "expected a quoted string (\"...\", '...' or `...`)");
    const char quote = *c->at++;
    for (; c->at < c->end && *c->at != quote; c->at++) {
        char ch = *c->at;
        // Skips the backslash and keeps the character after it: "a\"b" gives a"b. Before anything
        // else the backslash stays, so "\n" gives two characters, a backslash and an n.
        if (quote == '"' && ch == '\\' && c->at + 1 < c->end && (c->at[1] == '"' || c->at[1] == '\\')) {
            ch = c->at[1];
            c->at++;
        }
        if (!buffer_append(out, &ch, 1)) return fail(c, "out of memory");
    }
    // An escaped quote does not close the string, so "abc\" ends up here as well.
    if (c->at == c->end) return fail(c, "the string has no closing %c", quote);
    // Steps over the closing quote; what may follow the string is for the caller to check.
    c->at++;
    return true;
}

// A command's "@TIME" suffix, if any.
bool speed_suffix(Cursor *c, std::string_view *name, int64_t *ms)
{
    // "Type@500ms" becomes the name "Type" and 500. Without a suffix *ms is left as it was, so the
    // caller's -1 still means that no time was given.
    const size_t at = name->find('@');
    if (at == std::string_view::npos) return true;
    const std::string_view time = name->substr(at + 1);
    *name = name->substr(0, at);
    *ms = parse_ms(time);
    if (*ms < 0) return fail(c, "'%.*s' is no time: write 500ms, 2s or a number of seconds", int(time.size()), time.data());
    return true;
}

// Pairs the two spellings of a key; several names are the same in both, but PageUp is PgUp and
// Escape is Esc.
struct KeyName {
    const char *script;  // as the script writes it
    const char *key;     // as cellshot_term_key knows it
};
constexpr KeyName KEY_NAMES[] = {
    {"Enter", "Enter"},   {"Tab", "Tab"},     {"Backspace", "BS"}, {"Escape", "Esc"},  {"Esc", "Esc"},
    {"Space", "Space"},   {"Up", "Up"},       {"Down", "Down"},    {"Left", "Left"},   {"Right", "Right"},
    {"Home", "Home"},     {"End", "End"},     {"PageUp", "PgUp"},  {"PageDown", "PgDn"}, {"Insert", "Insert"},
    {"Delete", "Delete"}, {"F1", "F1"},       {"F2", "F2"},        {"F3", "F3"},       {"F4", "F4"},
    {"F5", "F5"},         {"F6", "F6"},       {"F7", "F7"},        {"F8", "F8"},       {"F9", "F9"},
    {"F10", "F10"},       {"F11", "F11"},     {"F12", "F12"},
};

// The key cellshot_term_key knows for a script's name ("Enter", "Ctrl+C",
// "Alt+x", "Alt+Enter"), in out; false when there is none.
bool key_of(std::string_view name, char out[16], bool *alt)
{
    *alt = false;
    // Alt is taken off before Ctrl, so "Alt+Ctrl+C" gives "C-C" with alt set, while "Ctrl+Alt+C"
    // is refused. The prefixes match in any case; the names in the table must match exactly.
    if (name.size() > 4 && strncasecmp(name.data(), "Alt+", 4) == 0) {
        *alt = true;
        name.remove_prefix(4);
    }
    if (name.size() > 5 && strncasecmp(name.data(), "Ctrl+", 5) == 0) {
        name.remove_prefix(5);
        // Ctrl goes with a single character, so "Ctrl+Enter" is no key here.
        if (name.size() != 1) return false;
        out[0] = 'C', out[1] = '-', out[2] = name[0], out[3] = '\0';
    } else {
        const KeyName *found = nullptr;
        for (const KeyName &k : KEY_NAMES)
            if (name == k.script) found = &k;
        if (found != nullptr) {
            strcpy(out, found->key);
        } else if (*alt && name.size() == 1) {
            // A lone character counts as a key with Alt; without it, plain characters are the
            // business of Type.
            out[0] = name[0], out[1] = '\0';
        } else {
            return false;
        }
    }
    char bytes[8];
    // The bytes themselves are dropped. Their number tells whether the terminal knows the key, so
    // an unknown one is refused while reading and not in the middle of a run.
    return key_bytes(out, false, bytes) > 0;
}

// False has two meanings: with an error set, the key was known but its line is wrong; without one,
// the name is no key. read_line tells them apart by the error text.
bool read_key(Cursor *c, std::string_view name, int64_t ms)
{
    Command cmd{CMD_KEY, c->line};
    char key[16];
    if (name.size() > 12 || !key_of(name, key, &cmd.alt)) return false;
    cmd.ms = ms >= 0 ? ms : c->script->typing_ms;
    const std::string_view count = word(c);
    if (!count.empty()) {
        char *end = nullptr;
        // The array starts as zeros and at most 15 characters are copied, so it stays terminated;
        // a longer count is refused below by its size.
        char digits[16] = "";
        memcpy(digits, count.data(), std::min(count.size(), sizeof digits - 1));
        const long n = strtol(digits, &end, 10);
        // *end catches a tail, so "Enter 3x" is refused and not read as 3. Without a count, repeat
        // keeps its default of 1.
        if (count.size() >= sizeof digits || *end != '\0' || n < 1 || n > SCRIPT_MAX_REPEAT)
            return fail(c, "%.*s takes a count from 1 to %d, not '%.*s'", int(name.size()), name.data(),
                        SCRIPT_MAX_REPEAT, int(count.size()), count.data());
        cmd.repeat = int32_t(n);
    }
    if (!at_end(c)) return fail(c, "unexpected '%.*s' after %.*s", int(c->end - c->at), c->at, int(name.size()), name.data());
    // The stored text is the converted name, "PgUp" for PageUp; Alt is kept apart in cmd.alt.
    return add_text(c, key, &cmd) && add_command(c, cmd);
}

// Wait[@TIME] [line] /regex/
bool read_wait(Cursor *c, int64_t ms)
{
    Command cmd{CMD_WAIT, c->line};
    // A time of 0 is kept as given, since a missing time is negative.
    cmd.ms = ms >= 0 ? ms : -1;  // -1: the script's wait_timeout when it runs
    skip_blanks(c);
    // No blank is needed after the word, so "line/ready/" works too; in "lines /ready/" the s is
    // not a slash and the check below refuses it.
    if (c->end - c->at >= 4 && strncmp(c->at, "line", 4) == 0) {
        cmd.line_only = true;
        c->at += 4;
        skip_blanks(c);
    }
    if (c->at == c->end || *c->at != '/') return fail(c, "Wait takes a pattern between slashes: Wait /ready/");
    Buffer pattern;
    for (c->at++; c->at < c->end && *c->at != '/'; c->at++) {
        // Other backslashes stay for the pattern compiler: a\/b\d becomes a/b\d.
        if (*c->at == '\\' && c->at + 1 < c->end && c->at[1] == '/') c->at++;  // \/ is a slash
        if (!buffer_append(&pattern, c->at, 1)) return fail(c, "out of memory");
    }
    if (c->at == c->end) return fail(c, "the pattern has no closing '/'");
    c->at++;
    if (!at_end(c)) return fail(c, "unexpected '%.*s' after the pattern", int(c->end - c->at), c->at);
    if (!buffer_append(&pattern, "", 1)) return fail(c, "out of memory");
    // Taken after the last append, because growing the buffer may move its bytes.
    const char *source = reinterpret_cast<const char *>(pattern.data.get());
    Pattern compiled;
    ErrorText why;
    // Compiled to find mistakes before anything runs; the result is dropped and the command keeps
    // the source text.
    if (!pattern_compile(&compiled, source, &why)) return fail(c, "cannot use /%s/: %s", source, why.text);
    // The length leaves out the zero byte added above, since add_text appends its own.
    return add_text(c, std::string_view(source, pattern.len - 1), &cmd) && add_command(c, cmd);
}

// The quit keys, written as --keys writes keys: characters as they are,
// <Name> for a key cellshot_term_key knows (<Esc>, <Enter>, <C-c>), <lt>
// for '<'; kept as the bytes they send in the default modes.
bool read_quit_keys(Cursor *c, std::string_view text)
{
    Buffer &out = c->script->quit_keys;
    // A later Set quit_keys replaces an earlier one, and an empty quoted value leaves no keys.
    out.len = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '<') {
            if (!buffer_append(&out, text.data() + i, 1)) return fail(c, "out of memory");
            i++;
            continue;
        }
        const size_t close = text.find('>', i);
        if (close == std::string_view::npos) return fail(c, "quit_keys: '<' without '>' (write <lt> for '<')");
        const std::string_view name = text.substr(i + 1, close - i - 1);
        char key[16], bytes[8];
        // The length must be checked before the copy below, which needs room for the name and its
        // zero byte.
        if (name.size() >= sizeof key) return fail(c, "quit_keys: unknown key <%.*s>", int(std::min<size_t>(name.size(), 32)), name.data());
        memcpy(key, name.data(), name.size());
        key[name.size()] = '\0';
        const size_t n = name == "lt" ? 1 : key_bytes(key, false, bytes);
        if (name == "lt") bytes[0] = '<';
        // A one-character name such as <q> is refused too: plain characters are written without
        // brackets.
        if (n == 0 || name.size() <= 1) return fail(c, "quit_keys: unknown key <%s>", key);
        if (!buffer_append(&out, bytes, n)) return fail(c, "out of memory");
        i = close + 1;
    }
    return true;
}

bool read_set(Cursor *c)
{
    Script *s = c->script;
    // Output, Require and Run do not start the session, so Set may still follow them.
    if (s->started) return fail(c, "Set comes before the session starts (before any Type, key, Sleep, Wait, Hide, Show or Screenshot)");
    const std::string_view key = word(c);
    const std::string_view value = rest(c);
    if (key.empty() || value.empty()) return fail(c, "Set takes a key and a value: Set theme dark");
    char k[64], v[4096];
    // Both must be shorter than their arrays, which leaves room for the zero bytes; bare is never
    // longer than value, so it fits as well.
    if (key.size() >= sizeof k || value.size() >= sizeof v) return fail(c, "the key or the value is too long");
    memcpy(k, key.data(), key.size());
    k[key.size()] = '\0';
    // A value may be quoted, for a title with blanks in it.
    std::string_view bare = value;
    // The size check keeps a lone quote from counting as its own pair. The ends must match, and
    // nothing inside is unescaped: "My title" becomes My title.
    if (bare.size() >= 2 && (bare[0] == '"' || bare[0] == '\'') && bare.back() == bare[0]) bare = bare.substr(1, bare.size() - 2);
    memcpy(v, bare.data(), bare.size());
    v[bare.size()] = '\0';
    if (strcmp(k, "typing_speed") == 0 || strcmp(k, "wait_timeout") == 0) {
        const int64_t ms = parse_ms(bare);
        if (ms < 0) return fail(c, "%s takes a time: 50ms, 2s or a number of seconds, not '%s'", k, v);
        (k[0] == 't' ? s->typing_ms : s->wait_timeout_ms) = ms;
        return true;
    }
    if (strcmp(k, "quit_keys") == 0) return read_quit_keys(c, bare);
    if (strcmp(k, "shell") == 0) {
        s->shell.reset(static_cast<char *>(mem_alloc(bare.size() + 1)));
        if (!s->shell) return fail(c, "out of memory");
        // Copies the zero byte of v along with the text.
        memcpy(s->shell.get(), v, bare.size() + 1);
        s->shell_line = c->line;
        return true;
    }
    if (strcmp(k, "format") == 0 || strcmp(k, "at") == 0)
        return fail(c, "Set %s is not for scripts: each Output and Screenshot names its format by its extension", k);
    // Keys not handled above belong to the general options; the reason they give is wrapped with
    // the script's name and line.
    if (!options_set(&s->options, k, v)) return fail(c, "%s", s->options.error.text);
    return true;
}

// A path for Output or Screenshot: the rest of the line, or a quoted string.
bool read_path(Cursor *c, CommandKind kind)
{
    int32_t &count = kind == CMD_OUTPUT ? c->script->outputs : c->script->screenshots;
    // Counted before the check, so the 64th line passes and the 65th fails. Outputs and
    // screenshots have separate counts.
    if (++count > SCRIPT_MAX_OUTPUTS)
        return fail(c, "a script has at most %d %s lines", SCRIPT_MAX_OUTPUTS, kind == CMD_OUTPUT ? "Output" : "Screenshot");
    Command cmd{kind, c->line};
    skip_blanks(c);
    Buffer path;
    // A backtick does not open a quoted path, though quoted would take one; such a path is kept as
    // written.
    if (c->at < c->end && (*c->at == '"' || *c->at == '\'')) {
        if (!quoted(c, &path)) return false;
        if (!at_end(c)) return fail(c, "unexpected '%.*s' after the path", int(c->end - c->at), c->at);
    } else {
        // Blanks inside an unquoted path are part of it: Output my demo.gif writes to "my
        // demo.gif".
        const std::string_view text = rest(c);
        if (!buffer_append(&path, text)) return fail(c, "out of memory");
    }
    // Catches both a missing path and an empty quoted one.
    if (path.len == 0) return fail(c, "%s takes a path", kind == CMD_OUTPUT ? "Output" : "Screenshot");
    const std::string_view text(reinterpret_cast<const char *>(path.data.get()), path.len);
    if (text.find('\0') != std::string_view::npos) return fail(c, "a path cannot hold a zero byte");
    return add_text(c, text, &cmd) && add_command(c, cmd);
}

// Picks the reader by the line's first word and tries it as a key when no command matches. A '#'
// starts a comment just at the beginning of a line; later on it is ordinary text.
bool read_line(Cursor *c)
{
    std::string_view name = word(c);
    if (name.empty() || name[0] == '#') return true;
    // -1 stands for no suffix, which keeps a speed of 0 usable.
    int64_t ms = -1;
    if (!speed_suffix(c, &name, &ms)) return false;
    Script *s = c->script;
    // Marks the session as started, which closes the door to Set and Run for the lines that
    // follow.
    auto action = [s] { s->started = true; };
    auto nothing_after = [c, name] {
        return at_end(c) || fail(c, "%.*s takes nothing after it", int(name.size()), name.data());
    };
    if (name == "Output") return read_path(c, CMD_OUTPUT);
    if (name == "Set") return read_set(c);
    if (name == "Require") {
        Command cmd{CMD_REQUIRE, c->line};
        const std::string_view program = word(c);
        if (program.empty()) return fail(c, "Require takes a program's name");
        return nothing_after() && add_text(c, program, &cmd) && add_command(c, cmd);
    }
    if (name == "Run") {
        // has_run is needed beside started, because Run itself does not start the session and Set
        // may come after it.
        if (s->started || s->has_run) return fail(c, "Run comes once, before the session starts: it replaces the shell");
        Command cmd{CMD_RUN, c->line};
        // Taken as it stands, quotes included, since the shell is what reads them.
        const std::string_view line = rest(c);
        if (line.empty()) return fail(c, "Run takes a command");
        s->has_run = true;
        return add_text(c, line, &cmd) && add_command(c, cmd);
    }
    if (name == "Type") {
        Command cmd{CMD_TYPE, c->line};
        cmd.ms = ms >= 0 ? ms : s->typing_ms;
        Buffer text;
        if (!quoted(c, &text) || !nothing_after()) return false;
        action();
        return add_text(c, std::string_view(reinterpret_cast<const char *>(text.data.get()), text.len), &cmd) &&
               add_command(c, cmd);
    }
    if (name == "Sleep") {
        Command cmd{CMD_SLEEP, c->line};
        const std::string_view time = word(c);
        // A missing time is an empty word, which parse_ms refuses as well.
        cmd.ms = parse_ms(time);
        if (cmd.ms < 0) return fail(c, "Sleep takes a time: 500ms, 2s or a number of seconds, up to an hour");
        action();
        return nothing_after() && add_command(c, cmd);
    }
    if (name == "Wait") {
        action();
        return read_wait(c, ms);
    }
    if (name == "Hide" || name == "Show") {
        action();
        return nothing_after() && add_command(c, Command{name == "Hide" ? CMD_HIDE : CMD_SHOW, c->line});
    }
    if (name == "Screenshot") {
        action();
        return read_path(c, CMD_SCREENSHOT);
    }
    // A key press starts the session. Marking it for an unknown word does no harm, as reading ends
    // there.
    action();
    if (read_key(c, name, ms)) return true;
    // read_key has already said what is wrong, and the general message must not replace it. This
    // relies on the error being empty when reading begins.
    if (s->error.text[0] != '\0') return false;
    return fail(c, "unknown command '%.*s'", int(std::min<size_t>(name.size(), 64)), name.data());
}

}  // namespace

// Stops at the first mistake and leaves the commands read so far in the script, so a false result
// means that it must not be played.
bool script_read(Script *script, const char *text, size_t len)
{
    if (len > SCRIPT_MAX_BYTES) {
        error_set(&script->error, "%s: a script has at most 16 MiB", script->name);
        return false;
    }
    // Worked out before the byte-order mark is skipped, because len counts from the original
    // start.
    const char *end = text + len;
    int32_t line = 1;
    // A byte-order mark, as some editors save UTF-8, is no part of the first command.
    if (len >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
    // A first line "#!..." names the program that runs the script: a comment.
    for (const char *at = text; at < end; line++) {
        // The last line may lack a newline and then runs to the end of the text.
        const char *eol = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        if (eol == nullptr) eol = end;
        // Drops the '\r' of a Windows line ending, which would otherwise become part of a path or
        // word. The eol > at test keeps eol[-1] inside this line.
        Cursor c{script, line, at, eol > at && eol[-1] == '\r' ? eol - 1 : eol};
        if (size_t(eol - at) > SCRIPT_MAX_LINE) return fail(&c, "the line is longer than 64 KiB");
        // Texts are later used as C strings, where a zero byte would cut them short unnoticed.
        if (memchr(at, '\0', size_t(eol - at)) != nullptr) return fail(&c, "the line holds a zero byte");
        if (!read_line(&c)) return false;
        at = eol + 1;
    }
    return true;
}

}  // namespace cellshot
