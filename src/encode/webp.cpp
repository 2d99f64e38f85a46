#include "encode/webp.h"

#include <climits>
#include <algorithm>
#include <cstring>
#include <new>

#include <pthread.h>

#include "base/spill.h"
#include "encode/apng.h"

#include <webp/encode.h>

namespace cellshot {

namespace {

// A copy from mem_alloc of bytes libwebp allocated.
MallocPtr<unsigned char> copy_out(const uint8_t *bytes, size_t len)
{
    MallocPtr<unsigned char> out(static_cast<unsigned char *>(mem_alloc(len)));
    if (out) memcpy(out.get(), bytes, len);
    return out;
}

bool fits(int32_t width, int32_t height)
{
    return width > 0 && height > 0 && width <= WEBP_MAX_SIDE && height <= WEBP_MAX_SIDE;
}

}  // namespace

MallocPtr<unsigned char> webp_encode_still(const uint8_t *rgba, int32_t width, int32_t height, int quality,
                                           size_t *len)
{
    if (!fits(width, height)) return nullptr;
    uint8_t *encoded = nullptr;
    const size_t n = quality < 0 ? WebPEncodeLosslessRGBA(rgba, width, height, width * 4, &encoded)
                                 : WebPEncodeRGBA(rgba, width, height, width * 4, float(quality), &encoded);
    MallocPtr<unsigned char> out = n > 0 ? copy_out(encoded, n) : nullptr;
    WebPFree(encoded);
    if (out) *len = n;
    return out;
}

bool webp_still(const uint8_t *rgba, int32_t width, int32_t height, const EncodeSettings &settings, Encoded *out,
                ErrorText *error)
{
    out->bytes = webp_encode_still(rgba, width, height, settings.quality, &out->len);
    if (out->bytes) return true;
    if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE)
        error_set(error, "cannot encode the picture as WebP: %dx%d is larger than its %d pixels a side", width, height,
                  WEBP_MAX_SIDE);
    else
        error_set(error, "cannot encode the picture as WebP: out of memory");
    return false;
}

// --- animations ---------------------------------------------------------------
//
// Our own container around libwebp's frames, so that each frame is encoded
// once, as it comes, and its bytes leave memory (spill.h) rather than wait
// in libwebp's WebPAnimEncoder until the end: RIFF, VP8X, ANIM, then an
// ANMF per frame holding the changed rectangle (at even coordinates, as the
// format places frames) as libwebp encoded it; the RIFF size is patched at
// the end.

namespace {

// libwebp's effort, chosen by measuring the 60-second build recording of
// bench/recording.sh (lossless, one thread, the tool's time and size):
//   method 4, quality 75 (libwebp's default)  10.2 s  6.72 MB
//   method 1, quality 75                       5.9 s  6.76 MB
//   method 1, quality 60                       5.3 s  6.76 MB
//   method 1, quality 50                       5.5 s  8.61 MB
//   method 0, quality 75                       3.0 s 11.87 MB
// (WebPAnimEncoder, before: 17 s, 6.7 MB). Frames are encoded on the
// settings' threads, each in a thread of its own, and written in order.
constexpr int LOSSLESS_METHOD = 1;
constexpr float LOSSLESS_EFFORT = 60.0f;
constexpr int LOSSY_METHOD = 2;
constexpr uint32_t MAX_DURATION_MS = (1u << 24) - 1;

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// One frame being encoded: its rectangle's pixels (a copy), its ANMF
// fields, and what libwebp made of it.
struct Job {
    MallocPtr<uint8_t> pixels;
    size_t pixels_cap = 0;
    int32_t w = 0, h = 0;
    int quality = -1;
    bool exact = false;
    uint8_t anmf[24] = {};
    WebPMemoryWriter result;
    bool ok = false;
    bool running = false;  // on a thread of its own
    bool queued = false;
    pthread_t thread;
};

constexpr int MAX_JOBS = 8;

struct WebpAnim {
    Job jobs[MAX_JOBS];
    int job_count = 1;   // the threads: frames in flight
    int next_job = 0;    // the oldest in flight, written next
    int in_flight = 0;
    Buffer out;
    SpillFile spill;
    size_t spill_at = SMALL_SPILL_BYTES;
    int32_t width = 0, height = 0;
    int quality = -1;
    uint32_t frames = 0;
};

bool append_header(WebpAnim *w)
{
    uint8_t head[12 + 18 + 14] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10};
    head[20] = 0x10 | 0x02;  // alpha, animation
    put_le(head + 24, uint32_t(w->width - 1), 3);
    put_le(head + 27, uint32_t(w->height - 1), 3);
    memcpy(head + 30, "ANIM", 4);
    head[34] = 6;
    // background: transparent black (viewers use their own); loops forever
    return buffer_append(&w->out, head, sizeof head);
}

