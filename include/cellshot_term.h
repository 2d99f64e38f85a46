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
 *   emulation    how bytes become cells: terminal (the default), an
 *                xterm-compatible terminal; or classic, the rules of
 *                cellshot_render_mem, where the text ends at its first zero
 *                byte
 *   cols, rows   grid size in cells, 0 to 500. cols 0 (the default) fits the
 *                text: its widest line (in the terminal emulation counted in
 *                cells, wide characters two), 80 when narrower than 20.
 *                rows 0 (the default): 24 rows of terminal, or, in the
 *                classic emulation, the text's lines
 *   view         terminal emulation: all (the default), every line that
 *                scrolled off the top and then the screen down to its last
 *                row that holds anything; or screen, exactly the rows the
 *                terminal shows now. The alternate screen, while active, is
 *                shown whole either way
 *   scrollback   terminal emulation: lines kept that scroll off the top, 0
 *                to 1000000 (default 10000); the oldest go first
 *   newline      terminal emulation: crlf (the default), a line feed also
 *                returns to column 0, as for output saved to a file or piped
 *                (a terminal's line discipline turns "\n" into "\r\n");
 *                or lf, a line feed only moves down, for the bytes a
 *                pseudo-terminal delivers
 *   ligatures    1 or 0 (the default): runs of text in one style on a row
 *                are shaped with the font's ligatures (calt, liga), as Fira
 *                Code and JetBrains Mono join -> and !=; split at any change
 *                of style but the background, at the cursor and around
 *                clusters. The PNG and WebP pictures; the SVG's viewer
 *                applies the font's own
 *   width        terminal emulation: the cells a character takes: grapheme
 *                (the default), a grapheme cluster's, as modern terminals
 *                count (VS16 and ZWJ sequences wide, VS15 narrow, the wide
 *                characters of Unicode 16); or wcwidth, each code point's
 *                own, as programs with an old wcwidth count (vim): VS16 does
 *                not widen, a ZWJ sequence takes all its emoji's cells. A
 *                program may switch with DEC mode 2027. Zero-width format
 *                characters (U+200B, U+200E, U+2060) take no cell either way
 *   format       one of the formats cellshot_format_at lists (with their
 *                file extensions and whether they animate): png (the
 *                default); txt, the cells as UTF-8 text, one line
 *                per row; ansi, the cells as escape sequences that draw
 *                them again on a terminal at least the picture's size,
 *                their links included;
 *                svg, the picture as an SVG document with the PNG's layout:
 *                backgrounds as rectangles, a <text> per run of cells of one
 *                style stretched to the run's cells, the window as shapes,
 *                links (OSC 8) with an http, https or mailto URI as <a>;
 *                or webp, the PNG's picture as WebP, lossless unless the
 *                quality key asks for lossy (at most 16383 pixels a side);
 *                or gif, a GIF of the PNG's picture: exact (the colours it
 *                uses) when they fit in 256, else its most used colours
 *                and a median cut of the rest, never dithered; its comment
 *                says whether it was exact (at most 65535 pixels a side)
 *   svg_fonts    the SVG's fonts: embed (the default), a subset of each
 *                font the picture's text is drawn from, only the glyphs it
 *                shows, inside the document (so a page that shows it in an
 *                <img>, which loads no font, draws the same glyphs), with
 *                colour emoji as images; or name, only the family's name,
 *                drawn with the viewer's font of that name or its monospace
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
 *   title        title-bar text, UTF-8; "" (the default) shows the title the
 *                program set (OSC 0 or 2), else "Terminal"
 *   titlebar     1 (the default) or 0; also true/false, yes/no, on/off
 *   title_reports  0 (the default) or 1: the terminal answers a program's
 *                requests for its icon label and title (XTWINOPS 20, 21),
 *                off as in xterm, since a title echoed back is a way to type
 *                into the shell. Also true/false, yes/no, on/off
 *   bold_bright  1 (the default): bold text in colours 0 to 7 is drawn in
 *                their bright twins, 8 to 15 (the classic emulation: any
 *                colour equal to one of the eight); 0: bold keeps its colour,
 *                as light themes want. Also true/false, yes/no, on/off
 *   theme        colours: a built-in theme named by cellshot_theme_name
 *                (classic: the classic functions' colours), or a theme file in kitty's format: a
 *                value with a '/' in it or ending in .conf is a path, read
 *                when the key is set (lines "colorN #rrggbb" for N 0 to 255,
 *                "foreground #rrggbb", "background #rrggbb", # comments;
 *                #rgb too; other keys are skipped). What a file leaves out
 *                is xterm's. A path that is not a regular file (a FIFO, a
 *                device), a file larger than 1 MiB, or a malformed line, is
 *                refused with the file (and line) in the message
 *   threads      threads that encode a picture, 1 (the default) to 8; 0 is
 *                one per core, at most 8. Each takes bands of about 256 KB
 *                of pixels, so a small picture uses fewer. The picture is
 *                the same whatever the count
 *
 * The looks of a picture, for the terminal emulation (the classic emulation
 * ignores these keys and draws as cellshot_render_mem does; txt and ansi
 * have no looks):
 *
 *   scale        1 (the default) to 4, fractions allowed ("1.5"): the font,
 *                padding, title bar, circles, title, margin, radius and
 *                shadow all grow by it. Each length of the 1x picture is
 *                multiplied and rounded once, so a whole scale gives exactly
 *                that many times the 1x size; glyphs are drawn at the scaled
 *                size, not enlarged
 *   padding      pixels at 1x between the window's edge and the text: one
 *                number, 0 to 256, for every side, or "X,Y" for left and
 *                right, and top and bottom; "16,12" is the default
 *   margin       pixels at 1x of background around the window, 0 to 256;
 *                0 (the default) is none, or 32 when there is a shadow
 *   radius       pixels at 1x of the window's rounded corners, 0 (the
 *                default, square) to 64; the corners are anti-aliased
 *   shadow       1 or 0 (the default): a soft shadow below the window
 *   background   what shows outside the window (the margin, the corners):
 *                transparent (the default) or a colour "#rrggbb"
 *   cursor       none (the default), block, bar or underline: the cursor
 *                drawn where it ended, when the program left it visible, in
 *                the cursor colour (the theme's foreground unless the
 *                program set one with OSC 12); a block shows its cell's
 *                glyph in the background colour. The picture reaches down
 *                to the cursor's row
 *   lines        "" (the default: every row) or "A:B": only the rows of
 *                the picture's content from A to B, counted from 1 at the
 *                top (1 <= A <= B; rows past the content are not made up)
 *   last         0 (the default: every row) or N: only the last N rows up
 *                to the last one that holds anything (a character, or a
 *                cell of a colour or attribute of its own). lines wins
 *                when both are set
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
 * The name of built-in theme `index`, counting from 0, which is "classic";
 * null past the last one. The names are static: never freed, never changed.
 */
