// The exported functions of cellshot_term.h for options and terminal
// objects, which emulate what is written (or, in the classic emulation,
// keep it) and picture it on request in any format of the format table
// (encode/formats.h). The animations' are in animation_api.cpp. Each object carries its own error text and
// render context; nothing here is process-wide.
#include "cellshot_term.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "api/compare.h"
#include "encode/png.h"
#include "base/limits.h"
#include "base/buffer.h"
#include "base/output_file.h"
#include "draw/embedded_font.h"
#include "draw/fontset.h"
#include "encode/png.h"
#include "classic/grid.h"
#include "vt/keys.h"
#include "api/options.h"
#include "api/pipeline.h"
#include "api/terminal_object.h"
#include "vt/terminal.h"
#include "io/tmux.h"

using namespace cellshot;

static_assert(CELLSHOT_DEFAULT_COLS == DEFAULT_COLS && CELLSHOT_DEFAULT_ROWS == DEFAULT_ROWS &&
                  CELLSHOT_MAX_GRID == MAX_GRID_DIM,
              "the public header's sizes are the library's");

struct cellshot_term {
    cellshot_options options;
    ErrorText error;
    // The classic emulation reads the text as a whole, up to its first zero
    // byte; the terminal emulation keeps every byte only when it must find
    // the width from the text (cols 0), to emulate them again at that width.
    Buffer text;
    bool ended = false;  // classic: a zero byte was written, the rest is not text
    Terminal *terminal = nullptr;  // terminal emulation: fed as bytes arrive
    bool written = false;          // something was written
    char tmux_title[TMUX_TITLE_SIZE] = "";  // a tmux pane's title; "" for none
    ErrorText warning;
    int32_t clip_width = 0, clip_height = 0;  // the canvas asked for: its top-left part only (0: all)
    bool framing = false;                     // pictured as an animation's frame
    int32_t tall_height = 0, tall_rows = 0;  // the last picture's, when taller than TALL_PICTURE_PIXELS
    FontSetPtr fonts;  // the terminal emulation's, made at the first picture and kept for its caches
    // The layout and grid of the last canvas drawn, for a comparison to
    // charge pixels to cells and frame them.
    Layout drawn_layout{};
    int32_t drawn_cols = 0, drawn_rows = 0;
    uint64_t serial = 0;  // this terminal among all the process made, from 1
    ~cellshot_term() { terminal_free(terminal); }
};

