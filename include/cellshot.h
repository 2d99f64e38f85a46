/*
 * cellshot — pictures of terminal output.
 *
 * Hand the library text with ANSI/VT escape sequences (colours, attributes,
 * cursor movement, erasing) and it interprets the text into a grid of
 * character cells, draws the grid with the built-in DejaVu Sans Mono font on
 * a dark, padded canvas, optionally under a window title bar, and encodes the
 * canvas as an RGBA PNG.
 *
 * Every function that can fail returns 1 on success and 0 on failure; the
 * reason is then in cellshot_last_error(). Out-parameters are written only on
 * success.
 *
 * Threads: the error text is shared by the whole process and unguarded, so
 * calls into these functions must not overlap. A program that uses them from
 * several threads serialises each call together with its reading of
 * cellshot_last_error() afterwards. The terminal objects of cellshot_term.h
 * have no such limit.
 */
#ifndef CELLSHOT_H
#define CELLSHOT_H

#include <stdint.h>

#if defined(__GNUC__)
#define CELLSHOT_API __attribute__((visibility("default")))
#else
#define CELLSHOT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Renders `ansi_text` (UTF-8 with escape sequences, read up to its first zero
 * byte; null or "" gives an empty terminal) and writes the PNG to `out_path`,
 * creating or truncating the file.
 *
 * `cols` and `rows` are the grid size in cells; 0 or less sizes that
 * dimension from the text (80 x 24 for short texts, at most 240 x 120);
 * values above 500 become 500. `font_size` is the font's pixel height:
 * 0 or less gives 14, 1 to 7 give 8, above 96 gives 96. `title` is the
 * title-bar text (null or "" shows "Terminal"); `titlebar` non-zero draws the
 * title bar. Returns 1 once the whole file has been written, 0 otherwise.
 */
CELLSHOT_API int32_t cellshot_render_file(const char *ansi_text, int32_t cols, int32_t rows,
                                          int32_t font_size, const char *title,
                                          int32_t titlebar, const char *out_path);

/*
 * Like cellshot_render_file, but the PNG goes into a new buffer: on success
 * `*out_png` receives it and `*out_len` its length in bytes. The buffer then
 * belongs to the caller, who releases it with cellshot_free_mem. On failure
 * neither `*out_png` nor `*out_len` is touched.
 */
CELLSHOT_API int32_t cellshot_render_mem(const char *ansi_text, int32_t cols, int32_t rows,
                                         int32_t font_size, const char *title, int32_t titlebar,
                                         unsigned char **out_png, int32_t *out_len);

/*
 * Takes a picture of what the tmux pane `tmux_session` shows now (any target
 * tmux's -t accepts; required, passed to tmux unchanged). The pane's size
 * comes from tmux (80 x 24 when it gives none) and its text, with colours,
 * from `tmux capture-pane -e`; when tmux yields no text, from the companion
 * tool named by the environment variable QUILLON_TMUX_BIN (unset or empty:
 * quillon-tmux, looked up on PATH), run with `--peek` and the session name.
 * Blocks while those programs run, with no time limit.
 *
 * `last_n_rows` below 1 shows the whole pane; 1 or more keeps only the text
 * after the last_n_rows-th newline from the end, on a grid of that many rows
 * (tmux ends every line with a newline, so the bottom row stays blank); a
 * count at least the pane's height shows the whole pane. The title reads
 * "<session> — live tmux PTY", with " (<n> rows)" when rows were asked for,
 * cut to 255 bytes. `font_size` below 1 gives 14; `titlebar` as for
 * cellshot_render_file. Grid sizes above 500 become 500.
 *
 * On success `*out_png` receives a new PNG buffer (released with
 * cellshot_free_mem) and `*out_len` its length; then, each where not null,
 * `*out_cols` and `*out_rows` the grid size in cells and `*out_width` and
 * `*out_height` the image size in pixels. On failure none is touched.
 */
CELLSHOT_API int32_t cellshot_render_tmux_mem(const char *tmux_session, int32_t last_n_rows,
                                              int32_t font_size, int32_t titlebar,
                                              unsigned char **out_png, int32_t *out_len,
                                              int32_t *out_cols, int32_t *out_rows,
                                              int32_t *out_width, int32_t *out_height);

/*
 * Like cellshot_render_tmux_mem with the whole pane, but the PNG is written
 * to `out_path`, creating or truncating it only once the picture is encoded,
 * so a failed capture leaves an existing file alone. Returns 1 once the whole
 * file has been written and closed, 0 otherwise.
 */
CELLSHOT_API int32_t cellshot_render_tmux(const char *tmux_session, int32_t font_size,
                                          int32_t titlebar, const char *out_path);

/*
 * Prepares the embedded font ahead of the first render, which otherwise does
 * it; it is prepared once per process. Returns 1 when the font is ready, 0
 * after a failure. Optional.
 */
CELLSHOT_API int32_t cellshot_init(void);

/*
 * Clears the error text. The prepared font, which never changes, stays.
 * Buffers handed out earlier stay valid.
 */
CELLSHOT_API void cellshot_cleanup(void);

/*
 * The reason for the last failure: a zero-terminated English phrase of at
 * most 511 bytes, "" after a successful call. Never null. The pointer stays
 * the same; the text changes with the next call, so copy it to keep it.
 */
CELLSHOT_API const char *cellshot_last_error(void);

/*
 * Releases a PNG buffer handed out by cellshot_render_mem or
 * cellshot_render_tmux_mem. Null does nothing.
 */
CELLSHOT_API void cellshot_free_mem(unsigned char *png);

#ifdef __cplusplus
}
#endif

#endif /* CELLSHOT_H */