CELLSHOT_API const char *cellshot_theme_name(size_t index);

/*
 * The output formats, the values of the format key: format `index`, counting
 * from 0, which is png (the default); null past the last. The table is
 * static: never freed, never changed. Later versions may add fields at the
 * end of the struct, never move one.
 */
typedef struct cellshot_format {
    const char *name;       /* the format key's value: "png" */
    const char *extensions; /* file name endings that mean it, space-separated, the usual one first: ".png" */
    const char *title;      /* how a sentence names its data: "PNG", "SVG", "text" */
    const char *summary;    /* what a picture in it is, a phrase for a list of choices */
    int animated;           /* 1: animations can be made in it; 0: stills only */
    int text;               /* 1: its bytes are text; 0: binary picture data */
} cellshot_format;

CELLSHOT_API const cellshot_format *cellshot_format_at(size_t index);

/*
 * The sizes the library settles on when the options leave them at 0, and
 * the largest grid it takes, in cells, for hosts that size a terminal of
 * their own (a pseudo-terminal) the way the library sizes its own.
 */
#define CELLSHOT_DEFAULT_COLS 80
#define CELLSHOT_DEFAULT_ROWS 24
#define CELLSHOT_MAX_GRID 500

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
 * A picture of what has been written so far, in the options' format (PNG by
 * default). On success `*out` receives a new buffer, released with
 * cellshot_free_mem, and `*out_len` its length.
 */
CELLSHOT_API int cellshot_term_picture(cellshot_term *term, unsigned char **out, size_t *out_len);

