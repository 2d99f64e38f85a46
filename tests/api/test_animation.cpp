// Animations: recordings played with their timing (speed, idle limit,
// hold, frame slots, equal screens merged), the animated PNG's chunks, and
// the frames two decoders no one of cellshot wrote give back (Pillow for
// APNG and WebP, libwebp's WebPAnimDecoder for WebP), each compared with
// the still picture `at` gives for the same moment. Then the failures:
// nothing to finish, files that cannot be written, a finished animation,
// and every allocation failing in turn.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "api/animation.h"
#include "api/terminal_object.h"
#include "draw/render.h"
#include "encode/apng.h"
#include "cellshot_term.h"
#include "memory_faults.h"
#include "png_decode.h"
#include "robust_util.h"

using namespace cellshot;

namespace {

using Keys = std::map<std::string, std::string>;

// Owns a cellshot_options for a scope, so a test that returns early through an ASSERT still frees
// it. In `play` it is declared before the animation and the animation is freed by hand before the
// function returns, so the options outlive the animation made from them.
struct Options {
    cellshot_options *o = cellshot_options_new();
    explicit Options(const std::map<std::string, std::string> &keys = {})
    {
        // A std::map is walked in key order, so the options are set alphabetically and not in the
        // order a test lists them. A refused key is recorded as a failure with the library's own
        // message, and the remaining keys are still set.
        for (const auto &[k, v] : keys) EXPECT_TRUE(cellshot_options_set(o, k.c_str(), v.c_str())) << cellshot_options_error(o);
    }
    ~Options() { cellshot_options_free(o); }
};

// What one run gave, copied out of the animation so that it outlives it. The defaults describe a
// failure with no message, which is what `play` returns when the animation could not be made at
// all; `bytes` stays empty unless `ok` is true.
struct Result {
    bool ok = false;
    std::string error;
    std::string warning;
    std::vector<uint8_t> bytes;
};

// Plays the recording through an animation (in pieces of `piece` bytes)
// and finishes it.
// With `spill_at`, an APNG moves to its temporary file after that many bytes;
// with `scanned`, the recording is scanned first, as a file read twice is.
Result play(const std::string &cast, const std::map<std::string, std::string> &keys = {}, size_t piece = 0,
            size_t spill_at = APNG_SPILL_BYTES, bool scanned = false)
{
    // One `ok` runs through scanning, playing and finishing, so the first step to fail stops those
    // after it and its message is the one kept. An empty recording enters neither loop: the
    // library then sees a finish with no write before it, which the "it has no frame" case relies
    // on.
    Options options(keys);
    Result r;
    cellshot_anim *anim = cellshot_anim_new(options.o);
    if (anim == nullptr) return r;
    // The threshold is set before any byte goes in, so that a value of 1 already applies to the
    // first frame.
    anim_spill_at(anim, spill_at);
    bool ok = true;
    for (size_t at = 0; scanned && ok && at < cast.size();) {
        // A piece of 0 means the whole recording in one call. Otherwise the last piece is cut to
        // what remains: 20 bytes in pieces of 7 go in as 7, 7 and 6.
        const size_t n = piece == 0 ? cast.size() : std::min(piece, cast.size() - at);
        ok = cellshot_anim_scan_cast(anim, cast.data() + at, n);
        at += n;
    }
    // The recording is fed again from its first byte, as the scan has only looked at it. `ok`
    // still carries the scan's outcome, so nothing is played after a scan that failed.
    for (size_t at = 0; ok && at < cast.size();) {
        const size_t n = piece == 0 ? cast.size() : std::min(piece, cast.size() - at);
        ok = cellshot_anim_write_cast(anim, cast.data() + at, n);
        at += n;
    }
    unsigned char *out = nullptr;
    size_t len = 0;
    // Finishing is skipped after a failed write because a finish would replace the error: the
    // message read below would then say that the animation is incomplete and not why the write
    // failed.
    ok = ok && cellshot_anim_finish(anim, &out, &len);
    r.ok = ok;
    // Error and warning are copied into strings while the animation still exists; the pointers the
    // library returns are not used after cellshot_anim_free.
    r.error = cellshot_anim_error(anim);
    r.warning = cellshot_anim_warning(anim);
    if (ok) r.bytes.assign(out, out + len);
    cellshot_free_mem(out);
    cellshot_anim_free(anim);
    return r;
}

// --- reading the chunks --------------------------------------------------------

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// PNG numbers are big-endian. The bytes are widened to int before the shift, so the high byte is
// not lost: 0x01 0x02 gives 258.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// The CRC-32 that PNG chunks carry, worked out a bit at a time and apart from the encoder's code,
// so that a mistake there cannot hide here. The register starts as all ones and is inverted at the
// end, as the format asks.
uint32_t crc32_of(const uint8_t *p, size_t n)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // Bits go in lowest first, so the register shifts right, and the polynomial, in its
        // bit-reversed form, is folded in when the bit shifted out was 1.
        for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

// One fcTL chunk. The members stand in the order of the chunk's fields, and read_apng fills them
// by position, so moving a member here without changing that list would silently swap values.
struct Fctl {
    uint32_t sequence, w, h, x, y;
    uint16_t num, den;
    uint8_t dispose, blend;
    // The delay num/den seconds as milliseconds, rounded to the nearest by adding half the
    // denominator first: 1/30 gives (1000 + 15) / 30 = 33. `den` must not be 0.
    uint32_t ms() const { return uint32_t((uint64_t(num) * 1000 + den / 2) / den); }
};

// What read_apng found in a file. `fctl` and `fdat_sequence` are in file order, which the sequence
// number check needs, and `crcs_ok` starts true and stays false from the first chunk whose CRC is
// wrong.
struct Apng {
    std::string order;  // chunk types in order, "IHDR acTL fcTL IDAT ..."
    uint32_t width = 0, height = 0, frames = 0;
    std::vector<Fctl> fctl;
    std::vector<uint32_t> fdat_sequence;
    bool crcs_ok = true;
};

// Walks the chunks from the end of the signature: four bytes of length, four of type, the data,
// then four of CRC. A wrong signature is recorded as a failure but does not stop the walk, and a
// chunk that runs past the end stops it quietly, so a test that cares about a whole file also
// checks that `order` ends in IEND.
Apng read_apng(const std::vector<uint8_t> &png)
{
    Apng a;
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(png.size() > 8 && memcmp(png.data(), SIGNATURE, 8) == 0);
    // Twelve bytes are the smallest chunk: length, type and CRC around no data. That is all IEND
    // has, so the bound must let a chunk end exactly at the end of the file.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = be32(&png[at]);
        if (at + 12 + len > png.size()) break;
        const std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        const uint8_t *d = &png[at + 8];
        // The CRC covers the type and the data but not the length field, hence 4 + len bytes
        // starting at the type. The stored value follows the data.
        a.crcs_ok = a.crcs_ok && crc32_of(&png[at + 4], 4 + len) == be32(d + len);
        a.order += (a.order.empty() ? "" : " ") + type;
        if (type == "IHDR") {
            a.width = be32(d);
            a.height = be32(d + 4);
        } else if (type == "acTL") {
            a.frames = be32(d);
        } else if (type == "fcTL") {
            // The fcTL layout: five 32-bit numbers at offsets 0 to 16, the delay's two 16-bit
            // numbers at 20 and 22, then one byte each for dispose and blend at 24 and 25.
            a.fctl.push_back(Fctl{be32(d), be32(d + 4), be32(d + 8), be32(d + 12), be32(d + 16), be16(d + 20),
                                  be16(d + 22), d[24], d[25]});
        } else if (type == "fdAT") {
            // An fdAT chunk begins with a sequence number and then holds what an IDAT would. IDAT
            // has no such number, which is why the first frame adds nothing here.
            a.fdat_sequence.push_back(be32(d));
        }
        at += 12 + len;
    }
    return a;
}

// The frames' delays in milliseconds as one string, such as "500 1000 1000", so that a test
// compares them all at once. A failed run gives its error text instead, and the mismatch then
// shows the reason. It reads fcTL chunks, so it suits results in the PNG format.
std::string delays(const Result &r)
{
    if (!r.ok) return "error: " + r.error;
    std::string s;
    for (const Fctl &f : read_apng(r.bytes).fctl) s += (s.empty() ? "" : " ") + std::to_string(f.ms());
    return s;
}

// --- independent decoders ----------------------------------------------------

struct Frames {
    std::string format;
    int width = 0, height = 0;
    // Each entry is a frame's pixels at four bytes a pixel, in RGBA order; the entry of `ms` with
    // the same index is how long that frame is shown, a duration and not a time stamp.
    std::vector<std::vector<uint8_t>> rgba;
    std::vector<int> ms;
};

// mkdtemp writes the chosen name over the X's, so the template must be a writable array and not a
// literal. The returned string is a copy, made before the array goes out of scope. The result is
// empty when no directory could be made.
std::string temp_dir()
{
    char name[] = "/tmp/cellshot-anim-XXXXXX";
    const char *dir = mkdtemp(name);
    return dir != nullptr ? dir : "";
}

// The path goes through a shell in single quotes, so it must hold no single quote itself; names
// from temp_dir hold none.
void remove_dir(const std::string &dir) { std::system(("rm -rf '" + dir + "'").c_str()); }

// The frames as Pillow composes them.
Frames pillow_frames(const std::vector<uint8_t> &file, const char *suffix)
{
    // Pillow runs in a process of its own: the file is written to a fresh directory, the script
    // leaves frames.txt and one raw .rgba file per frame beside it, and those are read back here.
    Frames f;
    const std::string dir = temp_dir();
    const std::string path = dir + "/anim" + suffix;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream still open when the script starts could leave it a file without its last bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    const std::string command = std::string(CELLSHOT_PYTHON3) + " " + CELLSHOT_ANIM_FRAMES + " '" + path + "' '" + dir + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream listing(dir + "/frames.txt");
    // If the script failed and left no listing, the count stays 0. The result then has no frames
    // and the callers' size checks fail, where a made-up count would read files that do not exist.
    int count = 0;
    listing >> f.format >> f.width >> f.height >> count;
    for (int i = 0; i < count; i++) {
        int index = 0, ms = 0;
        // The listing repeats the frame's index, which is read to step past it; the loop's own
        // counter names the pixel file.
        listing >> index >> ms;
        f.ms.push_back(ms);
        f.rgba.push_back(read_file_bytes(dir + "/frame-" + std::to_string(i) + ".rgba"));
    }
    remove_dir(dir);
    return f;
}

