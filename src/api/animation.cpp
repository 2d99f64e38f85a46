#include "api/animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "draw/canvas.h"
#include "io/cast.h"
#include "api/options.h"
#include "api/pipeline.h"
#include "api/terminal_object.h"
#include "draw/theme.h"
#include "encode/formats.h"

using namespace cellshot;

struct cellshot_anim {
    cellshot_options options;
    ErrorText error;
    bool finished = false;
    // Something was lost (out of memory while drawing, emulating or
    // encoding): the animation takes nothing more and cannot be finished.
    bool broken = false;
    Rgb pad = {0, 0, 0};  // what fills a frame smaller than the first

    // Frames: the canvas size (the first frame's), the last frame encoded,
    // and the pending one, whose time grows while equal frames come.
    int32_t width = 0, height = 0;
    MallocPtr<uint8_t> shown;
    MallocPtr<uint8_t> pending;
    uint64_t pending_ms = 0;
    uint64_t clock_ms = 0;  // when the pending frame starts
    uint32_t frames = 0;    // encoded
    const AnimCodec *codec = nullptr;  // the format's, once the first frame started it
    const CellsAnimCodec *cells_codec = nullptr;  // or the format's of cells (SVG), which gets no canvas
    uint64_t cells_term = 0;  // the terminal (term_serial) every frame of cells comes from
    void *encoder = nullptr;
    size_t spill_at = 0;               // 0: the codec's own
    SpillFile *spill = nullptr;        // a finished animation that outgrew memory: the codec's file

    // A recording played: its reader, its terminal, and the clocks.
    CastReader cast;
    // The scan of a recording read twice (anim_scan_cast), until playing
    // starts, and the largest size it named (0: none scanned).
    CastReader *scan = nullptr;
    int32_t scan_cols = 0, scan_rows = 0;
    // The terminal size the canvas holds whole, and the warning of the
    // first frame cut because the terminal outgrew it.
    int32_t fit_cols = 0, fit_rows = 0;
    ErrorText cut_warning;
    mutable ErrorText warning;  // the warnings joined, for anim_warning
    cellshot_term *player = nullptr;
    bool plain = false;       // the input was text, not a recording
    double idle_limit = 0.0;  // 0: no limit
    double in_time = 0.0;     // the recording's clock at the last output
    double out_time = 0.0;    // the animation's clock then
    int64_t slot = 0;         // the slot whose writes are being gathered
    bool past_at = false;     // at or to reached: later events are not played
    // The cut, on the animation's clock: -1 while the marker that names it
    // has not been played (to: also when there is none, the end).
    double from_time = 0.0, to_time = -1.0, at_time = -1.0;

    ~cellshot_anim()
    {
        if (codec != nullptr) codec->release(encoder);
        if (cells_codec != nullptr) cells_codec->release(encoder);
        cellshot_term_free(player);
        end_scan(this);
    }

    static void end_scan(cellshot_anim *a)
    {
        if (a->scan == nullptr) return;
        a->scan->~CastReader();
        mem_free(a->scan);
        a->scan = nullptr;
    }
};

