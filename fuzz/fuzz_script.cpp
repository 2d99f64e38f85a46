// The session script's reader on arbitrary bytes: it never crashes, a
// refusal names the script and a line that exists, and every command it
// keeps is within the reader's bounds (nothing runs: the player is not
// called).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "script/script.h"

using namespace cellshot;

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

size_t count_lines(const uint8_t *data, size_t size)
{
    size_t lines = 1;
    for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Script script;
    strcpy(script.name, "fuzz.tape");
    if (!script_read(&script, reinterpret_cast<const char *>(data), size)) {
        require(strncmp(script.error.text, "fuzz.tape:", 10) == 0);
        const unsigned long line = strtoul(script.error.text + 10, nullptr, 10);
        require(line >= 1 && line <= count_lines(data, size));
        return 0;
    }
    require(script.count <= SCRIPT_MAX_COMMANDS);
    for (size_t i = 0; i < script.count; i++) {
        const Command &c = script.commands.get()[i];
        require(c.line >= 1 && size_t(c.line) <= count_lines(data, size));
        require(c.ms >= -1 && c.ms <= SCRIPT_MAX_MS);
        require(c.repeat >= 1 && c.repeat <= SCRIPT_MAX_REPEAT);
        const bool has_text = c.kind != CMD_SLEEP && c.kind != CMD_HIDE && c.kind != CMD_SHOW;
        if (!has_text) continue;
        // The text and its terminating zero lie in the strings, with no zero inside.
        require(c.text_at + c.text_len < script.strings.len);
        require(strlen(command_text(script, c)) == c.text_len);
    }
    return 0;
}