// The frames as libwebp's animation decoder gives them.
Frames libwebp_frames(const std::vector<uint8_t> &file)
{
    Frames f;
    f.format = "WEBP";
    // WebPData points into the caller's vector without copying, so `file` has to stay alive and
    // unchanged until the decoder is deleted.
    WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // Plain RGBA, without colours multiplied by alpha, so that the bytes can be compared directly
    // with decoded PNG pixels.
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder *decoder = WebPAnimDecoderNew(&data, &options);
    // A file libwebp cannot open gives a result with no frames and a size of 0 x 0, which a
    // caller's frame count check turns into a failure.
    if (decoder == nullptr) return f;
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(decoder, &info);
    f.width = int(info.canvas_width);
    f.height = int(info.canvas_height);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        uint8_t *pixels = nullptr;
        int timestamp = 0;  // when the frame ends
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) break;
        // The decoder returns a pointer to its own canvas, which the next call draws over, so the
        // pixels are copied now. It is the full canvas for each frame, even when the file stores a
        // smaller rectangle.
        f.rgba.emplace_back(pixels, pixels + size_t(f.width) * f.height * 4);
        // Time stamps count from the start of the animation to each frame's end, so a duration is
        // the difference from the one before: ends at 500, 1500 and 2500 give 500, 1000 and 1000.
        f.ms.push_back(timestamp - previous);
        previous = timestamp;
    }
    WebPAnimDecoderDelete(decoder);
    return f;
}

// Decodes a still to RGBA, with the size stored through `w` and `h` where they are given. Given an
// animated PNG, it yields the first frame, the picture held in IDAT. A decoding error is recorded
// as a failure of the calling test, which then goes on with what was decoded.
std::vector<uint8_t> png_pixels(const std::vector<uint8_t> &png, int *w = nullptr, int *h = nullptr)
{
    DecodedPng decoded;
    std::string error;
    EXPECT_TRUE(decode_png(png.data(), png.size(), &decoded, &error)) << error;
    if (w != nullptr) *w = decoded.width;
    if (h != nullptr) *h = decoded.height;
    return decoded.rgba;
}

// The still `at` gives at the middle of each frame, compared with the frame.
void expect_frames_are_stills(const Frames &frames, const std::string &cast)
{
    // `start` adds up the decoded delays, so it runs on the clock of the played animation, where
    // pauses are already cut by the idle limit. The `at` option is on that clock too: in SESSION
    // the output recorded at 4.0 comes 1 second after the one at 0.7, and so is found at 1.7.
    double start = 0.0;
    for (size_t i = 0; i < frames.rgba.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Half the duration in seconds, hence 2000: a frame of 500 ms starting at 1.0 s is checked
        // at 1.25 s. The middle is used because a time at the edge, rounded to a frame slot or to
        // four decimals, could fall in the neighbouring frame.
        const double middle = start + frames.ms[i] / 2000.0;
        start += frames.ms[i] / 1000.0;
        char at[32];
        snprintf(at, sizeof at, "%.4f", middle);
        // The whole recording is played again for each frame, this time asking for one moment. No
        // format is set, so the still comes back as a PNG whichever format the frames were decoded
        // from.
        const Result still = play(cast, {{"at", at}});
        ASSERT_TRUE(still.ok) << still.error;
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = png_pixels(still.bytes, &w, &h);
        ASSERT_EQ(w, frames.width);
        ASSERT_EQ(h, frames.height);
        EXPECT_TRUE(pixels == frames.rgba[i]) << "the frame differs from the still at " << at << " s";
    }
}

// A short session: a prompt, a command typed, its output over a pause
// longer than the idle limit, colours, a line rewritten in place (a
// progress bar), and a last screen.
const std::string SESSION =
    "{\"version\": 2, \"width\": 24, \"height\": 5, \"idle_time_limit\": 1.0}\n"
    "[0.0, \"o\", \"$ \"]\n"
    "[0.4, \"o\", \"l\"]\n"
    "[0.5, \"o\", \"s\"]\n"
    "[0.6, \"i\", \"\\r\"]\n"
    "[0.7, \"o\", \"\\r\\n\\u001b[1;34mdir\\u001b[0m  file\\r\\n\"]\n"
    "[4.0, \"o\", \"[#   ] 25%\"]\n"
    "[4.1, \"o\", \"\\r[##  ] 50%\"]\n"
    "[4.2, \"m\", \"half\"]\n"
    "[4.3, \"o\", \"\\r[### ] 75%\"]\n"
    "[4.4, \"o\", \"\\u001b[0m\"]\n"
    "[4.5, \"o\", \"\\r[####] done\\r\\n$ \"]\n";

}  // namespace

// --- timing ----------------------------------------------------------------------

