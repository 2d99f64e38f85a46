// The asciicast reader and the recording player on arbitrary bytes. The
// reader is fed the bytes whole, then in two pieces cut where the first byte
// says: both give the same events and the same ending, every call reads at
// least a byte, and a failure names a line the input has. Then the bytes are
// played by an animation asked for the text of the last moment (so that no
// frame is drawn), which must end with the text or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/cast.h"
#include "cellshot_term.h"

using namespace cellshot;

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

// What the reader made of the bytes, as text, fed in two pieces cut at `cut`.
std::string read_all(const uint8_t *data, size_t size, size_t cut)
{
    CastReader reader;
    std::string events, text;
    const size_t pieces[2][2] = {{0, cut}, {cut, size}};
    for (const auto &piece : pieces) {
        for (size_t at = piece[0]; at < piece[1];) {
            CastEvent e;
            const size_t n = cast_feed(&reader, data + at, piece[1] - at, &e);
            require(n > 0 && n <= piece[1] - at);
            at += n;
            if (e.kind == CAST_TEXT) {
                text.append(e.data.data(), e.data.size());
            } else if (e.kind != CAST_NONE) {
                events += std::to_string(int(e.kind)) + " " + std::to_string(e.time) + " " +
                          std::to_string(e.cols) + "x" + std::to_string(e.rows) + " " +
                          std::string(e.data.data(), e.data.size()) + "\n";
                require(e.time >= 0.0);
            }
        }
    }
    CastEvent e;
    if (cast_end(&reader, &e) && e.kind != CAST_NONE && e.kind != CAST_TEXT) events += std::to_string(int(e.kind)) + "\n";
    if (reader.failed) {
        const char *prefix = "recording line ";
        require(strncmp(reader.error.text, prefix, strlen(prefix)) == 0);
        const unsigned long line = strtoul(reader.error.text + strlen(prefix), nullptr, 10);
        size_t lines = 1;
        for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
        require(line >= 1 && line <= lines);
        events += std::string("error ") + reader.error.text + "\n";
    }
    return events + "text " + text;
}

void play(const uint8_t *data, size_t size)
{
    cellshot_options *options = cellshot_options_new();
    require(options != nullptr);
    require(cellshot_options_set(options, "at", "1000000") && cellshot_options_set(options, "format", "txt"));
    cellshot_anim *anim = cellshot_anim_new(options);
    cellshot_options_free(options);
    require(anim != nullptr);
    const bool written = cellshot_anim_write_cast(anim, data, size);
    unsigned char *out = nullptr;
    size_t len = 0;
    const bool finished = cellshot_anim_finish(anim, &out, &len);
    require(finished || cellshot_anim_error(anim)[0] != '\0');
    require(written || !finished);
    cellshot_free_mem(out);
    cellshot_anim_free(anim);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string whole = read_all(data, size, size);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    require(read_all(data, size, cut) == whole);
    play(data, size);
    return 0;
}