namespace {

constexpr int32_t TERMINAL_DEFAULT_ROWS = 24;
constexpr int32_t NARROWEST_FITTED = 20;  // narrower texts get DEFAULT_COLS

cellshot_options *options_alloc()
{
    void *memory = mem_alloc(sizeof(cellshot_options));
    return memory != nullptr ? new (memory) cellshot_options() : nullptr;
}

// Taller than this, a picture says so in its warning: most viewers no
// longer show it whole (WebP cannot hold it), and its canvas is large.
constexpr int32_t TALL_PICTURE_PIXELS = 16384;

bool fits_text(const cellshot_options &o) { return o.emulation == EMULATION_TERMINAL && o.cols == 0; }

// A terminal of the options' size; with cols 0, as wide as a terminal may
// be, so that no line wraps before its width is known.
Terminal *new_terminal(const cellshot_options &o, int32_t cols)
{
    const int32_t rows = o.rows > 0 ? o.rows : TERMINAL_DEFAULT_ROWS;
    Terminal *t = terminal_new(cols, rows, o.scrollback);
    if (t == nullptr) return nullptr;
    terminal_set_palette(t, o.theme);
    terminal_set_newline_mode(t, o.newline == NEWLINE_CRLF);
    terminal_set_resizable(t, o.cols > 0);  // a width fitted to the text is the picture's to choose
    terminal_set_title_reports(t, o.title_reports);
    terminal_set_width_mode(t, o.width);
    return t;
}

// The width the text needs: its widest line in cells, DEFAULT_COLS when
// that is narrow, MAX_GRID_DIM at most.
int32_t fitted_cols(const Terminal *t)
{
    const int32_t widest = terminal_stats(t).widest;
    return widest < NARROWEST_FITTED ? DEFAULT_COLS : std::min(widest, MAX_GRID_DIM);
}

RenderContext term_context(cellshot_term *term, const Font *font, const Theme *theme, const char *title)
{
    const cellshot_options &o = term->options;
    // The classic rendering draws as the eight functions do; a terminal's
    // picture brightens bold by palette index and draws its own box lines.
    const bool classic = o.emulation == EMULATION_CLASSIC;
    RenderContext ctx;
    ctx.font = font;
    ctx.theme = theme;
    ctx.bold_bright = !o.bold_bright ? BOLD_BRIGHT_NONE : classic ? BOLD_BRIGHT_BY_VALUE : BOLD_BRIGHT_BY_INDEX;
    ctx.font_size = o.font_size;
    ctx.title = title;
    ctx.titlebar = o.titlebar;
    ctx.builtin_graphics = !classic;
    ctx.threads = options_threads(o);
    ctx.error = &term->error;
    ctx.clip_width = term->clip_width;
    ctx.clip_height = term->clip_height;
    if (!classic) ctx.looks = o.looks;  // the classic rendering keeps its own looks
    return ctx;
}

EncodeSettings encode_settings(const cellshot_options &o)
{
    EncodeSettings settings;
    settings.quality = o.quality;
    settings.threads = options_threads(o);
    return settings;
}

// The drawn picture in the options' raster format; the canvas is released.
// False after setting the error text.
bool encode_raster(cellshot_term *term, Picture *picture, MallocPtr<unsigned char> *out, size_t *len)
{
    Encoded encoded;
    const bool ok = term->options.format->raster(picture->pixels.get(), picture->width, picture->height,
                                                 encode_settings(term->options), &encoded, &term->error);
    picture->pixels.reset();
    if (!ok) return false;
    *out = std::move(encoded.bytes);
    *len = encoded.len;
    return true;
}

// The bytes of a picture in the options' format; false after setting the
// error text.
bool encode_cells(cellshot_term *term, RenderContext *ctx, const CellRows &rows, MallocPtr<unsigned char> *out,
                  size_t *len)
{
    const OutputFormat &format = *term->options.format;
    if (format.raster == png_still) {
        const PngOutcome outcome = png_of_cells(ctx, rows, out, len);
        if (outcome == PngOutcome::NOT_ENCODED)
            error_set(&term->error, "cannot encode the picture as PNG: out of memory");
        return outcome == PngOutcome::OK;
    }
    if (format.raster != nullptr) {
        Picture picture;
        return draw_cells(ctx, rows, &picture) && encode_raster(term, &picture, out, len);
    }
    Buffer text;
    if (!format.cells(ctx, rows, &text, &term->error)) return false;
    *len = text.len;
    out->reset(text.data.release());
    if (!*out) out->reset(static_cast<unsigned char *>(mem_alloc(1)));  // nothing written: an empty buffer
    if (*out) return true;
    error_set(&term->error, "cannot write the picture as %s: out of memory", format.about.title);
    return false;
}

void remember_layout(cellshot_term *term, const Layout &layout, int32_t cols, int32_t rows)
{
    term->drawn_layout = layout;
    term->drawn_cols = cols;
    term->drawn_rows = rows;
}

bool holds_something(const Cell *row, int32_t cols)
{
    for (int32_t c = 0; c < cols; c++)
        if (row[c].text != ' ' || row[c].style != DEFAULT_STYLE) return true;
    return false;
}

// The rows the lines and last keys keep: lines A to B from the top, or the
// last N up to the last row that holds anything (a row at least stays). An
// animation's frames keep N rows wherever the screen has them, blank ones
// below the text too, since every frame has the first one's size.
CellRows crop_rows(const cellshot_options &o, CellRows rows, bool frame)
{
    int32_t first = 0, end = rows.rows;
    if (o.lines_first > 0) {
        first = std::min(o.lines_first - 1, rows.rows - 1);
        end = std::max(first + 1, std::min(o.lines_last, rows.rows));
    } else if (o.last_rows > 0) {
        while (end > 1 && !holds_something(rows.row[end - 1], rows.cols)) end--;
        first = std::max(0, end - o.last_rows);
        if (frame) end = std::min(rows.rows, std::max(end, first + o.last_rows));
    }
    if (first == 0 && end == rows.rows) return rows;
    rows.row += first;
    rows.rows = end - first;
    rows.cursor_row -= first;
    if (rows.cursor_row < 0 || rows.cursor_row >= rows.rows) rows.cursor_row = -1;
    return rows;
}

// How many of a screen's rows an animation's frame of it shows at most:
// those crop_rows keeps, framing.
int32_t framed_rows(const cellshot_options &o, int32_t rows)
{
    if (o.lines_first > 0) {
        const int32_t first = std::min(o.lines_first - 1, rows - 1);
        return std::max(first + 1, std::min(o.lines_last, rows)) - first;
    }
    return o.last_rows > 0 ? std::min(rows, o.last_rows) : rows;
}

// The terminal emulation's picture: its cells in the options' view, drawn
// with the colours the program set and the title it set when the caller gave
// none.
bool picture_terminal(cellshot_term *term, const Font *font, Picture *canvas, MallocPtr<unsigned char> *out,
                      size_t *len, CellsVisit visit = nullptr, void *user = nullptr)
{
    const cellshot_options &o = term->options;
    Terminal *shown = term->terminal;
    Terminal *refitted = nullptr;
    if (fits_text(o) && fitted_cols(shown) != MAX_GRID_DIM) {
        refitted = new_terminal(o, fitted_cols(shown));
        if (refitted == nullptr || !terminal_write(refitted, term->text.data.get(), term->text.len)) {
            terminal_free(refitted);
            error_set(&term->error, "cannot emulate the text again at its width: out of memory");
            return false;
        }
        shown = refitted;
    }
    const Palette &colors = terminal_palette(shown);
    const char *title = o.title && o.title.get()[0] != '\0' ? o.title.get()
                        : term->tmux_title[0] != '\0'       ? term->tmux_title
                                                            : terminal_title(shown);
    if (!term->fonts) {
        FontSetSource source;
        source.fonts = o.font.get();
        term->fonts.reset(font_set_new(source, &term->error));
        if (!term->fonts) {
            terminal_free(refitted);
            return false;
        }
    }
    RenderContext ctx = term_context(term, font, &o.theme, title);
    ctx.fonts = term->fonts.get();
    // Reverse video (DECSCNM) swaps the default text and background, the
    // window's too, as xterm draws it; cells with colours of their own keep them.
    Palette reversed = colors;
    if (terminal_modes(shown).reverse_video) std::swap(reversed.fg, reversed.bg);
    ctx.palette = &reversed;
    ctx.cursor_color = colors.cursor;
    const bool reach_cursor = o.looks.cursor != CURSOR_NONE;
    const CellRows rows =
        crop_rows(o, terminal_rows(shown, o.view == VIEW_ALL, reach_cursor), term->framing || visit != nullptr);
    const bool ok = visit != nullptr    ? visit(user, &ctx, rows)
                    : canvas != nullptr ? draw_cells(&ctx, rows, canvas)
                                        : encode_cells(term, &ctx, rows, out, len);
    if (ok && canvas != nullptr) remember_layout(term, ctx.layout, rows.cols, rows.rows);
    const bool tall = ok && ctx.layout.height > TALL_PICTURE_PIXELS;
    term->tall_height = tall ? ctx.layout.height : 0;
    term->tall_rows = tall ? rows.rows : 0;
    terminal_free(refitted);
    return ok;
}

// The classic emulation's picture of the text so far.
bool picture_classic(cellshot_term *term, const Font *font, Picture *canvas, MallocPtr<unsigned char> *out,
                     size_t *len)
{
    const cellshot_options &o = term->options;
    // The classic emulation draws in classic's colours unless a theme was named.
    RenderContext ctx = term_context(term, font, o.theme_given ? &o.theme : &THEME_CLASSIC, o.title.get());
    int32_t cols = o.cols, rows = o.rows;
    const uint8_t *text = term->text.data.get();
    classic_settle_size(text, term->text.len, &cols, &rows);
    if (canvas != nullptr) {
        if (!classic_draw(&ctx, text, term->text.len, cols, rows, canvas)) return false;
        remember_layout(term, ctx.layout, cols, rows);
        return true;
    }
    if (o.format->raster != nullptr && o.format->raster != png_still) {  // PNG: drawn in bands (encode_cells)
        Picture picture;
        if (!classic_draw(&ctx, text, term->text.len, cols, rows, &picture)) return false;
        return encode_raster(term, &picture, out, len);
    }
    CellGrid grid;
    if (!classic_grid(&ctx, text, term->text.len, cols, rows, &grid)) return false;
    const Cell *row_storage[MAX_GRID_DIM];
    const bool ok = encode_cells(term, &ctx, grid_cell_rows(grid, row_storage), out, len);
    grid_free(&grid);
    return ok;
}

// Draws what has been written onto a canvas (canvas not null), or draws
// and encodes it in the options' format; false after setting the error text.
bool term_render(cellshot_term *term, Picture *canvas, MallocPtr<unsigned char> *out, size_t *len)
{
    const Font *font = font_embedded(&term->error);
    if (font == nullptr) return false;
    return term->options.emulation == EMULATION_CLASSIC ? picture_classic(term, font, canvas, out, len)
                                                        : picture_terminal(term, font, canvas, out, len);
}

// Writes each line of the capture at the start of its row: tmux ends every
// line with a newline, which a terminal would not return to column 0 with,
// and which on the last row would scroll.
bool write_pane_rows(cellshot_term *term, const char *text, size_t len)
{
    const char *end = text + len;
    for (int32_t row = 1; text < end; row++) {
        const char *eol = static_cast<const char *>(memchr(text, '\n', size_t(end - text)));
        const char *line_end = eol != nullptr ? eol : end;
        char position[32];
        const int n = snprintf(position, sizeof position, "\x1b[%d;1H", int(row));
        if (!terminal_write(term->terminal, reinterpret_cast<const uint8_t *>(position), size_t(n)) ||
            !terminal_write(term->terminal, reinterpret_cast<const uint8_t *>(text), size_t(line_end - text)))
            return false;
        text = eol != nullptr ? eol + 1 : end;
    }
    return true;
}

bool write_classic(cellshot_term *term, const uint8_t *bytes, size_t len)
{
    if (term->ended) return true;
    const void *nul = memchr(bytes, '\0', len);
    const size_t text_len = nul != nullptr ? size_t(static_cast<const uint8_t *>(nul) - bytes) : len;
    if (!buffer_append(&term->text, bytes, text_len)) {
        term->text.failed = false;  // what was kept stays; a later write may fit
        error_set(&term->error, "cannot keep %zu more bytes: out of memory", text_len);
        return false;
    }
    term->ended = nul != nullptr;
    return true;
}

bool write_terminal(cellshot_term *term, const uint8_t *bytes, size_t len)
{
    if (fits_text(term->options) && !buffer_append(&term->text, bytes, len)) {
        term->text.failed = false;
        error_set(&term->error, "cannot keep %zu more bytes: out of memory", len);
        return false;
    }
    const bool ok = terminal_write(term->terminal, bytes, len);
    // The program may have resized the terminal (XTWINOPS 8, DECCOLM):
    // later pictures have its size, as after cellshot_term_resize.
    int32_t cols = 0, rows = 0;
    terminal_size(term->terminal, &cols, &rows);
    if (term->options.cols > 0) {
        term->options.cols = cols;
        term->options.rows = rows;
    }
    if (!ok) {
        error_set(&term->error, "cannot emulate the bytes: out of memory (part of the screen was lost)");
        return false;
    }
    return true;
}

}  // namespace