/*
 * Like cellshot_term_picture, but written to `path`, replaced only once the
 * picture is encoded and every byte is written (see Files, near the end).
 * Returns 1 once the file is complete in its place.
 */
CELLSHOT_API int cellshot_term_picture_file(cellshot_term *term, const char *path);

/*
 * Writes what the tmux pane `tmux_session` (any target tmux's -t accepts)
 * shows now into a terminal that holds nothing yet: the terminal takes the
 * pane's width and height, or with `last_rows` of 1 or more exactly the
 * pane's bottom `last_rows` rows, and each row of the pane lands on its row.
 * Unless the options give a title, the title bar names the session as
 * cellshot_render_tmux does. Runs tmux (or, when tmux yields nothing, the
 * companion tool of cellshot_render_tmux) and waits for it. Needs the
 * terminal emulation.
 */
CELLSHOT_API int cellshot_term_write_tmux(cellshot_term *term, const char *tmux_session, int32_t last_rows);

/*
 * Moves up to `cap` bytes of the terminal's replies into `buf` and returns
 * how many it moved; the rest wait for the next call. A program asks its
 * terminal questions (its attributes, the cursor's position, its colours);
 * a host that runs the program on a pseudo-terminal writes these answers to
 * it. The classic emulation has none: 0.
 */
CELLSHOT_API size_t cellshot_term_reply(cellshot_term *term, void *buf, size_t cap);

/*
 * The bytes a terminal sends for a key, as the terminal's modes have it now
 * (arrows, Home and End follow application cursor keys), so that a host can
 * type into the program it feeds. `key` is one character (UTF-8), "Enter",
 * "Tab", "Esc", "Space", "BS", "Up", "Down", "Left", "Right", "Home", "End",
 * "PgUp", "PgDn", "Insert", "Delete", "F1" to "F12", or "C-x" for a control
 * key. Writes at most `cap` bytes to `buf` and returns how many the key
 * takes (at most 8); 0 for a name it does not know. A null terminal means
 * the default modes.
 */
CELLSHOT_API size_t cellshot_term_key(const cellshot_term *term, const char *key, void *buf, size_t cap);

/*
 * The width cols 0 fits the text to, for what has been written so far: the
 * widest line in cells (lines wrap at the terminal's width, so a host that
 * measures resizes a fresh terminal to 500 columns first), 80 when that is
 * narrower than 20. A host that cannot keep its input whole measures it on
 * one terminal, then resizes a second to this width and writes it again.
 * The classic emulation: 0.
 */
CELLSHOT_API int32_t cellshot_term_fitted_cols(const cellshot_term *term);

/*
 * What the picture may not show that was written: "" when nothing, or a
 * sentence such as "some lines were wider than the terminal's 80 columns and
 * wrapped"; after a picture taller than 16384 pixels, also how tall it was.
 * Never null; valid until the next call on the terminal.
 */
CELLSHOT_API const char *cellshot_term_warning(cellshot_term *term);

/*
 * Why the last call on the terminal failed; "" after one that succeeded.
 * Never null; valid until the next call on the terminal.
 */
CELLSHOT_API const char *cellshot_term_error(const cellshot_term *term);

/*
 * Gives the terminal a new size, as a window resized by its user: the
 * terminal emulation keeps the text, cuts or extends each row (new columns
 * get a tab stop every 8), keeps the cursor on the screen (when the screen
 * gets shorter than the cursor's row, the lines above it scroll off into
 * the scrollback) and resets the scrolling region. 1 to 500 each; a
 * classic terminal cannot be resized (0, with the reason). Later pictures
 * have the new size, whatever the cols and rows options said.
 */
CELLSHOT_API int cellshot_term_resize(cellshot_term *term, int32_t cols, int32_t rows);

/*
 * The terminal's size in cells now. A terminal of the terminal emulation
 * whose width the options fixed (cols not 0) is resized by the program
 * itself when it asks (XTWINOPS 8, CSI 8 ; rows ; cols t; DECCOLM under
 * mode 40, 80 or 132 columns), as a window it can resize: a host that runs
 * the program on a pty gives the pty the new size. 0 for a classic
 * terminal or null pointers.
 */
