#include "encode/svg.h"

#include <cstring>
#include <new>

#include "base/hash_table.h"
#include "base/memory.h"
#include "draw/chrome.h"
#include "encode/apng.h"
#include "encode/svg_fonts.h"
#include "encode/svg_parts.h"
#include "encode/svg_rows.h"

namespace cellshot {

// Animations: every distinct screen once, in a grid of frames far from the
// picture, moved in turn under it by one CSS animation of the grid's
// transform, a keyframe each time the screen changes, with steps(1, end)
// between them. A screen shown again is not written again, and rows are
// written once, in <defs>, and placed with <use> by each screen that shows
// them. The document is written as the frames come, the style sheet
// (colours, fonts, keyframes) last, so that what stays in memory is the
// tables of the rows and screens written (a 64-bit hash of each text; two
// texts of one hash would show the first for both), each change's screen
// and time, and the fonts' code points, whatever the length.

namespace {

constexpr int32_t FRAMES_PER_LINE = 64;  // the grid's width in frames: offsets stay far below float's 2^24

struct RowSeen {
    uint64_t key;  // the row's (or screen's) text's hash (never 0)
    uint32_t id;
};

// A stretch of the animation: a screen, shown ms.
struct Shown {
    uint32_t screen;
    uint64_t ms;
};

}  // namespace

struct SvgAnimation {
    Buffer out;          // the document so far, or the part not yet in the spill file
    SpillFile *spill = nullptr;
    MallocPtr<SpillFile> spill_storage;
    size_t spill_at = 0;
    ColorClasses colors;
    SvgFontsPtr fonts;
    bool embed = false;
    HashTable<RowSeen> rows, screens;
    uint32_t row_count = 0, screen_count = 0;
    MallocPtr<Shown> shown;     // each change, in order
    uint32_t frames = 0, shown_cap = 0;
    uint64_t last = 0;          // the hash of the screen shown last
    int32_t width = 0, height = 0;
    // What the style sheet needs of the first frame's context, kept so that
    // nothing of the terminal is read at the end.
    Buffer style_head;
    MallocPtr<char> family;
};

namespace {

// Moves what the buffer holds into the spill file once it is past its size.
bool anim_drain(SvgAnimation *a, bool force, ErrorText *error)
{
    if (a->out.failed) return false;
    if (!force && a->out.len < a->spill_at) return true;
    if (a->spill == nullptr) {
        a->spill_storage.reset(static_cast<SpillFile *>(mem_alloc(sizeof(SpillFile))));
        if (!a->spill_storage) return false;
        a->spill = new (a->spill_storage.get()) SpillFile;
        if (!spill_open(a->spill)) {
            error_set(error, "%s", a->spill->error.text);
            return false;
        }
    }
    if (!spill_append(a->spill, a->out.data.get(), a->out.len)) {
        error_set(error, "%s", a->spill->error.text);
        return false;
    }
    a->out.len = 0;
    return true;
}

bool anim_start(SvgAnimation *a, const RenderContext &ctx)
{
    const Layout &l = ctx.layout;
    a->width = l.width;
    a->height = l.height;
    write_style_head(ctx, svg_letter_spacing(ctx), &a->style_head);
    const char *family = text_family(ctx);
    a->family.reset(static_cast<char *>(mem_alloc(strlen(family) + 1)));
    if (!a->family || a->style_head.failed) return false;
    memcpy(a->family.get(), family, strlen(family) + 1);
    a->embed = ctx.looks.embed_fonts;
    if (a->embed) {
        a->fonts = svg_fonts_new(ctx);
        if (!a->fonts) return false;
    }
    write_svg_start(l, &a->out);
    Buffer defs;
    write_frame_defs(l, &defs);
    if (defs.len > 0) {
        buffer_append(&a->out, "<defs>\n");
        buffer_append(&a->out, defs.data.get(), defs.len);
        buffer_append(&a->out, "</defs>\n");
    }
    // The window once; the frames, each with its title, under it.
    write_window_start(ctx, &a->colors, &a->out, false);
    buffer_append(&a->out, "<g shape-rendering=\"crispEdges\"><g class=\"frames\">\n");
    return !a->out.failed && !a->colors.failed;
}

// The frame's rows, each written into defs the first time it is seen, and
// the frame itself: a group of <use>s at its place in the grid.
bool anim_rows(SvgAnimation *a, const RenderContext &ctx, const CellRows &rows, Buffer *frame, Buffer *defs)
{
    const int32_t cursor_col = cursor_cell(ctx, rows);
    const bool block = cursor_col >= 0 && ctx.layout.cursor == CURSOR_BLOCK;
    const RowWriter w{ctx, rows, &a->colors, block ? rows.cursor_row : -1, block ? cursor_col : -1, a->fonts.get(),
                      defs};
    Buffer text;
    for (int32_t r = 0; r < rows.rows; r++) {
        text.len = 0;
        write_row(w, r, &text);
        if (text.failed) return false;
        if (text.len == 0) continue;
        const uint64_t key = fnv1a(text.data.get(), text.len) | 1;
        RowSeen *seen = table_find(a->rows, key);
        if (seen == nullptr) {
            seen = table_add(&a->rows, key);
            if (seen == nullptr) return false;
            seen->id = a->row_count++;
            buffer_append(defs, "<g id=\"r");
            append_int(defs, seen->id);
            buffer_append(defs, "\">");
            buffer_append(defs, text.data.get(), text.len);
            buffer_append(defs, "</g>\n");
        }
        buffer_append(frame, "<use xlink:href=\"#r");
        append_int(frame, seen->id);
        buffer_append(frame, "\"");
        attr_int(frame, "y", row_top(ctx.layout, r));
        buffer_append(frame, "/>");
    }
    if (cursor_col >= 0) write_cursor_mark(ctx, rows, cursor_col, &a->colors, frame);
    if (ctx.titlebar) write_title(ctx, &a->colors, frame);
    return !frame->failed && !defs->failed && !a->colors.failed;
}

bool anim_add_shown(SvgAnimation *a, uint32_t screen, uint64_t ms)
{
    if (a->frames == a->shown_cap) {
        const uint32_t cap = a->shown_cap == 0 ? 256 : a->shown_cap * 2;
        auto *grown = static_cast<Shown *>(mem_realloc(a->shown.get(), sizeof(Shown) * cap));
        if (grown == nullptr) return false;
        a->shown.release();
        a->shown.reset(grown);
        a->shown_cap = cap;
    }
    a->shown.get()[a->frames++] = Shown{screen, ms};
    return true;
}

// A percentage of the animation's length to five decimals, trailing zeros left out.
void append_percent(Buffer *out, uint64_t at, uint64_t total)
{
    const uint64_t scaled = total == 0 ? 0 : uint64_t((long double)at * 10000000.0L / (long double)total + 0.5L);
    append_int(out, int64_t(scaled / 100000));
    uint64_t fraction = scaled % 100000;
    if (fraction == 0) return;
    char digits[6] = {'.', '0', '0', '0', '0', '0'};
    for (int i = 5; i >= 1; i--, fraction /= 10) digits[i] = char('0' + fraction % 10);
    int len = 6;
    while (digits[len - 1] == '0') len--;
    buffer_append(out, digits, size_t(len));
}

void append_offset(Buffer *out, const SvgAnimation &a, uint32_t frame)
{
    buffer_append(out, "{transform:translate(");
    append_int(out, -int64_t(frame % FRAMES_PER_LINE) * a.width);
    buffer_append(out, "px,");
    append_int(out, -int64_t(frame / FRAMES_PER_LINE) * a.height);
    buffer_append(out, "px)}");
}

// The keyframes: each change's screen from its start to the next one's,
// then again.
void write_keyframes(const SvgAnimation &a, Buffer *out)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < a.frames; i++) total += a.shown.get()[i].ms;
    buffer_append(out, "@keyframes play{");
    uint64_t at = 0;
    for (uint32_t i = 0; i < a.frames; i++) {
        append_percent(out, at, total);
        buffer_append(out, "%");
        append_offset(out, a, a.shown.get()[i].screen);
        at += a.shown.get()[i].ms;
    }
    buffer_append(out, "100%");
    append_offset(out, a, a.shown.get()[a.frames - 1].screen);
    buffer_append(out, "}\n.frames{animation:play ");
    append_int(out, int64_t(total));
    buffer_append(out, "ms steps(1,end) infinite}\n");
}

}  // namespace