namespace cellshot {

MallocPtr<unsigned char> term_encode(cellshot_term *term, size_t *len)
{
    MallocPtr<unsigned char> out;
    if (!term_render(term, nullptr, &out, len)) return nullptr;
    return out;
}

bool term_canvas(cellshot_term *term, Picture *canvas) { return term_render(term, canvas, nullptr, nullptr); }

uint64_t term_serial(const cellshot_term *term) { return term->serial; }

bool term_canvas_within(cellshot_term *term, int32_t width, int32_t height, Picture *canvas)
{
    term->clip_width = width;
    term->clip_height = height;
    term->framing = true;
    const bool ok = term_render(term, canvas, nullptr, nullptr);
    term->clip_width = term->clip_height = 0;
    term->framing = false;
    return ok;
}

// The geometry a picture of cols x rows would have now (its font, scale,
// padding and title bar), for the window reports a program asks for.
bool picture_geometry(void *host, int32_t cols, int32_t rows, TerminalGeometry *g)
{
    auto *term = static_cast<cellshot_term *>(host);
    ErrorText ignored;
    const Font *font = font_embedded(&ignored);
    if (font == nullptr) return false;
    if (!term->fonts) {
        FontSetSource source;
        source.fonts = term->options.font.get();
        term->fonts.reset(font_set_new(source, &ignored));
        if (!term->fonts) return false;
    }
    RenderContext ctx = term_context(term, font, &term->options.theme, nullptr);
    ctx.fonts = term->fonts.get();
    ctx.error = &ignored;
    if (!layout_canvas(&ctx, cols, rows)) return false;
    const Layout &l = ctx.layout;
    *g = TerminalGeometry{l.cell_w, l.line_h, l.text_x - l.window.x, l.text_y - l.window.y,
                          l.window.w, l.window.h, l.width, l.height};
    return true;
}

bool term_picture_size(cellshot_term *term, int32_t cols, int32_t rows, int32_t *width, int32_t *height)
{
    TerminalGeometry g{};
    if (!picture_geometry(term, cols, framed_rows(term->options, rows), &g)) {
        error_set(&term->error, "cannot measure a picture of %dx%d cells: out of memory or no font", int(cols), int(rows));
        return false;
    }
    *width = g.screen_w;
    *height = g.screen_h;
    return true;
}

bool term_visit_cells(cellshot_term *term, CellsVisit visit, void *user)
{
    if (term->options.emulation == EMULATION_CLASSIC) {
        error_set(&term->error, "cannot hand over the cells: the classic emulation draws its text whole");
        return false;
    }
    const Font *font = font_embedded(&term->error);
    return font != nullptr && picture_terminal(term, font, nullptr, nullptr, nullptr, visit, user);
}

MallocPtr<unsigned char> term_encode_as(cellshot_term *term, const OutputFormat *format, size_t *len)
{
    const OutputFormat *given = term->options.format;
    term->options.format = format;
    MallocPtr<unsigned char> out = term_encode(term, len);
    term->options.format = given;
    return out;
}

const char *term_error_text(const cellshot_term *term) { return term->error.text; }

ErrorText *term_error(cellshot_term *term) { return &term->error; }

const Terminal *term_terminal(const cellshot_term *term) { return term->terminal; }

}  // namespace cellshot

