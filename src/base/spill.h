// A file for an encoded animation that has outgrown memory: an unlinked
// temporary file in $TMPDIR (or /tmp), so that a crash or a kill leaves
// nothing behind, and the process's memory stays a few frames however long
// the recording. Bytes are appended in order; a few may be rewritten in
// place (acTL's frame count, known only at the end).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/error.h"
#include "base/memory.h"

namespace cellshot {

struct SpillFile {
    int fd = -1;       // -1 until spill_open succeeds
    uint64_t len = 0;  // bytes appended so far
    ErrorText error;   // why the last call failed ("what failed: reason")

    SpillFile() = default;
    SpillFile(const SpillFile &) = delete;
    SpillFile &operator=(const SpillFile &) = delete;
    ~SpillFile();
};

inline bool spill_is_open(const SpillFile &f) { return f.fd >= 0; }

// Closes the file, which gives its space back; the error stays.
void spill_close(SpillFile *f);

// Creates the file: O_TMPFILE, or mkostemp and unlink where the file system
// refuses it. False with the error set.
bool spill_open(SpillFile *f);

// Appends the bytes; rewrites len bytes at `offset` (within what was
// appended). False with the error set; the file is then incomplete.
bool spill_append(SpillFile *f, const void *bytes, size_t len);
bool spill_rewrite(SpillFile *f, uint64_t offset, const void *bytes, size_t len);

// An encoder's output held in `out` until it reaches `threshold` bytes,
// then in the file: the first move opens the file and releases the
// buffer, each later one (once the file is open, at any size) empties it
// for the next frame. False with the file's error set.
bool spill_if_large(SpillFile *f, Buffer *out, size_t threshold);

// Copies the file's error into `error` when the file is what failed (its
// error set), leaving `error` as it is otherwise.
void spill_error_to(const SpillFile &f, ErrorText *error);

// Rewrites len bytes at `offset` of what was written so far, wherever they
// now are: in the file once it is open, else in `out`.
bool spill_patch(SpillFile *f, Buffer *out, uint64_t offset, const void *bytes, size_t len);

// The whole file in one new buffer of f->len bytes; null with the error set
// (out of memory, or a read that failed).
MallocPtr<unsigned char> spill_read_all(SpillFile *f);

// Copies the whole file to `path` through a temporary file renamed over it
// once complete (base/output_file.h), checking every write and the close.
struct SpillCopy {
    enum Step { DONE, OPEN, READ, WRITE } failed;  // the step that failed, DONE when none did
    int error;                                     // its errno
};
SpillCopy spill_copy_to(const SpillFile &f, const char *path);

}  // namespace cellshot
