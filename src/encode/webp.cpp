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
// bench/recording.sh: lossless, the tool with --threads 4, the mean of five
// rounds of one run that took each setting in turn (the machine shared);
// time against the APNG's in the same rounds (0.69 s), and bytes, all with
// the workers below:
//   method 1, quality 60  1.46 s  2.12x  6,762,600  (before)
//   method 1, quality 76  1.62 s  2.34x  6,538,552
//   method 1, quality 100 1.77 s  2.56x  6,527,004
//   method 2, quality 76  1.77 s  2.57x  6,523,466  (and 14 MiB more peak memory)
//   method 3, quality 60  2.36 s  3.56x  6,721,546  (three rounds)
//   method 4, quality 75  2.43 s  3.66x  6,719,292  (libwebp's default; three rounds)
//   method 0, quality 75  0.87 s  1.31x 11,868,874  (three rounds)
// Above quality 75 libwebp searches the whole frame for its matches,
// which pays on text; beyond that the bytes hardly move. `exact` and
// `thread_level` changed neither time nor bytes (a frame blended over the
// one before has its unchanged pixels cleared already, and libwebp's
// lossless encoder only threads its several trials, which it makes at
// method 6, quality 100), and method 4 for the small frames (under 200,000
// pixels) saved a kilobyte. (WebPAnimEncoder, before: 17 s,
// 6.7 MB on one thread.)
constexpr int LOSSLESS_METHOD = 1;
constexpr float LOSSLESS_EFFORT = 76.0f;
constexpr int LOSSY_METHOD = 2;
constexpr uint32_t MAX_DURATION_MS = (1u << 24) - 1;

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(v >> (8 * i));
}

uint32_t get_le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A frame's place in the ring: filled by the animation's thread, encoded
// by a worker, written (in order) by the animation's thread again.
enum JobState { JOB_FREE, JOB_QUEUED, JOB_ENCODING, JOB_DONE };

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
    JobState state = JOB_FREE;  // under the animation's lock once it has workers
};

// Frames are written in order, so a full frame being encoded holds back
// the small ones after it. With one frame in flight per worker, the four
// threads of the build minute were busy less than half the time; frames in
// flight per worker (method 1, quality 60, three rounds; each frame's copy
// is memory):
//   1  2.47 s  45.8 MiB peak    2  1.70 s  49.9 MiB    3  1.44 s  54.6 MiB
//   4  1.32 s  56.8 MiB         6  1.24 s  70.9 MiB
constexpr int MAX_WORKERS = 8;
constexpr int FRAMES_PER_WORKER = 3;
constexpr int MAX_JOBS = MAX_WORKERS * FRAMES_PER_WORKER;