extern "C" {

cellshot_options *cellshot_options_new(void) { return options_alloc(); }

void cellshot_options_free(cellshot_options *options)
{
    if (options == nullptr) return;
    options->~cellshot_options();
    mem_free(options);
}

int cellshot_options_set(cellshot_options *options, const char *key, const char *value)
{
    return options != nullptr && options_set(options, key, value);
}

const char *cellshot_theme_name(size_t index)
{
    return index < theme_count() ? theme_at(index).name : nullptr;
}

const char *cellshot_options_error(const cellshot_options *options)
{
    return options != nullptr ? options->error.text : "options are NULL";
}

cellshot_term *cellshot_term_new(const cellshot_options *options)
{
    void *memory = mem_alloc(sizeof(cellshot_term));
    if (memory == nullptr) return nullptr;
    auto *term = new (memory) cellshot_term();
    static std::atomic<uint64_t> s_terminals{0};
    term->serial = ++s_terminals;
    if (options != nullptr && !options_copy(*options, &term->options)) {
        cellshot_term_free(term);
        return nullptr;
    }
    const cellshot_options &o = term->options;
    if (o.emulation == EMULATION_TERMINAL) {
        term->terminal = new_terminal(o, fits_text(o) ? MAX_GRID_DIM : o.cols);
        if (term->terminal == nullptr) {
            cellshot_term_free(term);
            return nullptr;
        }
        terminal_set_geometry_source(term->terminal, picture_geometry, term);
    }
    return term;
}

void cellshot_term_free(cellshot_term *term)
{
    if (term == nullptr) return;
    term->~cellshot_term();
    mem_free(term);
}

int cellshot_term_write(cellshot_term *term, const void *bytes, size_t len)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (len == 0) return 1;
    if (bytes == nullptr) {
        error_set(&term->error, "cannot write: the bytes are NULL");
        return 0;
    }
    const auto *data = static_cast<const uint8_t *>(bytes);
    term->written = true;
    return term->terminal != nullptr ? write_terminal(term, data, len) : write_classic(term, data, len);
}

