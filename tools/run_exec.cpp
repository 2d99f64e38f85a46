// --exec: a command on a pseudo-terminal (exec_pty.cpp runs it), its
// picture or its recording, and its status passed on.
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec_pty.h"
#include "output.h"

namespace cellshot_tool {

namespace {

// A terminal ignores zero bytes, and the classic emulation would take the
// first one as the end of the text.
void drop_nul_bytes(std::string *text)
{
    text->erase(std::remove(text->begin(), text->end(), '\0'), text->end());
}

// Renders the text with the command line's options, and the extra settings
// after them, to the output.
int render_text(const Options &opts, cellshot_options *options, const std::string &text,
                const std::vector<Setting> &extra = {})
{
    Picturer p;
    if (!start_picturer(options, extra, &p)) return EXIT_RENDER;
    if (!cellshot_term_write(p.term, text.data(), text.size())) return term_failed(p.term);
    return write_picture(opts, p.term);
}

// Whether the command line asks --exec for an animation of the run: an
// output in a picture format that is mostly for animations (webp, gif), or
// --record (for png and svg, whose stills came first).
bool records(const Options &opts)
{
    if (opts.classic) return false;
    if (opts.record) return true;
    const cellshot_format *format = picture_format(opts);
    return format->animated && !format->text && strcmp(format->name, "png") != 0;
}

// The recording of the run, to the output: the last screen held for `hold`.
int finish_recording(const Options &opts, PtyRun *run)
{
    const double hold = atof(setting_text(opts, "hold", "1").c_str());
    if (!run->lost_output && !cellshot_anim_frame(run->anim, run->term, hold)) return anim_failed(run->anim);
    if (run->lost_output && !run->anim_error.empty()) {
        fprintf(stderr, "cellshot: %s\n", run->anim_error.c_str());
        return EXIT_RENDER;
    }
    return finish_animation(opts, run->anim);
}

// What the end of the run says, when it is not plain.
void report_ending(const Options &opts, const PtyRun &run)
{
    const char *name = opts.command[0];
    if (run.moment == Moment::TIMED_OUT)
        fprintf(stderr, "cellshot: '%s' timed out after %s seconds and was stopped\n", name, opts.timeout_text);
    if (run.moment == Moment::CLOSED && run.needed_signal != 0)
        fprintf(stderr,
                "cellshot: '%s' closed its terminal and went on running: pictured when it closed, then ended "
                "with %s\n",
                name, strsignal(run.needed_signal));
}

}  // namespace

int picture_command(const Options &opts, cellshot_options *options)
{
    const int cols = setting_size(opts, "cols", EXEC_DEFAULT_COLS);
    const int pty_rows = setting_size(opts, "rows", opts.classic ? EXEC_CLASSIC_ROWS : EXEC_DEFAULT_ROWS);
    Picturer p;
    std::vector<Setting> extra = {Setting{"cols", std::to_string(cols)}, Setting{"rows", std::to_string(pty_rows)},
                                  Setting{"newline", "lf"}};  // the pseudo-terminal's line discipline did that work
    if (records(opts)) extra.push_back(Setting{"view", "screen"});  // every frame the terminal's size
    if (!opts.classic && !start_picturer(options, extra, &p)) return EXIT_RENDER;
    Animator a;
    if (records(opts)) {
        a.anim = cellshot_anim_new(options);
        if (a.anim == nullptr) {
            fputs("cellshot: out of memory\n", stderr);
            return EXIT_RENDER;
        }
    }
    PtyRun run;
    run.term = p.term;
    run.anim = a.anim;
    run.fps = setting_int(opts, "fps_cap", 30);
    run.term_name = opts.term_name;
    run.idle_ms = opts.idle_ms;
    run.timeout_ms = opts.timeout_ms;
    run.wait_regex = opts.wait_regex != nullptr ? opts.wait_regex : "";
    run.keys = opts.keys;
    run.quit_keys = opts.quit_keys;
    catch_stop_signals();
    std::string error;
    if (!run_in_pty(opts.command, cols, pty_rows, &run, &error)) {
        release_stop_signals();
        fprintf(stderr, "cellshot: %s\n", error.c_str());
        if (run.exec_errno != 0) return run.exec_errno == ENOENT ? EXIT_NOT_FOUND : EXIT_CANNOT_EXEC;
        return EXIT_RENDER;
    }
    if (run.moment == Moment::INTERRUPTED) die_of(run.stop_signal);
    if (run.lost_output && run.anim_error.empty())
        fprintf(stderr, "cellshot: warning: %s\n", cellshot_term_error(p.term));
    int status;
    if (opts.classic) {
        end_command(&run);
        drop_nul_bytes(&run.output);
        // The width is the terminal's, so that wrapped and aligned output
        // keeps its shape; the height is the output's unless --rows fixed it.
        status = render_text(opts, options, run.output, {Setting{"cols", std::to_string(cols)}});
    } else {
        status = a.anim != nullptr ? finish_recording(opts, &run) : write_picture(opts, p.term);
        end_command(&run);
    }
    // A signal while the picture was written ends cellshot now that the
    // command is ended too.
    release_stop_signals();
    if (stop_signal_seen() != 0) die_of(stop_signal_seen());
    report_ending(opts, run);
    if (status != 0) return status;
    switch (run.moment) {
    case Moment::TIMED_OUT: return EXIT_TIMED_OUT;
    case Moment::IDLE:
    case Moment::MATCHED: return 0;  // the picture is what was asked for
    case Moment::EXITED:
    case Moment::CLOSED:
    case Moment::INTERRUPTED: break;
    }
    return run.exit_code;
}

}  // namespace cellshot_tool
