/*
 * Keeps an encoder's output in a nameless temporary file. Appends move the descriptor's own
 * position, while rewrites and reads name their offset, so a patch in the middle does not disturb
 * where the next append lands. The helpers carry on through short and interrupted transfers and
 * report by errno, which becomes the SpillFile's error text or, in spill_copy_to, part of the
 * result. Output starts in the caller's Buffer; spill_if_large moves it here, and spill_patch
 * picks whichever of the two holds the bytes.
 */
#include "base/spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output_file.h"

namespace cellshot {

namespace {

constexpr size_t COPY_CHUNK = 64 * 1024;  // the copy's buffer, on the stack

const char *temp_dir()
{
    // An empty TMPDIR counts as unset: used as it is, it would put the fallback's name in the root
    // directory.
    const char *dir = getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// An unlinked file in dir; -1 with errno.
int open_unlinked(const char *dir)
{
    // Any failure here leads on to the named file, so the errno a caller sees is that second
    // attempt's.
    const int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Refused (a file system or kernel without O_TMPFILE): a named file,
    // unlinked at once.
    char path[4096];
    // snprintf returns the length it needed, so a result of sizeof path or more means the name was
    // cut short.
    if (snprintf(path, sizeof path, "%s/cellshot-XXXXXX", dir) >= int(sizeof path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int named = mkostemp(path, O_CLOEXEC);
    if (named < 0) return -1;
    unlink(path);
    return named;
}

// Every byte written, through short writes and signals; false with errno.
bool write_all(int fd, const uint8_t *bytes, size_t len)
{
    while (len > 0) {
        const ssize_t n = write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // A write of 0 bytes sets no errno and would repeat forever, so it ends the loop with a
        // reason of its own.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += n;
        len -= size_t(n);
    }
    return true;
}

// Exactly len bytes from offset; false with errno (EIO when the file is shorter).
bool read_at(int fd, uint8_t *bytes, size_t len, uint64_t offset)
{
    while (len > 0) {
        const ssize_t n = pread(fd, bytes, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

bool write_failed(SpillFile *f)
{
    error_set(&f->error, "cannot write the animation's temporary file: %s", strerror(errno));
    return false;
}

}  // namespace

SpillFile::~SpillFile() { spill_close(this); }

void spill_close(SpillFile *f)
{
    // Resetting fd makes a second close harmless, as when the destructor runs after an explicit
    // call: the number may by then belong to another file.
    if (f->fd >= 0) close(f->fd);
    f->fd = -1;
    f->len = 0;
}

bool spill_open(SpillFile *f)
{
    const char *dir = temp_dir();
    // fd is overwritten without being closed, so f must not be open already.
    f->fd = open_unlinked(dir);
    if (f->fd >= 0) return true;
    error_set(&f->error, "cannot create the animation's temporary file in %s: %s", dir, strerror(errno));
    return false;
}

bool spill_append(SpillFile *f, const void *bytes, size_t len)
{
    if (!write_all(f->fd, static_cast<const uint8_t *>(bytes), len)) return write_failed(f);
    f->len += len;
    return true;
}

bool spill_rewrite(SpillFile *f, uint64_t offset, const void *bytes, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(bytes);
    while (len > 0) {
        // pwrite leaves the file position at the end, where the next append continues; f->len
        // stays too, since no bytes are added.
        const ssize_t n = pwrite(f->fd, p, len, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return write_failed(f);
        }
        p += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

MallocPtr<unsigned char> spill_read_all(SpillFile *f)
{
    // len is 64-bit, so where size_t is narrower the cast below would cut it.
    if (f->len > SIZE_MAX) {
        error_set(&f->error, "cannot read the animation's temporary file: %s", strerror(EFBIG));
        return nullptr;
    }
    // An empty file still asks for one byte, so that null can only mean failure.
    MallocPtr<unsigned char> bytes(static_cast<unsigned char *>(mem_alloc(f->len > 0 ? size_t(f->len) : 1)));
    if (!bytes) {
        error_set(&f->error, "cannot read the animation's temporary file: out of memory");
        return nullptr;
    }
    if (!read_at(f->fd, bytes.get(), size_t(f->len), 0)) {
        error_set(&f->error, "cannot read the animation's temporary file: %s", strerror(errno));
        return nullptr;
    }
    return bytes;
}

SpillCopy spill_copy_to(const SpillFile &f, const char *path)
{
    OutputFile out;
    if (!output_open(&out, path)) return SpillCopy{SpillCopy::OPEN, errno};
    uint8_t chunk[COPY_CHUNK];
    for (uint64_t at = 0; at < f.len;) {
        // A file of 150000 bytes goes in pieces of 65536, 65536 and 18928.
        const size_t n = size_t(f.len - at < COPY_CHUNK ? f.len - at : COPY_CHUNK);
        if (!read_at(f.fd, chunk, n, at)) return SpillCopy{SpillCopy::READ, errno};
        if (!output_write(&out, chunk, n)) return SpillCopy{SpillCopy::WRITE, errno};
        at += n;
    }
    if (!output_commit(&out)) return SpillCopy{SpillCopy::WRITE, errno};
    return SpillCopy{SpillCopy::DONE, 0};
}

bool spill_if_large(SpillFile *f, Buffer *out, size_t threshold)
{
    // Taken before spill_open changes the answer: it decides below whether the buffer is released
    // or kept for reuse. With a threshold of 100, a buffer of 99 bytes stays in memory and one of
    // 100 opens the file; from then on even 1 byte is appended.
    const bool spilled = spill_is_open(*f);
    if (!spilled && out->len < threshold) return true;
    if (!spilled && !spill_open(f)) return false;
    if (!spill_append(f, out->data.get(), out->len)) return false;
    if (spilled)
        out->len = 0;
    else
        *out = Buffer{};
    return true;
}

void spill_error_to(const SpillFile &f, ErrorText *error)
{
    if (f.error.text[0] != '\0') error_set(error, "%s", f.error.text);
}

bool spill_patch(SpillFile *f, Buffer *out, uint64_t offset, const void *bytes, size_t len)
{
    // Until the file opens, out holds the output from its first byte, so the same offset is valid
    // in either place.
    if (spill_is_open(*f)) return spill_rewrite(f, offset, bytes, len);
    memcpy(out->data.get() + offset, bytes, len);
    return true;
}

}  // namespace cellshot