int cellshot_term_picture(cellshot_term *term, unsigned char **out, size_t *out_len)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (out == nullptr || out_len == nullptr) {
        error_set(&term->error, "cannot take a picture: the output pointer or the length pointer is NULL");
        return 0;
    }
    size_t len = 0;
    MallocPtr<unsigned char> png = term_encode(term, &len);
    if (!png) return 0;
    *out = png.release();
    *out_len = len;
    return 1;
}

int cellshot_term_picture_file(cellshot_term *term, const char *path)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (path == nullptr || path[0] == '\0') {
        error_set(&term->error, "cannot write the picture: the path is NULL or empty");
        return 0;
    }
    size_t len = 0;
    MallocPtr<unsigned char> png = term_encode(term, &len);
    if (!png) return 0;
    const FileWrite written = write_file(path, png.get(), len);
    if (!written.ok) {
        error_set(&term->error, "cannot %s %s: %s", written.opened ? "write" : "open", path, strerror(written.error));
        return 0;
    }
    return 1;
}

int cellshot_term_write_tmux(cellshot_term *term, const char *tmux_session, int32_t last_rows)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (tmux_session == nullptr || tmux_session[0] == '\0') {
        error_set(&term->error, "cannot picture a tmux pane: the session name is NULL or empty");
        return 0;
    }
    if (term->terminal == nullptr || term->written) {
        error_set(&term->error, "cannot picture a tmux pane: it needs a terminal of the terminal emulation "
                                "that holds nothing yet");
        return 0;
    }
    int32_t cols = 0, rows = 0;
    tmux_pane_size(tmux_session, &cols, &rows);
    TmuxCapture capture;
    if (!tmux_capture_pane(tmux_session, &capture)) {
        error_set(&term->error, "cannot picture tmux session '%s': not found or detached", tmux_session);
        return 0;
    }
    const TmuxView view = tmux_view(capture.text.get(), capture.len, last_rows, rows);
    Terminal *pane = terminal_new(std::min(cols, MAX_GRID_DIM), std::min(view.rows, MAX_GRID_DIM), 0);
    if (pane == nullptr) {
        error_set(&term->error, "cannot picture tmux session '%s': out of memory", tmux_session);
        return 0;
    }
    terminal_set_palette(pane, term->options.theme);
    terminal_set_width_mode(pane, term->options.width);
    terminal_free(term->terminal);
    term->terminal = pane;
    // The pane as it is: its width, not one fitted to its text, and all its rows.
    term->options.cols = std::min(cols, MAX_GRID_DIM);
    term->options.view = VIEW_SCREEN;
    term->written = true;
    tmux_title(tmux_session, view.rows_shown, term->tmux_title);
    if (!write_pane_rows(term, view.text, capture.len - size_t(view.text - capture.text.get()))) {
        error_set(&term->error, "cannot picture tmux session '%s': out of memory", tmux_session);
        return 0;
    }
    return 1;
}

