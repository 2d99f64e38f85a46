// --tmux: a live pane, read through tmux (the library captures its text),
// or with --tmux-status the whole window as a read-only client draws it.
#include "run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cellshot.h"
#include "exec_pty.h"
#include "output.h"

namespace cellshot_tool {

namespace {

// Says why a classic function failed (cellshot_last_error); returns
// EXIT_RENDER.
int render_failed()
{
    fprintf(stderr, "cellshot: %s\n", cellshot_last_error());
    return EXIT_RENDER;
}

constexpr int DEFAULT_COLS_FOR_QUERY = 80;

// How long a tmux client gets to draw when --idle does not say, and at
// most in all.
constexpr long TMUX_CLIENT_QUIET_MS = 300;
constexpr long TMUX_CLIENT_TIMEOUT_MS = 10000;

// The session's window size and status line rows, from tmux; false when
// tmux knows no such session.
bool tmux_window_size(const char *session, int *cols, int *rows)
{
    char format[] = "#{window_width} #{window_height} #{status}";
    char display[] = "display-message", print[] = "-p", target[] = "-t", tmux[] = "tmux";
    char *argv[] = {tmux, display, print, target, const_cast<char *>(session), format, nullptr};
    PtyRun run;
    run.timeout_ms = TMUX_CLIENT_TIMEOUT_MS;
    std::string error;
    if (!run_in_pty(argv, DEFAULT_COLS_FOR_QUERY, 1, &run, &error)) return false;
    end_command(&run);
    if (run.moment != Moment::EXITED || run.exit_code != 0) return false;
    int width = 0, height = 0;
    char status[16] = "";
    if (sscanf(run.output.c_str(), "%d %d %15s", &width, &height, status) != 3 || width < 1 || height < 1)
        return false;
    const int status_rows = strcmp(status, "off") == 0 ? 0 : strcmp(status, "on") == 0 ? 1 : atoi(status);
    *cols = std::min(width, CELLSHOT_MAX_GRID);
    *rows = std::min(height + std::max(status_rows, 0), CELLSHOT_MAX_GRID);
    return true;
}

// The window as a read-only tmux client shows it, status line included: a
// client runs on a pseudo-terminal of the window's size, without resizing
// it, until it has drawn.
int picture_tmux_client(const Options &opts, cellshot_options *options)
{
    int cols = 0, rows = 0;
    if (!tmux_window_size(opts.tmux_session, &cols, &rows)) {
        fprintf(stderr, "cellshot: cannot picture tmux session '%s': not found or detached\n", opts.tmux_session);
        return EXIT_RENDER;
    }
    const std::string title = std::string(opts.tmux_session) + " \xE2\x80\x94 live tmux PTY";
    std::vector<Setting> extra = {Setting{"cols", std::to_string(cols)}, Setting{"rows", std::to_string(rows)},
                                  Setting{"newline", "lf"}, Setting{"view", "screen"}};
    if (setting_text(opts, "title", "").empty()) extra.push_back(Setting{"title", title});
    Picturer p;
    if (!start_picturer(options, extra, &p)) return EXIT_RENDER;
    char attach[] = "attach-session", target[] = "-t", read_only[] = "-r", flags[] = "-f", ignore[] = "ignore-size";
    char tmux[] = "tmux";
    char *argv[] = {tmux, attach, target, const_cast<char *>(opts.tmux_session), read_only, flags, ignore, nullptr};
    PtyRun run;
    run.term = p.term;
    run.idle_ms = opts.idle_ms > 0 ? opts.idle_ms : TMUX_CLIENT_QUIET_MS;
    run.timeout_ms = TMUX_CLIENT_TIMEOUT_MS;
    std::string error;
    if (!run_in_pty(argv, cols, rows, &run, &error)) {
        fprintf(stderr, "cellshot: cannot run a tmux client: %s\n", error.c_str());
        return EXIT_RENDER;
    }
    if (run.moment == Moment::EXITED || run.moment == Moment::CLOSED) {  // the client ended by itself: it could not attach
        fprintf(stderr, "cellshot: cannot picture tmux session '%s': not found or detached\n", opts.tmux_session);
        return EXIT_RENDER;
    }
    return write_picture(opts, p.term);
}

}  // namespace

int picture_tmux_pane(const Options &opts, cellshot_options *options)
{
    if (opts.tmux_status) return picture_tmux_client(opts, options);
    if (!opts.classic) {
        Picturer p;
        if (!start_picturer(options, {}, &p)) return EXIT_RENDER;
        if (!cellshot_term_write_tmux(p.term, opts.tmux_session, opts.last_rows)) return term_failed(p.term);
        return write_picture(opts, p.term);
    }
    unsigned char *png = nullptr;
    int32_t len = 0;
    if (!cellshot_render_tmux_mem(opts.tmux_session, opts.last_rows, setting_int(opts, "font_size", 0),
                                  setting_int(opts, "titlebar", 1), &png, &len, nullptr, nullptr, nullptr,
                                  nullptr))
        return render_failed();
    int status = write_bytes(opts, png, len);
    cellshot_free_mem(png);
    return status;
}

}  // namespace cellshot_tool