CELLSHOT_API int cellshot_term_size(const cellshot_term *term, int32_t *cols, int32_t *rows);

/* What cellshot_term_compare found. */
typedef struct cellshot_comparison {
    int equal;          /* 1: the golden picture is this terminal's */
    size_t cells;       /* how many cells differ */
    int32_t first_row;  /* the first differing cell, 0-based from the    */
    int32_t first_col;  /* picture's top row; -1 when no cell differs     */
} cellshot_comparison;

/*
 * Compares the terminal's picture with a golden one made before, for
 * checks that fail when a program's screen changes. `golden` holds the
 * bytes of a picture in `format`:
 *
 *   txt    the cells' text (cellshot_term_picture with format=txt): each
 *          picture is emulated again and the cells' text compared
 *   ansi   the same with the cells' widths, attributes and colours (as
 *          their source: default, palette index or RGB)
 *   png    the pixels; each differing pixel counts for the cell it is in,
 *          and a difference outside the cells (the title bar, the
 *          padding, another size) makes the pictures differ too
 *
 * With `diff_path` not null, and the pictures not equal, writes there a
 * PNG of the terminal's picture with each differing cell framed in
 * magenta. Returns 1 with *result set, or 0 with the reason in the error
 * text (a golden PNG that is not 8-bit RGB or RGBA, say).
 */
CELLSHOT_API int cellshot_term_compare(cellshot_term *term, const char *format, const void *golden, size_t len,
                                       const char *diff_path, cellshot_comparison *result);

/*
 * Animations: what a terminal shows over time, as an animated PNG (format
 * png, the default; viewers that know only PNG show the first frame), an
 * animated WebP (format webp), a looping GIF (format gif: one palette for
 * every frame while their colours fit together, else a frame's own; each
 * frame the rectangle that changed; delays in hundredths, a frame shown
 * less than 2 of them merged into the next), or an animated SVG (format
 * svg: each distinct screen once, shown in turn by one CSS animation, the
 * fonts embedded once; cellshot_anim_frame takes every frame of one from
 * one terminal, which may be freed before the end). Frames are added in order, each with how
 * long it is shown; a frame equal to the one before adds its time to it.
 * Every frame has the first frame's size: a larger picture is cut at its
 * right and bottom, a smaller one filled with the theme's background.
 *
 *     cellshot_anim *anim = cellshot_anim_new(opts);
 *     while (more) {
 *         cellshot_term_write(term, chunk, len);
 *         cellshot_anim_frame(anim, term, 0.1);   // shown for 0.1 s
 *     }
 *     cellshot_anim_finish_file(anim, "demo.png");
 *     cellshot_anim_free(anim);
 *
 * A recording can be played instead: cellshot_anim_write_cast takes an
 * asciicast file (version 2 or 3) in any number of pieces, emulates it on a
 * terminal of the recording's size with the animation's options and adds a
 * frame per moment the screen changed. The recording's terminal shows its
 * screen (view screen), takes its bytes as a pseudo-terminal gave them (a
 * line feed only moves down) and uses the recording's colours, when it has
 * them, unless the options set a theme. Output ("o") and resizes ("r") are
 * played; markers ("m"), input ("i") and other events are skipped. Text
 * whose first line is not a JSON header is not a recording: it is one
 * frame of that text, shown for `hold`.
 *
 * Keys of the options an animation reads, besides those of its pictures:
 *
 *   quality      webp: lossless (the default), or 0 to 100 for lossy
 *   speed        recordings: how much faster than recorded, above 0 to
 *                1000; 1 (the default)
 *   idle_limit   recordings: the longest pause kept, in seconds; "" (the
 *                default) is the recording's own idle_time_limit, else
 *                none; 0 keeps every pause
 *   hold         recordings: seconds the last frame stays, 0 to 3600;
 *                1 (the default)
 *   fps_cap      recordings: at most this many frames a second, 1 to 120;
 *                30 (the default). Time is cut into slots of 1/fps_cap
 *                seconds; all the output of a slot is written before its
 *                picture is taken, so output closer together than a frame
 *                lands in the same frame. Above 100, a frame of one slot is
 *                still shown 10 ms, which slows such stretches a little
 *   at           recordings: "" (the default), the whole animation; or a
 *                time in seconds on the animation's clock (after speed and
 *                idle_limit): cellshot_anim_finish then gives the still
 *                picture of that moment, in the options' format (any of
 *                cellshot_format_at's): the screen of the frame slot the
 *                moment falls in, as the animation's frame then shows it.
 *                Or the label of a marker ("m" event): the screen when
 *                the recording reached it. A value written as a number is
 *                seconds, any other a label
 *   from, to     recordings: where the animation starts and ends, as at
 *                takes them (seconds, or a marker's label); "" (the
 *                defaults) is the start and the end. Frames before from
 *                are left out (its screen is the first frame's), and
 *                playing stops at to, whose screen is held for `hold`.
 *                A label the recording lacks, or a from after the to,
 *                fails cellshot_anim_finish
 *
 * Frames are rendered, and APNG and GIF frames encoded, in order on the
 * calling thread: a frame is too small for the PNG encoder's threads to
 * start for less than they cost. WebP frames are encoded on the `threads`
 * key's threads (see below).
 * Memory holds three canvases at most (the last one encoded, the one whose
 * time may still grow, the one coming in), whatever the length of the
 * recording. Each animated PNG frame after the first is the rectangle that
 * changed; once its encoded bytes pass 32 MiB they move to an unlinked
 * temporary file in $TMPDIR (or /tmp), so memory stays a few frames however
 * long the recording: cellshot_anim_finish_file copies that file, and
 * cellshot_anim_finish reads it back into the one buffer it gives. A
 * temporary file that cannot be created or written fails the animation,
 * with the reason. An animated WebP and a GIF do the same: each frame is the
 * rectangle that changed, written as it comes, spilling past 8 MiB (they
 * are smaller: so an hour costs no more memory than a minute). A
 * WebP's frames are encoded by libwebp on the `threads` key's threads, a
 * frame each, and written in order; the bytes are the same whatever the
 * count.
 */