size_t cellshot_term_reply(cellshot_term *term, void *buf, size_t cap)
{
    if (term == nullptr || term->terminal == nullptr || buf == nullptr) return 0;
    return terminal_reply(term->terminal, buf, cap);
}

const char *cellshot_term_warning(cellshot_term *term)
{
    if (term == nullptr) return "";
    error_clear(&term->warning);
    if (term->terminal == nullptr) return term->warning.text;
    const TerminalStats stats = terminal_stats(term->terminal);
    const bool wrapped = stats.wrapped && !fits_text(term->options);
    const char *cut = stats.scrollback_dropped ? "lines that scrolled off beyond the scrollback's limit were dropped" : "";
    const char *fonts = term->fonts ? font_set_notes(*term->fonts) : "";
    if (wrapped)
        error_set(&term->warning, "some lines were wider than the terminal's %d columns and wrapped%s%s",
                  int(terminal_screen(term->terminal).cols), *cut ? "; " : "", cut);
    else
        error_set(&term->warning, "%s", cut);
    if (term->tall_height > 0) {
        ErrorText joined;
        error_set(&joined, "%s%sthe picture is %d pixels tall (%d rows); the view screen or a smaller scrollback "
                  "keeps it shorter", term->warning.text, term->warning.text[0] ? "; " : "", int(term->tall_height),
                  int(term->tall_rows));
        term->warning = joined;
    }
    // Fonts skipped, a line each, join the sentence.
    for (const char *line = fonts; *line != '\0';) {
        const char *end = strchr(line, '\n');
        const int len = int(end != nullptr ? end - line : strlen(line));
        ErrorText joined;
        error_set(&joined, "%s%s%.*s", term->warning.text, term->warning.text[0] ? "; " : "", len, line);
        term->warning = joined;
        line = end != nullptr ? end + 1 : line + len;
    }
    return term->warning.text;
}