SvgAnimation *svg_anim_new(size_t spill_at)
{
    void *memory = mem_alloc(sizeof(SvgAnimation));
    if (memory == nullptr) return nullptr;
    auto *a = new (memory) SvgAnimation;
    a->spill_at = spill_at;
    return a;
}

void svg_anim_free(SvgAnimation *a)
{
    if (a == nullptr) return;
    if (a->spill != nullptr) a->spill->~SpillFile();
    a->~SvgAnimation();
    mem_free(a);
}

bool svg_anim_frame(SvgAnimation *a, const RenderContext &ctx, const CellRows &rows, uint64_t ms, ErrorText *error)
{
    if (a->frames == 0 && a->out.len == 0 && !anim_start(a, ctx)) return false;
    if (a->fonts && !svg_fonts_add(a->fonts.get(), rows, ctx.titlebar ? titlebar_text(ctx.title) : nullptr))
        return false;
    Buffer frame, defs;
    if (!anim_rows(a, ctx, rows, &frame, &defs)) return false;
    // A screen like the one before it only lengthens that one; one shown
    // before is shown again.
    const uint64_t key = fnv1a(frame.data.get(), frame.len) | 1;
    if (a->frames > 0 && key == a->last) {
        a->shown.get()[a->frames - 1].ms += ms;
        return true;
    }
    a->last = key;
    if (const RowSeen *seen = table_find(a->screens, key)) return anim_add_shown(a, seen->id, ms);
    RowSeen *screen = table_add(&a->screens, key);
    if (screen == nullptr) return false;
    screen->id = a->screen_count++;
    if (defs.len > 0) {
        buffer_append(&a->out, "<defs>");
        buffer_append(&a->out, defs.data.get(), defs.len);
        buffer_append(&a->out, "</defs>\n");
    }
    const uint32_t k = screen->id;
    buffer_append(&a->out, "<g transform=\"translate(");
    append_int(&a->out, int64_t(k % FRAMES_PER_LINE) * a->width);
    buffer_append(&a->out, " ");
    append_int(&a->out, int64_t(k / FRAMES_PER_LINE) * a->height);
    buffer_append(&a->out, ")\">");
    buffer_append(&a->out, frame.data.get(), frame.len);
    buffer_append(&a->out, "</g>\n");
    if (!anim_add_shown(a, k, ms)) return false;
    return anim_drain(a, false, error);
}