TEST(AnimTiming, DelaysFollowTheOptions)
{
    // Three screens, at 0, 0.5 and 5 seconds. With the header's idle limit of 1, the pause of 4.5
    // seconds counts as 1, so the last screen appears at 1.5.
    const std::string short_cast =
        "{\"version\": 2, \"width\": 10, \"height\": 2, \"idle_time_limit\": 1}\n"
        "[0, \"o\", \"a\"]\n[0.5, \"o\", \"b\"]\n[5, \"o\", \"c\"]\n";
    // In version 3 each time is the interval since the event before, so an input event that draws
    // nothing still moves the clock: "a" appears at 0.2 and "b" at 0.2 + 0.3 + 0.3 = 0.8.
    const std::string v3 =
        "{\"version\": 3, \"term\": {\"cols\": 10, \"rows\": 2}}\n"
        "[0.2, \"o\", \"a\"]\n[0.3, \"i\", \"x\"]\n[0.3, \"o\", \"b\"]\n";
    // A recording, the options to play it with and the delays expected. At speed 2 the screens of
    // `short_cast` appear at 0, 0.25 and 0.75 s. With 30 slots a second, 0.25 is slot 7.5, taken
    // down to 7 or 233 ms, and 0.75 is slot 22 or 733 ms, giving "233 500 1000". The last delay is
    // the hold, 1000 ms unless the option sets it, and speed does not change it.
    struct Case {
        const char *name;
        std::string cast;
        std::map<std::string, std::string> keys;
        std::string delays;
    } cases[] = {
        {"the header's idle limit cuts the pause", short_cast, {}, "500 1000 1000"},
        {"speed 2 halves every time but the hold", short_cast, {{"speed", "2"}, {"fps_cap", "100"}}, "250 500 1000"},
        {"times fall on frame slots (30 a second)", short_cast, {{"speed", "2"}}, "233 500 1000"},
        {"idle_limit 0 keeps every pause", short_cast, {{"idle_limit", "0"}}, "500 4500 1000"},
        {"idle_limit overrides the header", short_cast, {{"idle_limit", "0.4"}, {"fps_cap", "100"}}, "400 400 1000"},
        {"hold", short_cast, {{"hold", "3"}}, "500 1000 3000"},
        {"hold 0 is the shortest frame", short_cast, {{"hold", "0"}}, "500 1000 10"},
        {"version 3 intervals, skipped input counting; a blank screen first", v3, {}, "200 600 1000"},
        {"output closer than a frame lands in one frame",
         "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"a\"]\n[0.01, \"o\", \"b\"]\n[0.02, \"o\", \"c\"]\n",
         {}, "1000"},
        {"a higher cap keeps them apart",
         "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"a\"]\n[0.01, \"o\", \"b\"]\n[0.02, \"o\", \"c\"]\n",
         {{"fps_cap", "100"}}, "10 10 1000"},
        {"frames start on slot boundaries",
         "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"a\"]\n[0.05, \"o\", \"b\"]\n[0.12, \"o\", \"c\"]\n",
         {{"fps_cap", "10"}}, "100 1000"},
        {"times beyond any recording's length",
         "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"a\"]\n[1e300, \"o\", \"b\"]\n",
         {}, "65535000 1000"},
        {"output that changes nothing merges with the frame before",
         "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"a\"]\n[1, \"o\", \"\\u001b[0m\"]\n"
         "[2, \"o\", \"\\u001b[1D\\u001b[1C\"]\n[3, \"o\", \"b\"]\n",
         {}, "3000 1000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delays(play(c.cast, c.keys)), c.delays);
    }
}

// Frames handed over from a terminal carry their own durations and are not moved to frame slots.
// The one terminal is written to between calls, so each frame has to hold the picture as it was
// when it was added. The first two look alike and become one of 250 + 500 = 750 ms.
TEST(AnimTiming, FramesOfTerminalsKeepTheirTimes)
{
    Options options;
    cellshot_term *term = cellshot_term_new(nullptr);
    cellshot_anim *anim = cellshot_anim_new(options.o);
    cellshot_term_write(term, "one", 3);
    EXPECT_TRUE(cellshot_anim_frame(anim, term, 0.25));
    EXPECT_TRUE(cellshot_anim_frame(anim, term, 0.5));  // the same picture: its time joins the frame before
    cellshot_term_write(term, " two", 4);
    EXPECT_TRUE(cellshot_anim_frame(anim, term, 0.001));  // at least 10 ms
    cellshot_term_write(term, " three", 6);
    EXPECT_TRUE(cellshot_anim_frame(anim, term, 2));
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_TRUE(cellshot_anim_finish(anim, &out, &len)) << cellshot_anim_error(anim);
    // The bytes are wrapped in a Result by hand so that `delays` can read them; `ok` has to be
    // set, or it would return an error text instead.
    Result r;
    r.ok = true;
    r.bytes.assign(out, out + len);
    EXPECT_EQ(delays(r), "750 10 2000");
    cellshot_free_mem(out);
    cellshot_anim_free(anim);
    cellshot_term_free(term);
}

// Slots are counted as whole numbers and turned into milliseconds from the slot's own number.
// Adding up rounded slot lengths would drift: thirty slots of 33 ms end at 990, while slot 30 of
// 30 a second is exactly 1000.
TEST(AnimTiming, SlotsRoundOnce)
{
    EXPECT_EQ(anim_slot(0.0, 30), 0);
    EXPECT_EQ(anim_slot(0.1, 30), 3);  // 0.1 * 30 is a hair below 3 in binary
    EXPECT_EQ(anim_slot(0.0999, 30), 2);
    EXPECT_EQ(anim_slot_ms(1, 30), 33u);
    EXPECT_EQ(anim_slot_ms(2, 30), 67u);
    EXPECT_EQ(anim_slot_ms(30, 30), 1000u);
    // Times past the clock's end share one slot, so a huge number in a recording cannot overflow
    // the conversion to an integer. A negative time, below, counts as the start.
    EXPECT_EQ(anim_slot(1e300, 120), anim_slot(1e9, 120)) << "the clock stops";
    EXPECT_EQ(anim_slot(-1.0, 30), 0);
    uint16_t num = 0, den = 0;
    apng_delay(1500, &num, &den);
    EXPECT_EQ(num * 1000 / den, 1500);
    EXPECT_EQ(den, 1000);
    // Both parts of an APNG delay are 16-bit, so the numerator stops at 65535. An hour is 3600000
    // thousandths or 360000 hundredths, both too many; 36000 tenths is the first that fits.
    apng_delay(3600000, &num, &den);  // an hour: in tenths
    EXPECT_EQ(num, 36000);
    EXPECT_EQ(den, 10);
}

// --- the animated PNG ----------------------------------------------------------------

TEST(Apng, ChunksAreInOrderAndEachFrameIsTheChangedRectangle)
{
    // SESSION is played with default options, and the file is then checked as a chunk list,
    // without decoding a pixel, so a mistake in the structure is told apart from one in the
    // drawing.
    const Result r = play(SESSION);
    ASSERT_TRUE(r.ok) << r.error;
    const Apng a = read_apng(r.bytes);
    EXPECT_TRUE(a.crcs_ok);
    ASSERT_GE(a.fctl.size(), 4u);
    // The count in acTL stands before the frames, so it has to agree with the number of fcTL
    // chunks that turned out to follow.
    EXPECT_EQ(a.frames, a.fctl.size());
    // Five types of four letters and four spaces make 24 characters. The first fcTL comes before
    // IDAT, which makes the still picture the animation's first frame; the frames after it use
    // fdAT.
    EXPECT_EQ(a.order.substr(0, 24), "IHDR acTL fcTL IDAT fcTL");
    EXPECT_EQ(a.order.substr(a.order.size() - 4), "IEND");
    EXPECT_EQ(a.fdat_sequence.size(), a.fctl.size() - 1);  // the frames are small: one fdAT each
    // Sequence numbers run 0, 1, 2... over fcTL and fdAT together.
    std::vector<uint32_t> sequence;
    // Rebuilds the order in which the numbers are given out: the first frame's fcTL alone, as IDAT
    // has none, then an fcTL and its fdAT for each later frame. With three frames that is 0, then
    // 1 and 2, then 3 and 4. The pairing rests on the one fdAT per frame checked above.
    for (size_t i = 0; i < a.fctl.size(); i++) {
        sequence.push_back(a.fctl[i].sequence);
        if (i > 0) sequence.push_back(a.fdat_sequence[i - 1]);
    }
    for (size_t i = 0; i < sequence.size(); i++) EXPECT_EQ(sequence[i], i);
    // The first frame must cover the canvas, as there is nothing beneath it yet, and it replaces
    // what is there instead of blending with it.
    EXPECT_EQ(a.fctl[0].w, a.width);
    EXPECT_EQ(a.fctl[0].h, a.height);
    EXPECT_EQ(a.fctl[0].blend, APNG_BLEND_OP_SOURCE);
    for (size_t i = 1; i < a.fctl.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Fctl &f = a.fctl[i];
        // Each step of SESSION changes a small part of the window, so a frame above half the
        // canvas would mean that the comparison with the previous picture had stopped working,
        // even though the animation would still look right.
        EXPECT_LT(uint64_t(f.w) * f.h, uint64_t(a.width) * a.height / 2) << "a rectangle, not the canvas";
        EXPECT_LE(f.x + f.w, a.width);
        EXPECT_LE(f.y + f.h, a.height);
        EXPECT_EQ(f.dispose, APNG_DISPOSE_OP_NONE);
        EXPECT_EQ(f.blend, APNG_BLEND_OP_OVER);  // text on an opaque window
    }
}

// Calls apng_placement directly on tiny canvases, where the rectangle can be counted by hand. The
// canvas size is passed as width, then height.
TEST(Apng, PlacementIsTheBoundingRectangleAndBlendsOverOnlyOpaqueChanges)
{
    // 4 x 3 canvases.
    std::vector<uint8_t> prev(4 * 3 * 4, 0), cur;
    // Each fourth byte is alpha, so this makes the canvas opaque black. The blend checks need
    // that: with transparent pixels the OVER answer would not be given.
    for (size_t i = 3; i < prev.size(); i += 4) prev[i] = 255;
    cur = prev;
    // A null previous canvas stands for the first frame and gives the full width. With two equal
    // canvases, below, the rectangle is still one pixel, because the format has no frame of zero
    // size.
    EXPECT_EQ(apng_placement(nullptr, cur.data(), 4, 3).w, 4);
    ApngPlacement p = apng_placement(prev.data(), cur.data(), 4, 3);
    EXPECT_EQ(p.w * p.h, 1) << "nothing changed: one pixel";
    // The byte offset of a pixel is (y * 4 + x) * 4, so (1, 1) is at 20 and (2, 2) at 40. The
    // rectangle around both starts at (1, 1) and is 2 x 2, and it also takes in two pixels that
    // did not change.
    cur[(1 * 4 + 1) * 4] = 9;   // (1, 1)
    cur[(2 * 4 + 2) * 4] = 9;   // (2, 2)
    p = apng_placement(prev.data(), cur.data(), 4, 3);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(p.w, 2);
    EXPECT_EQ(p.h, 2);
    EXPECT_EQ(p.blend_op, APNG_BLEND_OP_OVER);
    cur[(2 * 4 + 2) * 4 + 3] = 0;  // a changed pixel turned transparent: over would keep the old one
    EXPECT_EQ(apng_placement(prev.data(), cur.data(), 4, 3).blend_op, APNG_BLEND_OP_SOURCE);
}

// Pillow puts the changed rectangles together into full canvases, and each must equal the still
// for its moment. This is what proves the placement, blending and disposal of the frames, which
// the chunk checks cannot.
TEST(Apng, PillowsFramesAreTheStillsOfTheSameMoments)
{
    const Result r = play(SESSION);
    ASSERT_TRUE(r.ok) << r.error;
    const Frames frames = pillow_frames(r.bytes, ".png");
    EXPECT_EQ(frames.format, "PNG");
    ASSERT_EQ(frames.rgba.size(), read_apng(r.bytes).fctl.size());
    expect_frames_are_stills(frames, SESSION);
    // A viewer that knows only PNG shows the first frame: the prompt.
    int w = 0, h = 0;
    const std::vector<uint8_t> first = png_pixels(r.bytes, &w, &h);
    EXPECT_EQ(first, frames.rgba[0]);
    EXPECT_EQ(first, png_pixels(play(SESSION, {{"at", "0"}}).bytes));
}

TEST(Apng, PiecesSplitAnywhereGiveTheSameFile)
{
    const Result whole = play(SESSION);
    ASSERT_TRUE(whole.ok);
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Result split = play(SESSION, {}, piece);
        ASSERT_TRUE(split.ok) << split.error;
        EXPECT_TRUE(split.bytes == whole.bytes);
    }
}

TEST(Apng, FramesTakeTheFirstFramesSize)
{
    // The recording grows, then shrinks: the wider picture is cut, the
    // smaller filled with the theme's background.
    const std::string cast =
        "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"first\"]\n[1, \"r\", \"30x6\"]\n"
        "[1, \"o\", \"\\u001b[2;1Hwide and long\"]\n[2, \"r\", \"4x1\"]\n[2, \"o\", \"\\rab\"]\n";
    // A theme with a known background makes the filled area something that can be checked by its
    // colour.
    const Result r = play(cast, {{"theme", "dracula"}});
    ASSERT_TRUE(r.ok) << r.error;
    const Frames frames = pillow_frames(r.bytes, ".png");
    ASSERT_EQ(frames.rgba.size(), 3u);
    int w = 0, h = 0;
    // The still at 0.5 s shows the first screen, before any resize, and so gives the size that all
    // three frames should have.
    png_pixels(play(cast, {{"theme", "dracula"}, {"at", "0.5"}}).bytes, &w, &h);
    EXPECT_EQ(frames.width, w);
    EXPECT_EQ(frames.height, h);
    // The small last picture leaves the bottom-right corner to the background.
    const uint8_t *corner = &frames.rgba[2][(size_t(h - 1) * w + (w - 1)) * 4];
    EXPECT_EQ(corner[0], 0x28);  // dracula's background, #282a36
    EXPECT_EQ(corner[1], 0x2a);
    EXPECT_EQ(corner[2], 0x36);
    EXPECT_EQ(corner[3], 255);
}

// A recording scanned first (a file read twice) is drawn on the largest
// size it names: each frame is the still of its moment at the top left,
// on the background, whatever the pieces; one played only once is cut to
// its first size, and says so.
TEST(Apng, AScannedRecordingTakesItsLargestSize)
{
    // Three screens a second apart, at 10x2, 30x6 and 4x1. "corner" is written at the last row and
    // last columns of the large screen, so a cut on either side would lose some of it.
    const std::string head = "{\"version\": 2, \"width\": 10, \"height\": 2}\n[0, \"o\", \"first\"]\n";
    const std::string grow = "[1, \"r\", \"30x6\"]\n[1, \"o\", \"\\u001b[6;25Hcorner\"]\n";
    const std::string shrink = "[2, \"r\", \"4x1\"]\n[2, \"o\", \"\\rab\"]\n";
    const std::string cast = head + grow + shrink;
    const Keys theme = {{"theme", "dracula"}};
    for (size_t piece : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Result r = play(cast, theme, piece, APNG_SPILL_BYTES, true);
        ASSERT_TRUE(r.ok) << r.error;
        // Nothing is cut once the scan has found the largest size, so there is nothing to warn
        // about.
        EXPECT_EQ(r.warning, "");
        const Frames frames = pillow_frames(r.bytes, ".png");
        ASSERT_EQ(frames.rgba.size(), 3u);
        // One moment inside each frame, since the screens change at 1 and 2 seconds and the last
        // is held until 3.
        const char *moments[] = {"0.5", "1.5", "2.5"};
        for (size_t i = 0; i < 3; i++) {
            SCOPED_TRACE(moments[i]);
            Keys at = theme;
            at["at"] = moments[i];
            int w = 0, h = 0;
            const std::vector<uint8_t> still = png_pixels(play(cast, at).bytes, &w, &h);
            // The second screen is the largest, so its still must be exactly as large as the
            // canvas. The other two are checked as no larger, and the rest of the canvas as
            // background.
            if (i == 1) {
                EXPECT_EQ(frames.width, w);
                EXPECT_EQ(frames.height, h);
            }
            ASSERT_LE(w, frames.width);
            ASSERT_LE(h, frames.height);
            for (int y = 0; y < frames.height; y++)
                for (int x = 0; x < frames.width; x++) {
                    const uint8_t *got = &frames.rgba[i][(size_t(y) * frames.width + x) * 4];
                    const uint8_t dracula_bg[4] = {0x28, 0x2a, 0x36, 255};
                    // Inside the still's own size the frame must match it pixel for pixel; to the
                    // right of it and below it must be plain background. The two images have
                    // different widths, so each offset is worked out with its own.
                    const uint8_t *want = x < w && y < h ? &still[(size_t(y) * w + x) * 4] : dracula_bg;
                    // An ASSERT, so that a wrong frame reports its first bad pixel and stops,
                    // instead of one message for each of many thousands.
                    ASSERT_EQ(memcmp(got, want, 4), 0) << "at " << x << "," << y;
                }
        }
    }
    const std::string grew = "recording line 3: the terminal grew to 30x6; frames are cut to the first size, 10x2";
    struct Case {
        const char *name;
        std::string cast;
        bool scanned;
        std::string warning;
    };
    // In the second row the recording has six whole lines, a header and five events, so the cut
    // line is number 7 and both warnings are joined in one text. The third row shows that a scan
    // also takes in a last line that has no newline.
    const Case CASES[] = {
        {"played once", cast, false, grew},
        {"played once, its last line cut off", cast + "[3, \"o\"", false,
         grew + "; recording line 7: cut off; the 5 complete events are shown"},
        {"scanned, its last resize without a newline", head + "[1, \"r\", \"30x6\"]", true, ""},
        {"as an SVG, whose window is the first frame's", cast, true, grew},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        Keys keys = theme;
        // The SVG row is picked by the first letter of its name, so a new row whose name begins
        // with a small "a" would be played as an SVG too.
        if (c.name[0] == 'a') keys["format"] = "svg";
        const Result r = play(c.cast, keys, 0, APNG_SPILL_BYTES, c.scanned);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.warning, c.warning);
    }
}

