// Reading the tool's input. A regular file's start is noted when it is
// opened, so that a width fitted to its text can be measured on a first
// reading and the picture made on a second.
#include "input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "args.h"

namespace cellshot_tool {

namespace {

// Notes where a regular file (or standard input redirected from one) starts,
// so that it can be read twice.
void note_start(Input *in)
{
    struct stat st;
    if (fstat(fileno(in->file), &st) == 0 && S_ISREG(st.st_mode)) in->start = ftello(in->file);
}

}  // namespace

bool open_input(const char *path, Input *in)
{
    if (path == nullptr || strcmp(path, "-") == 0) {
        in->file = stdin;
        note_start(in);
        return true;
    }
    in->name = path;
    in->file = fopen(path, "rb");
    if (in->file != nullptr) note_start(in);
    return in->file != nullptr;
}

bool read_head(FILE *in, std::string *head)
{
    char chunk[4096];
    while (head->size() < MAX_HEAD_BYTES) {
        const size_t n = fread(chunk, 1, sizeof chunk, in);
        head->append(chunk, n);
        if (n < sizeof chunk || memchr(chunk, '\n', n) != nullptr) break;  // the end, or the first line
    }
    return !ferror(in);
}

bool read_more(FILE *in, std::string *text, size_t limit)
{
    char chunk[TEXT_CHUNK_BYTES];
    while (text->size() < limit && !feof(in)) {
        const size_t want = std::min(sizeof chunk, limit - text->size());
        const size_t n = fread(chunk, 1, want, in);
        text->append(chunk, n);
        if (n < want) break;
    }
    return !ferror(in);
}

int cannot_read(const Input &in)
{
    fprintf(stderr, "cellshot: cannot read %s: %s\n", in.name, strerror(errno));
    return EXIT_RENDER;
}

}  // namespace cellshot_tool