size_t cellshot_term_key(const cellshot_term *term, const char *key, void *buf, size_t cap)
{
    if (key == nullptr) return 0;
    const bool app_cursor = term != nullptr && term->terminal != nullptr &&
                            terminal_modes(term->terminal).app_cursor_keys;
    char bytes[8];
    const size_t n = key_bytes(key, app_cursor, bytes);
    if (buf != nullptr) memcpy(buf, bytes, std::min(n, cap));
    return n;
}

const char *cellshot_term_error(const cellshot_term *term)
{
    return term != nullptr ? term->error.text : "terminal is NULL";
}

int32_t cellshot_term_fitted_cols(const cellshot_term *term)
{
    return term != nullptr && term->terminal != nullptr ? fitted_cols(term->terminal) : 0;
}

void cellshot_remove_temporary_files(void) { output_remove_temporaries(); }

int cellshot_write_file(const char *path, const void *bytes, size_t len)
{
    if (path == nullptr || (bytes == nullptr && len > 0)) {
        errno = EINVAL;
        return 0;
    }
    OutputFile out;
    return output_open(&out, path) && output_write(&out, bytes, len) && output_commit(&out);
}

int cellshot_term_size(const cellshot_term *term, int32_t *cols, int32_t *rows)
{
    if (term == nullptr || term->terminal == nullptr || cols == nullptr || rows == nullptr) return 0;
    terminal_size(term->terminal, cols, rows);
    return 1;
}

