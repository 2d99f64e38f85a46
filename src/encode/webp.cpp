#include "encode/webp.h"

#include <climits>
#include <cstring>

#include <webp/encode.h>
#include <webp/mux.h>

namespace cellshot {

namespace {

// libwebp's int milliseconds, about 24 days at most.
int clamp_ms(uint64_t ms) { return ms > uint64_t(INT_MAX) ? INT_MAX : int(ms); }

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

struct WebpAnim {
    WebPAnimEncoder *encoder;
    WebPConfig config;
    int32_t width, height;
    uint64_t changed_pixels;  // summed over the frames added: what libwebp keeps encoded
    uint64_t hold_limit;      // at most this many
};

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

WebpAnim *webp_anim_new(int32_t width, int32_t height, int quality)
{
    if (!fits(width, height)) return nullptr;
    auto *anim = static_cast<WebpAnim *>(mem_calloc(1, sizeof(WebpAnim)));
    if (anim == nullptr) return nullptr;
    anim->width = width;
    anim->height = height;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&anim->config)) {
        mem_free(anim);
        return nullptr;
    }
    options.anim_params.loop_count = 0;  // forever
    if (quality < 0) {
        anim->config.lossless = 1;
        anim->config.exact = 1;  // keep the colour of transparent pixels too: frames decode to the canvas
    } else {
        anim->config.lossless = 0;
        anim->config.quality = float(quality);
    }
    anim->encoder = WebPAnimEncoderNew(width, height, &options);
    if (anim->encoder == nullptr) {
        mem_free(anim);
        return nullptr;
    }
    return anim;
}

void webp_anim_free(WebpAnim *anim)
{
    if (anim == nullptr) return;
    WebPAnimEncoderDelete(anim->encoder);
    mem_free(anim);
}

bool webp_anim_add(WebpAnim *anim, const uint8_t *rgba, uint64_t start_ms)
{
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    picture.width = anim->width;
    picture.height = anim->height;
    picture.use_argb = 1;
    bool ok = WebPPictureImportRGBA(&picture, rgba, anim->width * 4) &&
              WebPAnimEncoderAdd(anim->encoder, &picture, clamp_ms(start_ms), &anim->config);
    WebPPictureFree(&picture);
    return ok;
}

bool webp_anim_finish(WebpAnim *anim, uint64_t end_ms, MallocPtr<unsigned char> *out, size_t *len)
{
    if (!WebPAnimEncoderAdd(anim->encoder, nullptr, clamp_ms(end_ms), nullptr)) return false;
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(anim->encoder, &data)) return false;
    MallocPtr<unsigned char> copy = copy_out(data.bytes, data.size);
    const size_t size = data.size;
    WebPDataClear(&data);
    if (!copy) return false;
    *len = size;
    *out = std::move(copy);
    return true;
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

namespace {

void *webp_anim_start(int32_t width, int32_t height, const EncodeSettings &settings, ErrorText *error)
{
    if (width > WEBP_MAX_SIDE || height > WEBP_MAX_SIDE) {
        error_set(error, "cannot make a WebP animation of %dx%d: WebP takes at most %d pixels a side", width, height,
                  WEBP_MAX_SIDE);
        return nullptr;
    }
    WebpAnim *anim = webp_anim_new(width, height, settings.quality);
    if (anim == nullptr) error_set(error, "cannot start the WebP animation: out of memory");
    else anim->hold_limit = settings.hold_limit > 0 ? settings.hold_limit : WEBP_ANIM_MAX_CHANGED_PIXELS;
    return anim;
}

// The pixels of the smallest rectangle that holds every pixel that changed
// from prev (null: the first frame, all of it) to cur.
uint64_t changed_area(const uint8_t *prev, const uint8_t *cur, int32_t width, int32_t height)
{
    if (prev == nullptr) return uint64_t(width) * uint64_t(height);
    const size_t stride = size_t(width) * 4;
    auto row_same = [&](int32_t y) { return memcmp(prev + size_t(y) * stride, cur + size_t(y) * stride, stride) == 0; };
    int32_t top = 0, bottom = height;
    while (top < bottom && row_same(top)) top++;
    while (bottom > top && row_same(bottom - 1)) bottom--;
    if (top == bottom) return 0;
    int32_t left = width, right = 0;
    for (int32_t y = top; y < bottom; y++) {
        const uint32_t *a = reinterpret_cast<const uint32_t *>(prev + size_t(y) * stride);
        const uint32_t *b = reinterpret_cast<const uint32_t *>(cur + size_t(y) * stride);
        int32_t x = 0;
        while (x < left && a[x] == b[x]) x++;
        left = x;
        x = width;
        while (x > right && a[x - 1] == b[x - 1]) x--;
        right = x;
    }
    return uint64_t(right - left) * uint64_t(bottom - top);
}

bool webp_anim_add_frame(void *state, const AnimFrame &frame, ErrorText *error)
{
    auto *anim = static_cast<WebpAnim *>(state);
    anim->changed_pixels += changed_area(frame.prev, frame.cur, anim->width, anim->height);
    if (anim->changed_pixels > anim->hold_limit) {
        error_set(error,
                  "cannot add more frames to the WebP animation: its frames change more than %llu pixels in all, "
                  "which libwebp would hold in memory until the end; an animated PNG or GIF (format png or gif) "
                  "keeps a frame at a time",
                  static_cast<unsigned long long>(anim->hold_limit));
        return false;
    }
    return webp_anim_add(anim, frame.cur, frame.start_ms);
}

bool webp_anim_end(void *state, uint64_t end_ms, Encoded *out, ErrorText *)
{
    return webp_anim_finish(static_cast<WebpAnim *>(state), end_ms, &out->bytes, &out->len);
}

void webp_anim_release(void *state) { webp_anim_free(static_cast<WebpAnim *>(state)); }

}  // namespace

const AnimCodec WEBP_ANIM = {webp_anim_start, webp_anim_add_frame, webp_anim_end, webp_anim_release};

}  // namespace cellshot