// A scan only gathers sizes: it passes over a line it cannot use, and playing then reports that
// line with its number. A scan also has to come before the first write.
TEST(AnimErrors, AScanComesBeforePlayingAndLeavesBadLinesToIt)
{
    const std::string bad = "{\"version\": 2, \"width\": 8, \"height\": 2}\n[0, \"o\", \"a\"]\n[1, \"r\", \"9\"]\n";
    EXPECT_EQ(play(bad, {}, 0, APNG_SPILL_BYTES, true).error,
              "recording line 3: a resize is \"COLSxROWS\", each from 1 to 500");
    EXPECT_TRUE(play("plain text, scanned\n", {}, 0, APNG_SPILL_BYTES, true).ok);
    Options options;
    cellshot_anim *anim = cellshot_anim_new(options.o);
    EXPECT_FALSE(cellshot_anim_scan_cast(anim, nullptr, 3));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot scan the recording: the bytes are NULL");
    // Ten bytes are not even a whole header line, but they count as the start of playing, so the
    // scan after them is refused.
    EXPECT_TRUE(cellshot_anim_write_cast(anim, bad.data(), 10));
    EXPECT_FALSE(cellshot_anim_scan_cast(anim, bad.data(), bad.size()));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot scan the recording: it has started playing");
    cellshot_anim_free(anim);
    EXPECT_FALSE(cellshot_anim_scan_cast(nullptr, "x", 1));
    // Out of memory while scanning: a clear failure, nothing kept.
    int failed = 0;
    // The animation is made before the countdown is set, so `n` counts allocations of the scan
    // alone. All three runs must fail, which also proves that the scan makes at least three; if it
    // came to need fewer, the count at the end would say so.
    for (uint64_t n = 1; n <= 3; n++) {
        const size_t held = robust::heap_bytes();
        anim = cellshot_anim_new(options.o);
        mem_fail_at(n);
        const bool ok = cellshot_anim_scan_cast(anim, bad.data(), bad.size());
        mem_fail_at(0);
        failed += !ok;
        if (!ok) {
            EXPECT_STREQ(cellshot_anim_error(anim), "cannot scan the recording: out of memory");
        }
        cellshot_anim_free(anim);
        // The heap must be back at what it was before the animation was made, so a scan that stops
        // halfway may leave nothing behind.
        EXPECT_EQ(robust::heap_bytes(), held);
    }
    EXPECT_EQ(failed, 3);
}

// With the last key, every frame holds N rows, blank ones below a first
// screen of less text too: the animation is not cut to the first frame's
// one line. A still of that moment keeps only the rows of text.
TEST(Apng, LastNRowsHoldsNRowsInEveryFrame)
{
    // The first screen has one line of text and the second has three, of which the last two are
    // wanted.
    const std::string cast = "{\"version\": 2, \"width\": 10, \"height\": 6}\n[0, \"o\", \"one\\r\\n\"]\n"
                             "[1, \"o\", \"two\\r\\nthree\\r\\n\"]\n";
    for (const char *format : {"png", "svg"}) {
        SCOPED_TRACE(format);
        const Result whole = play(cast, {{"last", "2"}, {"format", format}});
        ASSERT_TRUE(whole.ok) << whole.error;
        int w = 0, h = 0;
        // 5 seconds is past the last event at 1, and gives the final screen. Its still has two
        // full rows, so it supplies the size expected of the animation.
        png_pixels(play(cast, {{"last", "2"}, {"at", "5"}}).bytes, &w, &h);  // "two" and "three"
        int one_w = 0, one_h = 0;
        png_pixels(play(cast, {{"last", "2"}, {"at", "0.5"}}).bytes, &one_w, &one_h);  // "one" alone
        // Makes sure the check can fail: were the two stills of one height, an animation cut to
        // its first frame would pass as well.
        EXPECT_LT(one_h, h);
        if (std::string(format) == "png") {
            const Frames frames = pillow_frames(whole.bytes, ".png");
            EXPECT_EQ(frames.height, h);
            EXPECT_EQ(frames.width, w);
        } else {
            const std::string svg(whole.bytes.begin(), whole.bytes.end());
            // An SVG has no pixels to decode here, so its height is looked for as an attribute in
            // the text.
            EXPECT_NE(svg.find("height=\"" + std::to_string(h) + "\""), std::string::npos) << svg.substr(0, 300);
        }
    }
}

// A frame cut to the animation's size is drawn only as far as that size
// (a terminal resized far larger costs no more), each pixel as in the whole
// picture: every look that reaches the edges, cuts narrower and wider than
// the picture, wide characters and italics at the cut.
TEST(Apng, AFrameDrawnWithinItsCutIsTheWholePictureCut)
{
    // The options are chosen to draw outside the cells or off the pixel grid: a shadow, rounded
    // corners with a margin, a cursor block at a scale of 1.5, and a window with neither title bar
    // nor padding.
    const Keys looks[] = {{}, {{"shadow", "1"}}, {{"radius", "8"}, {"margin", "10"}, {"background", "#203040"}},
                          {{"cursor", "block"}, {"scale", "1.5"}}, {{"titlebar", "0"}, {"padding", "0"}}};
    for (const Keys &keys : looks) {
        Options options(keys);
        cellshot_term *term = cellshot_term_new(options.o);
        ASSERT_NE(term, nullptr);
        ASSERT_EQ(cellshot_term_resize(term, 60, 12), 1);
        std::string text;
        // Each row has its own colour and letter, so a row drawn at the wrong height shows. The
        // text is italic and holds two double-width characters, whose shapes can cross a cell's
        // edge or the cut.
        for (int r = 0; r < 12; r++)
            text += "\x1b[3" + std::to_string(r % 8) + ";3mrow " + std::to_string(r) + " \xe4\xb8\xad\xe6\x96\x87 " +
                    std::string(size_t(40), char('a' + r)) + "\x1b[0m\r\n";
        // The last two bytes, the final line break, are left out: with twelve rows on a screen of
        // twelve, it would scroll the first row away.
        ASSERT_EQ(cellshot_term_write(term, text.data(), text.size() - 2), 1);
        Picture whole;
        ASSERT_TRUE(term_canvas(term, &whole));
        // The sizes cover a small cut, one through the middle, one wider but lower than the
        // picture, and one larger both ways. Where the limit is beyond the picture, the picture's
        // own size is expected, as the min below says.
        for (const auto &[w, h] : {std::pair<int32_t, int32_t>{37, 29}, {whole.width / 2 + 3, whole.height - 17},
                                   {whole.width + 50, whole.height / 3}, {whole.width * 2, whole.height * 2}}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            Picture cut;
            ASSERT_TRUE(term_canvas_within(term, w, h, &cut));
            ASSERT_EQ(cut.width, std::min(w, whole.width));
            ASSERT_EQ(cut.height, std::min(h, whole.height));
            // Rows are compared one at a time because the two pictures have different widths, and
            // so a different number of bytes from one row to the next. Counting the rows that
            // differ gives one message per cut.
            int differ = 0;
            for (int32_t y = 0; y < cut.height; y++)
                differ += memcmp(cut.pixels.get() + size_t(y) * size_t(cut.width) * 4,
                                 whole.pixels.get() + size_t(y) * size_t(whole.width) * 4, size_t(cut.width) * 4) != 0;
            EXPECT_EQ(differ, 0) << "rows that differ";
        }
        cellshot_term_free(term);
    }
}

// Input that does not begin with a recording's header is taken as plain terminal output and
// becomes a single frame. It must be the picture a terminal with default options makes of the same
// bytes.
TEST(Apng, PlainTextIsOneFrameOfThatText)
{
    const std::string text = "\x1b[32mgreen\x1b[0m and plain\n";
    const Result r = play(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_apng(r.bytes).frames, 1u);
    cellshot_term *term = cellshot_term_new(nullptr);
    cellshot_term_write(term, text.data(), text.size());
    unsigned char *png = nullptr;
    size_t len = 0;
    ASSERT_TRUE(cellshot_term_picture(term, &png, &len));
    EXPECT_EQ(png_pixels(r.bytes), png_pixels(std::vector<uint8_t>(png, png + len)));
    cellshot_free_mem(png);
    cellshot_term_free(term);
}

