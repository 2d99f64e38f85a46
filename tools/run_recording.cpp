// Recordings (asciicast v2 and v3): played into an animation in pieces,
// never held whole, then written as an animated picture, or the still
// picture of one moment (--at), or compared with a golden one.
#include "run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "output.h"

namespace cellshot_tool {

namespace {

// Recordings are fed to the library in pieces of this size, so that memory
// does not grow with the recording's length.
constexpr size_t CAST_CHUNK_BYTES = 65536;

// Plays bytes of the recording in pieces of at most CAST_CHUNK_BYTES.
bool play(cellshot_anim *anim, const char *bytes, size_t len)
{
    for (size_t at = 0; at < len; at += CAST_CHUNK_BYTES)
        if (!cellshot_anim_write_cast(anim, bytes + at, std::min(CAST_CHUNK_BYTES, len - at))) return false;
    return true;
}

// A file read twice is first scanned for the largest size its resizes
// name, so that no frame is cut to the first; then read again from where
// the head ended. False as play_recording.
bool scan_recording(cellshot_anim *anim, Input *in, const std::string &head, std::vector<char> *chunk, std::string *why)
{
    const off_t resume = ftello(in->file);
    if (resume < 0) return false;
    bool ok = true;
    for (size_t at = 0; ok && at < head.size(); at += CAST_CHUNK_BYTES)
        ok = cellshot_anim_scan_cast(anim, head.data() + at, std::min(CAST_CHUNK_BYTES, head.size() - at));
    size_t n = chunk->size();
    while (ok && n == chunk->size() && !feof(in->file)) {
        n = fread(chunk->data(), 1, chunk->size(), in->file);
        ok = cellshot_anim_scan_cast(anim, chunk->data(), n);
    }
    if (!ok) *why = cellshot_anim_error(anim);
    return ok && !ferror(in->file) && fseeko(in->file, resume, SEEK_SET) == 0;
}

// Plays the recording into the animation: the head already read, then the
// rest of the input chunk by chunk, never held whole. False with the
// library's reason in *why, or with *why empty and errno set when the input
// could not be read.
bool play_recording(cellshot_anim *anim, Input *in, const std::string &head, std::string *why)
{
    std::vector<char> chunk(CAST_CHUNK_BYTES);
    if (in->start >= 0 && !scan_recording(anim, in, head, &chunk, why)) return false;
    bool ok = play(anim, head.data(), head.size());
    size_t n = chunk.size();
    while (ok && n == chunk.size() && !feof(in->file)) {  // a short read is the end, as in read_more
        n = fread(chunk.data(), 1, chunk.size(), in->file);
        ok = cellshot_anim_write_cast(anim, chunk.data(), n);
    }
    if (!ok) *why = cellshot_anim_error(anim);
    return ok && !ferror(in->file);
}

// Why a recording cannot become the options' format, or "" when it can:
// only some formats animate, and the others need a moment.
std::string recording_format_error(const Options &opts, const char *name)
{
    const cellshot_format *format = picture_format(opts);
    if (opts.at_text != nullptr || format->animated) return "";
    return std::string("cannot picture ") + name + " as " + format->name + ": a recording becomes an animated " +
           format_list(true) + ", and " + format->name + " only with --at";
}

// Plays the recording (its head already read) into a new animation; false
// after saying why.
bool play_into(const cellshot_options *options, Input *in, const std::string &head, Animator *a)
{
    a->anim = cellshot_anim_new(options);
    if (a->anim == nullptr) {
        fputs("cellshot: out of memory\n", stderr);
        return false;
    }
    std::string why;
    if (play_recording(a->anim, in, head, &why)) return true;
    if (why.empty()) fprintf(stderr, "cellshot: cannot read %s: %s\n", in->name, strerror(errno));
    else fprintf(stderr, "cellshot: %s\n", why.c_str());
    return false;
}

// --compare of a recording's moment (--at): the still picture of that
// moment against the golden one, or with --update written over it.
int compare_recording(const Options &opts, const cellshot_options *options, Input *in, const std::string &head)
{
    if (opts.at_text == nullptr) {
        fprintf(stderr, "cellshot: %s is a recording: --compare needs the moment --at names (see 'cellshot --help')\n",
                in->name);
        return EXIT_USAGE;
    }
    std::string golden;
    if (!opts.update && !read_golden(opts, &golden)) return EXIT_RENDER;
    Animator a;
    if (!play_into(options, in, head, &a)) return EXIT_RENDER;
    if (opts.update) {
        if (!cellshot_anim_finish_file(a.anim, opts.compare)) return anim_failed(a.anim);
        warn_of_animation(a.anim);
        return 0;
    }
    cellshot_comparison result{};
    if (!cellshot_anim_compare(a.anim, opts.golden_format, golden.data(), golden.size(), opts.diff_out, &result))
        return anim_failed(a.anim);
    warn_of_animation(a.anim);
    return report_comparison(opts, result);
}

// Threads for an animation's WebP frames when --threads does not say: one
// per core (at most 8); a frame each, so the bytes are the same.
constexpr const char *ANIMATION_THREADS = "0";

}  // namespace

bool is_recording(std::string_view text)
{
    const std::string_view line = text.substr(0, text.find('\n'));
    size_t i = line.find_first_not_of(" \t\r");
    if (i == std::string_view::npos || line[i] != '{') return false;
    int depth = 0;
    bool expect_key = false, at_version = false;
    for (; i < line.size(); i++) {
        const char c = line[i];
        if (c == '"') {
            size_t end = i + 1;
            while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
            if (end >= line.size()) return false;
            if (depth == 1 && expect_key) at_version = line.substr(i + 1, end - i - 1) == "version";
            expect_key = false;
            i = end;
        } else if (c == '{' || c == '[') {
            expect_key = ++depth == 1;
        } else if (c == '}' || c == ']') {
            depth--;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
            at_version = false;
        } else if (c == ':' && depth == 1 && at_version) {
            const size_t v = line.find_first_not_of(" \t", i + 1);
            if (v == std::string_view::npos || (line[v] != '2' && line[v] != '3')) return false;
            return v + 1 == line.size() || strchr(",} \t\r", line[v + 1]) != nullptr;
        }
    }
    return false;
}

int picture_recording(const Options &opts, cellshot_options *options, Input *in, const std::string &head)
{
    if (opts.classic) {
        fprintf(stderr, "cellshot: %s is a recording, which --classic cannot play (see 'cellshot --help')\n", in->name);
        return EXIT_USAGE;
    }
    const std::string format_error = recording_format_error(opts, in->name);
    if (!format_error.empty()) {
        fprintf(stderr, "cellshot: %s (see 'cellshot --help')\n", format_error.c_str());
        return EXIT_USAGE;
    }
    if (opts.compare != nullptr) return compare_recording(opts, options, in, head);
    if (setting_text(opts, "threads", "").empty() && !cellshot_options_set(options, "threads", ANIMATION_THREADS)) {
        fprintf(stderr, "cellshot: %s\n", cellshot_options_error(options));
        return EXIT_RENDER;
    }
    Animator a;
    if (!play_into(options, in, head, &a)) return EXIT_RENDER;
    return finish_animation(opts, a.anim);
}

std::string recording_to_file(const Options &opts, const cellshot_options *options, Input *in,
                              const std::string &head, const std::string &path, std::string *note)
{
    std::string why = recording_format_error(opts, "it");
    if (!why.empty()) return why;
    Animator a;
    a.anim = cellshot_anim_new(options);
    if (a.anim == nullptr) return "out of memory";
    if (!play_recording(a.anim, in, head, &why))
        return why.empty() ? std::string("cannot read it: ") + strerror(errno) : why;
    if (!cellshot_anim_finish_file(a.anim, path.c_str())) return cellshot_anim_error(a.anim);
    *note = cellshot_anim_warning(a.anim);
    return "";
}

}  // namespace cellshot_tool