typedef struct cellshot_anim cellshot_anim;

/* An empty animation with a copy of the options (null: every default); null only when out of memory. */
CELLSHOT_API cellshot_anim *cellshot_anim_new(const cellshot_options *options);

/* Releases the animation and whatever it has not finished. Null does nothing. */
CELLSHOT_API void cellshot_anim_free(cellshot_anim *anim);

/*
 * Adds the picture `term` shows now as the next frame, shown for `seconds`
 * (0 to 3600; a frame is shown at least 10 ms). The terminal is only read
 * (drawn in the PNG's looks, whatever its format).
 */
CELLSHOT_API int cellshot_anim_frame(cellshot_anim *anim, cellshot_term *term, double seconds);

/*
 * Plays the next `len` bytes of a recording (see above). A line that is
 * not a valid event fails with its line number, and so does every later
 * call; the pieces may be split anywhere. A last line cut off is only
 * known at the end: finishing leaves it out (cellshot_anim_warning).
 */
CELLSHOT_API int cellshot_anim_write_cast(cellshot_anim *anim, const void *bytes, size_t len);

/*
 * Optional, for a recording that can be read twice (a file): its bytes,
 * given here in pieces (split anywhere) before the first
 * cellshot_anim_write_cast, are only looked over for the sizes its header
 * and resize events name, so that the animation's canvas is the largest of
 * them and no frame is cut; a smaller terminal's frames are drawn at the
 * top left on the background. Without it the canvas is the first frame's,
 * and a terminal that grows past it is cut, with a warning
 * (cellshot_anim_warning). A malformed line is left for playing to report.
 * Fails once the recording has started playing.
 */
CELLSHOT_API int cellshot_anim_scan_cast(cellshot_anim *anim, const void *bytes, size_t len);

/*
 * Ends the animation and gives its encoded bytes: `*out` receives a new
 * buffer, released with cellshot_free_mem, and `*out_len` its length (with
 * `at`, the still picture instead). An animation without a frame fails, and
 * so does one whose format does not animate (cellshot_format_at says). Once finished, an
 * animation takes no more frames, recordings or finishing.
 */
CELLSHOT_API int cellshot_anim_finish(cellshot_anim *anim, unsigned char **out, size_t *out_len);

