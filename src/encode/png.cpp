// The PNG writer: signature, IHDR, one IDAT, IEND, over ISA-L's deflate.
//
// The IDAT holds one zlib stream (header, deflate data, Adler-32) made of
// bands of rows, about PNG_BAND_BYTES of filtered data each. Every band is
// compressed by a fresh ISA-L stream at level 1 (its first FIRST_BYTES in a
// block of their own) into a raw deflate piece that ends on a byte
// boundary: a sync flush (an empty stored block) after every band but the
// last, whose final block ends the stream. With no
// history across bands the pieces join by plain concatenation, each band's
// bytes depend on its own rows alone, and bands can be compressed on several
// threads with the same result.
//
// Nothing canvas-sized is made besides the canvas: a lane (one compressor
// with its scratch) filters a chunk of whole rows at a time, about
// CHUNK_BYTES, and hands it to its compressor, which appends to the lane's
// output. Given rows drawn on demand instead of a canvas (png_encode_drawn),
// a lane first has its band drawn into a band of its own, with the row
// above it that the filters read, and there is no canvas at all.
//
// Filtering: a band gets either None on every row or each row's own choice
// among None, Sub, Up and Paeth (png_filter_row_adaptive). Text on a plain
// background compresses best unfiltered, where deflate finds every glyph
// again; gradients and colour swatches need the per-row choice. How much of
// a band is one colour mostly tells which (choose_band_filter), and where
// it does not, trials on a sample of its rows decide. A small band tries
// both with both kinds of Huffman code and keeps the smallest try as its
// piece, and a picture of a few cells goes to libdeflate, whose thorough
// matcher wins there.
//
// Threads: a lane is a compressor with its scratch and output, lane 0 in
// the calling thread, each other in a thread of its own. Lanes take bands
// in turn from a shared counter, so that none waits on a slow band or a
// late thread, and each band's piece is recorded with where it lies. Only
// the calling thread allocates: a lane gets its memory before its thread
// starts; one whose output outgrows its buffer stops, keeping the band it
// could not finish, and the calling thread, between two of its own bands,
// joins it, gives it more room and starts it again. The pieces are put in
// order at the end.
#include "encode/png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/vector_state.h"
#include "encode/png_filter.h"

namespace cellshot {

namespace {

constexpr size_t CHUNK_BYTES = 16 * 1024;  // filtered bytes handed to the compressor at once, at least a row
constexpr uint32_t OUT_WINDOW = 8 * 1024;  // room given to every isal_deflate call
constexpr uint32_t DEFLATE_LEVEL = 1;
constexpr uint32_t LEVEL_BUF_BYTES = 64 * 1024;  // level 1's working memory
static_assert(LEVEL_BUF_BYTES >= ISAL_DEF_LVL1_MIN, "ISA-L's level 1 needs more");
// ISA-L 2.30's level-1 matcher, on the first bytes of a fresh stream, takes
// the hash of the third byte from a register that still holds the stream's
// address: that byte's position lands in a slot of the match table chosen by
// where the stream lies in memory, and later matches, now and then, differ
// with it (valid data, other bytes). Its finishing routine, which compresses
// the last bytes of an input, has no such slip and leaves the stream with
// history, after which the matcher never takes that path. So the first
// FIRST_BYTES of every piece compressed at level 1 go in a call of their own,
// ended by a sync flush, about 20 bytes more per band. At most 16, the
// margin the matcher leaves to the finishing routine when asked to flush;
// at least 4, the bytes a hash needs.
constexpr size_t FIRST_BYTES = 16;

// Choosing a band's filtering (choose_band_filter): the sample is every
// SAMPLE_STEP-th row; a band whose sample is at least PLAIN_PERCENT one
// colour goes unfiltered, one of less than COLOURFUL_PERCENT gets the per-row
// choice, and between them trials at TRIAL_LEVEL (0: fast, with a code of
// ISA-L's own) decide, the per-row choice needing to be under TRIAL_PERCENT
// of None to win.
constexpr int32_t SAMPLE_STEP = 4;
constexpr size_t PLAIN_PERCENT = 85;
constexpr size_t COLOURFUL_PERCENT = 50;
constexpr uint32_t TRIAL_LEVEL = 0;
constexpr uint64_t TRIAL_PERCENT = 90;
// A band of at most this many filtered bytes tries every choice instead
// (compress_small_band); a picture of at most SMALL_PICTURE_BYTES is
// compressed by libdeflate at SMALL_PICTURE_LEVEL (compress_small_picture).
constexpr size_t SMALL_BAND_BYTES = 64 * 1024;
constexpr size_t SMALL_PICTURE_BYTES = CHUNK_BYTES;  // so that it fits the scratch
constexpr int SMALL_PICTURE_LEVEL = 6;

constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t CHUNK_FRAME = 12;  // a chunk's length, type and CRC
constexpr size_t IHDR_BYTES = 13;
// Deflate with a 32 KB window, "fastest"; the pair is a multiple of 31.
constexpr uint8_t ZLIB_HEADER[2] = {0x78, 0x01};
constexpr uint32_t ADLER_MOD = 65521;

// Offsets in the PNG: the IDAT chunk follows the signature and IHDR, and its
// data begins with the zlib header, followed by the deflate data.
constexpr size_t IDAT_AT = sizeof SIGNATURE + CHUNK_FRAME + IHDR_BYTES;
constexpr size_t IDAT_DATA_AT = IDAT_AT + 8;
constexpr size_t DEFLATE_AT = IDAT_DATA_AT + sizeof ZLIB_HEADER;
// After the deflate data: the Adler-32, the IDAT's CRC, the IEND chunk.
constexpr size_t TRAILER_BYTES = 4 + 4 + CHUNK_FRAME;

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// The canvas, or the rows drawn on demand, and how they are cut.
struct Image {
    const uint8_t *pixels = nullptr;
    const PngRowSource *source = nullptr;  // set: no canvas, each lane's band is drawn
    int32_t height = 0;
    size_t pitch = 0;         // bytes from a row to the next in the canvas
    size_t stride = 0;        // bytes of a row: width x 4
    size_t filtered_row = 0;  // the filter type byte and the row
    int32_t band_rows = 0;    // the last band may have fewer
    int32_t bands = 0;
    int32_t chunk_rows = 0;  // rows filtered into a lane's scratch at once

