// The exported functions of cellshot.h: the classic interface. Each call
// builds a render context with the classic defaults and runs the pipeline;
// the error text it leaves is process-wide, as the interface promises.
#include "cellshot.h"

#include <algorithm>
#include <cstring>

#include "base/limits.h"
#include "draw/embedded_font.h"
#include "api/pipeline.h"
#include "io/tmux.h"

using namespace cellshot;

namespace {

ErrorText s_err;

// Text up to its first zero byte; null is none.
size_t text_length(const char *text) { return text != nullptr ? strlen(text) : 0; }

const uint8_t *text_bytes(const char *text) { return reinterpret_cast<const uint8_t *>(text); }

// The context of one classic call; false after setting the error text.
bool classic_context(int32_t font_size, const char *title, int32_t titlebar, RenderContext *ctx)
{
    const Font *font = font_embedded(&s_err);
    if (font == nullptr) return false;
    *ctx = RenderContext{};
    ctx->font = font;
    ctx->theme = &THEME_CLASSIC;
    ctx->font_size = font_size;
    ctx->title = title;
    ctx->titlebar = titlebar != 0;
    ctx->error = &s_err;
    return true;
}

// Sizes, interprets, draws and encodes the text; NOT_ENCODED is the one
// failure whose error text is left to each entry point.
PngOutcome render_text(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size, const char *title,
                       int32_t titlebar, MallocPtr<unsigned char> *png, size_t *png_len)
{
    RenderContext ctx;
    if (!classic_context(font_size, title, titlebar, &ctx)) return PngOutcome::NOT_DRAWN;
    const size_t len = text_length(ansi_text);
    classic_settle_size(text_bytes(ansi_text), len, &cols, &rows);
    return classic_png(&ctx, text_bytes(ansi_text), len, cols, rows, png, png_len);
}

}  // namespace

extern "C" {

int32_t cellshot_render_file(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                             const char *title, int32_t titlebar, const char *out_path)
{
    error_clear(&s_err);
    if (out_path == nullptr || out_path[0] == '\0') {
        error_set(&s_err, "output path is NULL or empty");
        return 0;
    }
    MallocPtr<unsigned char> png;
    size_t len = 0;
    const PngOutcome outcome = render_text(ansi_text, cols, rows, font_size, title, titlebar, &png, &len);
    if (outcome == PngOutcome::NOT_DRAWN) return 0;
    if (outcome == PngOutcome::NOT_ENCODED || !write_file(out_path, png.get(), len).ok) {
        error_set(&s_err, "failed to write PNG file: %s", out_path);
        return 0;
    }
    return 1;
}

int32_t cellshot_render_mem(const char *ansi_text, int32_t cols, int32_t rows, int32_t font_size,
                            const char *title, int32_t titlebar, unsigned char **out_png, int32_t *out_len)
{
    error_clear(&s_err);
    if (out_png == nullptr || out_len == nullptr) {
        error_set(&s_err, "output buffer pointer or size pointer is NULL");
        return 0;
    }
    MallocPtr<unsigned char> png;
    size_t len = 0;
    const PngOutcome outcome = render_text(ansi_text, cols, rows, font_size, title, titlebar, &png, &len);
    if (outcome == PngOutcome::NOT_DRAWN) return 0;
    if (outcome == PngOutcome::NOT_ENCODED) {
        // stb_image_write encodes nothing here any more, but the classic
        // functions' messages are kept word for word: callers match them.
        error_set(&s_err, "stbi_write_png_to_mem failed to encode PNG in memory");
        return 0;
    }
    *out_png = png.release();
    *out_len = int32_t(len);
    return 1;
}

int32_t cellshot_render_tmux_mem(const char *tmux_session, int32_t last_n_rows, int32_t font_size,
                                 int32_t titlebar, unsigned char **out_png, int32_t *out_len, int32_t *out_cols,
                                 int32_t *out_rows, int32_t *out_width, int32_t *out_height)
{
    error_clear(&s_err);
    if (tmux_session == nullptr || tmux_session[0] == '\0') {
        error_set(&s_err, "tmux_session is required");
        return 0;
    }
    if (out_png == nullptr || out_len == nullptr) {
        error_set(&s_err, "output buffer pointer or size pointer is NULL");
        return 0;
    }
    int32_t pane_cols = 0, pane_rows = 0;
    tmux_pane_size(tmux_session, &pane_cols, &pane_rows);
    TmuxCapture capture;
    if (!tmux_capture_pane(tmux_session, &capture)) {
        error_set(&s_err, "tmux session '%s' not found or detached", tmux_session);
        return 0;
    }
    const TmuxView view = tmux_view(capture.text.get(), capture.len, last_n_rows, pane_rows);
    char title[TMUX_TITLE_SIZE];
    tmux_title(tmux_session, view.rows_shown, title);
    const int32_t cols = std::min(pane_cols, MAX_GRID_DIM);
    const int32_t rows = std::min(view.rows, MAX_GRID_DIM);
    RenderContext ctx;
    if (!classic_context(font_size, title, titlebar, &ctx)) return 0;
    MallocPtr<unsigned char> png;
    size_t len = 0;
    const PngOutcome outcome =
        classic_png(&ctx, text_bytes(view.text), text_length(view.text), cols, rows, &png, &len);
    capture.text.reset();
    if (outcome == PngOutcome::NOT_DRAWN) return 0;
    const int32_t width = ctx.layout.width, height = ctx.layout.height;
    if (outcome == PngOutcome::NOT_ENCODED) {
        // The classic message, word for word though stb encodes nothing (above).
        error_set(&s_err, "stbi_write_png_to_mem failed");
        return 0;
    }
    *out_png = png.release();
    *out_len = int32_t(len);
    if (out_cols != nullptr) *out_cols = cols;
    if (out_rows != nullptr) *out_rows = rows;
    if (out_width != nullptr) *out_width = width;
    if (out_height != nullptr) *out_height = height;
    return 1;
}

int32_t cellshot_render_tmux(const char *tmux_session, int32_t font_size, int32_t titlebar, const char *out_path)
{
    unsigned char *bytes = nullptr;
    int32_t len = 0;
    if (!cellshot_render_tmux_mem(tmux_session, 0, font_size, titlebar, &bytes, &len, nullptr, nullptr, nullptr,
                                  nullptr))
        return 0;
    MallocPtr<unsigned char> png(bytes);
    // The file is touched only now, so a failed capture leaves it as it was.
    if (out_path == nullptr) {
        error_set(&s_err, "cannot open output file (null)");
        return 0;
    }
    const FileWrite written = write_file(out_path, png.get(), size_t(len));
    if (!written.ok) {
        error_set(&s_err, written.opened ? "cannot write output file %s" : "cannot open output file %s", out_path);
        return 0;
    }
    return 1;
}

int32_t cellshot_init(void)
{
    error_clear(&s_err);
    return font_embedded(&s_err) != nullptr;
}

void cellshot_cleanup(void) { error_clear(&s_err); }

const char *cellshot_last_error(void) { return s_err.text; }

void cellshot_free_mem(unsigned char *png) { mem_free(png); }

}  // extern "C"