// With the title bar off, the top left pixel belongs to the window's background, so its three
// colour bytes tell which theme was used: 12, 34, 56 in hex for the recording's own. A theme set
// through the options takes its place.
TEST(Apng, ARecordingsThemeUnlessTheOptionsChoseOne)
{
    const std::string cast =
        "{\"version\": 2, \"width\": 4, \"height\": 1, \"theme\": {\"fg\": \"#ffffff\", \"bg\": \"#123456\", "
        "\"palette\": \"#000000:#111111:#222222:#333333:#444444:#555555:#666666:#777777\"}}\n[0, \"o\", \"x\"]\n";
    int w = 0;
    const std::vector<uint8_t> own = png_pixels(play(cast, {{"at", "0"}, {"titlebar", "0"}}).bytes, &w);
    EXPECT_EQ(own[0], 0x12);
    EXPECT_EQ(own[1], 0x34);
    EXPECT_EQ(own[2], 0x56);
    const std::vector<uint8_t> chosen = png_pixels(play(cast, {{"at", "0"}, {"titlebar", "0"}, {"theme", "classic"}}).bytes);
    EXPECT_FALSE(chosen[0] == 0x12 && chosen[1] == 0x34 && chosen[2] == 0x56);
}

// --- WebP ----------------------------------------------------------------------------

TEST(WebpAnim, LibwebpAndPillowDecodeTheStillsOfTheSameMoments)
{
    // The WebP is held against the APNG of the same recording, in number of frames and in delays,
    // and then against the stills. Pillow reads the file as a second opinion on libwebp, whose own
    // library may share a mistake between its two halves.
    const Result r = play(SESSION, {{"format", "webp"}});
    ASSERT_TRUE(r.ok) << r.error;
    const Frames frames = libwebp_frames(r.bytes);
    ASSERT_EQ(frames.rgba.size(), read_apng(play(SESSION).bytes).fctl.size()) << "a frame per distinct screen";
    std::vector<int> apng_ms;
    for (const Fctl &f : read_apng(play(SESSION).bytes).fctl) apng_ms.push_back(int(f.ms()));
    EXPECT_EQ(frames.ms, apng_ms);
    expect_frames_are_stills(frames, SESSION);
    const Frames pillow = pillow_frames(r.bytes, ".webp");
    EXPECT_EQ(pillow.format, "WEBP");
    EXPECT_EQ(pillow.rgba, frames.rgba);
}

// Scrolling lines (whole frames) between progress updates (small ones),
// more frames than the workers keep in flight: any thread count gives the
// same bytes, and they decode to the APNG's pixels.
TEST(WebpAnim, ManyFramesOnAnyThreadsAreTheApngsPixels)
{
    // Sixty events a tenth of a second apart, so each falls in a slot of its own. On a screen of
    // eight rows the printed lines soon scroll and change nearly everything, while the two updates
    // between them change one row.
    std::string cast = "{\"version\": 2, \"width\": 30, \"height\": 8}\n";
    for (int i = 0; i < 60; i++) {
        char line[96];
        // Both formats take the same arguments, a double and two ints, which is why one call can
        // choose between them. The second argument is a colour digit in the first format and a
        // number in brackets in the second.
        snprintf(line, sizeof line, i % 3 == 0 ? "[%.1f, \"o\", \"\\r\\u001b[3%dmline %d\\u001b[0m\\r\\n\"]\n"
                                               : "[%.1f, \"o\", \"\\r[%d] %d%%\"]\n",
                 i * 0.1, 1 + i % 6, i);
        cast += line;
    }
    const Frames apng = pillow_frames(play(cast).bytes, ".png");
    // Guards the test itself: with too few frames the workers would have little to do in parallel,
    // and the comparison of thread counts would show nothing.
    ASSERT_GT(apng.rgba.size(), 50u);
    const Result one = play(cast, {{"format", "webp"}, {"threads", "1"}});
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(libwebp_frames(one.bytes).rgba, apng.rgba);
    for (const char *threads : {"2", "8"}) {
        SCOPED_TRACE(threads);
        const Result r = play(cast, {{"format", "webp"}, {"threads", threads}});
        ASSERT_TRUE(r.ok) << r.error;
        // The bytes are compared and not just the pixels, so frames must be written in their own
        // order however the workers finish, and the encoding of a frame may not depend on the
        // number of threads.
        EXPECT_TRUE(r.bytes == one.bytes);
    }
}

// Lossy pixels cannot be compared for equality, so the test holds the number of frames to that of
// the lossless file and checks that the result decodes to a canvas with a size.
TEST(WebpAnim, LossyQualityStillDecodes)
{
    const Result lossless = play(SESSION, {{"format", "webp"}});
    const Result lossy = play(SESSION, {{"format", "webp"}, {"quality", "50"}});
    ASSERT_TRUE(lossy.ok) << lossy.error;
    const Frames frames = libwebp_frames(lossy.bytes);
    EXPECT_EQ(frames.rgba.size(), libwebp_frames(lossless.bytes).rgba.size());
    EXPECT_GT(frames.width, 0);
}

// The GIF's comment: how many of its frames have an exact palette.
std::string gif_comment(const std::vector<uint8_t> &gif)
{
    // Thirteen bytes are the GIF signature and the logical screen descriptor. Anything shorter has
    // no place for a comment.
    if (gif.size() < 13) return "";
    // Skips the global colour table when the flag bit says there is one. Its size field n stands
    // for 2 to the power n + 1 colours of three bytes: n = 7 gives 3 << 8 = 768 bytes.
    size_t i = 13 + ((gif[10] & 0x80) ? size_t(3) << ((gif[10] & 7) + 1) : 0);
    // Steps over an application extension, such as the one that makes a GIF loop: three bytes of
    // introduction, the name, a length, that many bytes of data and a closing zero. For an 11-byte
    // name and 3 bytes of data that is 3 + 11 + 1 + 3 + 1 = 19.
    if (i + 3 < gif.size() && gif[i] == 0x21 && gif[i + 1] == 0xFF) i += 3 + gif[i + 2] + 1 + gif[i + 3 + gif[i + 2]] + 1;
    for (; i + 3 < gif.size(); i++)
        if (gif[i] == 0x21 && gif[i + 1] == 0xFE) {
            // Byte i + 2 is the length of the comment's first block and the text starts right
            // after it; later blocks are not read.
            std::string text(reinterpret_cast<const char *>(&gif[i + 3]), gif[i + 2]);
            // Trailing spaces are cut off. For a text of spaces alone, find_last_not_of gives
            // npos, which wraps to 0 when 1 is added, so the result is empty.
            return text.substr(0, text.find_last_not_of(' ') + 1);
        }
    return "";
}

TEST(GifAnim, PillowsFramesAreTheStillsOfTheSameMomentsAndExact)
{
    // A text-only recording: one colour pair's blends and the window's.
    const Keys keys = {{"format", "gif"}, {"titlebar", "0"}};
    std::string cast = SESSION;
    for (size_t at; (at = cast.find("\\u001b[1;34m")) != std::string::npos;) cast.erase(at, 13);
    const Result r = play(cast, keys);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_GT(r.bytes.size(), 6u);
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 6), "GIF89a");
    const Frames frames = pillow_frames(r.bytes, ".gif");
    EXPECT_EQ(frames.format, "GIF");
    ASSERT_GT(frames.rgba.size(), 3u);
    // The reference is an APNG with the same title bar setting, as the two must draw the same
    // window. Its frames have been checked against the stills elsewhere, so equality with them
    // carries over.
    const Result apng = play(cast, {{"titlebar", "0"}});
    const Frames apng_frames = pillow_frames(apng.bytes, ".png");
    ASSERT_EQ(frames.rgba.size(), apng_frames.rgba.size());
    for (size_t i = 0; i < frames.rgba.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_TRUE(frames.rgba[i] == apng_frames.rgba[i]);
        // Hundredths: each frame ends at its end rounded, so none drifts.
        EXPECT_LE(std::abs(frames.ms[i] - apng_frames.ms[i]), 10);
    }
    EXPECT_EQ(gif_comment(r.bytes), "cellshot: exact palette in " + std::to_string(frames.rgba.size()) + " of " +
                                        std::to_string(frames.rgba.size()) + " frames");
}

// Ends of frames are rounded, not their lengths. The times add up to 33, 66, 99, 109, 119, 129 and
// 629 ms, which round to 3, 7, 10, 11, 12, 13 and 63 hundredths. A length is the difference
// between two ends, so the rounding of one frame is made good by the next.
TEST(GifAnim, DelaysAreHundredthsWithTheRoundingCarriedAndShortFramesMerged)
{
    Options options(Keys{{"format", "gif"}});
    cellshot_anim *anim = cellshot_anim_new(options.o);
    cellshot_term *term = cellshot_term_new(options.o);
    // 33 ms frames: 3, 4, 3 hundredths..., never drifting; then frames of
    // 10 ms, merged into the next one shown long enough.
    const double SHOWN[] = {0.033, 0.033, 0.033, 0.010, 0.010, 0.010, 0.5};
    for (size_t i = 0; i < sizeof SHOWN / sizeof SHOWN[0]; i++) {
        // The number makes each picture different, as equal ones would be merged for another
        // reason than the one tested. The carriage return lets the next text overwrite this one.
        const std::string text = "frame " + std::to_string(i) + "\r";
        cellshot_term_write(term, text.data(), text.size());
        ASSERT_TRUE(cellshot_anim_frame(anim, term, SHOWN[i])) << cellshot_anim_error(anim);
    }
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_TRUE(cellshot_anim_finish(anim, &out, &len)) << cellshot_anim_error(anim);
    const Frames frames = pillow_frames(std::vector<uint8_t>(out, out + len), ".gif");
    cellshot_free_mem(out);
    cellshot_anim_free(anim);
    cellshot_term_free(term);
    std::string ms;
    for (int m : frames.ms) ms += (ms.empty() ? "" : " ") + std::to_string(m);
    // Ends at 3, 7 and 10 hundredths; 11 is too close and merges into the
    // frame ending at 12; 13 merges into the last, which ends at 63.
    EXPECT_EQ(ms, "30 40 30 20 510");
}

