// The screens whose classic pictures are recorded in tests/data/classic_pixels.tsv:
// the benchmark's fixtures, the examples, and a few hundred generated screens
// that mix text, SGR in all three colour forms, cursor movement, erasing,
// controls, UTF-8 (valid, wide, invalid), OSC, titles and font sizes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "png_decode.h"

namespace classic_screens {

// Builds screens from three sources and reduces a decoded picture to one number. fixture_screens
// and example_screens load their bytes through read_text, while generated_screen composes its text
// from a seeded random generator and reads no file. The builders keep no changing state between
// calls, so they can run in any order. Within each, order matters: the fixture table's first entry
// is reused, the examples are sorted, and every random draw depends on those before it.
struct Screen {
    std::string name;
    std::string text;
    int32_t cols = 0, rows = 0, font_size = 0;
    // Not owned: copies of a Screen share the pointer, so it must outlive them all, as the string
    // literals used here do. Null and "" are separate cases, and the generator produces both.
    const char *title = nullptr;
    int32_t titlebar = 1;
};

inline std::string read_text(const std::filesystem::path &path)
{
    std::vector<uint8_t> bytes = read_file_bytes(path.string());
    // Copied by range, so NUL bytes and invalid UTF-8 reach the screen's text unchanged.
    return std::string(bytes.begin(), bytes.end());
}

// The fixtures at their benchmark sizes, then the dense screen at other font
// sizes without the title bar.
inline std::vector<Screen> fixture_screens(const std::filesystem::path &dir)
{
    // The second field holds a file name here, until the loop below replaces it with that file's
    // contents.
    const Screen sizes[] = {
        {"dense", "dense.ans", 80, 24},       {"gcc_log", "gcc_log.ans", 200, 60},
        {"chart256", "chart256.ans", 0, 0},   {"gradient", "gradient.ans", 120, 40},
        {"ls_color", "ls_color.ans", 0, 0},
    };
    std::vector<Screen> screens;
    for (Screen s : sizes) {
        s.text = read_text(dir / s.text);
        screens.push_back(s);
    }
    for (int32_t font_size : {8, 20, 43}) {
        // Relies on "dense" being the table's first entry; its text is already loaded, so only
        // name, font size and title bar change.
        Screen s = screens[0];
        s.name += " at " + std::to_string(font_size);
        s.font_size = font_size;
        s.titlebar = 0;
        screens.push_back(s);
    }
    return screens;
}

inline std::vector<Screen> example_screens(const std::filesystem::path &dir)
{
    std::vector<Screen> screens;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".ans") continue;
        Screen s;
        s.name = entry.path().filename().string();
        s.text = read_text(entry.path());
        s.title = "example";
        screens.push_back(s);
    }
    // Directory iteration has no specified order, so sorting by name keeps the list stable.
    std::sort(screens.begin(), screens.end(), [](const Screen &a, const Screen &b) { return a.name < b.name; });
    return screens;
}

inline Screen generated_screen(uint32_t seed)
{
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be positive. Adding, removing or reordering a draw changes what
    // the same seed yields from there on.
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    static const char *const CHARS[] = {"é", "ß", "Ω", "─", "│", "┼", "█", "░", "日", "本", "😀", "✓", "\xff",
                                        "\xc3", "\xe2\x94", "~", "{", "g", "W", "@"};
    static const char *const TITLES[] = {nullptr, "", "build", "日本語 — ✓ done", "\xff\xfe bad bytes",
                                         "a title far longer than a narrow window can show in its bar"};
    std::string text;
    const int pieces = 1 + pick(120);
    for (int p = 0; p < pieces; p++) {
        switch (pick(9)) {
        case 0:
        case 1:
            // Printable ASCII only: 32 + 0 is a space, 32 + 94 is '~'.
            for (int n = 1 + pick(12); n > 0; n--) text += char(' ' + pick(95));
            break;
        case 2: text += CHARS[pick(int(std::size(CHARS)))]; break;
        case 3: {
            std::string sgr = "\x1b[";
            // Counts down to 0 inclusive, so a sequence has one to four entries, and the last gets
            // no semicolon.
            for (int n = pick(4); n >= 0; n--) {
                switch (pick(7)) {
                case 0: sgr += std::to_string(pick(10)); break;  // reset, bold, dim, underline, reverse...
                // Can yield a bare 38 (30 + 8), an extended colour without its arguments; the next
                // case does the same with 48.
                case 1: sgr += std::to_string(30 + pick(10)); break;
                case 2: sgr += std::to_string(40 + pick(10)); break;
                case 3: sgr += std::to_string((pick(2) ? 90 : 100) + pick(8)); break;
                case 4: sgr += (pick(2) ? "38;5;" : "48;5;") + std::to_string(pick(256)); break;
                case 5:
                    sgr += (pick(2) ? "38;2;" : "48;2;") + std::to_string(pick(256)) + ";" +
                           std::to_string(pick(256)) + ";" + std::to_string(pick(256));
                    break;
                case 6: sgr += std::to_string(21 + pick(8)); break;
                }
                if (n > 0) sgr += ";";
            }
            text += sgr + "m";
            break;
        }
        case 4: text += "\x1b[" + std::to_string(pick(6)) + "ABCD"[pick(4)]; break;
        case 5:
            // Reaches row 30 and column 90, beyond the largest generated grid of 24 by 72, so some
            // moves aim outside the screen.
            text += "\x1b[" + std::to_string(1 + pick(30)) + ";" + std::to_string(1 + pick(90)) + "H";
            break;
        case 6: text += "\x1b[" + std::to_string(pick(3)) + "JK"[pick(2)]; break;
        case 7: text += "\r\n\t\b\n"[pick(5)]; break;
        // "\n" is listed twice, so it comes up in two draws of five.
        case 8: text += pick(2) ? "\x1b]0;window title\x07" : "\x1b(B"; break;
        }
    }
    static const int32_t FONT_SIZES[] = {0, 5, 8, 9, 11, 13, 14, 16, 17, 20, 24, 27, 33, 43};
    Screen s;
    s.name = "seed " + std::to_string(seed);
    s.text = text;
    // One time in six the size stays 0, and the second draw is then skipped, which shifts the
    // draws after it.
    s.cols = pick(6) == 0 ? 0 : 1 + pick(72);
    s.rows = pick(6) == 0 ? 0 : 1 + pick(24);
    s.font_size = FONT_SIZES[pick(int(std::size(FONT_SIZES)))];
    s.title = TITLES[pick(int(std::size(TITLES)))];
    s.titlebar = pick(3) != 0;
    return s;
}

constexpr int GENERATED_COUNT = 300;

// 64-bit FNV-1a over the picture's size and its RGBA bytes: a fingerprint of
// the pixels, whatever the PNG's compression.
inline uint64_t pixel_digest(const DecodedPng &picture)
{
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    // The size goes in first, so equal bytes in a 2x8 and a 4x4 picture hash differently. Shifting
    // takes the low byte first on any host: 640 is mixed as 0x80, 0x02, 0, 0.
    for (int v : {picture.width, picture.height})
        for (int shift = 0; shift < 32; shift += 8) mix(uint8_t(uint32_t(v) >> shift));
    for (uint8_t b : picture.rgba) mix(b);
    return h;
}

}  // namespace classic_screens