/*
 * Like cellshot_anim_finish, but written to `path`, replaced only once
 * everything is encoded and written (see Files, below).
 */
CELLSHOT_API int cellshot_anim_finish_file(cellshot_anim *anim, const char *path);

/*
 * What the animation may not show of what it was given: "" when nothing,
 * or, once the recording ended with a line that has no newline and is not
 * JSON (cut off: a recorder killed, a file still being written), a sentence
 * such as "recording line 9: cut off; the 7 complete events are shown".
 * That line is left out and every complete event before it is played; a
 * line that is not an event anywhere else still fails. Never null; valid
 * while the animation lives.
 */
CELLSHOT_API const char *cellshot_anim_warning(const cellshot_anim *anim);

/*
 * Why the last call on the animation failed; "" after one that succeeded.
 * Never null; valid until the next call on the animation.
 */
CELLSHOT_API const char *cellshot_anim_error(const cellshot_anim *anim);

/*
 * With the at key: plays the recording to its end and compares the still
 * picture of that moment with a golden one, as cellshot_term_compare does
 * (the same formats, result and picture of the differences). The animation
 * is finished, as by cellshot_anim_finish. 0 with the reason in the error
 * text, also for an animation without at.
 */
CELLSHOT_API int cellshot_anim_compare(cellshot_anim *anim, const char *format, const void *golden, size_t len,
                                       const char *diff_path, cellshot_comparison *result);

/*
 * Programs on a pseudo-terminal (Linux). A pty runs a command as the leader
 * of a session of its own, on a pseudo-terminal whose size the caller
 * gives; what the command prints is read from it, and what is typed is
 * written to it, so that a host can feed a terminal object and answer the
 * program's queries:
 *
 *     cellshot_pty *pty = cellshot_pty_new();
 *     const char *argv[] = {"ls", "--color=always", NULL};
 *     if (!cellshot_pty_spawn(pty, argv, 80, 24, NULL, NULL)) ... cellshot_pty_error(pty)
 *     while (cellshot_term_pump(term, pty, -1) >= 0) {}
 *     int status = cellshot_pty_exit_code(pty);    // after the run is over
 *     cellshot_pty_free(pty);
 *
 * The run is over when every byte the command wrote has been read: when no
 * process holds the terminal any more, or, when processes the command left
 * behind still do, once the output has been quiet for 50 ms after the
 * command exited (1 s at most); or when the command closed the terminal and
 * goes on running (state CELLSHOT_PTY_CLOSED). Ending it is a terminal
 * window's closing: the terminal is hung up and the command's process
 * group gets SIGHUP, then SIGTERM half a second later, then SIGKILL two
 * seconds after that, and the command is reaped.
 */
typedef struct cellshot_pty cellshot_pty;

enum { CELLSHOT_PTY_RUNNING = 0, CELLSHOT_PTY_EXITED = 1, CELLSHOT_PTY_CLOSED = 2 };

/* A pty running nothing yet; null only when out of memory. */
CELLSHOT_API cellshot_pty *cellshot_pty_new(void);

/* Ends the run as cellshot_pty_end(pty, 0) does, if it was not ended, and releases the pty. Null does nothing. */
CELLSHOT_API void cellshot_pty_free(cellshot_pty *pty);

/*
 * Starts argv (null-terminated; argv[0] looked up on PATH) on a new
 * pseudo-terminal of cols x rows (1 to 500 each). The environment is this
 * process's with TERM set to term_name (null: xterm-256color),
 * COLORTERM=truecolor, COLUMNS and LINES removed (the size is the
 * terminal's to tell, as a terminal emulator does), then the entries of env
 * ("NAME=value", null-terminated; null for none). Returns 0 with the reason
 * when the terminal cannot be set up or the command cannot be executed;
 * then cellshot_pty_exec_errno says why execution failed (ENOENT: not
 * found), or 0.
 */
CELLSHOT_API int cellshot_pty_spawn(cellshot_pty *pty, const char *const *argv, int32_t cols, int32_t rows,
                                    const char *term_name, const char *const *env);

/* Why cellshot_pty_spawn could not execute the command (an errno value), or 0. */
CELLSHOT_API int cellshot_pty_exec_errno(const cellshot_pty *pty);