bool svg_anim_finish(SvgAnimation *a, Encoded *out, ErrorText *error)
{
    if (a->frames == 0) return false;
    buffer_append(&a->out, "</g></g>\n</g>\n");
    Buffer more;
    if (a->frames > 1) write_keyframes(*a, &more);
    buffer_append(&a->out, a->style_head.data.get(), a->style_head.len);
    write_style_tail(a->colors, a->fonts.get(), a->family.get(), &a->out, &more);
    buffer_append(&a->out, "</svg>\n");
    if (more.failed || a->out.failed || a->colors.failed) return false;
    if (a->spill != nullptr && !anim_drain(a, true, error)) return false;
    encoded_take(out, a->spill, &a->out);
    return true;
}

namespace {

void *svg_codec_start(const EncodeSettings &settings, ErrorText *)
{
    return svg_anim_new(settings.spill_at != 0 ? settings.spill_at : APNG_SPILL_BYTES);
}

bool svg_codec_add(void *state, RenderContext *ctx, const CellRows &rows, uint64_t ms, ErrorText *error)
{
    if (!layout_canvas(ctx, rows.cols, rows.rows)) {
        error_set(error, "cannot write the frame as SVG: it would be larger than 32 bits of pixels");
        return false;
    }
    return svg_anim_frame(static_cast<SvgAnimation *>(state), *ctx, rows, ms, error);
}

bool svg_codec_finish(void *state, Encoded *out, ErrorText *error)
{
    return svg_anim_finish(static_cast<SvgAnimation *>(state), out, error);
}

void svg_codec_release(void *state) { svg_anim_free(static_cast<SvgAnimation *>(state)); }

}  // namespace

const CellsAnimCodec SVG_ANIM = {svg_codec_start, svg_codec_add, svg_codec_finish, svg_codec_release};

}  // namespace cellshot
