// The asciicast reader and the recording player on arbitrary bytes. The
// reader is fed the bytes whole, then in two pieces cut where the first byte
// says: both give the same events and the same ending, every call reads at
// least a byte, and a failure names a line the input has; a scan for the
// sizes (sizes_only) gives the reader's header and resizes. Then the bytes are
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

// The sizes a header or resize event names, as a line of text.
std::string size_line(const CastReader &reader, const CastEvent &e)
{
    const bool header = e.kind == CAST_HEADER;
    if (!header && e.kind != CAST_RESIZE) return "";
    return std::to_string(header ? reader.header.cols : e.cols) + "x" +
           std::to_string(header ? reader.header.rows : e.rows) + "\n";
}

// What the reader made of the bytes, as text, fed in two pieces cut at `cut`;
// the sizes of its header and resizes in *sizes. With `sizes_only`, a
// reader that wants only those.
std::string read_all(const uint8_t *data, size_t size, size_t cut, std::string *sizes, bool sizes_only = false)
{
    CastReader reader;
    reader.sizes_only = sizes_only;
    std::string events, text;
    const size_t pieces[2][2] = {{0, cut}, {cut, size}};
    for (const auto &piece : pieces) {
        for (size_t at = piece[0]; at < piece[1];) {
            CastEvent e;
            const size_t n = cast_feed(&reader, data + at, piece[1] - at, &e);
            require(n > 0 && n <= piece[1] - at);
            at += n;
            *sizes += size_line(reader, e);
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
    *sizes += size_line(reader, e);
    if (sizes_only) return events;  // a scan leaves the failures to the player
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

// Whether every line of part is a line of whole, in the same order.
bool is_subsequence(const std::string &part, const std::string &whole)
{
    size_t from = 0;
    for (size_t at = 0, end; (end = part.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = part.substr(at, end + 1 - at);
        size_t found = whole.find(line, from);
        while (found != std::string::npos && found != 0 && whole[found - 1] != '\n') found = whole.find(line, found + 1);
        if (found == std::string::npos) return false;
        from = found + line.size();
    }
    return true;
}

void play(const uint8_t *data, size_t size)
{
    cellshot_options *options = cellshot_options_new();
    require(options != nullptr);
    require(cellshot_options_set(options, "at", "1000000") && cellshot_options_set(options, "format", "txt"));
    cellshot_anim *anim = cellshot_anim_new(options);
    cellshot_options_free(options);
    require(anim != nullptr);
    if (size > 0 && (data[0] & 1)) require(cellshot_anim_scan_cast(anim, data, size));  // the scan of a file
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
    std::string sizes, cut_sizes, scanned;
    const std::string whole = read_all(data, size, size, &sizes);
    const size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    require(read_all(data, size, cut, &cut_sizes) == whole && cut_sizes == sizes);
    // A scan's sizes are the reader's, in order, for a recording the reader
    // reads whole (it may skip a resize written in escapes, which the
    // player's warning then tells of).
    read_all(data, size, cut, &scanned, true);
    if (whole.find("error recording line ") == std::string::npos) require(is_subsequence(scanned, sizes));
    play(data, size);
    return 0;
}