/*
 * Waits at most timeout_ms milliseconds (negative: as long as it takes) for
 * output and moves at most `cap` bytes of it to `buf`, writing what was
 * typed as the program takes it meanwhile. Returns the bytes moved; 0 when
 * none came in time, or when a signal interrupted the wait; -1 once the run
 * is over (cellshot_pty_state says how) or on failure.
 */
CELLSHOT_API long cellshot_pty_read(cellshot_pty *pty, void *buf, size_t cap, int32_t timeout_ms);

/*
 * Types `len` bytes into the program: they are written as it reads them,
 * never blocking the caller (cellshot_pty_read and cellshot_term_pump go on
 * writing). Use cellshot_term_key for the bytes of named keys. 0 when out
 * of memory.
 */
CELLSHOT_API int cellshot_pty_type(cellshot_pty *pty, const void *bytes, size_t len);

/* Gives the pseudo-terminal a new size; the program gets SIGWINCH. */
CELLSHOT_API int cellshot_pty_resize(cellshot_pty *pty, int32_t cols, int32_t rows);

/* CELLSHOT_PTY_RUNNING, CELLSHOT_PTY_EXITED (the command ended) or CELLSHOT_PTY_CLOSED (it let go of the terminal but runs). */
CELLSHOT_API int cellshot_pty_state(const cellshot_pty *pty);

/*
 * Ends the run: the command first gets wait_ms to exit by itself (0: none),
 * then the ladder of signals above. A command that has exited is not
 * waited for, and what it left on the terminal gets SIGHUP, as when a
 * window closes. Returns the last signal the command needed (SIGHUP,
 * SIGTERM, SIGKILL), or 0 when it exited by itself.
 */
CELLSHOT_API int cellshot_pty_end(cellshot_pty *pty, int32_t wait_ms);

/*
 * For a host that is being stopped itself: the same ladder, sent to the
 * command's whole process group at once and waited through until no
 * process of the group is left, leftovers included. Returns the last signal sent.
 */
CELLSHOT_API int cellshot_pty_end_group(cellshot_pty *pty);

/* The command's status once ended: its exit code, or 128 plus the signal that ended it; -1 before. */
CELLSHOT_API int cellshot_pty_exit_code(const cellshot_pty *pty);

/* Why the last call on the pty failed; "" after one that succeeded. Never null. */
CELLSHOT_API const char *cellshot_pty_error(const cellshot_pty *pty);

/*
 * Reads the pty as cellshot_pty_read does (at most timeout_ms) into the
 * terminal, and writes the terminal's replies to the program; when the
 * program resized its terminal (see cellshot_term_size), the pty takes the
 * new size. Returns the
 * bytes fed, 0 when none came, -1 once the run is over; -2 when the
 * terminal could not keep them (out of memory: its error says so).
 */
CELLSHOT_API long cellshot_term_pump(cellshot_term *term, cellshot_pty *pty, int32_t timeout_ms);

/* cellshot_term_screen_matches' row for the row of the cursor. */
#define CELLSHOT_CURSOR_ROW (-2)

/*
 * Whether the screen shows a match of `regex`, a POSIX extended regular
 * expression. Each row the terminal shows now (the alternate screen while
 * it is active) is matched on its own, as UTF-8 text without its trailing
 * blanks: `row` -1 tries every row, CELLSHOT_CURSOR_ROW the cursor's row,
 * 0 or more that row of the screen. Returns 1 for a match, 0 for none, -1
 * when the expression is refused (malformed, back-references, longer than
 * 1024 bytes, or more than 4096 states once every repeat is copied out,
 * "a{3}" being "aaa" and "a++" four a's: the bounds that keep matching
 * fast on any input) or the terminal is classic, with the reason
 * in the terminal's error text.
 */
CELLSHOT_API int cellshot_term_screen_matches(cellshot_term *term, const char *regex, int32_t row);

/*
 * Files: every picture and animation written to a path is written to a
 * temporary file in the path's folder first (its mode that of a new file:
 * 0666 less the umask) and renamed over the path only once complete, so a
 * failure (a full disk, say) leaves an existing file as it was and removes
 * the temporary. Devices, pipes and paths in /dev or /proc (/dev/stdout)
 * are written directly. A program that ends itself on a signal calls this
 * from its handler first: it removes the temporary files of the writes
 * under way, whose calls then fail. Async-signal-safe.
 */