TEST(GifStill, ExactWhenItsColoursFitAndCloseWhenTheyDoNot)
{
    struct Case {
        const char *name;
        std::string text;
        bool exact;
    };
    std::string gradient;
    // Twelve rows of 64 cells give 768 different backgrounds, three times what one GIF palette of
    // 256 can hold, before the letters and the emoji add theirs. The factors 4 and 20 keep each
    // colour part between 0 and 255.
    for (int row = 0; row < 12; row++) {
        for (int col = 0; col < 64; col++) {
            char cell[64];
            snprintf(cell, sizeof cell, "\x1b[48;2;%d;%d;%dm\x1b[38;2;%d;%d;%dmx", col * 4, row * 20, 255 - col * 4,
                     255 - row * 20, col * 4, 128);
            gradient += cell;
        }
        gradient += "\x1b[0m\n";
    }
    const Case CASES[] = {
        {"a word", "hello\n", true},
        {"24-bit colours, emoji", gradient + "\xF0\x9F\x98\x80 \xF0\x9F\x8C\x88 done\n", false},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        // The same text goes to two terminals that differ in their output format, so the PNG shows
        // what the GIF should look like.
        Options png_options, gif_options(Keys{{"format", "gif"}});
        cellshot_term *png_term = cellshot_term_new(png_options.o), *gif_term = cellshot_term_new(gif_options.o);
        cellshot_term_write(png_term, c.text.data(), c.text.size());
        cellshot_term_write(gif_term, c.text.data(), c.text.size());
        unsigned char *png = nullptr, *gif = nullptr;
        size_t png_len = 0, gif_len = 0;
        ASSERT_TRUE(cellshot_term_picture(png_term, &png, &png_len));
        ASSERT_TRUE(cellshot_term_picture(gif_term, &gif, &gif_len)) << cellshot_term_error(gif_term);
        const std::vector<uint8_t> gif_bytes(gif, gif + gif_len);
        int w = 0, h = 0;
        const std::vector<uint8_t> pixels = png_pixels(std::vector<uint8_t>(png, png + png_len), &w, &h);
        const Frames frames = pillow_frames(gif_bytes, ".gif");
        ASSERT_EQ(frames.rgba.size(), 1u);
        ASSERT_EQ(frames.rgba[0].size(), pixels.size());
        double error = 0;
        // The mean difference per byte over all four channels, on a scale of 0 to 255. Below 3 is
        // close enough for a reduced palette; the comment in the file must also admit that the
        // frame is not exact.
        for (size_t i = 0; i < pixels.size(); i++) error += std::abs(int(pixels[i]) - int(frames.rgba[0][i]));
        error /= double(pixels.size());
        if (c.exact) {
            EXPECT_TRUE(frames.rgba[0] == pixels);
            EXPECT_EQ(gif_comment(gif_bytes), "cellshot: exact palette in 1 of 1 frames");
        } else {
            EXPECT_LT(error, 3.0);
            EXPECT_EQ(gif_comment(gif_bytes), "cellshot: exact palette in 0 of 1 frames");
        }
        cellshot_free_mem(png);
        cellshot_free_mem(gif);
        cellshot_term_free(png_term);
        cellshot_term_free(gif_term);
    }
}

// Without a quality option a WebP still is lossless, so libwebp must give back exactly the pixels
// of the PNG. The decoded buffer belongs to libwebp and is released with WebPFree, the encoded
// ones with the library's own function.
TEST(WebpStill, APictureAsWebpDecodesToThePngsPixels)
{
    Options png_options, webp_options(Keys{{"format", "webp"}});
    cellshot_term *png_term = cellshot_term_new(png_options.o);
    cellshot_term *webp_term = cellshot_term_new(webp_options.o);
    const std::string text = "\x1b[1;31mred\x1b[0m text";
    cellshot_term_write(png_term, text.data(), text.size());
    cellshot_term_write(webp_term, text.data(), text.size());
    unsigned char *png = nullptr, *webp = nullptr;
    size_t png_len = 0, webp_len = 0;
    ASSERT_TRUE(cellshot_term_picture(png_term, &png, &png_len));
    ASSERT_TRUE(cellshot_term_picture(webp_term, &webp, &webp_len)) << cellshot_term_error(webp_term);
    int w = 0, h = 0;
    const std::vector<uint8_t> expected = png_pixels(std::vector<uint8_t>(png, png + png_len), &w, &h);
    int ww = 0, wh = 0;
    uint8_t *decoded = WebPDecodeRGBA(webp, webp_len, &ww, &wh);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(ww, w);
    EXPECT_EQ(wh, h);
    EXPECT_TRUE(std::vector<uint8_t>(decoded, decoded + size_t(ww) * wh * 4) == expected);
    WebPFree(decoded);
    cellshot_free_mem(png);
    cellshot_free_mem(webp);
    cellshot_term_free(png_term);
    cellshot_term_free(webp_term);
}

// --- memory -------------------------------------------------------------------------

// Bytes in use on the heap: AddressSanitizer's count, or glibc's.
size_t heap_in_use()
{
    // A count of 0 means that AddressSanitizer is not there to ask. A running test has something
    // on the heap, so 0 cannot be a real answer, and glibc's figure is used instead.
    const size_t asan = robust::heap_bytes();
    return asan != 0 ? asan : mallinfo2().uordblks;
}

// A thousand distinct frames grow the heap by their encoded rectangles, not
// by a canvas each; and once the bytes move to the temporary file, by
// nothing that grows with them.
TEST(AnimMemory, ALongRecordingKeepsAFewFrames)
{
    // The same recording is run twice, with a limit on how far the heap may grow between frame 200
    // and the last. The second row has the APNG moved to its file after 16 KB, long before frame
    // 200, so what comes later should leave the heap nearly flat.
    struct Case {
        const char *name;
        size_t spill_at;
        size_t most_grown;
    } cases[] = {
        // A 40 x 10 canvas is about 300 KB: a thousand of them would be 300 MB.
        {"in memory", APNG_SPILL_BYTES, size_t{4} << 20},
        // The frames encoded past frame 200 are some 400 KB.
        {"in the temporary file", size_t{16} << 10, size_t{64} << 10},
    };
    std::vector<uint8_t> first;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        cellshot_anim *anim = cellshot_anim_new(options.o);
        anim_spill_at(anim, c.spill_at);
        const std::string header = "{\"version\": 2, \"width\": 40, \"height\": 10}\n";
        ASSERT_TRUE(cellshot_anim_write_cast(anim, header.data(), header.size()));
        size_t at_200 = 0;
        for (int i = 0; i < 1200; i++) {
            // Tenths of a second apart: each event in a frame slot of its own.
            char line[96];
            snprintf(line, sizeof line, "[%.2f, \"o\", \"\\r%s%d%%\"]\n", i * 0.1, i % 10 == 0 ? "\\n" : "", i);
            ASSERT_TRUE(cellshot_anim_write_cast(anim, line, strlen(line))) << cellshot_anim_error(anim);
            // Measured after 200 frames and not at the start, so that glyphs, buffers and whatever
            // else fills up early is not counted as growth.
            if (i == 200) at_200 = heap_in_use();
        }
        // If the heap shrank in the meantime, the smaller value is subtracted from itself and the
        // growth is 0; a plain subtraction of unsigned sizes would wrap to a huge number.
        const size_t grown = heap_in_use() - std::min(heap_in_use(), at_200);
        EXPECT_LT(grown, c.most_grown);
        unsigned char *out = nullptr;
        size_t len = 0;
        ASSERT_TRUE(cellshot_anim_finish(anim, &out, &len));
        Result r;
        r.ok = true;
        r.bytes.assign(out, out + len);
        EXPECT_EQ(read_apng(r.bytes).frames, 1200u);
        EXPECT_GT(r.bytes.size(), size_t{64} << 10) << "the frames outgrow what the temporary file case keeps";
        // The first case leaves its file for the second to be compared with, so moving to the
        // temporary file may not change a byte.
        if (first.empty())
            first = r.bytes;
        else
            EXPECT_TRUE(r.bytes == first);
        cellshot_free_mem(out);
        cellshot_anim_free(anim);
    }
}

// --- a real recording ------------------------------------------------------------

// A session recorded by asciinema itself: each distinct screen is one frame,
// the frames are the stills of their moments, and the WebP's frames are the
// APNG's.
TEST(Recorded, AnAsciinemaSessionRoundTrips)
{
    // The build supplies an empty path where asciinema is missing, and the test is then skipped
    // instead of failing.
    if (std::string(CELLSHOT_ASCIINEMA).empty()) GTEST_SKIP() << "asciinema is not installed";
    const std::string dir = temp_dir();
    const std::string path = dir + "/session.cast";
    // The recorded command prints three screens with pauses between them, long enough to fall in
    // different frame slots. Input and output are tied to /dev/null, so the test needs no terminal
    // and leaves its own output clean.
    const std::string command = std::string(CELLSHOT_ASCIINEMA) +
                                " rec -q --overwrite -c \"printf 'hello \\033[1;32mgreen\\033[0m\\n'; sleep 0.3; "
                                "printf 'step 1\\r'; sleep 0.3; printf 'step 2\\n'; sleep 0.2\" '" +
                                path + "' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = read_file_bytes(path);
    remove_dir(dir);
    const std::string cast(bytes.begin(), bytes.end());
    // The first 13 characters of the header are compared, enough to hold the version number, so
    // another recording format fails here with its text and not further down.
    ASSERT_EQ(cast.compare(0, 13, "{\"version\": 2"), 0) << cast;
    const Result apng = play(cast);
    ASSERT_TRUE(apng.ok) << apng.error;
    const Frames frames = pillow_frames(apng.bytes, ".png");
    // Three screens, after a blank one when the first output came later
    // than the first frame slot.
    ASSERT_GE(frames.rgba.size(), 3u);
    ASSERT_LE(frames.rgba.size(), 4u);
    // Neighbouring frames must differ, as equal screens are to be merged. The real timing varies
    // from run to run, so the delays are not compared with fixed numbers.
    for (size_t i = 1; i < frames.rgba.size(); i++) EXPECT_FALSE(frames.rgba[i] == frames.rgba[i - 1]) << i;
    expect_frames_are_stills(frames, cast);
    const Result webp = play(cast, {{"format", "webp"}});
    ASSERT_TRUE(webp.ok) << webp.error;
    const Frames webp_frames = libwebp_frames(webp.bytes);
    EXPECT_EQ(webp_frames.rgba, frames.rgba);
    EXPECT_EQ(webp_frames.ms, frames.ms);
}

// --- resizing through the public interface ---------------------------------------------

TEST(TermResize, TerminalsResizeAndClassicOnesRefuse)
{
    // Sizes from 1 to 500 are accepted on each side. The refused values, 0 columns and 501 rows,
    // lie just outside the range, one at each end.
    cellshot_term *term = cellshot_term_new(nullptr);
    EXPECT_TRUE(cellshot_term_resize(term, 40, 10)) << cellshot_term_error(term);
    EXPECT_FALSE(cellshot_term_resize(term, 0, 10));
    EXPECT_STREQ(cellshot_term_error(term), "cannot resize to 0x10: columns and rows are each 1 to 500");
    EXPECT_FALSE(cellshot_term_resize(term, 40, 501));
    cellshot_term_free(term);
    // The classic emulation is chosen through an option, and the refusal has a message of its own
    // because no other size would help.
    Options classic(Keys{{"emulation", "classic"}});
    term = cellshot_term_new(classic.o);
    EXPECT_FALSE(cellshot_term_resize(term, 40, 10));
    EXPECT_STREQ(cellshot_term_error(term), "cannot resize: a terminal of the classic emulation has no size of its own");
    cellshot_term_free(term);
    EXPECT_FALSE(cellshot_term_resize(nullptr, 1, 1));
}