namespace cellshot {

namespace {

constexpr uint64_t MIN_FRAME_MS = 10;  // viewers show shorter frames far longer
constexpr double MAX_FRAME_SECONDS = 3600.0;

bool still_wanted(const cellshot_anim *a) { return a->options.at >= 0.0 || a->options.at_label; }

// The slot of a moment of the cut, or past every slot while it is not known.
int64_t cut_slot(double seconds, int32_t fps) { return seconds >= 0.0 ? anim_slot(seconds, fps) : INT64_MAX; }

// The frames of slots [lo, hi) that fall within from and to.
uint64_t cut_ms(const cellshot_anim *a, int64_t lo, int64_t hi)
{
    const int32_t fps = a->options.fps_cap;
    lo = std::max(lo, cut_slot(a->from_time, fps));
    hi = std::min(hi, cut_slot(a->to_time, fps));
    return hi > lo ? anim_slot_ms(hi, fps) - anim_slot_ms(lo, fps) : 0;
}

// Why an animation takes nothing more.
const char *state_word(const cellshot_anim *a)
{
    return a->finished ? "finished" : "incomplete: an earlier frame or event could not be added";
}

uint64_t frame_ms(double seconds) { return std::max<uint64_t>(MIN_FRAME_MS, uint64_t(std::llround(seconds * 1000.0))); }

// The first frame sets the size and starts the encoder.
bool start_frames(cellshot_anim *a, int32_t width, int32_t height)
{
    const OutputFormat &format = *a->options.format;
    if (format.anim == nullptr && format.cells_anim == nullptr) {
        char animated[256];
        format_names(animated, sizeof animated, true);
        error_set(&a->error, "cannot make an animation as %s: animations are %s", format.about.name, animated);
        return false;
    }
    EncodeSettings settings;
    settings.quality = a->options.quality;
    settings.spill_at = a->spill_at;
    settings.threads = options_threads(a->options);
    a->encoder = format.anim->start(width, height, settings, &a->error);
    if (a->encoder == nullptr) return false;
    a->codec = format.anim;
    a->width = width;
    a->height = height;
    return true;
}

// The picture at the animation's size: cut at its right and bottom, or
// filled out with the background.
MallocPtr<uint8_t> fit_canvas(cellshot_anim *a, Picture *picture)
{
    if (picture->width == a->width && picture->height == a->height) return std::move(picture->pixels);
    const size_t stride = size_t(a->width) * 4;
    MallocPtr<uint8_t> fitted(static_cast<uint8_t *>(mem_alloc(stride * size_t(a->height))));
    if (!fitted) return nullptr;
    uint8_t *p = fitted.get();
    Canvas canvas = {p, a->width, a->height};
    fill_rect(&canvas, 0, 0, a->width, a->height, a->pad);
    const int32_t w = std::min(a->width, picture->width), h = std::min(a->height, picture->height);
    for (int32_t y = 0; y < h; y++)
        memcpy(p + size_t(y) * stride, picture->pixels.get() + size_t(y) * size_t(picture->width) * 4, size_t(w) * 4);
    picture->pixels.reset();
    return fitted;
}

// Encodes the pending frame, now that its time is known.
bool flush_pending(cellshot_anim *a)
{
    error_clear(&a->error);
    const AnimFrame frame = {a->shown.get(), a->pending.get(), a->clock_ms, a->pending_ms};
    if (!a->codec->add(a->encoder, frame, &a->error)) {
        a->broken = true;
        if (a->error.text[0] == '\0') error_set(&a->error, "cannot encode frame %u: out of memory", a->frames + 1);
        return false;
    }
    a->frames++;
    a->clock_ms += a->pending_ms;
    a->shown = std::move(a->pending);
    return true;
}

bool add_canvas(cellshot_anim *a, Picture *picture, uint64_t ms)
{
    if (a->width == 0 && !start_frames(a, picture->width, picture->height)) return false;
    MallocPtr<uint8_t> canvas = fit_canvas(a, picture);
    if (!canvas) {
        error_set(&a->error, "cannot keep a frame: out of memory");
        return false;
    }
    const size_t bytes = size_t(a->width) * size_t(a->height) * 4;
    if (a->pending && memcmp(a->pending.get(), canvas.get(), bytes) == 0) {
        a->pending_ms += ms;
        return true;
    }
    if (a->pending && !flush_pending(a)) return false;
    a->pending = std::move(canvas);
    a->pending_ms = ms;
    return true;
}

// A frame of cells for an animation of cells: the terminal's rows go to
// the codec as they are, and it merges a frame like the one before.
struct CellsFrame {
    cellshot_anim *a;
    uint64_t ms;
    bool codec_failed;
};

bool add_cells(void *user, RenderContext *ctx, const CellRows &rows)
{
    auto *f = static_cast<CellsFrame *>(user);
    cellshot_anim *a = f->a;
    error_clear(&a->error);
    if (a->cells_codec->add(a->encoder, ctx, rows, f->ms, &a->error)) return true;
    if (a->error.text[0] == '\0') error_set(&a->error, "cannot encode frame %u: out of memory", a->frames + 1);
    f->codec_failed = true;
    return false;
}

bool add_cells_frame(cellshot_anim *a, cellshot_term *term, uint64_t ms)
{
    // Each frame's cells name faces of the terminal's own font set, whose
    // subsets the document embeds at its end: they must all be one's.
    if (a->cells_term != 0 && term_serial(term) != a->cells_term) {
        error_set(&a->error, "cannot add a frame: an animated %s takes every frame from one terminal",
                  a->options.format->about.title);
        return false;
    }
    a->cells_term = term_serial(term);
    if (a->cells_codec == nullptr) {
        EncodeSettings settings;
        settings.spill_at = a->spill_at;
        a->encoder = a->options.format->cells_anim->start(settings, &a->error);
        if (a->encoder == nullptr) {
            if (a->error.text[0] == '\0') error_set(&a->error, "cannot start the animation: out of memory");
            return false;
        }
        a->cells_codec = a->options.format->cells_anim;
    }
    CellsFrame frame{a, ms, false};
    if (term_visit_cells(term, add_cells, &frame)) {
        a->frames++;
        a->clock_ms += ms;
        return true;
    }
    if (!frame.codec_failed) error_set(&a->error, "%s", term_error_text(term));
    a->broken = a->broken || frame.codec_failed;
    return false;
}

// The terminal's picture as the next frame. A frame that cannot be added
// leaves a gap: the caller marks the animation broken where it must.
bool add_term_frame(cellshot_anim *a, cellshot_term *term, uint64_t ms)
{
    if (a->options.format->cells_anim != nullptr) return add_cells_frame(a, term, ms);
    Picture picture;
    // After the first frame (no size yet: drawn whole), only what the
    // animation's size shows is drawn.
    const bool drawn = term_canvas_within(term, a->width, a->height, &picture);
    if (!drawn) {
        error_set(&a->error, "%s", term_error_text(term));
        return false;
    }
    return add_canvas(a, &picture, ms);
}

// The canvas of a recording's first frame: the picture of the largest
// terminal the scan found (or of the terminal now, if larger), so that
// no later frame is cut. Without a scan, or in an animation of cells,
// whose window is its first frame's, the first frame sets it.
bool start_player_canvas(cellshot_anim *a, int32_t cols, int32_t rows)
{
    a->fit_cols = cols;
    a->fit_rows = rows;
    if (a->scan_cols == 0 || a->options.format->cells_anim != nullptr || a->width != 0) return true;
    a->fit_cols = std::max(cols, a->scan_cols);
    a->fit_rows = std::max(rows, a->scan_rows);
    int32_t width = 0, height = 0;
    if (!term_picture_size(a->player, a->fit_cols, a->fit_rows, &width, &height)) {
        error_set(&a->error, "%s", term_error_text(a->player));
        return false;
    }
    return start_frames(a, width, height);
}

// Warns, once, when the terminal outgrows what the canvas holds (from the
// event that grew it): the frames after are cut.
void note_cut(cellshot_anim *a)
{
    if (a->fit_cols == 0 || a->cut_warning.text[0] != '\0') return;
    int32_t cols = 0, rows = 0;
    cellshot_term_size(a->player, &cols, &rows);
    if (cols <= a->fit_cols && rows <= a->fit_rows) return;
    error_set(&a->cut_warning, "recording line %llu: the terminal grew to %dx%d; frames are cut to %s, %dx%d",
              static_cast<unsigned long long>(a->cast.event_line), int(cols), int(rows),
              a->scan_cols != 0 && a->options.format->cells_anim == nullptr ? "the largest size its resizes name"
                                                                             : "the first size",
              int(a->fit_cols), int(a->fit_rows));
}

// A frame of the recording: one that cannot be added loses its moment.
bool add_player_frame(cellshot_anim *a, uint64_t ms)
{
    int32_t cols = 0, rows = 0;
    cellshot_term_size(a->player, &cols, &rows);
    if (a->fit_cols == 0 && !start_player_canvas(a, cols, rows)) {
        a->broken = true;
        return false;
    }
    if (add_term_frame(a, a->player, ms)) return true;
    a->broken = true;
    return false;
}

// --- the player --------------------------------------------------------------

bool new_player(cellshot_anim *a, const cellshot_options &o)
{
    a->player = cellshot_term_new(&o);
    if (a->player != nullptr) return true;
    error_set(&a->error, "cannot start the recording's terminal: out of memory");
    a->broken = true;
    return false;
}

// The recording's terminal: its size, its colours unless the options chose
// a theme, the bytes of a pseudo-terminal (a line feed only moves down),
// and only the screen, which is what the recording shows.
bool start_recording(cellshot_anim *a, const CastHeader &h)
{
    cellshot_options o;
    if (!options_copy(a->options, &o)) {
        error_set(&a->error, "cannot start the recording's terminal: out of memory");
        a->broken = true;
        return false;
    }
    o.cols = h.cols;
    o.rows = h.rows;
    o.view = VIEW_SCREEN;
    o.newline = NEWLINE_LF;
    o.scrollback = 0;
    if (h.has_theme && !o.theme_given) {
        for (int32_t i = 0; i < 16; i++) o.theme.palette[i] = h.palette[i % h.palette_len];
        o.theme.fg = h.fg;
        o.theme.bg = h.bg;
        o.theme.name = nullptr;
        theme_derive_window(&o.theme);
    }
    a->pad = o.theme.bg;
    const double limit = a->options.idle_limit >= 0.0 ? a->options.idle_limit : h.idle_time_limit;
    a->idle_limit = limit > 0.0 ? limit : 0.0;
    return new_player(a, o);
}

// Moves the clocks to an output at recording time t; the slot gathered so
// far becomes a frame when t falls in a later one.
bool advance(cellshot_anim *a, double t)
{
    double gap = std::max(0.0, t - a->in_time);
    a->in_time = std::max(a->in_time, t);
    if (a->idle_limit > 0.0) gap = std::min(gap, a->idle_limit);
    a->out_time += gap / a->options.speed;
    const int32_t fps = a->options.fps_cap;
    const int64_t slot = anim_slot(a->out_time, fps);
    if (still_wanted(a)) {
        a->past_at = a->at_time >= 0.0 && slot > anim_slot(a->at_time, fps);
        return true;
    }
    if (slot <= a->slot) return true;
    const uint64_t ms = cut_ms(a, a->slot, slot);
    a->slot = slot;
    a->past_at = slot >= cut_slot(a->to_time, fps);
    return ms == 0 || add_player_frame(a, std::max(ms, MIN_FRAME_MS));
}

bool write_player(cellshot_anim *a, std::string_view bytes)
{
    if (cellshot_term_write(a->player, bytes.data(), bytes.size())) return true;
    error_set(&a->error, "%s", cellshot_term_error(a->player));
    a->broken = true;
    return false;
}

bool is_label(const MallocPtr<char> &label, std::string_view name) { return label && name == label.get(); }

// A marker: nothing to see, but a moment the cut may name. A marker that
// ends the cut, or is the still's moment, ends the playing there.
bool play_marker(cellshot_anim *a, const CastEvent &e)
{
    if (a->past_at || a->player == nullptr) return true;
    if (!advance(a, e.time)) return false;
    if (a->past_at) return true;
    const cellshot_options &o = a->options;
    if (is_label(o.from_label, e.data) && a->from_time < 0.0) a->from_time = a->out_time;
    if (is_label(o.to_label, e.data) && a->to_time < 0.0) {
        a->to_time = a->out_time;
        a->past_at = true;  // the last frame, held, is the screen now
    }
    if (is_label(o.at_label, e.data) && a->at_time < 0.0) {
        a->at_time = a->out_time;
        a->past_at = true;
    }
    return true;
}

bool play_event(cellshot_anim *a, const CastEvent &e)
{
    switch (e.kind) {
    case CAST_NONE: return true;
    case CAST_MARKER: return play_marker(a, e);
    case CAST_HEADER: return start_recording(a, a->cast.header);
    case CAST_TEXT:
        if (a->player == nullptr) {
            a->plain = true;
            a->pad = a->options.theme.bg;
            if (!new_player(a, a->options)) return false;
        }
        return write_player(a, e.data);
    case CAST_OUTPUT:
    case CAST_RESIZE:
        if (a->past_at) return true;
        if (!advance(a, e.time)) return false;
        if (a->past_at) return true;
        if (e.kind == CAST_OUTPUT) {
            if (!write_player(a, e.data)) return false;
            note_cut(a);  // a program may resize its terminal too
            return true;
        }
        if (cellshot_term_resize(a->player, e.cols, e.rows)) {
            note_cut(a);
            return true;
        }
        error_set(&a->error, "%s", cellshot_term_error(a->player));
        a->broken = true;
        return false;
    }
    return true;
}

// A marker the options name that the recording did not have, or a cut
// that ends before it starts; false after setting the error text.
bool check_cut(cellshot_anim *a)
{
    const cellshot_options &o = a->options;
    const MallocPtr<char> *missing = o.at_label && a->at_time < 0.0       ? &o.at_label
                                     : o.from_label && a->from_time < 0.0 ? &o.from_label
                                     : o.to_label && a->to_time < 0.0     ? &o.to_label
                                                                           : nullptr;
    if (missing != nullptr && a->past_at && !still_wanted(a)) {
        error_set(&a->error, "cannot finish the animation: no marker '%s' comes before its end (to)", missing->get());
        return false;
    }
    if (missing != nullptr) {
        error_set(&a->error, "cannot %s: the recording has no marker '%s'",
                  still_wanted(a) ? "picture the moment" : "finish the animation", missing->get());
        return false;
    }
    if (still_wanted(a) || a->to_time < 0.0 || a->from_time <= a->to_time) return true;
    error_set(&a->error, "cannot finish the animation: it would start at %g seconds (from), after it ends at %g (to)",
              a->from_time, a->to_time);
    return false;
}

// The still was asked for, and there was nothing to play.
bool no_recording(cellshot_anim *a)
{
    if (a->options.at_label)
        error_set(&a->error, "cannot give the still at marker '%s': no recording was played", a->options.at_label.get());
    else
        error_set(&a->error, "cannot give the still at %g seconds: no recording was played", a->options.at);
    return false;
}

// What the scan gave (a header, a resize): the largest size so far.
void scan_event(cellshot_anim *a, const CastEvent &e)
{
    const CastHeader &h = a->scan->header;
    const bool sized = e.kind == CAST_HEADER || e.kind == CAST_RESIZE;
    if (!sized) return;
    a->scan_cols = std::max(a->scan_cols, e.kind == CAST_HEADER ? h.cols : e.cols);
    a->scan_rows = std::max(a->scan_rows, e.kind == CAST_HEADER ? h.rows : e.rows);
}

// Playing starts: the scan's last line, without a newline, is read too.
void end_scan_now(cellshot_anim *a)
{
    if (a->scan == nullptr) return;
    CastEvent event;
    if (cast_end(a->scan, &event)) scan_event(a, event);
    cellshot_anim::end_scan(a);
}

bool cast_failed(cellshot_anim *a)
{
    memcpy(a->error.text, a->cast.error.text, sizeof a->error.text);
    return false;
}

bool finish_cells(cellshot_anim *a, MallocPtr<unsigned char> *out, size_t *len)
{
    a->finished = true;
    error_clear(&a->error);
    Encoded encoded;
    if (a->frames == 0 || !a->cells_codec->finish(a->encoder, &encoded, &a->error)) {
        if (a->error.text[0] == '\0')
            error_set(&a->error, a->frames == 0 ? "cannot finish the animation: it has no frame"
                                                : "cannot finish the animation: out of memory");
        return false;
    }
    *out = std::move(encoded.bytes);
    *len = encoded.len;
    a->spill = encoded.spill;
    return true;
}

// Ends the animation: its bytes in *out, or, for an APNG that outgrew
// memory, left whole in its temporary file with *out null.
bool finish_encoding(cellshot_anim *a, MallocPtr<unsigned char> *out, size_t *len)
{
    if (a->finished || a->broken) {
        error_set(&a->error, "cannot finish the animation: it is %s", a->finished ? "finished already" : state_word(a));
        return false;
    }
    end_scan_now(a);
    CastEvent event;
    if (!cast_end(&a->cast, &event)) return cast_failed(a);
    if (!play_event(a, event)) return false;
    if (still_wanted(a)) {
        if (a->player == nullptr) return no_recording(a);
        if (!check_cut(a)) return false;
        *out = term_encode(a->player, len);
        if (!*out) error_set(&a->error, "%s", term_error_text(a->player));
        a->finished = *out != nullptr;
        return a->finished;
    }
    if (!check_cut(a)) return false;
    // The last moment of a recording stays for `hold`.
    if (a->player != nullptr && !add_player_frame(a, frame_ms(a->options.hold))) return false;
    if (a->cells_codec != nullptr) return finish_cells(a, out, len);
    if (!a->pending) {
        error_set(&a->error, "cannot finish the animation: it has no frame");
        return false;
    }
    a->finished = true;
    if (!flush_pending(a)) return false;
    error_clear(&a->error);
    Encoded encoded;
    if (!a->codec->finish(a->encoder, a->clock_ms, &encoded, &a->error)) {
        if (a->error.text[0] == '\0') error_set(&a->error, "cannot finish the animation: out of memory");
        return false;
    }
    *out = std::move(encoded.bytes);
    *len = encoded.len;
    a->spill = encoded.spill;
    return true;
}

}  // namespace

int64_t anim_slot(double seconds, int32_t fps)
{
    // The clock stops at about 30 years, so that any recording's times (or
    // a tiny speed) keep the slot within 64 bits.
    constexpr double CLOCK_MAX = 1e9;
    seconds = seconds >= 0.0 ? std::min(seconds, CLOCK_MAX) : 0.0;  // NaN too
    // A hair above the product, so that a time given as a slot's start
    // ("0.1" at 30 fps) lands in that slot and not the one before.
    return int64_t(std::floor(seconds * fps + 1e-6));
}

uint64_t anim_slot_ms(int64_t slot, int32_t fps) { return uint64_t(std::llround(double(slot) * 1000.0 / fps)); }

cellshot_anim *anim_new(const cellshot_options *options)
{
    void *memory = mem_alloc(sizeof(cellshot_anim));
    if (memory == nullptr) return nullptr;
    auto *a = new (memory) cellshot_anim();
    if (options != nullptr && !options_copy(*options, &a->options)) {
        anim_free(a);
        return nullptr;
    }
    a->pad = a->options.theme.bg;
    const cellshot_options &o = a->options;
    a->from_time = o.from_label ? -1.0 : o.from;
    a->to_time = o.to_label ? -1.0 : o.to;
    a->at_time = o.at_label ? -1.0 : o.at;
    return a;
}

void anim_free(cellshot_anim *anim)
{
    if (anim == nullptr) return;
    anim->~cellshot_anim();
    mem_free(anim);
}

ErrorText *anim_error(cellshot_anim *anim) { return &anim->error; }

const ErrorText *anim_error(const cellshot_anim *anim) { return &anim->error; }

bool anim_frame(cellshot_anim *a, cellshot_term *term, double seconds)
{
    if (a->finished || a->broken) {
        error_set(&a->error, "cannot add a frame: the animation is %s", state_word(a));
        return false;
    }
    if (term == nullptr) {
        error_set(&a->error, "cannot add a frame: the terminal is NULL");
        return false;
    }
    if (!(seconds >= 0.0 && seconds <= MAX_FRAME_SECONDS)) {
        error_set(&a->error, "cannot add a frame shown %g seconds: it takes 0 to 3600", seconds);
        return false;
    }
    // The caller hears of a frame it gave that failed, and may go on, unless
    // the failure lost one kept before (its encoding, past the first).
    const bool first = a->width == 0;
    if (add_term_frame(a, term, frame_ms(seconds))) return true;
    a->broken = a->broken || !first;
    return false;
}

bool anim_write_cast(cellshot_anim *a, const uint8_t *bytes, size_t len)
{
    if (a->finished || a->broken) {
        error_set(&a->error, "cannot play more of the recording: the animation is %s", state_word(a));
        return false;
    }
    end_scan_now(a);
    while (len > 0) {
        CastEvent event;
        const size_t n = cast_feed(&a->cast, bytes, len, &event);
        if (a->cast.failed) return cast_failed(a);
        if (!play_event(a, event)) return false;
        bytes += n;
        len -= n;
    }
    return true;
}

cellshot_term *anim_still_terminal(cellshot_anim *a)
{
    if (a->finished || a->broken) {
        error_set(&a->error, "cannot compare the animation: it is %s", a->finished ? "finished already" : state_word(a));
        return nullptr;
    }
    if (!still_wanted(a)) {
        error_set(&a->error, "cannot compare an animation: only its still of a moment (the at key) compares");
        return nullptr;
    }
    end_scan_now(a);
    CastEvent event;
    if (!cast_end(&a->cast, &event)) {
        cast_failed(a);
        return nullptr;
    }
    if (!play_event(a, event)) return nullptr;
    if (a->player == nullptr) {
        no_recording(a);
        return nullptr;
    }
    if (!check_cut(a)) return nullptr;
    a->finished = true;
    return a->player;
}

bool anim_finish(cellshot_anim *a, MallocPtr<unsigned char> *out, size_t *len)
{
    if (!finish_encoding(a, out, len)) return false;
    if (*out) return true;
    SpillFile *spill = a->spill;
    *out = spill_read_all(spill);
    if (!*out) {
        error_set(&a->error, "%s", spill->error.text);
        spill_close(spill);
        return false;
    }
    *len = size_t(spill->len);
    spill_close(spill);
    return true;
}

bool anim_finish_file(cellshot_anim *a, const char *path)
{
    MallocPtr<unsigned char> bytes;
    size_t len = 0;
    if (!finish_encoding(a, &bytes, &len)) return false;
    if (bytes) {
        const FileWrite written = write_file(path, bytes.get(), len);
        if (!written.ok)
            error_set(&a->error, "cannot %s %s: %s", written.opened ? "write" : "open", path, strerror(written.error));
        return written.ok;
    }
    const SpillCopy copy = spill_copy_to(*a->spill, path);
    spill_close(a->spill);
    switch (copy.failed) {
    case SpillCopy::DONE: return true;
    case SpillCopy::OPEN: error_set(&a->error, "cannot open %s: %s", path, strerror(copy.error)); break;
    case SpillCopy::READ:
        error_set(&a->error, "cannot read the animation's temporary file: %s", strerror(copy.error));
        break;
    case SpillCopy::WRITE: error_set(&a->error, "cannot write %s: %s", path, strerror(copy.error)); break;
    }
    return false;
}

bool anim_scan_cast(cellshot_anim *a, const uint8_t *bytes, size_t len)
{
    if (a->finished || a->broken || a->cast.mode != CAST_START || a->player != nullptr) {
        error_set(&a->error, "cannot scan the recording: %s",
                  a->finished || a->broken ? state_word(a) : "it has started playing");
        return false;
    }
    if (a->scan == nullptr) {
        void *memory = mem_alloc(sizeof(CastReader));
        if (memory == nullptr) {
            error_set(&a->error, "cannot scan the recording: out of memory");
            return false;
        }
        a->scan = new (memory) CastReader();
        a->scan->sizes_only = true;
    }
    // A line the scan cannot read is the player's to report, at its number.
    while (len > 0 && !a->scan->failed && a->scan->mode != CAST_PLAIN) {
        CastEvent event;
        const size_t n = cast_feed(a->scan, bytes, len, &event);
        scan_event(a, event);
        bytes += n;
        len -= n;
    }
    if (!a->scan->out_of_memory) return true;
    error_set(&a->error, "cannot scan the recording: out of memory");
    cellshot_anim::end_scan(a);
    a->scan_cols = a->scan_rows = 0;  // played as though never scanned
    return false;
}

const char *anim_warning(const cellshot_anim *a)
{
    const char *cut = a->cast.warning.text, *grew = a->cut_warning.text;
    if (grew[0] == '\0') return cut;
    if (cut[0] == '\0') return grew;
    error_set(&a->warning, "%s; %s", grew, cut);
    return a->warning.text;
}

void anim_spill_at(cellshot_anim *a, size_t bytes) { a->spill_at = bytes; }



}  // namespace cellshot