CELLSHOT_API void cellshot_remove_temporary_files(void);

/*
 * Writes `len` bytes to `path` the same way, for bytes a host holds (a
 * picture from cellshot_render_tmux_mem, say): the path is replaced only
 * once every byte is written and the file closed. Returns 1, or 0 with
 * errno set and the path as it was.
 */
CELLSHOT_API int cellshot_write_file(const char *path, const void *bytes, size_t len);

/*
 * Session scripts: a program typed into as a person would, waited on for
 * what it shows, and recorded, all in one run. A script is text, one
 * command a line, "#" starting a comment:
 *
 *     Output demo.webp             an animation (any format that animates),
 *     Output demo.cast             an asciicast v2 recording ("i" and "o" events),
 *     Output last.txt              or the last screen in a still format
 *     Set theme dracula            any key of the options (not format or at), or
 *     Set typing_speed 80ms        the script's own: typing_speed (50ms),
 *     Set wait_timeout 10s         wait_timeout (15s), shell ("bash --noprofile
 *                                  --norc" with the prompt "$ " and a clean
 *                                  environment), quit_keys (typed at the end,
 *                                  as "<Esc>:q!<Enter>"; 2 s to leave)
 *     Require git                  fails first when it is not on PATH
 *     Run htop                     a program started in place of the shell
 *     Type "echo hello"            typed a character at a time; Type@100ms "..."
 *     Enter                        keys: Enter Tab Backspace Escape Space Up Down
 *     Backspace 3                  Left Right Home End PageUp PageDown Insert
 *     Ctrl+C   Alt+x               Delete F1..F12, Ctrl+X, Alt+X; a count repeats
 *     Sleep 500ms                  500ms, 2s, or seconds
 *     Wait /green/                 until a row of the screen matches (POSIX ERE)
 *     Wait line /\$ $/            until the cursor's row does; Wait@5s for a timeout
 *     Hide  ...  Show              not recorded, and no jump in time for it
 *     Screenshot step.png          a still of the screen now (png, svg, txt...)
 *
 * Every line is read before anything runs: a mistake is refused with the
 * script's name and its line, and so are a Require whose program is
 * missing and an output whose folder does not exist. Set and Run come
 * before the first action. Frames follow the screen on the animation's
 * clock (fps_cap, identical screens merged, the cursor drawn as the cursor
 * key says); the last is held for `hold`. Every output and screenshot is
 * written only once the last command is done, so a script that fails
 * writes none.
 */
typedef struct cellshot_script cellshot_script;

/* A script with a copy of the options (null: every default), which its Set lines change; null only when out of memory. */
CELLSHOT_API cellshot_script *cellshot_script_new(const cellshot_options *options);

/* Releases the script. Null does nothing. */
CELLSHOT_API void cellshot_script_free(cellshot_script *script);

/*
 * Reads the script's text (`len` bytes, at most 16 MiB, lines of at most
 * 64 KiB); `name` (null: "script") starts its messages. 0 with
 * "NAME:LINE: what is wrong" in the error.
 */
CELLSHOT_API int cellshot_script_read(cellshot_script *script, const void *text, size_t len, const char *name);

/*
 * Runs a script that was read, on a pseudo-terminal (Linux), and writes its
 * outputs. 0 with the reason: a Wait that found nothing names its line and
 * pattern, followed by the screen's text.
 */
CELLSHOT_API int cellshot_script_run(cellshot_script *script);

/*
 * Asks a script that cellshot_script_run is running (on another thread, or
 * from a signal handler: async-signal-safe) to stop: the run ends within a
 * few milliseconds, the program's whole process group is ended as
 * cellshot_pty_end_group does, nothing is written, and the run fails with
 * "stopped by a signal".
 */
CELLSHOT_API void cellshot_script_stop(cellshot_script *script);

/* Why the last call on the script failed, which may take several lines; "" after one that succeeded. Never null. */
CELLSHOT_API const char *cellshot_script_error(const cellshot_script *script);

#ifdef __cplusplus
}
#endif

#endif /* CELLSHOT_TERM_H */