int cellshot_term_resize(cellshot_term *term, int32_t cols, int32_t rows)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    if (term->terminal == nullptr) {
        error_set(&term->error, "cannot resize: a terminal of the classic emulation has no size of its own");
        return 0;
    }
    if (cols < 1 || cols > MAX_GRID_DIM || rows < 1 || rows > MAX_GRID_DIM) {
        error_set(&term->error, "cannot resize to %dx%d: columns and rows are each 1 to %d", int(cols), int(rows),
                  int(MAX_GRID_DIM));
        return 0;
    }
    if (!terminal_resize(term->terminal, cols, rows)) {
        error_set(&term->error, "cannot resize to %dx%d: out of memory", int(cols), int(rows));
        return 0;
    }
    // The picture keeps the new size, rather than a width fitted to the text.
    term->options.cols = cols;
    term->options.rows = rows;
    return 1;
}

namespace {

bool golden_kind(const char *format, GoldenKind *kind)
{
    constexpr struct {
        const char *name;
        GoldenKind kind;
    } KINDS[] = {{"txt", GOLDEN_TXT}, {"ansi", GOLDEN_ANSI}, {"png", GOLDEN_PNG}};
    for (const auto &k : KINDS)
        if (strcmp(format, k.name) == 0) {
            *kind = k.kind;
            return true;
        }
    return false;
}

// The cells that differ, compared in the golden picture's kind; the canvas
// is drawn when the comparison needs it.
bool diff_cells(cellshot_term *term, GoldenKind kind, const uint8_t *golden, size_t len, Picture *canvas,
                CellDiff *diff)
{
    if (kind == GOLDEN_PNG)
        return term_canvas(term, canvas) && compare_png(*canvas, term->drawn_layout, term->drawn_cols,
                                                        term->drawn_rows, golden, len, diff, &term->error);
    size_t actual_len = 0;
    MallocPtr<unsigned char> actual = term_encode_as(term, format_find(kind == GOLDEN_TXT ? "txt" : "ansi"), &actual_len);
    return actual && compare_text(kind, actual.get(), actual_len, golden, len, diff, &term->error);
}

// The picture with the differing cells framed, as a PNG at path.
bool write_diff(cellshot_term *term, Picture *canvas, const CellDiff &diff, const char *path)
{
    if (!canvas->pixels && !term_canvas(term, canvas)) return false;
    frame_cells(canvas, term->drawn_layout, term->drawn_cols, term->drawn_rows, diff);
    int32_t len = 0;
    MallocPtr<unsigned char> png =
        png_encode(canvas->pixels.get(), canvas->width, canvas->height, &len, options_threads(term->options));
    if (!png) {
        error_set(&term->error, "cannot encode the picture of the differences: out of memory");
        return false;
    }
    const FileWrite written = write_file(path, png.get(), size_t(len));
    if (written.ok) return true;
    error_set(&term->error, "cannot %s %s: %s", written.opened ? "write" : "open", path, strerror(written.error));
    return false;
}

}  // namespace

int cellshot_term_compare(cellshot_term *term, const char *format, const void *golden, size_t len,
                          const char *diff_path, cellshot_comparison *result)
{
    if (term == nullptr) return 0;
    error_clear(&term->error);
    GoldenKind kind = GOLDEN_TXT;
    if (format == nullptr || result == nullptr || (golden == nullptr && len > 0)) {
        error_set(&term->error, "cannot compare: the format, the golden bytes or the result is NULL");
        return 0;
    }
    if (!golden_kind(format, &kind)) {
        error_set(&term->error, "cannot compare with a golden picture in '%s': it takes txt, ansi or png", format);
        return 0;
    }
    Picture canvas;
    CellDiff diff;
    static const uint8_t NOTHING = 0;
    const auto *bytes = golden != nullptr ? static_cast<const uint8_t *>(golden) : &NOTHING;
    if (!diff_cells(term, kind, bytes, len, &canvas, &diff)) return 0;
    const bool equal = diff.cells == 0 && !diff.outside;
    if (!equal && diff_path != nullptr && diff_path[0] != '\0' && !write_diff(term, &canvas, diff, diff_path)) return 0;
    result->equal = equal ? 1 : 0;
    result->cells = diff.cells;
    result->first_row = diff.first_row;
    result->first_col = diff.first_col;
    return 1;
}

}  // extern "C"