// Encodes the job's rectangle; libwebp's own allocations only, so that it
// can run on any thread.
void encode_job(Job *job)
{
    WebPConfig config;
    WebPPicture picture;
    WebPMemoryWriterInit(&job->result);
    job->ok = false;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return;
    if (job->quality < 0) {
        config.lossless = 1;
        config.method = LOSSLESS_METHOD;
        config.quality = LOSSLESS_EFFORT;
        config.exact = job->exact;
    } else {
        config.quality = float(job->quality);
        config.method = LOSSY_METHOD;
    }
    picture.width = job->w;
    picture.height = job->h;
    picture.use_argb = 1;
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &job->result;
    job->ok = WebPPictureImportRGBA(&picture, job->pixels.get(), job->w * 4) && WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
}

void *job_thread(void *job)
{
    encode_job(static_cast<Job *>(job));
    return nullptr;
}

// Waits for the job and appends its frame: the ANMF header, then libwebp's
// chunks (ALPH, VP8 or VP8L) after the file's header and VP8X.
bool write_job(WebpAnim *w, Job *job)
{
    if (job->running) pthread_join(job->thread, nullptr);
    job->running = false;
    job->queued = false;
    const WebPMemoryWriter &r = job->result;
    bool ok = job->ok;
    const size_t at = w->out.len;
    ok = ok && buffer_append(&w->out, job->anmf, sizeof job->anmf);
    for (size_t chunk_at = 12; ok && chunk_at + 8 <= r.size;) {
        const uint32_t chunk = get_le32(r.mem + chunk_at + 4);
        const size_t whole = 8 + size_t(chunk) + (chunk & 1);
        if (chunk_at + whole > r.size) {
            ok = false;
            break;
        }
        if (memcmp(r.mem + chunk_at, "VP8X", 4) != 0) ok = buffer_append(&w->out, r.mem + chunk_at, whole);
        chunk_at += whole;
    }
    WebPMemoryWriterClear(&job->result);
    if (!ok || w->out.failed) return false;
    put_le(w->out.data.get() + at + 4, uint32_t(w->out.len - at - 8), 4);
    w->frames++;
    return spill_if_large(&w->spill, &w->out, w->spill_at);
}

// Writes the oldest frame in flight.
bool write_oldest(WebpAnim *w)
{
    Job *job = &w->jobs[w->next_job];
    w->next_job = (w->next_job + 1) % w->job_count;
    w->in_flight--;
    return write_job(w, job);
}

// Waits for every frame in flight (after a failure, only to let go).
void drain(WebpAnim *w)
{
    for (Job &job : w->jobs) {
        if (job.running) pthread_join(job.thread, nullptr);
        job.running = false;
        if (job.queued) WebPMemoryWriterClear(&job.result);
        job.queued = false;
    }
    w->in_flight = 0;
}

void *webp_anim_start(int32_t width, int32_t height, const EncodeSettings &settings, ErrorText *error)
{
    if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE) {
        error_set(error, "cannot make a WebP animation of %dx%d: WebP takes at most %d pixels a side", width, height,
                  WEBP_MAX_SIDE);
        return nullptr;
    }
    void *memory = mem_alloc(sizeof(WebpAnim));
    if (memory == nullptr) {
        error_set(error, "cannot start the WebP animation: out of memory");
        return nullptr;
    }
    auto *w = new (memory) WebpAnim();
    w->width = width;
    w->height = height;
    w->quality = settings.quality;
    w->job_count = std::clamp(settings.threads, 1, MAX_JOBS);
    if (settings.spill_at > 0) w->spill_at = settings.spill_at;
    return w;
}

void spill_failure(const WebpAnim &w, ErrorText *error)
{
    if (w.spill.error.text[0] != '\0') error_set(error, "%s", w.spill.error.text);
}

