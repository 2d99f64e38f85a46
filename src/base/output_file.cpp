#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cellshot {

namespace {

// The temporaries a signal handler removes: a fixed table, since a handler
// may not allocate or lock. A slot is FREE, being FILLED by its owner, or
// LIVE (its path names a temporary that exists). Outputs past the table's
// size still work; only a signal may then leave their temporary behind.
enum SlotState : int { FREE, FILLED, LIVE };
constexpr int SLOTS = 16;
struct TempSlot {
    std::atomic<int> state{FREE};
    char path[PATH_MAX];
};
TempSlot s_slots[SLOTS];

int slot_claim(const char *path)
{
    for (int i = 0; i < SLOTS; i++) {
        int expected = FREE;
        if (!s_slots[i].state.compare_exchange_strong(expected, FILLED)) continue;
        memcpy(s_slots[i].path, path, strlen(path) + 1);
        s_slots[i].state.store(LIVE);
        return i;
    }
    return -1;
}

void slot_release(int *slot)
{
    if (*slot >= 0) s_slots[*slot].state.store(FREE);
    *slot = -1;
}

bool copy_path(char *dest, const char *src)
{
    const size_t len = strlen(src);
    if (len >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    memcpy(dest, src, len + 1);
    return true;
}

// Paths that stand for open descriptors or devices, never replaced.
bool names_a_descriptor(const char *path)
{
    return strncmp(path, "/dev/", 5) == 0 || strncmp(path, "/proc/", 6) == 0;
}

bool open_direct(OutputFile *out, const char *path)
{
    out->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    out->direct = out->fd >= 0;
    return out->direct;
}

// Creates the temporary beside the target, as a new file gets its mode
// (0666 less the umask), with a name no other writer holds.
bool open_temporary(OutputFile *out)
{
    const char *slash = strrchr(out->target, '/');
    const size_t dir_len = slash == nullptr ? 0 : size_t(slash - out->target) + 1;
    static std::atomic<uint32_t> s_counter{0};
    for (int attempt = 0; attempt < 64; attempt++) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t mix = (uint64_t(getpid()) << 40) ^ (uint64_t(s_counter++) << 20) ^ uint64_t(now.tv_nsec);
        char name[32];
        static const char HEX[] = "0123456789abcdef";
        memcpy(name, ".cellshot-", 10);
        for (int i = 0; i < 12; i++) name[10 + i] = HEX[(mix >> (4 * i)) & 15];
        memcpy(name + 22, ".tmp", 5);
        if (dir_len + sizeof ".cellshot-123456789abc.tmp" > PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        memcpy(out->temp, out->target, dir_len);
        memcpy(out->temp + dir_len, name, 27);
        // Claimed before the file exists, so that no moment is left in
        // which a signal finds it unlisted; removing a name not yet made
        // is harmless.
        out->slot = slot_claim(out->temp);
        out->fd = open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out->fd >= 0) return true;
        const int reason = errno;
        slot_release(&out->slot);
        errno = reason;
        if (reason != EEXIST) break;
    }
    out->temp[0] = '\0';
    return false;
}

}  // namespace

OutputFile::~OutputFile() { output_abandon(this); }

bool output_open(OutputFile *out, const char *path)
{
    if (path[0] == '\0') {  // what opening it would say
        errno = ENOENT;
        return false;
    }
    struct stat st;
    const bool exists = stat(path, &st) == 0;
    // A name ending in '/' can only be a folder: opening it says so.
    if (names_a_descriptor(path) || (exists && !S_ISREG(st.st_mode)) || path[strlen(path) - 1] == '/')
        return open_direct(out, path);
    // A link's target is what gets replaced; a link to nowhere yet is
    // written through, as opening it would.
    struct stat link;
    if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (!exists || realpath(path, out->target) == nullptr) return open_direct(out, path);
    } else if (!copy_path(out->target, path)) {
        return false;
    }
    if (open_temporary(out)) return true;
    // A folder closed to new files may still hold a file open to writing.
    const int reason = errno;
    if (exists && (reason == EACCES || reason == EPERM) && access(path, W_OK) == 0) return open_direct(out, path);
    errno = reason;
    return false;
}

bool output_write(OutputFile *out, const void *bytes, size_t len)
{
    const char *p = static_cast<const char *>(bytes);
    while (len > 0) {
        const ssize_t n = write(out->fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool output_commit(OutputFile *out)
{
    // A full disk or a network file system may show only at the close.
    const int fd = out->fd;
    out->fd = -1;
    if (close(fd) != 0) {
        output_abandon(out);
        return false;
    }
    if (out->direct) return true;
    if (rename(out->temp, out->target) != 0) {
        output_abandon(out);
        return false;
    }
    slot_release(&out->slot);
    out->temp[0] = '\0';
    return true;
}

void output_abandon(OutputFile *out)
{
    const int saved = errno;
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    if (out->temp[0] != '\0') unlink(out->temp);
    out->temp[0] = '\0';
    slot_release(&out->slot);
    errno = saved;
}

void output_remove_temporaries()
{
    for (TempSlot &slot : s_slots)
        if (slot.state.load() == LIVE) unlink(slot.path);
}

}  // namespace cellshot