struct WebpAnim {
    Job jobs[MAX_JOBS];
    int job_count = 1;   // the ring's slots: frames in flight
    int next_job = 0;    // the oldest in flight, written next
    int in_flight = 0;
    int next_start = 0;  // the oldest queued, encoded next (under the lock)
    pthread_t workers[MAX_WORKERS];
    int worker_count = 0;  // none: frames are encoded as they come
    bool stopping = false;
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t queued = PTHREAD_COND_INITIALIZER;  // a job to encode, or stopping
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;    // a job encoded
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

void set_state(WebpAnim *w, Job *job, JobState state)
{
    if (w->worker_count == 0) {
        job->state = state;
        return;
    }
    pthread_mutex_lock(&w->lock);
    job->state = state;
    if (state == JOB_QUEUED) pthread_cond_signal(&w->queued);
    pthread_mutex_unlock(&w->lock);
}

// A worker: encodes the queued jobs in the ring's order until told to stop.
void *worker_thread(void *anim)
{
    auto *w = static_cast<WebpAnim *>(anim);
    pthread_mutex_lock(&w->lock);
    for (;;) {
        Job *job = &w->jobs[w->next_start];
        if (job->state == JOB_QUEUED) {
            job->state = JOB_ENCODING;
            w->next_start = (w->next_start + 1) % w->job_count;
            pthread_mutex_unlock(&w->lock);
            encode_job(job);
            pthread_mutex_lock(&w->lock);
            job->state = JOB_DONE;
            pthread_cond_broadcast(&w->done);
        } else if (w->stopping) {
            break;
        } else {
            pthread_cond_wait(&w->queued, &w->lock);
        }
    }
    pthread_mutex_unlock(&w->lock);
    return nullptr;
}

void wait_done(WebpAnim *w, const Job *job)
{
    if (w->worker_count == 0) return;
    pthread_mutex_lock(&w->lock);
    while (job->state != JOB_DONE) pthread_cond_wait(&w->done, &w->lock);
    pthread_mutex_unlock(&w->lock);
}

// Waits for the job and appends its frame: the ANMF header, then libwebp's
// chunks (ALPH, VP8 or VP8L) after the file's header and VP8X.
bool write_job(WebpAnim *w, Job *job)
{
    wait_done(w, job);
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
    set_state(w, job, JOB_FREE);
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

// Lets go of every frame in flight, after a failure or at the end: the
// queued ones are dropped, the ones being encoded waited for.
void drain(WebpAnim *w)
{
    if (w->worker_count > 0) pthread_mutex_lock(&w->lock);
    for (Job &job : w->jobs)
        if (job.state == JOB_QUEUED) job.state = JOB_FREE;
    for (;;) {
        bool encoding = false;
        for (const Job &job : w->jobs) encoding = encoding || job.state == JOB_ENCODING;
        if (!encoding) break;
        pthread_cond_wait(&w->done, &w->lock);
    }
    for (Job &job : w->jobs) {
        if (job.state == JOB_DONE) WebPMemoryWriterClear(&job.result);
        job.state = JOB_FREE;
    }
    w->next_start = 0;
    if (w->worker_count > 0) pthread_mutex_unlock(&w->lock);
    w->next_job = 0;
    w->in_flight = 0;
}

// Starts up to `threads` workers, each with a few frames in flight; with
// one thread, or when none can start, frames are encoded as they come.
void start_workers(WebpAnim *w, int threads)
{
    if (threads > 1)
        while (w->worker_count < threads &&
               pthread_create(&w->workers[w->worker_count], nullptr, worker_thread, w) == 0)
            w->worker_count++;
    w->job_count = w->worker_count > 0 ? w->worker_count * FRAMES_PER_WORKER : 1;
}

void stop_workers(WebpAnim *w)
{
    if (w->worker_count == 0) return;
    pthread_mutex_lock(&w->lock);
    w->stopping = true;
    pthread_cond_broadcast(&w->queued);
    pthread_mutex_unlock(&w->lock);
    for (int i = 0; i < w->worker_count; i++) pthread_join(w->workers[i], nullptr);
    w->worker_count = 0;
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
    if (settings.spill_at > 0) w->spill_at = settings.spill_at;
    start_workers(w, std::clamp(settings.threads, 1, MAX_WORKERS));
    return w;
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
    w->in_flight++;
    if (w->worker_count == 0) {
        encode_job(job);
        job->state = JOB_DONE;
    } else {
        set_state(w, job, JOB_QUEUED);
    }
    return true;
}

bool webp_anim_add_frame(void *state, const AnimFrame &frame, ErrorText *error)
{
    auto *w = static_cast<WebpAnim *>(state);
    if (add_frame(w, frame)) return true;
    drain(w);
    spill_error_to(w->spill, error);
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
        spill_error_to(w->spill, error);
        return false;
    }
    encoded_take(out, &w->spill, &w->out);
    return true;
}

void webp_anim_release(void *state)
{
    if (state == nullptr) return;
    auto *w = static_cast<WebpAnim *>(state);
    drain(w);
    stop_workers(w);
    w->~WebpAnim();
    mem_free(state);
}

}  // namespace

const AnimCodec WEBP_ANIM = {webp_anim_start, webp_anim_add_frame, webp_anim_end, webp_anim_release};

}  // namespace cellshot