bool add_frame(WebpAnim *w, const AnimFrame &frame)
{
    if (w->frames == 0 && w->in_flight == 0 && w->out.len == 0 && !append_header(w)) return false;
    if (w->in_flight == w->job_count && !write_oldest(w)) return false;
    const bool first = w->frames == 0 && w->in_flight == 0;
    ApngPlacement p = apng_placement(first ? nullptr : frame.prev, frame.cur, w->width, w->height);
    // Frames start at even coordinates.
    p.w += p.x & 1;
    p.x &= ~1;
    p.h += p.y & 1;
    p.y &= ~1;
    const bool blend = p.blend_op == APNG_BLEND_OP_OVER && !first;
    Job *job = &w->jobs[(w->next_job + w->in_flight) % w->job_count];
    const size_t bytes = size_t(p.w) * size_t(p.h) * 4;
    if (job->pixels_cap < bytes) {
        job->pixels.reset(static_cast<uint8_t *>(mem_alloc(bytes)));
        job->pixels_cap = job->pixels ? bytes : 0;
    }
    if (!job->pixels) return false;
    // The rectangle, its unchanged pixels cleared when it is blended over.
    for (int32_t y = 0; y < p.h; y++) {
        const size_t row = (size_t(p.y + y) * size_t(w->width) + size_t(p.x)) * 4;
        uint8_t *dst = job->pixels.get() + size_t(y) * size_t(p.w) * 4;
        memcpy(dst, frame.cur + row, size_t(p.w) * 4);
        if (!blend) continue;
        for (int32_t x = 0; x < p.w; x++)
            if (memcmp(dst + size_t(x) * 4, frame.prev + row + size_t(x) * 4, 4) == 0) memset(dst + size_t(x) * 4, 0, 4);
    }
    job->w = p.w;
    job->h = p.h;
    job->quality = w->quality;
    job->exact = !blend;
    memset(job->anmf, 0, sizeof job->anmf);
    memcpy(job->anmf, "ANMF", 4);
    put_le(job->anmf + 8, uint32_t(p.x / 2), 3);
    put_le(job->anmf + 11, uint32_t(p.y / 2), 3);
    put_le(job->anmf + 14, uint32_t(p.w - 1), 3);
    put_le(job->anmf + 17, uint32_t(p.h - 1), 3);
    put_le(job->anmf + 20, uint32_t(std::min<uint64_t>(frame.ms, MAX_DURATION_MS)), 3);
    job->anmf[23] = blend ? 0 : 0x02;  // blend over the frame before, or replace the rectangle; never dispose
    job->queued = true;
    w->in_flight++;
    job->running = w->job_count > 1 && pthread_create(&job->thread, nullptr, job_thread, job) == 0;
    if (!job->running) encode_job(job);  // one thread, or none could start
    return true;
}

bool webp_anim_add_frame(void *state, const AnimFrame &frame, ErrorText *error)
{
    auto *w = static_cast<WebpAnim *>(state);
    if (add_frame(w, frame)) return true;
    drain(w);
    spill_failure(*w, error);
    return false;
}

bool webp_anim_end(void *state, uint64_t, Encoded *out, ErrorText *error)
{
    auto *w = static_cast<WebpAnim *>(state);
    bool ok = true;
    while (ok && w->in_flight > 0) ok = write_oldest(w);
    if (!ok) drain(w);
    ok = ok && w->frames > 0 && (!spill_is_open(w->spill) || spill_if_large(&w->spill, &w->out, w->spill_at));
    const uint64_t total = spill_is_open(w->spill) ? w->spill.len : w->out.len;
    ok = ok && total - 8 <= UINT32_MAX;
    if (ok) {
        uint8_t riff[4];
        put_le(riff, uint32_t(total - 8), 4);
        ok = spill_patch(&w->spill, &w->out, 4, riff, 4);
    }
    if (!ok) {
        spill_failure(*w, error);
        return false;
    }
    if (spill_is_open(w->spill)) {
        out->spill = &w->spill;
        w->out = Buffer{};
        return true;
    }
    out->len = w->out.len;
    out->bytes.reset(w->out.data.release());
    w->out = Buffer{};
    return true;
}

void webp_anim_release(void *state)
{
    if (state == nullptr) return;
    drain(static_cast<WebpAnim *>(state));
    static_cast<WebpAnim *>(state)->~WebpAnim();
    mem_free(state);
}

}  // namespace

const AnimCodec WEBP_ANIM = {webp_anim_start, webp_anim_add_frame, webp_anim_end, webp_anim_release};

}  // namespace cellshot