// --- an APNG moved to its temporary file ---------------------------------------------

// Sets an environment variable for a scope, and puts the old value back.
struct ScopedEnv {
    // Used for TMPDIR. `had` is kept apart from `old` because an unset variable and an empty one
    // are different things, and each has to be put back as it was.
    std::string name;
    bool had = false;
    std::string old;
    ScopedEnv(const char *n, const char *value) : name(n)
    {
        const char *v = getenv(n);
        had = v != nullptr;
        // The old value is copied before setenv runs, as the pointer from getenv may no longer be
        // valid after the variable is changed.
        if (had) old = v;
        setenv(n, value, 1);
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// SESSION finished to a file with the APNG moved after `spill_at` bytes.
Result play_to_file(size_t spill_at, const std::string &path)
{
    // The counterpart of `play` for cellshot_anim_finish_file. It finishes only if the write
    // succeeded, so `error` keeps the first cause, and it reads the file back only after a
    // success.
    Result r;
    cellshot_anim *anim = cellshot_anim_new(nullptr);
    anim_spill_at(anim, spill_at);
    r.ok = cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size()) &&
           cellshot_anim_finish_file(anim, path.c_str());
    r.error = cellshot_anim_error(anim);
    if (r.ok) r.bytes = read_file_bytes(path);
    cellshot_anim_free(anim);
    return r;
}

// Moved after the first frame (every later one follows it as it comes) or
// halfway, the file is the one memory gives, to a buffer or to a file.
TEST(ApngSpill, TheTemporaryFileGivesTheSameBytes)
{
    const Result kept = play(SESSION);
    ASSERT_TRUE(kept.ok) << kept.error;
    const std::string dir = temp_dir();
    // A threshold of 1 byte moves the data with the first frame, and half the file's size moves it
    // somewhere in the middle. The frame count in acTL stands near the start of the file, so it
    // has to come out right even when those bytes have long left memory.
    for (size_t spill_at : {size_t{1}, kept.bytes.size() / 2}) {
        SCOPED_TRACE("moved after " + std::to_string(spill_at) + " bytes");
        const Result r = play(SESSION, {}, 0, spill_at);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.bytes == kept.bytes);
        const Apng a = read_apng(r.bytes);
        EXPECT_TRUE(a.crcs_ok);
        EXPECT_EQ(a.frames, a.fctl.size());
        EXPECT_EQ(png_pixels(r.bytes), png_pixels(kept.bytes)) << "the first frame decodes";
        const Result file = play_to_file(spill_at, dir + "/a.png");
        ASSERT_TRUE(file.ok) << file.error;
        EXPECT_TRUE(file.bytes == kept.bytes);
    }
    remove_dir(dir);
}

// Three markers among five screens, half a second apart.
const std::string MARKED =
    "{\"version\": 2, \"width\": 12, \"height\": 5}\n"
    "[0.0, \"o\", \"a\\r\\n\"]\n"
    "[0.5, \"m\", \"one\"]\n"
    "[1.0, \"o\", \"b\\r\\n\"]\n"
    "[1.5, \"o\", \"c\\r\\n\"]\n"
    "[2.0, \"m\", \"two\"]\n"
    "[2.5, \"o\", \"d\\r\\n\"]\n"
    "[3.0, \"m\", \"three\"]\n"
    "[3.5, \"o\", \"e\"]\n";

// A cut by marker name must give the same bytes as one by the marker's time. From "one" at 0.5 to
// "two" at 2.0 the screens are a, b from 1.0 and c from 1.5: 500 and 500 ms, then 500 more for c
// with the hold of 1000 added, which makes 1500.
TEST(AnimCut, FromAndToByMarkerGiveTheFramesBetweenThem)
{
    struct Case {
        const char *name;
        Keys by_label, by_seconds;
        const char *delays;
    };
    const Case CASES[] = {
        {"one to two", {{"from", "one"}, {"to", "two"}}, {{"from", "0.5"}, {"to", "2"}}, "500 500 1500"},
        {"two to three", {{"from", "two"}, {"to", "three"}}, {{"from", "2"}, {"to", "3"}}, "500 1500"},
        {"from two to the end", {{"from", "two"}}, {{"from", "2"}}, "500 1000 1000"},
        {"the start to one", {{"to", "one"}}, {{"to", "0.5"}}, "1500"},
    };
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        const Result by_label = play(MARKED, c.by_label), by_seconds = play(MARKED, c.by_seconds);
        ASSERT_TRUE(by_label.ok) << by_label.error;
        ASSERT_TRUE(by_seconds.ok) << by_seconds.error;
        EXPECT_TRUE(by_label.bytes == by_seconds.bytes);
        EXPECT_EQ(delays(by_label), c.delays);
    }
    // The frames between one and two are those screens of the whole animation.
    const Frames whole = pillow_frames(play(MARKED).bytes, ".png");
    const Frames cut = pillow_frames(play(MARKED, {{"from", "one"}, {"to", "two"}}).bytes, ".png");
    // Screen "a" has been up since 0 and is still showing at 0.5, so a cut from "one" begins with
    // it: its three frames are the first three of the five.
    ASSERT_EQ(whole.rgba.size(), 5u);
    ASSERT_EQ(cut.rgba.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_TRUE(cut.rgba[i] == whole.rgba[i == 0 ? 0 : i]) << i;
    EXPECT_TRUE(play(MARKED, {{"at", "two"}}).bytes == play(MARKED, {{"at", "2"}}).bytes);
    EXPECT_EQ(play(MARKED, {{"from", "four"}}).error, "cannot finish the animation: the recording has no marker 'four'");
    EXPECT_EQ(play(MARKED, {{"at", "four"}}).error, "cannot picture the moment: the recording has no marker 'four'");
    // Times given in seconds can be compared, so the message names both. With two markers, below,
    // "three" has not been met when the end at "one" is reached, and the error says that instead.
    EXPECT_EQ(play(MARKED, {{"from", "3"}, {"to", "one"}}).error,
              "cannot finish the animation: it would start at 3 seconds (from), after it ends at 0.5 (to)");
    EXPECT_EQ(play(MARKED, {{"from", "three"}, {"to", "one"}}).error,
              "cannot finish the animation: no marker 'three' comes before its end (to)");
    Options refused;
    // A number out of range is refused when the option is set, before there is an animation. The
    // comparison with rfind at position 0 checks how the message begins, leaving the wording of
    // the range free.
    EXPECT_FALSE(cellshot_options_set(refused.o, "from", "2000000"));
    EXPECT_EQ(std::string(cellshot_options_error(refused.o)).rfind("bad value '2000000' for from: it takes ", 0), 0u);
}

TEST(CastCutOff, ALastLineCutAtAnyByteLeavesTheCompleteEventsAndWarns)
{
    // The search starts at the second byte from the end, before SESSION's final newline, and so
    // finds the newline that ends the line before the last.
    const size_t last = SESSION.rfind('\n', SESSION.size() - 2) + 1;  // where the last line starts
    const std::string before = SESSION.substr(0, last);
    const Result whole_before = play(before);
    ASSERT_TRUE(whole_before.ok) << whole_before.error;
    EXPECT_EQ(whole_before.warning, "");
    // 2 seconds of played time is before the last line's output, which comes at 2.2 once the long
    // pause is cut to 1. The still there must not change when that line is damaged.
    const Result still_before = play(before, {{"at", "2"}});
    // The loop starts one byte into the last line: cut exactly at its start, the recording is
    // whole and there is nothing to warn of, as `whole_before` shows.
    for (size_t cut = last + 1; cut < SESSION.size() - 2; cut++) {  // the line's closing ']' and newline kept off
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        for (size_t piece : {size_t{0}, size_t{3}}) {
            const Result r = play(SESSION.substr(0, cut), {}, piece);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_TRUE(r.bytes == whole_before.bytes);
            // SESSION has a header and 11 events, so the last line is number 12 and 10 events are
            // complete. The input event and the marker count among them, though they draw nothing.
            EXPECT_EQ(r.warning, "recording line 12: cut off; the 10 complete events are shown");
        }
        EXPECT_TRUE(play(SESSION.substr(0, cut), {{"at", "2"}}).bytes == still_before.bytes);
    }
    // Whole but for its newline, the last line is an event like the others.
    const Result no_newline = play(SESSION.substr(0, SESSION.size() - 1));
    EXPECT_EQ(no_newline.warning, "");
    EXPECT_TRUE(no_newline.bytes == play(SESSION).bytes);
}

TEST(CastCutOff, ABadLineElsewhereStillFailsWithItsNumber)
{
    const size_t third = SESSION.find('\n', SESSION.find('\n') + 1) + 1;
    const std::string broken = SESSION.substr(0, third) + "[0.45, \"o\"\n" + SESSION.substr(third);
    const Result r = play(broken);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("recording line 3: ", 0), 0u) << r.error;
    // Cut off, a bad line still fails: only a last line may be incomplete.
    const Result cut = play(broken.substr(0, broken.size() - 5));
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.error.rfind("recording line 3: ", 0), 0u) << cut.error;
}

TEST(GifAndWebpSpill, TheTemporaryFileGivesTheSameBytesOnAnyThreads)
{
    // Each format is run with its bytes moved at once or halfway, and with one, three and eight
    // threads, as frames still being worked on when the move happens must land in the file in
    // their right order.
    for (const char *format : {"gif", "webp"}) {
        SCOPED_TRACE(format);
        const Result kept = play(SESSION, {{"format", format}});
        ASSERT_TRUE(kept.ok) << kept.error;
        for (size_t spill_at : {size_t{1}, kept.bytes.size() / 2}) {
            for (const char *threads : {"1", "3", "8"}) {
                SCOPED_TRACE(std::string("moved after ") + std::to_string(spill_at) + " bytes, threads " + threads);
                const Result r = play(SESSION, {{"format", format}, {"threads", threads}}, 0, spill_at);
                ASSERT_TRUE(r.ok) << r.error;
                EXPECT_TRUE(r.bytes == kept.bytes);  // the header's fields patched in the file
            }
        }
    }
}

