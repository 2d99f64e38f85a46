// Helpers for the tests that make the library's surroundings fail: scratch
// directories, fake programs on PATH, environment changes undone at the end,
// the size a PNG announces, and a leak check between calls.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cellshot.h"

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace robust {

// A fresh directory, removed with its contents at the end of the scope.
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/cellshot-robust-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        if (path_.empty()) return;
        chmod(path_.c_str(), 0700);
        nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
    {
        return remove(path);
    }
    std::string path_;
};

// Writes an executable shell script.
inline bool write_script(const std::string &path, const std::string &body)
{
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = fputs(("#!/bin/sh\n" + body).c_str(), file) >= 0;
    ok = fclose(file) == 0 && ok;
    return ok && chmod(path.c_str(), 0755) == 0;
}

// Sets (or, with null, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// A bin directory put first on PATH, holding a fake tmux that answers the
// size query with `size_reply` and the capture with the output of
// `capture_command`; QUILLON_TMUX_BIN names a companion tool that runs
// `peek_command`.
class FakeTmux {
public:
    FakeTmux(const std::string &size_reply, const std::string &capture_command,
             const std::string &peek_command = "exit 1")
        : path_("PATH", (dir_.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str()),
          tool_("QUILLON_TMUX_BIN", dir_.file("peek-tool").c_str())
    {
        ok_ = write_script(dir_.file("tmux"),
                           "case \"$1\" in\n"
                           "display-message) printf '%s\\n' '" + size_reply + "' ;;\n"
                           "capture-pane) " + capture_command + " ;;\n"
                           "esac\n") &&
              write_script(dir_.file("peek-tool"), peek_command + "\n");
    }
    bool ok() const { return ok_; }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    ScopedEnv path_;
    ScopedEnv tool_;
    bool ok_ = false;
};

// The width and height in a PNG's header, after checking its signature and
// that the header is an 8-bit RGBA one.
struct PngSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

inline bool png_size(const unsigned char *png, size_t len, PngSize *size)
{
    static const unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png == nullptr || len < 33 || memcmp(png, SIGNATURE, 8) != 0 || memcmp(png + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    size->width = be32(16);
    size->height = be32(20);
    return png[24] == 8 && png[25] == 6;
}

// True when LeakSanitizer is present and finds a block nobody points to any
// more; without it (a build without the sanitizers) there is nothing to ask.
inline bool leaks_found()
{
    return __lsan_do_recoverable_leak_check != nullptr && __lsan_do_recoverable_leak_check() != 0;
}

// The bytes the process holds on the heap, as AddressSanitizer's allocator
// counts them: cheap enough to compare around every call. 0 without it.
inline size_t heap_bytes()
{
    return __sanitizer_get_current_allocated_bytes != nullptr ? __sanitizer_get_current_allocated_bytes() : 0;
}

// One cellshot_render_mem call, its result kept: the PNG bytes and the size
// they announce (sized: whether they announce one) on success, the error text.
struct Render {
    int32_t ok = 0;
    std::string error;
    std::vector<unsigned char> png;
    PngSize size;
    bool sized = false;
};

inline Render render(const std::string &text, int32_t cols, int32_t rows, int32_t font_size,
                     const char *title, int32_t titlebar)
{
    unsigned char *png = nullptr;
    int32_t len = 0;
    Render r;
    r.ok = cellshot_render_mem(text.c_str(), cols, rows, font_size, title, titlebar, &png, &len);
    r.error = cellshot_last_error();
    if (r.ok) {
        r.png.assign(png, png + len);
        r.sized = png_size(png, size_t(len), &r.size);
        cellshot_free_mem(png);
    }
    return r;
}

}  // namespace robust
