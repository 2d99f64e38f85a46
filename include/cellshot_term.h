/*
 * cellshot_term — the reentrant interface of cellshot.
 *
 * A terminal object takes bytes written in any number of pieces, and gives a
 * picture of what they show at any moment:
 *
 *     cellshot_options *opts = cellshot_options_new();
 *     cellshot_options_set(opts, "title", "build");
 *     cellshot_term *term = cellshot_term_new(opts);
 *     cellshot_options_free(opts);               // the terminal keeps a copy
 *     const char *text = "\x1b[1;32mOK\x1b[0m done\n";
 *     cellshot_term_write(term, text, strlen(text));
 *     if (!cellshot_term_picture_file(term, "ok.png"))
 *         fprintf(stderr, "%s\n", cellshot_term_error(term));
 *     cellshot_term_free(term);
 *
 * Options are string keys with string values, so that every binding and the
 * command-line tool set them the same way. Keys:
 *
 *   cols, rows   grid size in cells, 0 to 500; 0 (the default) sizes the
 *                grid from the text as cellshot_render_mem does
 *   font_size    font pixel height, 8 to 96; 0 (the default) is 14
 *   font         the fonts of the terminal emulation's pictures: a
 *                comma-separated list of font files (an item with a '/', or
 *                ending in .ttf, .otf, .ttc or .otc) or fontconfig names
 *                ("JetBrains Mono,Noto Sans CJK JP"), primary first; ""
 *                (the default) is the built-in DejaVu Sans Mono with its
 *                Bold, Oblique and Bold Oblique. Setting it loads the
 *                primary font, and a file that cannot be read or a family
 *                that is not installed is refused with the reason. Code
 *                points the primary lacks come from the later fonts, then
 *                from the installed fonts; a fallback that cannot be
 *                loaded is skipped. The classic emulation always draws
 *                with the built-in font
 *   title        title-bar text, UTF-8; "" (the default) shows "Terminal"
 *   titlebar     1 (the default) or 0; also true/false, yes/no, on/off
 *   theme        colours: classic (the default)
 *   emulation    how bytes become cells: classic (the default), the rules of
 *                cellshot_render_mem, where the text ends at its first zero
 *                byte
 *   threads      threads that encode a picture, 1 (the default) to 8; 0 is
 *                one per core, at most 8. The picture is the same whatever
 *                the count
 *
 * Functions that can fail return 1 on success and 0 on failure, with the
 * reason in the object's error text; out-parameters are written only on
 * success.
 *
 * Threads: objects are independent and share nothing mutable, so any number
 * may be used at once from different threads, each object by one thread at
 * a time.
 */
#ifndef CELLSHOT_TERM_H
#define CELLSHOT_TERM_H

#include <stddef.h>

#include "cellshot.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cellshot_options cellshot_options;
typedef struct cellshot_term cellshot_term;

/* A set of options with every key at its default; null when out of memory. */
CELLSHOT_API cellshot_options *cellshot_options_new(void);

/* Releases the options. Null does nothing. */
CELLSHOT_API void cellshot_options_free(cellshot_options *options);

/*
 * Sets `key` to `value` (both zero-terminated). An unknown key or a value the
 * key does not accept returns 0 and leaves the options as they were; the
 * message, read with cellshot_options_error, names the key and what it
 * accepts.
 */
CELLSHOT_API int cellshot_options_set(cellshot_options *options, const char *key, const char *value);

/*
 * Why the last cellshot_options_set on these options failed; "" after one
 * that succeeded. Never null; valid until the next call on the options.
 */
CELLSHOT_API const char *cellshot_options_error(const cellshot_options *options);

/*
 * A terminal with a copy of the options (null: every default), showing
 * nothing yet. Null only when out of memory.
 */
CELLSHOT_API cellshot_term *cellshot_term_new(const cellshot_options *options);

/* Releases the terminal. Null does nothing. */
CELLSHOT_API void cellshot_term_free(cellshot_term *term);

/*
 * Feeds `len` bytes to the terminal. Bytes may come in any number of pieces,
 * split anywhere, and zero bytes are allowed: the result equals writing
 * everything at once. Returns 0 only when the bytes could not be kept (out of
 * memory, or null bytes with a non-zero length).
 */
CELLSHOT_API int cellshot_term_write(cellshot_term *term, const void *bytes, size_t len);

/*
 * A PNG picture of what has been written so far. On success `*out` receives
 * a new buffer, released with cellshot_free_mem, and `*out_len` its length.
 */
CELLSHOT_API int cellshot_term_picture(cellshot_term *term, unsigned char **out, size_t *out_len);

/*
 * Like cellshot_term_picture, but written to `path`, created or truncated
 * only once the picture is encoded. Returns 1 once every byte is written and
 * the file is closed.
 */
CELLSHOT_API int cellshot_term_picture_file(cellshot_term *term, const char *path);

/*
 * Why the last call on the terminal failed; "" after one that succeeded.
 * Never null; valid until the next call on the terminal.
 */
CELLSHOT_API const char *cellshot_term_error(const cellshot_term *term);

#ifdef __cplusplus
}
#endif

#endif /* CELLSHOT_TERM_H */