    const uint8_t *row(int32_t y) const { return pixels + size_t(y) * pitch; }
    const uint8_t *above(int32_t y) const { return y == 0 ? nullptr : row(y - 1); }
    int32_t band_start(int32_t band) const { return band * band_rows; }
    int32_t band_end(int32_t band) const { return std::min(height, (band + 1) * band_rows); }
};

Image image_of(const uint8_t *pixels, size_t pitch, int32_t width, int32_t height)
{
    Image im;
    im.pixels = pixels;
    im.pitch = pitch;
    im.height = height;
    im.stride = size_t(width) * 4;
    im.filtered_row = im.stride + 1;
    im.band_rows = int32_t(std::clamp<size_t>(PNG_BAND_BYTES / im.filtered_row, 1, size_t(height)));
    im.bands = (height - 1) / im.band_rows + 1;
    im.chunk_rows = int32_t(std::clamp<size_t>(CHUNK_BYTES / im.filtered_row, 1, size_t(im.band_rows)));
    return im;
}

enum class Status { OK, NO_ROOM, FAILED };

// Where a band's deflate piece lies once compressed: in which lane's output,
// and where it goes in the PNG.
struct Piece {
    int32_t lane;
    size_t at;      // in that lane's output
    size_t len;
    uint32_t adler;  // of the band's filtered bytes
    size_t place;    // its offset in the PNG, found at the end
};

// What the lanes share: the next band to take, and every band's piece.
struct Work {
    const Image *image = nullptr;
    std::atomic<int32_t> next_band{0};
    Piece *pieces = nullptr;
};

// A compressor, its scratch and its output.
struct Lane {
    Work *work = nullptr;
    const Image *image = nullptr;
    int32_t index = 0;
    MallocPtr<uint8_t> memory;  // the stream, its level buffer, the scratch rows
    isal_zstream *stream = nullptr;
    uint8_t *rows = nullptr;   // chunk_rows filtered rows
    uint8_t *spare = nullptr;  // two more, for png_filter_row_adaptive
    uint8_t *band = nullptr;   // the drawn rows of its band, from band_top on, when the image has a source
    int32_t band_top = 0;
    int32_t drawn_band = -1;  // the band drawn there
    MallocPtr<uint8_t> out;
    size_t out_len = 0;
    size_t out_cap = 0;
    size_t done_len = 0;       // out_len once its last band was done
    size_t done_filtered = 0;  // the filtered bytes of the bands it has done
    bool may_grow = false;  // whether out may be reallocated: in the calling thread only
    uint32_t adler = 1;     // of the band being compressed
    int32_t held_band = -1;  // taken but not done, for want of room
    bool failed = false;     // out of memory, or the compressor refused
    std::atomic<bool> returned{false};  // its thread is about to end
};

size_t align64(size_t n) { return (n + 63) & ~size_t{63}; }

bool lane_init(Lane *lane, Work *work, int32_t index, size_t out_cap)
{
    const Image &im = *work->image;
    const size_t stream_bytes = align64(sizeof(isal_zstream));
    const size_t level_bytes = align64(LEVEL_BUF_BYTES);
    const size_t rows_bytes = align64(size_t(im.chunk_rows) * im.filtered_row);
    // Drawn rows: the largest band and the row above it.
    const size_t band_bytes = im.source == nullptr ? 0 : size_t(im.band_rows + 1) * im.stride;
    lane->memory.reset(static_cast<uint8_t *>(
        mem_alloc(stream_bytes + level_bytes + rows_bytes + 2 * im.filtered_row + band_bytes)));
    lane->out.reset(static_cast<uint8_t *>(mem_alloc(out_cap)));
    if (!lane->memory || !lane->out) return false;
    uint8_t *memory = lane->memory.get();
    lane->stream = new (memory) isal_zstream();  // zeroed: nothing of it is left to chance
    isal_deflate_init(lane->stream);
    vector_state_clear_upper();
    lane->stream->level = DEFLATE_LEVEL;
    lane->stream->level_buf = memory + stream_bytes;
    lane->stream->level_buf_size = LEVEL_BUF_BYTES;
    lane->stream->gzip_flag = IGZIP_DEFLATE;  // raw deflate: the zlib frame is ours
    lane->rows = memory + stream_bytes + level_bytes;
    lane->spare = lane->rows + rows_bytes;
    lane->band = im.source == nullptr ? nullptr : lane->spare + 2 * im.filtered_row;
    lane->work = work;
    lane->image = &im;
    lane->index = index;
    lane->out_cap = out_cap;
    return true;
}

// Reallocates the lane's output to cap bytes; false when out of memory.
bool resize_out(Lane *lane, size_t cap)
{
    void *grown = mem_realloc(lane->out.get(), cap);
    if (grown == nullptr) return false;
    (void)lane->out.release();  // grown replaces it
    lane->out.reset(static_cast<uint8_t *>(grown));
    lane->out_cap = cap;
    return true;
}

// What lane 0's output, which grows into the whole PNG, will need at the
// end, foretold from the bands it has done: their bytes against their
// filtered bytes, for the whole image.
size_t foretold_png(const Lane &lane)
{
    const Image &im = *lane.image;
    const uint64_t filtered = uint64_t(im.height) * im.filtered_row;  // below 2^31, as the pieces are
    const uint64_t made = lane.done_len - DEFLATE_AT;
    return DEFLATE_AT + size_t(made * filtered / lane.done_filtered) + OUT_WINDOW + TRAILER_BYTES;
}

// Makes room for extra more bytes of output, and always for the trailer,
// growing by an eighth at least: a large block grows in place, mostly, and
// what it holds unused counts in the peak. Lane 0, once it has done a band,
// grows no further than the PNG its bands foretell (by a thirty-second at
// least), so that little of it is unused when the last band ends, at the
// heap's peak. A lane that may not grow reports NO_ROOM.
Status reserve(Lane *lane, size_t extra)
{
    const size_t need = lane->out_len + extra + TRAILER_BYTES;
    if (need <= lane->out_cap) return Status::OK;
    if (!lane->may_grow) return Status::NO_ROOM;
    size_t grown = lane->out_cap + lane->out_cap / 8;
    if (lane->index == 0 && lane->done_filtered > 0)
        grown = std::min(grown, std::max(foretold_png(*lane), lane->out_cap + lane->out_cap / 32));
    return resize_out(lane, std::max(need, grown)) ? Status::OK : Status::FAILED;
}

// How a run of input ends its deflate piece: not yet, with a sync flush, or
// with the final block of the whole stream.
enum class Finish { NOT_YET, SYNC, STREAM };

// Hands len bytes to the lane's stream and appends what it makes to the
// lane's output. Every call is given OUT_WINDOW bytes of room, so that what
// a band compresses to never depends on the room its lane has left. A trial
// (keep false) only counts the bytes, in stream->total_out, writing each
// window over the last.
Status deflate_bytes(Lane *lane, uint8_t *in, size_t len, Finish finish, bool keep)
{
    isal_zstream *s = lane->stream;
    s->next_in = in;
    s->avail_in = uint32_t(len);
    s->flush = finish == Finish::SYNC ? SYNC_FLUSH : NO_FLUSH;
    s->end_of_stream = finish == Finish::STREAM;
    do {
        const Status room = reserve(lane, OUT_WINDOW);
        if (room != Status::OK) return room;
        s->next_out = lane->out.get() + lane->out_len;
        s->avail_out = OUT_WINDOW;
        const int result = isal_deflate(s);
        vector_state_clear_upper();  // ISA-L returns with the ymm registers in use
        if (result != COMP_OK) return Status::FAILED;
        if (keep) lane->out_len += OUT_WINDOW - s->avail_out;
        // Room left over means the input is taken and, when asked, flushed.
    } while (s->avail_in > 0 || s->avail_out == 0);
    return Status::OK;
}

enum class BandFilter { NONE, PER_ROW };

// Row y of the image: the canvas's, or the lane's drawn band's.
const uint8_t *lane_row(const Lane *lane, int32_t y)
{
    const Image &im = *lane->image;
    if (im.source == nullptr) return im.row(y);
    return lane->band + size_t(y - lane->band_top) * im.stride;
}

const uint8_t *lane_above(const Lane *lane, int32_t y) { return y == 0 ? nullptr : lane_row(lane, y - 1); }

// Filters count rows, from y on and step apart, one after the other into
// the lane's scratch; returns the bytes written.
size_t filter_rows(Lane *lane, int32_t y, int32_t count, int32_t step, BandFilter how)
{
    const Image &im = *lane->image;
    uint8_t *dest = lane->rows;
    for (int32_t k = 0; k < count; k++, y += step, dest += im.filtered_row) {
        if (how == BandFilter::NONE)
            png_filter_row(PngFilter::NONE, lane_row(lane, y), nullptr, im.stride, dest);
        else
            png_filter_row_adaptive(lane_row(lane, y), lane_above(lane, y), im.stride, dest, lane->spare);
    }
    return size_t(count) * im.filtered_row;
}

// What ISA-L is asked for: a level and a Huffman code.
struct Coding {
    uint32_t level;
    int code;
};
// Level 1 builds a code for every block.
constexpr Coding DYNAMIC = {DEFLATE_LEVEL, IGZIP_HUFFTABLE_DEFAULT};
// The trials' level, with ISA-L's own code for it.
constexpr Coding TRIAL = {TRIAL_LEVEL, IGZIP_HUFFTABLE_DEFAULT};
// Deflate's fixed code, which costs no table: for small bands.
constexpr Coding FIXED = {0, IGZIP_HUFFTABLE_STATIC};

// Compresses the rows first, first + step, ... before end, filtered as how
// says, into one deflate piece from a fresh stream. keep: append the piece
// to the lane's output and the rows to its Adler-32; else only count it.
Status compress_rows(Lane *lane, int32_t first, int32_t end, int32_t step, BandFilter how, Coding coding,
                     Finish finish, bool keep)
{
    const Image &im = *lane->image;
    isal_deflate_reset(lane->stream);
    lane->stream->level = coding.level;
    const int set = isal_deflate_set_hufftables(lane->stream, nullptr, coding.code);
    vector_state_clear_upper();
    if (set != COMP_OK) return Status::FAILED;
    const int32_t rows = (end - first - 1) / step + 1;
    for (int32_t done = 0; done < rows;) {
        const int32_t count = std::min(im.chunk_rows, rows - done);
        size_t len = filter_rows(lane, first + done * step, count, step, how);
        const bool starts = done == 0;
        done += count;
        if (keep) lane->adler = png_adler32(lane->adler, lane->rows, len);
        const Finish chunk_finish = done == rows ? finish : Finish::NOT_YET;
        uint8_t *in = lane->rows;
        if (starts && coding.level > 0) {
            const size_t head = std::min(len, FIRST_BYTES);
            const bool ends = head == len && chunk_finish != Finish::NOT_YET;
            const Status status = deflate_bytes(lane, in, head, ends ? chunk_finish : Finish::SYNC, keep);
            if (status != Status::OK) return status;
            in += head;
            len -= head;
            if (len == 0) continue;
        }
        const Status status = deflate_bytes(lane, in, len, chunk_finish, keep);
        if (status != Status::OK) return status;
    }
    return Status::OK;
}

// How a band is filtered. A band mostly of one colour (that of its rows'
// first pixels, the window's margin), text on a plain background, compresses
// best unfiltered; a band of many colours (a colour per cell, swatches,
// gradients) with each row's own filter. In between, its sample is
// compressed both ways, and the per-row choice must win clearly: in a
// sample of rows SAMPLE_STEP apart, None misses the matches deflate finds
// in the row right above.
Status choose_band_filter(Lane *lane, int32_t first, int32_t end, BandFilter *how)
{
    const Image &im = *lane->image;
    size_t plain = 0, pixels = 0;
    for (int32_t y = first; y < end; y += SAMPLE_STEP) {
        plain += png_pixels_like_first(lane_row(lane, y), im.stride);
        pixels += im.stride / 4;
    }
    if (plain * 100 >= pixels * PLAIN_PERCENT) {
        *how = BandFilter::NONE;
        return Status::OK;
    }
    if (plain * 100 < pixels * COLOURFUL_PERCENT) {
        *how = BandFilter::PER_ROW;
        return Status::OK;
    }
    uint64_t size[2] = {};
    for (BandFilter candidate : {BandFilter::NONE, BandFilter::PER_ROW}) {
        const Status status = compress_rows(lane, first, end, SAMPLE_STEP, candidate, TRIAL, Finish::STREAM, false);
        if (status != Status::OK) return status;
        size[int(candidate)] = lane->stream->total_out;
    }
    const bool per_row_wins = size[int(BandFilter::PER_ROW)] * 100 < size[int(BandFilter::NONE)] * TRIAL_PERCENT;
    *how = per_row_wins ? BandFilter::PER_ROW : BandFilter::NONE;
    return Status::OK;
}

// A small band, a small picture or the last rows of one: next to its data,
// the code tables of a dynamic block weigh much, so both filterings are
// compressed with both codes, and the smallest piece stays in the lane's
// output, with its Adler-32: each try is written behind the smallest so
// far and moved down when it beats it, so that none is compressed twice.
// No rule from the band's own figures was found that never loses to this:
// joining the last rows to the band before made the git log's picture 128
// bytes larger, the band's share of one colour chose worse for the dense
// screen's.
Status compress_small_band(Lane *lane, int32_t band, Finish finish)
{
    const Image &im = *lane->image;
    const size_t at = lane->out_len;
    size_t best = 0;
    uint32_t best_adler = 1;
    for (BandFilter filter : {BandFilter::NONE, BandFilter::PER_ROW}) {
        for (Coding candidate : {DYNAMIC, FIXED}) {
            lane->out_len = at + best;
            lane->adler = 1;
            const Status status =
                compress_rows(lane, im.band_start(band), im.band_end(band), 1, filter, candidate, finish, true);
            if (status != Status::OK) return status;
            const size_t made = lane->out_len - (at + best);
            if (best != 0 && made >= best) continue;
            memmove(lane->out.get() + at, lane->out.get() + at + best, made);
            best = made;
            best_adler = lane->adler;
        }
    }
    lane->out_len = at + best;
    lane->adler = best_adler;
    return Status::OK;
}

// A picture of a few cells, one band that fits the lane's scratch: where
// the code tables and a few matches are all there is, ISA-L's quick matcher
// loses to stb_image_write's, so libdeflate's thorough one compresses it,
// both filterings tried, into a stream whose final block ends it. Its
// compressor comes from the C library's allocator; when it cannot be had,
// *done stays false and the picture takes the usual way.
Status compress_small_picture(Lane *lane, bool *done)
{
    const Image &im = *lane->image;
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(SMALL_PICTURE_LEVEL);
    if (compressor == nullptr) return Status::OK;
    const size_t at = lane->out_len;
    size_t best = 0;
    Status status = Status::OK;
    for (BandFilter how : {BandFilter::NONE, BandFilter::PER_ROW}) {
        const size_t len = filter_rows(lane, 0, im.height, 1, how);
        const size_t room = libdeflate_deflate_compress_bound(compressor, len);
        status = reserve(lane, best + room);
        if (status != Status::OK) break;
        uint8_t *out = lane->out.get() + at;
        const size_t made = libdeflate_deflate_compress(compressor, lane->rows, len, out + best, room);
        if (made == 0 || (best != 0 && made >= best)) continue;
        memmove(out, out + best, made);
        best = made;
        lane->adler = png_adler32(1, lane->rows, len);
    }
    libdeflate_free_compressor(compressor);
    lane->out_len = at + best;
    *done = status == Status::OK && best != 0;
    return status;
}

// Has the band's rows drawn into the lane's band, with the row above it,
// which the filters read: kept from the band before when this lane drew
// that one (always, on one thread), where drawing it again would draw its
// whole row of cells for one row of pixels.
void draw_band(Lane *lane, int32_t band)
{
    const Image &im = *lane->image;
    const int32_t first = im.band_start(band), end = im.band_end(band);
    int32_t from = std::max(0, first - 1);
    if (band > 0 && lane->drawn_band == band - 1) {
        memmove(lane->band, lane_row(lane, first - 1), im.stride);
        from = first;
    }
    lane->drawn_band = band;
    lane->band_top = std::max(0, first - 1);
    uint8_t *dest = lane->band + size_t(from - lane->band_top) * im.stride;
    im.source->draw(im.source->context, from, end - from, dest);
}

// Appends the band's deflate piece to the lane's output and records it; on
// failure the output is as before, so that the band can be done again whole.
Status compress_band(Lane *lane, int32_t band)
{
    const Image &im = *lane->image;
    const int32_t first = im.band_start(band), end = im.band_end(band);
    const Finish finish = band == im.bands - 1 ? Finish::STREAM : Finish::SYNC;
    const size_t filtered = size_t(end - first) * im.filtered_row;
    const size_t at = lane->out_len;
    lane->adler = 1;
    if (im.source != nullptr && lane->drawn_band != band) draw_band(lane, band);
    bool done = false;
    Status status = im.bands == 1 && filtered <= SMALL_PICTURE_BYTES ? compress_small_picture(lane, &done)
                                                                      : Status::OK;
    if (status == Status::OK && !done && filtered <= SMALL_BAND_BYTES) {
        status = compress_small_band(lane, band, finish);
    } else if (status == Status::OK && !done) {
        BandFilter how = BandFilter::NONE;
        status = choose_band_filter(lane, first, end, &how);
        if (status == Status::OK) status = compress_rows(lane, first, end, 1, how, DYNAMIC, finish, true);
    }
    if (status != Status::OK) {
        lane->out_len = at;
        return status;
    }
    Piece &piece = lane->work->pieces[band];
    piece.lane = lane->index;
    piece.at = at;
    piece.len = lane->out_len - at;
    piece.adler = lane->adler;
    lane->done_len = lane->out_len;
    lane->done_filtered += filtered;
    return Status::OK;
}

// Takes a band, the one held if any, and compresses it; false when there
// is none left, or when the lane ran out of room (holding the band) or
// failed.
bool step_lane(Lane *lane)
{
    const int32_t band =
        lane->held_band >= 0 ? lane->held_band : lane->work->next_band.fetch_add(1, std::memory_order_relaxed);
    lane->held_band = -1;
    if (band >= lane->image->bands) return false;
    const Status status = compress_band(lane, band);
    if (status == Status::NO_ROOM) lane->held_band = band;
    lane->failed = status == Status::FAILED;
    return status == Status::OK;
}

void run_lane(Lane *lane)
{
    while (step_lane(lane)) {
    }
}

void *lane_thread(void *arg)
{
    Lane *lane = static_cast<Lane *>(arg);
    run_lane(lane);
    lane->returned.store(true, std::memory_order_release);
    return nullptr;
}

// A lane's thread, while one runs it.
struct Worker {
    pthread_t thread;
    bool running = false;
};

// Starts a thread for the lane. When none can be started, the calling thread
// runs the lane there and then, growing its output as it goes.
void start_lane(Lane *lane, Worker *worker)
{
    lane->returned.store(false, std::memory_order_relaxed);
    worker->running = pthread_create(&worker->thread, nullptr, lane_thread, lane) == 0;
    if (worker->running) return;
    lane->may_grow = true;
    run_lane(lane);
    lane->may_grow = false;
}

// Room for the lane's output once the band it holds is done, whatever that
// compresses to (stored blocks add 5 bytes in 64 KB, a band its sync flush
// and block headers), and at least twice what it had.
size_t room_for_held_band(const Lane &lane)
{
    const Image &im = *lane.image;
    const int32_t band = lane.held_band;
    const size_t filtered = size_t(im.band_end(band) - im.band_start(band)) * im.filtered_row;
    const size_t worst = lane.out_len + filtered + filtered / 64 + 1024 + OUT_WINDOW + TRAILER_BYTES;
    return std::max(worst, 2 * lane.out_cap);
}

// Once the lane's thread has returned (with wait, when it does), joins it;
// a lane that ran out of room gets more and starts again.
void tend_lane(Lane *lane, Worker *worker, bool wait)
{
    if (!worker->running || (!wait && !lane->returned.load(std::memory_order_acquire))) return;
    pthread_join(worker->thread, nullptr);
    worker->running = false;
    if (lane->held_band < 0) return;
    if (!resize_out(lane, room_for_held_band(*lane))) {
        lane->failed = true;
        return;
    }
    start_lane(lane, worker);
}

// Runs lane 0 in the calling thread and every other lane in a thread of its
// own, until every band is done. False when a lane failed.
bool run_lanes(Lane *lanes, int32_t count)
{
    Worker workers[PNG_MAX_THREADS];
    for (int32_t k = 1; k < count; k++) start_lane(&lanes[k], &workers[k]);
    while (step_lane(&lanes[0]))
        for (int32_t k = 1; k < count; k++) tend_lane(&lanes[k], &workers[k], false);
    // Each lane that ran out of room starts again as soon as it is joined,
    // while the others are waited for.
    for (bool running = true; running;) {
        running = false;
        for (int32_t k = 1; k < count; k++) {
            tend_lane(&lanes[k], &workers[k], true);
            running = running || workers[k].running;
        }
    }
    for (int32_t k = 0; k < count; k++)
        if (lanes[k].failed) return false;
    return true;
}

// The signature, IHDR, and the IDAT chunk up to its deflate data, whose
// length is filled in last.
void write_head(uint8_t *png, int32_t width, int32_t height)
{
    memcpy(png, SIGNATURE, sizeof SIGNATURE);
    uint8_t *ihdr = png + sizeof SIGNATURE;
    put_be32(ihdr, IHDR_BYTES);
    memcpy(ihdr + 4, "IHDR", 4);
    put_be32(ihdr + 8, uint32_t(width));
    put_be32(ihdr + 12, uint32_t(height));
    const uint8_t rest[] = {8, 6, 0, 0, 0};  // bit depth, RGBA, deflate, filter method 0, not interlaced
    memcpy(ihdr + 16, rest, sizeof rest);
    put_be32(ihdr + 8 + IHDR_BYTES, png_crc32(0, ihdr + 4, 4 + IHDR_BYTES));
    memcpy(png + IDAT_AT + 4, "IDAT", 4);
    memcpy(png + IDAT_DATA_AT, ZLIB_HEADER, sizeof ZLIB_HEADER);
}

// Puts the pieces in band order behind lane 0's head and closes the stream,
// the IDAT and the PNG; null when out of memory or too large. Lane 0's
// output grows to the whole PNG; its own pieces, in band order already,
// move right to their places, the last first so that none lands on one yet
// to move, and the other lanes' fill the gaps.
MallocPtr<unsigned char> assemble(Lane *lanes, Work *work, int32_t *out_len)
{
    const Image &im = *work->image;
    Piece *pieces = work->pieces;
    size_t at = DEFLATE_AT;
    for (int32_t band = 0; band < im.bands; band++) {
        pieces[band].place = at;
        at += pieces[band].len;
    }
    const size_t total = at + TRAILER_BYTES;
    if (total > size_t{INT_MAX}) return nullptr;
    Lane &head = lanes[0];
    if (total > head.out_cap && !resize_out(&head, total)) return nullptr;
    uint8_t *png = head.out.get();
    for (int32_t band = im.bands - 1; band >= 0; band--)
        if (pieces[band].lane == 0) memmove(png + pieces[band].place, png + pieces[band].at, pieces[band].len);
    uint32_t adler = pieces[0].adler;
    for (int32_t band = 0; band < im.bands; band++) {
        const Piece &piece = pieces[band];
        if (piece.lane != 0) memcpy(png + piece.place, lanes[piece.lane].out.get() + piece.at, piece.len);
        if (band > 0)
            adler = png_adler32_combine(adler, piece.adler,
                                        uint64_t(im.band_end(band) - im.band_start(band)) * im.filtered_row);
    }
    put_be32(png + at, adler);
    at += 4;
    const size_t data_len = at - IDAT_DATA_AT;
    put_be32(png + IDAT_AT, uint32_t(data_len));
    put_be32(png + at, png_crc32(0, png + IDAT_AT + 4, 4 + data_len));
    at += 4;
    put_be32(png + at, 0);
    memcpy(png + at + 4, "IEND", 4);
    put_be32(png + at + 8, png_crc32(0, png + at + 4, 4));
    *out_len = int32_t(total);
    return MallocPtr<unsigned char>(head.out.release());
}

}  // namespace

uint32_t png_crc32(uint32_t crc, const uint8_t *data, size_t len)
{
    const uint32_t result = crc32_gzip_refl(crc, data, len);
    vector_state_clear_upper();
    return result;
}

// libdeflate's: about 5x faster than ISA-L's here.
uint32_t png_adler32(uint32_t adler, const uint8_t *data, size_t len)
{
    return uint32_t(libdeflate_adler32(adler, data, len));
}

uint32_t png_adler32_combine(uint32_t first, uint32_t second, uint64_t second_len)
{
    // Over the bytes X then Y (n of them): A = A(X) + A(Y) - 1, and
    // B = B(X) + B(Y) + n x (A(X) - 1), all modulo 65521.
    const uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
    const uint64_t a1_less_1 = (a1 + ADLER_MOD - 1) % ADLER_MOD;
    const uint64_t a = (a1_less_1 + a2) % ADLER_MOD;
    const uint64_t b = (b1 + b2 + second_len % ADLER_MOD * a1_less_1) % ADLER_MOD;
    return uint32_t(b << 16 | a);
}

bool png_can_encode(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return false;
    return (int64_t{width} * 4 + 1) * height <= INT_MAX;
}

MallocPtr<unsigned char> png_encode(const uint8_t *pixels, int32_t width, int32_t height,
                                    int32_t *out_len, int32_t threads)
{
    return png_encode_rect(pixels, size_t(width) * 4, width, height, out_len, threads);
}

namespace {

MallocPtr<unsigned char> encode_image(const Image &im, int32_t width, int32_t *out_len, int32_t threads)
{
    const int32_t height = im.height;
    Work work;
    work.image = &im;
    MallocPtr<Piece> pieces(static_cast<Piece *>(mem_calloc(size_t(im.bands), sizeof(Piece))));
    if (!pieces) return nullptr;
    work.pieces = pieces.get();
    const int32_t count = std::min(std::clamp(threads, 1, PNG_MAX_THREADS), im.bands);
    // Pictures of terminals shrink to a tenth or less, those with a colour
    // per cell to a quarter: the calling thread's lane starts small and
    // grows as it goes; the others, which cannot, start with enough for
    // their share of most.
    const size_t filtered = size_t(im.height) * im.filtered_row;
    const size_t share = filtered / size_t(count);
    Lane lanes[PNG_MAX_THREADS];
    for (int32_t k = 0; k < count; k++) {
        const size_t out_cap = k == 0 ? DEFLATE_AT + 2 * OUT_WINDOW + TRAILER_BYTES + share / 32
                                      : 2 * OUT_WINDOW + TRAILER_BYTES + share / 4;
        if (!lane_init(&lanes[k], &work, k, out_cap)) return nullptr;
    }
    write_head(lanes[0].out.get(), width, height);
    lanes[0].out_len = DEFLATE_AT;
    lanes[0].may_grow = true;
    if (!run_lanes(lanes, count)) return nullptr;
    // The compressors and their scratch are done with: their memory goes
    // before lane 0's output grows to the whole PNG.
    for (int32_t k = 0; k < count; k++) lanes[k].memory.reset();
    return assemble(lanes, &work, out_len);
}

}  // namespace

MallocPtr<unsigned char> png_encode_rect(const uint8_t *pixels, size_t pitch, int32_t width, int32_t height,
                                         int32_t *out_len, int32_t threads)
{
    return encode_image(image_of(pixels, pitch, width, height), width, out_len, threads);
}

MallocPtr<unsigned char> png_encode_drawn(const PngRowSource &source, int32_t width, int32_t height,
                                          int32_t *out_len, int32_t threads)
{
    Image im = image_of(nullptr, size_t(width) * 4, width, height);
    im.source = &source;
    return encode_image(im, width, out_len, threads);
}

bool png_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
               ErrorText *error)
{
    int32_t len = 0;
    out->bytes = png_encode(rgba, width, height, &len, settings.threads);
    if (out->bytes) {
        out->len = size_t(len);
        return true;
    }
    error_set(error, "cannot encode the picture as PNG: out of memory");
    return false;
}

}  // namespace cellshot
