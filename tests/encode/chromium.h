// Test helper: Debian's chromium, headless, as a second reader of the SVG
// output the way most people see it: inside an <img> of a web page.
#pragma once

#include <string>

// The browser to run: $CELLSHOT_CHROMIUM, else what CMake found on PATH
// (CELLSHOT_CHROMIUM); empty when there is none.
std::string chromium_program();

// Draws the local page `html` (a file path) in a viewport of width x height
// CSS pixels at the device scale `scale` and writes the screenshot, a PNG,
// to `png`. The browser starts with a fresh profile of its own, no sandbox
// only when running as root, and every background service that could reach
// the network turned off; the page must only name local files and data URIs.
// fonts_dir: when not empty, the only fonts the browser finds are those in
// that directory (a fontconfig configuration of its own). False with what
// went wrong in *error.
bool chromium_screenshot(const std::string &html, int width, int height, int scale, const std::string &fonts_dir,
                         const std::string &png, std::string *error);