// A temporary file that cannot be made or written fails the animation,
// for good; one that is never needed is never made.
TEST(ApngSpill, ATemporaryFileThatFailsSaysWhy)
{
    // Points the library's temporary files at a directory that does not exist. It stays in force
    // for the first half of the test, until `tmp` covers it; the two are destroyed in reverse
    // order, so the value from before the test comes back last.
    const ScopedEnv missing("TMPDIR", "/nonexistent-cellshot-tmp");
    EXPECT_TRUE(play(SESSION).ok) << "small enough for memory: no file";
    cellshot_anim *anim = cellshot_anim_new(nullptr);
    anim_spill_at(anim, 1);
    EXPECT_FALSE(cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size()));
    EXPECT_STREQ(cellshot_anim_error(anim),
                 "cannot create the animation's temporary file in /nonexistent-cellshot-tmp: No such file or directory");
    unsigned char *out = nullptr;
    size_t len = 0;
    // The finish fails as well and leaves `out` null. Its own message replaces the one about the
    // file, which is why the cause is checked first.
    EXPECT_FALSE(cellshot_anim_finish(anim, &out, &len));
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(cellshot_anim_error(anim),
                 "cannot finish the animation: it is incomplete: an earlier frame or event could not be added");
    cellshot_anim_free(anim);

    // A full disk, as a file size limit: the writes past it fail.
    const ScopedEnv tmp("TMPDIR", "/tmp");
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard one keeps its value, because a process without
    // privileges could not raise it again afterwards.
    const rlimit small{1024, old.rlim_max};
    // By default a write past the limit sends SIGXFSZ, which would end the test program. With the
    // signal ignored, the write fails with EFBIG, the "File too large" expected below.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result r = play(SESSION, {}, 0, 1);
    // The limit holds for each file the process writes, the test's own log included, so it is
    // lifted before any result is checked or reported.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot write the animation's temporary file: File too large");
}

// --- failures ------------------------------------------------------------------------

TEST(AnimErrors, EachFailureSaysWhy)
{
    EXPECT_EQ(play("").error, "cannot finish the animation: it has no frame");
    EXPECT_EQ(play(SESSION, {{"format", "txt"}}).error,
              "cannot make an animation as txt: animations are png, svg, webp or gif");
    EXPECT_EQ(play("", {{"at", "1"}}).error, "cannot give the still at 1 seconds: no recording was played");
    const std::string bad = "{\"version\": 2, \"width\": 8, \"height\": 2}\n[0, \"o\", \"a\"]\n[1, \"o\", 5]\n";
    EXPECT_EQ(play(bad).error, "recording line 3: the event's data is not a string");
    EXPECT_EQ(play(bad, {}, 1).error, "recording line 3: the event's data is not a string");

    Options options;
    cellshot_anim *anim = cellshot_anim_new(options.o);
    EXPECT_FALSE(cellshot_anim_write_cast(anim, bad.data(), bad.size()));
    // A good event does not clear the failure, and the first message stays. A null pointer, below,
    // gets a message of its own even then, as it is a mistake in the call and not in the
    // recording.
    EXPECT_FALSE(cellshot_anim_write_cast(anim, "[2, \"o\", \"b\"]\n", 14)) << "the error is sticky";
    EXPECT_STREQ(cellshot_anim_error(anim), "recording line 3: the event's data is not a string");
    EXPECT_FALSE(cellshot_anim_write_cast(anim, nullptr, 3));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot play the recording: the bytes are NULL");
    cellshot_term *term = cellshot_term_new(nullptr);
    EXPECT_FALSE(cellshot_anim_frame(anim, term, -1));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot add a frame shown -1 seconds: it takes 0 to 3600");
    EXPECT_FALSE(cellshot_anim_frame(anim, nullptr, 1));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot add a frame: the terminal is NULL");
    cellshot_term_free(term);
    cellshot_anim_free(anim);
    EXPECT_FALSE(cellshot_anim_frame(nullptr, nullptr, 1));
    // With no animation there is nowhere to keep a message, so a fixed text is returned that can
    // be printed like any other.
    EXPECT_STREQ(cellshot_anim_error(nullptr), "animation is NULL");
}

TEST(AnimErrors, FilesThatCannotBeWritten)
{
    // Three stages of failing: /dev/full can be opened but takes no data, the second path cannot
    // be opened, and the empty one is refused before trying. The system's reason is part of the
    // first two messages.
    struct Case {
        const char *path;
        const char *error;
    } cases[] = {
        {"/dev/full", "cannot write /dev/full: No space left on device"},
        {"/nonexistent-dir/a.png", "cannot open /nonexistent-dir/a.png: No such file or directory"},
        {"", "cannot write the animation: the path is NULL or empty"},
    };
    // The same whether the bytes are in memory or in the temporary file.
    for (size_t spill_at : {APNG_SPILL_BYTES, size_t{1}}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + (spill_at == 1 ? ", from the temporary file" : ""));
            Options options;
            cellshot_anim *anim = cellshot_anim_new(options.o);
            // Moving the data changes where the bytes are read from when the file is finished, so
            // each path is tried both ways and must give the same message.
            anim_spill_at(anim, spill_at);
            ASSERT_TRUE(cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size()));
            EXPECT_FALSE(cellshot_anim_finish_file(anim, c.path));
            EXPECT_STREQ(cellshot_anim_error(anim), c.error);
            cellshot_anim_free(anim);
        }
    }
    const std::string dir = temp_dir();
    const std::string path = dir + "/a.png";
    Options options;
    cellshot_anim *anim = cellshot_anim_new(options.o);
    ASSERT_TRUE(cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size()));
    ASSERT_TRUE(cellshot_anim_finish_file(anim, path.c_str())) << cellshot_anim_error(anim);
    EXPECT_TRUE(read_file_bytes(path) == play(SESSION).bytes);
    cellshot_anim_free(anim);
    remove_dir(dir);
}

// After a successful finish, each of the three calls that would add to or end the animation is
// refused, each with its own message, and freeing the animation is still left to the caller.
TEST(AnimErrors, AFinishedAnimationTakesNothingMore)
{
    Options options;
    cellshot_anim *anim = cellshot_anim_new(options.o);
    cellshot_term *term = cellshot_term_new(nullptr);
    cellshot_term_write(term, "x", 1);
    ASSERT_TRUE(cellshot_anim_frame(anim, term, 1));
    unsigned char *out = nullptr;
    size_t len = 0;
    ASSERT_TRUE(cellshot_anim_finish(anim, &out, &len));
    cellshot_free_mem(out);
    EXPECT_FALSE(cellshot_anim_frame(anim, term, 1));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot add a frame: the animation is finished");
    EXPECT_FALSE(cellshot_anim_write_cast(anim, "x", 1));
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot play more of the recording: the animation is finished");
    // The pointer still holds the address freed above, so it is cleared first; the check then
    // shows that the refused finish stored nothing in it.
    out = nullptr;
    EXPECT_FALSE(cellshot_anim_finish(anim, &out, &len));
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(cellshot_anim_error(anim), "cannot finish the animation: it is finished already");
    cellshot_term_free(term);
    cellshot_anim_free(anim);
}

TEST(AnimErrors, EveryAllocationFailingInTurnFailsCleanlyOrGivesTheSameFile)
{
    for (const char *format : {"png", "webp", "gif"}) {
        SCOPED_TRACE(format);
        mem_fail_at(0);
        // The reference file, made with no failure planned. It also runs before any counting, so
        // that anything set up once on first use is already in place when the heap is measured.
        const Result expected = play(SESSION, {{"format", format}});
        ASSERT_TRUE(expected.ok);
        // Counting from the animation's creation: the options are made first.
        Options options(Keys{{"format", format}});
        // Restarts the count without planning a failure. The block below is then one complete run,
        // and the number read after it says how many allocations there are to fail.
        mem_fail_at(0);
        {
            cellshot_anim *anim = cellshot_anim_new(options.o);
            cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size());
            unsigned char *out = nullptr;
            size_t len = 0;
            cellshot_anim_finish(anim, &out, &len);
            cellshot_free_mem(out);
            cellshot_anim_free(anim);
        }
        const uint64_t count = mem_alloc_count();
        ASSERT_GT(count, 0u);
        int failures = 0, same = 0;
        // Each round fails the n-th allocation after the call to mem_fail_at, starting with the
        // creation of the animation. A null animation is a valid outcome too; it has no message to
        // check and counts neither as a failure nor as the same file.
        for (uint64_t n = 1; n <= count; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count) + " fails");
            const size_t held = robust::heap_bytes();
            mem_fail_at(n);
            cellshot_anim *anim = cellshot_anim_new(options.o);
            const bool written = anim != nullptr && cellshot_anim_write_cast(anim, SESSION.data(), SESSION.size());
            unsigned char *out = nullptr;
            size_t len = 0;
            // Finishing after a failed write fails too: what was lost stays lost.
            const bool finished = anim != nullptr && cellshot_anim_finish(anim, &out, &len);
            const bool ok = written && finished;
            // Failing is switched off before the checks, because the test framework and the
            // strings below allocate memory themselves.
            mem_fail_at(0);
            if (!written) {
                EXPECT_FALSE(finished) << "finished after a failed write";
            }
            if (ok) {
                // A success is whole; it may lack what the library leaves
                // out when memory runs short elsewhere (a font module
                // FreeType skips, a glyph), as every picture may.
                const std::vector<uint8_t> bytes(out, out + len);
                if (bytes != expected.bytes && std::string(format) == "png") {
                    const Apng a = read_apng(bytes);
                    EXPECT_TRUE(a.crcs_ok);
                    EXPECT_EQ(a.frames, a.fctl.size());
                    EXPECT_EQ(a.order.substr(a.order.size() - 4), "IEND");
                }
                // A run can succeed in spite of the failed allocation. When its bytes also equal
                // the reference it is counted, to show further down that such runs exist.
                same += bytes == expected.bytes;
            } else if (anim != nullptr) {
                failures++;
                EXPECT_NE(std::string(cellshot_anim_error(anim)), "");
                EXPECT_EQ(out, nullptr);
            }
            cellshot_free_mem(out);
            cellshot_anim_free(anim);
            EXPECT_EQ(robust::heap_bytes(), held) << "bytes left on the heap";
            // Stops at the first allocation that goes wrong, since the rounds after it would
            // likely repeat the same fault, and the trace already names the allocation.
            if (::testing::Test::HasFailure()) return;
        }
        // Both kinds of outcome must have been seen. No failure at all would mean that the planned
        // faults never reached the library, and no equal file that one lost allocation spoils each
        // run.
        EXPECT_GT(failures, 0);
        EXPECT_GT(same, 0);
    }
}
